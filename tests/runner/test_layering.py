"""The runner's modules import only modules listed above them in the package's map, and
only at the top of the file: no circle, and none hidden inside a function."""

import ast
import re
from pathlib import Path

import pytest

PACKAGE = Path(__file__).resolve().parents[2] / "glbench"


def module_order() -> list[str]:
    """The modules in the order the package's docstring lists them."""
    doc = ast.get_docstring(ast.parse((PACKAGE / "__init__.py").read_text()))
    return re.findall(r"^  ([\w.]+)\s", doc, re.M)


def module_name(path: Path) -> str:
    """glbench/stats.py -> stats; glbench/commands/read.py -> commands.read."""
    return ".".join(path.relative_to(PACKAGE).with_suffix("").parts)


def package_imports(tree: ast.Module) -> list[tuple[str, int, bool]]:
    """(module of this package, line, at the top level) for every import of the package:
    "from glbench import x" and "from glbench.commands import x" name x itself. An import
    for the type checker alone (under "if TYPE_CHECKING:") counts as one at the top."""
    top_level = {id(node) for node in tree.body}
    for node in tree.body:
        if isinstance(node, ast.If) and ast.unparse(node.test) == "TYPE_CHECKING":
            top_level |= {id(inner) for inner in node.body}
    found = []
    for node in ast.walk(tree):
        names = []
        if isinstance(node, ast.ImportFrom) and node.module:
            if node.module in ("glbench", "glbench.commands"):
                prefix = node.module.removeprefix("glbench").lstrip(".")
                names = [f"{prefix}.{a.name}".lstrip(".") for a in node.names]
            elif node.module.startswith("glbench."):
                names = [node.module.removeprefix("glbench.")]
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


@pytest.mark.parametrize("module", module_order())
def test_imports_point_down(module):
    order = module_order()
    tree = ast.parse((PACKAGE / f"{module.replace('.', '/')}.py").read_text())
    for name, line, top in package_imports(tree):
        assert top, f"{module}.py:{line} imports {name} inside a block"
        assert order.index(name) < order.index(module), (
            f"{module}.py:{line} imports {name}, which the map lists below it")


def test_no_module_edits_the_import_path():
    for path in PACKAGE.rglob("*.py"):
        assert "sys.path" not in path.read_text(), path.name
