"""The mutation tool makes the faults it promises, one at a time, and only where they can
matter: a table of small sources and the mutants each must give."""

import ast
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
import mutate  # noqa: E402  (a tool, not a module of the package)


def made(source):
    return sorted(description for _, description, _ in mutate.faults(ast.parse(source)))


@pytest.mark.parametrize("source,expected", [
    ("def f(a, b):\n    return a < b\n", ["< -> <=", "return COND -> return not COND"]),
    ("def f(a):\n    x = a * 2\n",
     ["* -> /", "2 -> 4", "2 -> 1", "x = a * 2 -> removed"]),
    ("def f(a, b):\n    return a and b\n", ["and -> or", "return COND -> return not COND"]),
    ("def f(a):\n    g(a)\n", ["g(a) -> removed", "g(x) -> x"]),
    ("def f(a):\n    return float(a) + 0.5\n", ["+ -> -", "0.5 -> 0.25", "0.5 -> 1.0"]),
    # Not in docstrings, annotations or f-strings; no statement removed outside functions.
    ('"""1 < 2"""\nLIMIT = 0\ndef f(a: int = 1) -> bool:\n    """a < 1"""\n'
     '    return f"{a + 1}" == "2"\n', ["0 -> 1", "1 -> 0", "== -> !=",
                                        "return COND -> return not COND"]),
])
def test_each_fault_is_made_where_it_can_matter(source, expected):
    assert made(source) == sorted(expected)


def test_a_mutant_is_the_source_with_one_fault():
    mutants = mutate.mutants("changepoints")
    first = next(m for m in mutants if m.description == "< -> <=")
    changed = mutate.mutated_source("changepoints", first.number)
    original = ast.unparse(ast.parse((mutate.PACKAGE / "changepoints.py").read_text()))
    differing = [(a, b) for a, b in zip(original.splitlines(), changed.splitlines()) if a != b]
    assert len(differing) == 1 and "<=" in differing[0][1]
