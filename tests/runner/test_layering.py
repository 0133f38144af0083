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
    return re.findall(r"^  (\w+)\s", doc, re.M)


def package_imports(tree: ast.Module) -> list[tuple[str, int, bool]]:
    """(module of this package, line, at the top level) for every import of the package."""
    top_level = {id(node) for node in tree.body}
    found = []
    for node in ast.walk(tree):
        names = []
        if isinstance(node, ast.ImportFrom) and node.module:
            if node.module == "glbench":
                names = [alias.name for alias in node.names]
            elif node.module.startswith("glbench."):
                names = [node.module.split(".")[1]]
        elif isinstance(node, ast.Import):
            names = [a.name.split(".")[1] for a in node.names if a.name.startswith("glbench.")]
        found += [(name, node.lineno, id(node) in top_level) for name in names]
    return found


def test_the_map_lists_every_module_once():
    order = module_order()
    files = sorted(p.stem for p in PACKAGE.glob("*.py") if not p.stem.startswith("__"))
    assert sorted(order) == files
    assert len(set(order)) == len(order)


@pytest.mark.parametrize("module", module_order())
def test_imports_point_down(module):
    order = module_order()
    tree = ast.parse((PACKAGE / f"{module}.py").read_text())
    for name, line, top in package_imports(tree):
        assert top, f"{module}.py:{line} imports {name} inside a block"
        assert order.index(name) < order.index(module), (
            f"{module}.py:{line} imports {name}, which the map lists below it")


def test_no_module_edits_the_import_path():
    for path in PACKAGE.glob("*.py"):
        assert "sys.path" not in path.read_text(), path.name
