"""The runner's modules import only modules listed above them in the package's map, and
only at the top of the file: no circle, and none hidden inside a function. The map lists
packages with their modules under them, so the order holds between packages and within
each one."""

import ast
import re
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[2] / "glbench"


def module_order() -> list[str]:
    """The modules in the order the package's docstring lists them: "  stats" is a module of
    the package, "  store/" a package, "    engine" under it is store.engine."""
    doc = ast.get_docstring(ast.parse((PACKAGE / "__init__.py").read_text()))
    order, package = [], None
    for indent, name, slash in re.findall(r"^( {2}| {4})(\w+)(/?)\s", doc, re.M):
        if indent == "  ":
            package = name if slash else None
            if not slash:
                order.append(name)
        else:
            assert package is not None, f"{name} is indented under no package"
            order.append(f"{package}.{name}")
    return order


def module_name(path: Path) -> str:
    """glbench/usage.py -> usage; glbench/store/engine.py -> store.engine."""
    return ".".join(path.relative_to(PACKAGE).with_suffix("").parts)


def is_package(dotted: str) -> bool:
    return (PACKAGE / dotted.replace(".", "/") / "__init__.py").is_file()


def package_imports(tree: ast.Module) -> list[tuple[str, int, bool]]:
    """(module of this package, line, at the top level) for every import of the package:
    "from glbench.store import history" names store.history; "from glbench.store.store
    import Store" names store.store. An import for the type checker alone (under "if
    TYPE_CHECKING:") counts as one at the top."""
    top_level = {id(node) for node in tree.body}
    for node in tree.body:
        if isinstance(node, ast.If) and ast.unparse(node.test) == "TYPE_CHECKING":
            top_level |= {id(inner) for inner in node.body}
    found = []
    for node in ast.walk(tree):
        names = []
        if isinstance(node, ast.ImportFrom) and node.module and (
                node.module == "glbench" or node.module.startswith("glbench.")):
            module = node.module.removeprefix("glbench").lstrip(".")
            if not module or is_package(module):
                names = [f"{module}.{a.name}".lstrip(".") for a in node.names]
            else:
                names = [module]
        elif isinstance(node, ast.Import):
            names = [a.name.removeprefix("glbench.") for a in node.names
                     if a.name.startswith("glbench.")]
        found += [(name, node.lineno, id(node) in top_level) for name in names]
    return found


def modules() -> list[Path]:
    return [p for p in PACKAGE.rglob("*.py") if not p.stem.startswith("__")]


def test_the_map_lists_every_module_once():
    order = module_order()
    assert sorted(order) == sorted(map(module_name, modules()))
    assert len(set(order)) == len(order)


def test_every_package_is_mapped_with_a_docstring():
    packages = sorted(p.parent.name for p in PACKAGE.glob("*/__init__.py"))
    listed = sorted({name.split(".")[0] for name in module_order() if "." in name})
    assert packages == listed
    for name in packages:
        assert ast.get_docstring(ast.parse((PACKAGE / name / "__init__.py").read_text()))


@pytest.mark.parametrize("module", module_order())
def test_imports_point_down(module):
    order = module_order()
    tree = ast.parse((PACKAGE / f"{module.replace('.', '/')}.py").read_text())
    for name, line, top in package_imports(tree):
        assert top, f"{module}.py:{line} imports {name} inside a block"
        assert name in order, f"{module}.py:{line} imports {name}, which the map lacks"
        assert order.index(name) < order.index(module), (
            f"{module}.py:{line} imports {name}, which the map lists below it")


def test_no_module_edits_the_import_path():
    for path in PACKAGE.rglob("*.py"):
        assert "sys.path" not in path.read_text(), path.name
