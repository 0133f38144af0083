#!/usr/bin/python3
"""Mutation testing of the runner: small, plausible faults put into its modules one at a
time, and the runner's tests run against each. A fault no test notices (a survivor) asks a
question: would a user notice if this were wrong? Then a test is missing; or the change
makes no difference anyone could see (an equivalent mutant: said, with the reason, in
tools/mutate-equivalent.txt), or the code it touches is dead.

    tools/mutate.py [MODULE...] [--all] [--jobs 2] [--list] [--line FILE:LINE] [--sample N]
        [--survivors TABLE] [--results FILE] [--thorough] [--e2e]

MODULE is a module of the glbench package by its dotted name (statistics.figures,
store.store, ...; default: the statistics, the history's store and series, the run's files
and its schedule). The faults, each made in the
syntax tree (ast) and written back as source:
  comparisons     < <-> <=, > <-> >=, == <-> !=, in <-> not in, is <-> is not
  booleans        and <-> or; True <-> False
  numbers         0 <-> 1, x -> 2x, x -> x/2 (x // 2 for whole numbers)
  arithmetic      + <-> -, * <-> /, // -> /, ** -> *
  returns         return COND -> return not COND
  calls           f(x) -> x
  statements      an expression, assignment or augmented assignment removed
  SQL             in a string that is a statement: ROLLBACK <-> COMMIT, DESC <-> ASC,
                  IS NULL <-> IS NOT NULL, DISTINCT, ON CONFLICT DO NOTHING, ON DELETE
                  CASCADE left out, UNION -> UNION ALL; a condition of its WHERE dropped
  thresholds      a NAMED_CONSTANT compared against (<, <=, >, >=), doubled and halved
                  where it is compared
  keywords        a call's keyword argument left out (its default taken)
(Not in docstrings, annotations, imports or f-strings; statements only inside functions;
not the conversions float(x), str(x) and the like.) Where TRACED_FROM or more mutants are
to run, the tests run once unmutated under coverage, each line credited to the tests that
ran it (in pytest's process or one a test started, such as ./run in a pipe): a mutant no
test ran survives without a test run; one whose line's tests all pass survives (with
--thorough, the module's other tests follow); one they fail dies, mostly in a second. A
statement run at import (a constant, a default) is every test's, whichever imported the
module: its mutants, and every mutant of a smaller run, meet the runner's test files that
import the module (first those that name it, then those that reach it through others),
stopping at the first failure: the tests slower than SLOW_SECONDS on the unmutated code
last, and only when the fast ones all passed; of those, only the ones in files that name the
module (the rest cost minutes a mutant and are rarely the only ones to notice). A mutant
still running after --timeout seconds counts as killed. With --e2e the end-to-end tests that
start ./run (tests/e2e, the programs built in BENCH_BUILD_DIR or build/) join the traced
baseline, and a mutant their processes ran meets them after the runner's own tests: the
code that drives the programs is reached by them only. The table says, for each mutant, the
test that killed it, or that it survived. Runs on demand; not a part of ./test.
"""

from __future__ import annotations

import argparse
import ast
import concurrent.futures
import copy
import dataclasses
import functools
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any, Callable, Iterator, Optional

ROOT = Path(__file__).resolve().parents[1]
PACKAGE = ROOT / "glbench"
TESTS = ROOT / "tests" / "runner"
E2E = ROOT / "tests" / "e2e"
# The programs the end-to-end tests drive: built already (they are not mutated).
BUILD = Path(os.environ.get("BENCH_BUILD_DIR", ROOT / "build"))
EQUIVALENT = ROOT / "tools" / "mutate-equivalent.txt"
TRACE = ROOT / "tools" / "mutate_trace"  # what a traced baseline loads into its processes
SETUP = " (setup)"  # marks a test's context while it is set up (mutate_trace/mutate_contexts)
DEFAULT_MODULES = ["statistics.figures", "statistics.estimators", "statistics.triangles",
                   "statistics.plan", "statistics.compare", "statistics.changepoints",
                   "store.lab", "store.store", "store.migrations", "store.history",
                   "store.trend", "files.run_json", "files.journal", "files.run_csv",
                   "files.atomic", "measuring.scheduling"]
# A test this slow on the unmutated code runs after the fast ones, and only for mutants
# they did not kill.
SLOW_SECONDS = 2.0
TRACED_FROM = 20  # mutants: fewer meet every test of their module, untraced
BASELINE_SECONDS = 3600.0  # for the one run of the unmutated tests, traced, of every module
# For the end-to-end tests a mutant meets: each measures with ./run, for minutes.
E2E_SECONDS = 1800.0
WARNINGS = ["-W", "error", "-W", "ignore::UserWarning:pyparsing.core",
            "-W", "ignore::UserWarning:matplotlib._mathtext"]

COMPARISONS: dict[type, type] = {ast.Lt: ast.LtE, ast.LtE: ast.Lt, ast.Gt: ast.GtE,
                                 ast.GtE: ast.Gt, ast.Eq: ast.NotEq, ast.NotEq: ast.Eq,
                                 ast.In: ast.NotIn, ast.NotIn: ast.In, ast.Is: ast.IsNot,
                                 ast.IsNot: ast.Is}
ARITHMETIC: dict[type, type] = {ast.Add: ast.Sub, ast.Sub: ast.Add, ast.Mult: ast.Div,
                                ast.Div: ast.Mult, ast.FloorDiv: ast.Div, ast.Pow: ast.Mult}
SYMBOLS: dict[type, str] = {ast.Lt: "<", ast.LtE: "<=", ast.Gt: ">", ast.GtE: ">=", ast.Eq: "==",
           ast.NotEq: "!=", ast.In: "in", ast.NotIn: "not in", ast.Is: "is",
           ast.IsNot: "is not", ast.Add: "+", ast.Sub: "-", ast.Mult: "*", ast.Div: "/",
           ast.FloorDiv: "//", ast.Pow: "**", ast.And: "and", ast.Or: "or"}


@dataclasses.dataclass(frozen=True)
class Mutant:
    module: str
    number: int  # its place among the module's mutants, in the order they are found
    line: int
    description: str  # "before -> after"

    @property
    def where(self) -> str:
        return f"{module_path(self.module)}:{self.line}"


def module_path(module: str) -> str:
    """statistics.figures -> statistics/figures.py, relative to the package."""
    return f"{module.replace('.', '/')}.py"


def module_of(path: Path) -> str:
    """statistics/figures.py (relative to the package) -> statistics.figures."""
    return ".".join(path.with_suffix("").parts)


def skipped_nodes(tree: ast.AST) -> set[int]:
    """Nodes no fault goes into: docstrings, annotations, imports, f-strings and what is
    under them, and the type checker's own block."""
    skip: set[int] = set()

    def under(node: ast.AST) -> None:
        skip.update(id(n) for n in ast.walk(node))

    for node in ast.walk(tree):
        if isinstance(node, (ast.Import, ast.ImportFrom, ast.JoinedStr)):
            under(node)
        elif isinstance(node, ast.If) and ast.unparse(node.test) == "TYPE_CHECKING":
            under(node)
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            for arg in [*node.args.args, *node.args.kwonlyargs, *node.args.posonlyargs]:
                if arg.annotation is not None:
                    under(arg.annotation)
            if node.returns is not None:
                under(node.returns)
        elif isinstance(node, ast.AnnAssign):
            under(node.annotation)
        if isinstance(node, (ast.Module, ast.FunctionDef, ast.ClassDef)) and node.body:
            first = node.body[0]
            if isinstance(first, ast.Expr) and isinstance(first.value, ast.Constant):
                under(first)
    return skip


Fault = tuple[ast.AST, str, Callable[[Any], Optional[ast.AST]]]


# Conversions whose call, left out, mostly changes nothing anyone sees.
CONVERSIONS = {"float", "int", "str", "list", "tuple", "dict", "set", "bool", "repr"}


def in_functions(tree: ast.AST) -> set[int]:
    inside: set[int] = set()
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            inside.update(id(n) for n in ast.walk(node) if n is not node)
    return inside


def faults(tree: ast.AST) -> Iterator[Fault]:
    """Every fault this tree can take: the node, what it becomes, and how to make it."""
    skip = skipped_nodes(tree)
    inside = in_functions(tree)
    for node in ast.walk(tree):
        if id(node) in skip:
            continue
        if isinstance(node, ast.Compare) and len(node.ops) == 1:
            op = type(node.ops[0])
            if op in COMPARISONS:
                yield (node, f"{SYMBOLS[op]} -> {SYMBOLS[COMPARISONS[op]]}",
                       lambda n: _replaced(n, ops=[COMPARISONS[type(n.ops[0])]()]))
        elif isinstance(node, ast.BoolOp):
            other: type = ast.Or if isinstance(node.op, ast.And) else ast.And

            def swapped(n: Any, o: type = other) -> ast.AST:
                return _replaced(n, op=o())
            yield (node, f"{SYMBOLS[type(node.op)]} -> {SYMBOLS[other]}", swapped)
        elif isinstance(node, ast.BinOp) and type(node.op) in ARITHMETIC:
            operator = type(node.op)
            yield (node, f"{SYMBOLS[operator]} -> {SYMBOLS[ARITHMETIC[operator]]}",
                   lambda n: _replaced(n, op=ARITHMETIC[type(n.op)]()))
        elif isinstance(node, ast.Constant) and isinstance(node.value, bool):
            yield (node, f"{node.value} -> {not node.value}",
                   lambda n: ast.Constant(not n.value))
        elif isinstance(node, ast.Constant) and isinstance(node.value, (int, float)):
            yield from _number_faults(node)
        elif isinstance(node, ast.Return) and isinstance(node.value, (ast.Compare, ast.BoolOp)):
            yield (node, "return COND -> return not COND",
                   lambda n: _replaced(n, value=ast.UnaryOp(ast.Not(), n.value)))
        elif (isinstance(node, ast.Call) and len(node.args) == 1 and not node.keywords
              and not isinstance(node.args[0], ast.Starred)
              and ast.unparse(node.func) not in CONVERSIONS):
            yield (node, f"{ast.unparse(node.func)}(x) -> x", _first_argument)
        elif isinstance(node, (ast.Expr, ast.Assign, ast.AugAssign)) and id(node) in inside:
            yield (node, f"{_short(ast.unparse(node))} -> removed", lambda n: ast.Pass())
        if isinstance(node, ast.Constant) and isinstance(node.value, str):
            yield from _sql_faults(node)
        if isinstance(node, ast.Compare) and len(node.ops) == 1:
            yield from _threshold_faults(node)
        if isinstance(node, ast.Call):
            yield from _keyword_faults(node)


# A string that is a statement: what a database would do otherwise.
SQL_START = re.compile(r"^\s*(SELECT|INSERT|UPDATE|DELETE|CREATE|ALTER|DROP|BEGIN|COMMIT|"
                       r"ROLLBACK|WITH)\b")
SQL_SWAPS = [("ROLLBACK", "COMMIT"), ("COMMIT", "ROLLBACK"), (" DESC", " ASC"),
             (" ASC", " DESC"), (" DISTINCT", ""), (" ON CONFLICT DO NOTHING", ""),
             ("ON DELETE CASCADE", ""), (" IS NULL", " IS NOT NULL"),
             (" IS NOT NULL", " IS NULL"), (" UNION ", " UNION ALL ")]
# One condition of a WHERE (or an AND after it): up to the next AND, ORDER, GROUP, LIMIT,
# RETURNING, a closing parenthesis or the end.
SQL_CONDITION = re.compile(r"\b(WHERE|AND)\s+((?:(?!\b(?:AND|ORDER|GROUP|LIMIT|RETURNING)\b)"
                           r"[^()])+?)(?=\s+(?:AND|ORDER|GROUP|LIMIT|RETURNING)\b|\)|$)")


def _sql_faults(node: ast.Constant) -> Iterator[Fault]:
    text = node.value
    if not SQL_START.match(text):
        return
    for before, after in SQL_SWAPS:
        if before in text:
            changed = text.replace(before, after, 1)
            yield (node, f"SQL {before.strip()!r} -> {after.strip()!r}",
                   lambda n, c=changed: ast.Constant(c))
    for match in SQL_CONDITION.finditer(text):
        keyword, condition = match.group(1), match.group(2).strip()
        # WHERE c -> WHERE 1 = 1: every row; AND c -> (nothing): the condition dropped.
        replacement = "WHERE 1 = 1" if keyword == "WHERE" else ""
        changed = text[:match.start()] + replacement + text[match.end():]
        if "?" in condition:  # its parameter would be left over: keep the count right
            changed = (text[:match.start()] + f"{keyword} (CAST(? AS TEXT) IS NULL OR 1 = 1)"
                       + text[match.end():]) if condition.count("?") == 1 else None
        if changed is not None:
            yield (node, f"SQL condition dropped: {_short(condition)}",
                   lambda n, c=changed: ast.Constant(c))


def _is_constant_name(node: ast.AST) -> bool:
    name = node.id if isinstance(node, ast.Name) else (
        node.attr if isinstance(node, ast.Attribute) else "")
    return bool(name) and name.isupper() and any(c.isalpha() for c in name)


def _threshold_faults(node: ast.Compare) -> Iterator[Fault]:
    """A named constant a value is compared against, doubled and halved where it is
    used (the number itself may be defined in another module)."""
    if type(node.ops[0]) not in (ast.Lt, ast.LtE, ast.Gt, ast.GtE):
        return
    for side in ("left", "comparators"):
        value = node.left if side == "left" else node.comparators[0]
        if not _is_constant_name(value):
            continue
        for op, word in ((ast.Mult, "2x"), (ast.Div, "x/2")):
            def scaled(n: Any, s: str = side, o: type = op) -> ast.AST:
                old = n.left if s == "left" else n.comparators[0]
                new = ast.BinOp(old, o(), ast.Constant(2))
                return (_replaced(n, left=new) if s == "left"
                        else _replaced(n, comparators=[new]))
            yield node, f"{ast.unparse(value)} -> {word}", scaled


def _keyword_faults(node: ast.Call) -> Iterator[Fault]:
    """A call's keyword argument left out (its default taken instead)."""
    for index, keyword in enumerate(node.keywords):
        if keyword.arg is None:
            continue

        def dropped(n: Any, i: int = index) -> ast.AST:
            return _replaced(n, keywords=[k for j, k in enumerate(n.keywords) if j != i])
        yield node, f"{keyword.arg}= argument left out", dropped


def _first_argument(call: Any) -> ast.AST:
    argument: ast.AST = call.args[0]
    return argument


def _number_faults(node: ast.Constant) -> Iterator[Fault]:
    value = node.value
    if value == 0:
        yield node, "0 -> 1", lambda n: ast.Constant(type(n.value)(1))
    elif value == 1:
        yield node, "1 -> 0", lambda n: ast.Constant(type(n.value)(0))
    else:
        yield node, f"{value!r} -> {value * 2!r}", lambda n: ast.Constant(n.value * 2)
        half = value // 2 if isinstance(value, int) else value / 2
        yield node, f"{value!r} -> {half!r}", lambda n: ast.Constant(half)


def _replaced(node: ast.AST, **fields: Any) -> ast.AST:
    changed = copy.copy(node)
    for name, value in fields.items():
        setattr(changed, name, value)
    return changed


def _short(text: str) -> str:
    text = text.replace("\n", " ")
    return text if len(text) <= 50 else text[:47] + "..."


def mutants(module: str) -> list[Mutant]:
    tree = ast.parse((PACKAGE / module_path(module)).read_text())
    return [Mutant(module, number, getattr(node, "lineno", 0), description)
            for number, (node, description, _) in enumerate(faults(tree))]


def mutated_source(module: str, number: int, source: Optional[str] = None) -> str:
    """The module's source (as it is in the package, unless given) with its number-th
    fault made."""
    tree = ast.parse(source if source is not None
                     else (PACKAGE / module_path(module)).read_text())
    target, _, make = list(faults(tree))[number]

    class Swap(ast.NodeTransformer):
        def generic_visit(self, node: ast.AST) -> ast.AST:
            if node is target:
                made = make(node)
                return ast.copy_location(made, node) if made is not None else node
            return super().generic_visit(node)

    return ast.unparse(ast.fix_missing_locations(Swap().visit(tree)))


def imported_modules(source: str) -> set[str]:
    """The package's modules a file imports, by dotted name: "from glbench.store import
    lab" names store.lab, "from glbench.store.lab import findings" store.lab too."""
    found: set[str] = set()
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.ImportFrom) and node.module and (
                node.module == "glbench" or node.module.startswith("glbench.")):
            module = node.module.removeprefix("glbench").lstrip(".")
            if not module or (PACKAGE / module.replace(".", "/") / "__init__.py").is_file():
                found |= {f"{module}.{a.name}".lstrip(".") for a in node.names}
            else:
                found.add(module)
    return found


def helpers_imported(source: str) -> set[str]:
    """The tests' own helper modules (tests/runner/NAME.py) a file imports."""
    names = {a.name for node in ast.walk(ast.parse(source)) if isinstance(node, ast.Import)
             for a in node.names} | {
        node.module for node in ast.walk(ast.parse(source))
        if isinstance(node, ast.ImportFrom) and node.module and not node.level}
    return {n for n in names if "." not in n and (TESTS / f"{n}.py").is_file()}


@functools.lru_cache(maxsize=None)
def test_imports(test: Path) -> set[str]:
    """The package's modules a test file imports, itself or through the helpers it
    imports (a made-up machine that drives the schedule)."""
    found, seen, frontier = set(), set(), {test}
    while frontier:
        path = frontier.pop()
        seen.add(path)
        source = path.read_text()
        found |= imported_modules(source)
        frontier |= {TESTS / f"{n}.py" for n in helpers_imported(source)} - seen
    return found


@functools.lru_cache(maxsize=None)
def tests_naming(module: str) -> tuple[Path, ...]:
    """The runner's test files that import module by name (or whose helpers do)."""
    return tuple(t for t in sorted(TESTS.glob("test_*.py")) if module in test_imports(t))


@functools.lru_cache(maxsize=None)
def tests_of(module: str) -> tuple[Path, ...]:
    """The runner's test files that import module, then those that reach it through the
    package's own modules (a fault in the statistics' estimators shows in the figures)."""
    imports = {module_of(p.relative_to(PACKAGE)): imported_modules(p.read_text()) for p in PACKAGE.rglob("*.py")}

    def reaches(names: set[str]) -> bool:
        seen, frontier = set(), set(names)
        while frontier:
            if module in frontier:
                return True
            seen |= frontier
            frontier = {m for f in frontier for m in imports.get(f, set())} - seen
        return False

    direct = tests_naming(module)
    through = tuple(t for t in sorted(TESTS.glob("test_*.py"))
                    if t not in direct and reaches(test_imports(t)))
    return direct + through


def equivalents() -> dict[tuple[str, str], str]:
    """Survivors marked as making no difference a user could see: "FILE:LINE: BEFORE ->
    AFTER  # why"."""
    marked = {}
    if EQUIVALENT.exists():
        for line in EQUIVALENT.read_text().splitlines():
            match = re.match(r"^(\S+\.py:\d+): (.+?)\s+#\s*(.+)$", line)
            if match:
                marked[(match.group(1), match.group(2))] = match.group(3)
    return marked


def every_module() -> list[str]:
    """Every module of the package, by dotted name, in the order of its files."""
    return [module_of(p.relative_to(PACKAGE)) for p in sorted(PACKAGE.rglob("*.py")) if not p.name.startswith("__")]


@functools.lru_cache(maxsize=None)
def module_digest(module: str) -> str:
    import hashlib
    return hashlib.sha256((PACKAGE / module_path(module)).read_bytes()).hexdigest()


def kept_outcomes(path: Path) -> dict[tuple[str, str, int, str], str]:
    """The outcomes a results file keeps, by module, its source's digest, the mutant's
    number and description; a line cut short by a stop is skipped."""
    import json
    kept = {}
    if path.exists():
        for line in path.read_text().splitlines():
            try:
                row = json.loads(line)
                kept[(row["module"], row["digest"], row["number"], row["description"])] = \
                    row["verdict"]
            except (ValueError, KeyError, TypeError):
                continue
    return kept


def keep_outcome(path: Path, mutant: Mutant, verdict: str) -> None:
    import json
    with path.open("a") as out:
        out.write(json.dumps({"module": mutant.module, "digest": module_digest(mutant.module),
                              "number": mutant.number, "where": mutant.where,
                              "description": mutant.description, "verdict": verdict}) + "\n")


def standing(kept: dict[tuple[str, str, int, str], str], mutants: list[Mutant]
             ) -> dict[Mutant, str]:
    """The kept outcomes that stand: a kill while the module's source is as it was; not a
    survivor, which meets the tests again (a test written since may kill it)."""
    found = {m: kept.get((m.module, module_digest(m.module), m.number, m.description))
             for m in mutants}
    return {m: verdict for m, verdict in found.items()
            if verdict is not None and verdict != "survived"}


def e2e_files() -> tuple[Path, ...]:
    """The end-to-end tests that start ./run: what the runner does around the real programs
    (measuring above all), which the runner's own tests cannot reach."""
    return tuple(t for t in sorted(E2E.glob("test_*.py")) if 'ROOT / "run"' in t.read_text())


def is_e2e(test: str) -> bool:
    return test.startswith("tests/e2e/")


def workspace() -> Path:
    """A copy of what the runner's tests need, for one worker to put faults into."""
    folder = Path(tempfile.mkdtemp(prefix="glbench-mutants-"))
    shutil.copytree(PACKAGE, folder / "glbench", ignore=shutil.ignore_patterns("__pycache__"))
    for tests in (TESTS, E2E):
        shutil.copytree(tests, folder / "tests" / tests.name,
                        ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copytree(ROOT / "schema", folder / "schema")
    shutil.copy(ROOT / "CMakeLists.txt", folder / "CMakeLists.txt")
    shutil.copy2(ROOT / "run", folder / "run")  # a test runs it, as a user does, in a pipe
    # What the end-to-end tests read of the checkout: the README's examples, the CI's.
    shutil.copy(ROOT / "README.md", folder / "README.md")
    shutil.copytree(ROOT / "examples", folder / "examples")
    (folder / "tools").mkdir()
    # Measuring installs what it lacks first (nothing, here), then builds BUILD (up to date).
    shutil.copy2(ROOT / "tools" / "install-deps", folder / "tools" / "install-deps")
    (folder / "harness").mkdir()
    # What a mutant leaves in temporary files goes with the folder. Open to all as /tmp is:
    # the throwaway PostgreSQL cluster runs as its own user.
    folder.chmod(0o711)
    (folder / "tmp").mkdir()
    (folder / "tmp").chmod(0o1777)  # mkdir's mode passes through the umask; chmod does not
    return folder


def pytest(folder: Path, arguments: list[str], timeout: float, traced: bool = False
           ) -> subprocess.CompletedProcess[str]:
    """pytest in the worker's folder; traced: under coverage, each test's lines credited to
    it, in the processes it starts as well."""
    env = dict(os.environ, PYTHONPATH=str(folder), TMPDIR=str(folder / "tmp"),
               BENCH_BUILD_DIR=str(BUILD),
               PYTHONWARNINGS="error,ignore::UserWarning:pyparsing.core,"
                              "ignore::UserWarning:matplotlib._mathtext")
    under = ["-m", "pytest"]
    if traced:
        settings = coverage_settings(folder)
        env.update(PYTHONPATH=os.pathsep.join([str(folder), str(TRACE)]),
                   COVERAGE_PROCESS_START=str(settings))
        under = ["-m", "coverage", "run", f"--rcfile={settings}", *under, "-p",
                 "mutate_contexts"]
    return subprocess.run([sys.executable, *under, "-q", "-p", "no:cacheprovider",
                           f"--rootdir={folder}", *WARNINGS, *arguments], cwd=folder, env=env,
                          capture_output=True, text=True, timeout=timeout)


def coverage_settings(folder: Path) -> Path:
    settings = folder / "harness" / "coveragerc"
    settings.write_text(f"[run]\nsource = {folder / 'glbench'}\nparallel = True\n"
                        f"data_file = {folder / 'harness' / 'coverage'}\n")
    return settings


@dataclasses.dataclass
class Baseline:
    """What the tests do on the unmutated code."""
    slow: set[str]  # node ids of the tests that take SLOW_SECONDS or more
    traced: bool  # whether the lines below are known
    # (FILE relative to the package, LINE) of every statement any test ran, in pytest's
    # process or one it started ...
    executed: set[tuple[str, int]]
    # ... and the tests (node ids) that ran it, where a test did (not only the collection)
    covering: dict[tuple[str, int], list[str]]
    # End-to-end tests that fail on the unmutated copy (one that asks git of the checkout):
    # they cannot tell a mutant, and are left out.
    broken: set[str] = dataclasses.field(default_factory=set)
    # What running an end-to-end test alone costs (seconds): its own, and its file's
    # fixtures' (a run of ./run that its file's tests share).
    cost: dict[str, float] = dataclasses.field(default_factory=dict)


def read_coverage(folder: Path) -> tuple[set[tuple[str, int]], dict[tuple[str, int], list[str]]]:
    import json
    settings, report = coverage_settings(folder), folder / "harness" / "coverage.json"
    for step in (["combine", "-q"], ["json", "-q", "--show-contexts", "-o", str(report)]):
        subprocess.run([sys.executable, "-m", "coverage", *step, f"--rcfile={settings}"],
                       cwd=folder, check=True, capture_output=True)
    executed: set[tuple[str, int]] = set()
    covering: dict[tuple[str, int], list[str]] = {}
    for name, measured in json.loads(report.read_text())["files"].items():
        path = Path(name)
        within = (path.relative_to(folder) if path.is_absolute() else path).relative_to(
            "glbench").as_posix()
        for line, contexts in measured.get("contexts", {}).items():
            executed.add((within, int(line)))
            tests = sorted({credited(c) for c in contexts if "::" in c})
            if tests:
                covering[(within, int(line))] = tests
    return executed, covering


def credited(context: str) -> str:
    """The test a line run in this context belongs to: the test; or, where an end-to-end
    test was being set up, its whole file (what it set up may be a fixture its file's
    tests share, such as one ./run they all read)."""
    test, setup, _ = context.partition(SETUP)
    return test.split("::")[0] if setup and is_e2e(test) else test


def distinct(tests: list[str]) -> list[str]:
    """The tests, without those of a file that is given whole."""
    whole = {t for t in tests if "::" not in t}
    return [t for t in tests if t in whole or t.split("::")[0] not in whole]


def baseline(folder: Path, modules: list[str], timeout: float, traced: bool,
             e2e: bool = False) -> Baseline:
    """The tests of these modules run once, unmutated: which are slow (a mutant meets them
    only when every faster test has passed, since most mutants are killed in the first
    second of a fast test) and, traced, which tests run each line; with e2e, the
    end-to-end tests that start ./run too (traced only: a line is theirs where they ran
    it), in a pytest of their own (their files' names repeat the runner tests')."""
    files = sorted({f"tests/runner/{t.name}" for m in modules for t in tests_of(m)})
    if not files:  # pytest given no file would run every test it finds
        return Baseline(set(), False, set(), {})
    done = pytest(folder, ["--durations=0", "--durations-min", str(SLOW_SECONDS), *files],
                  max(timeout, BASELINE_SECONDS), traced)
    if done.returncode != 0:
        raise SystemExit(f"mutate: the tests fail without any mutant:\n{done.stdout[-3000:]}")
    slow = set(re.findall(r"^\s*[\d.]+s call\s+(\S+)$", done.stdout, re.M))
    if not traced:
        return Baseline(slow, False, set(), {})
    broken: set[str] = set()
    if e2e:
        ended = pytest(folder, ["-rf", "--durations=0", "--durations-min=0",
                                *(f"tests/e2e/{t.name}" for t in e2e_files())],
                       BASELINE_SECONDS, traced)
        broken = set(re.findall(r"^FAILED (tests/e2e/\S+)", ended.stdout, re.M))
        cost = e2e_costs(ended.stdout)
        if ended.returncode not in (0, 1):
            raise SystemExit(f"mutate: the end-to-end tests did not run:\n"
                             f"{ended.stdout[-3000:]}{ended.stderr[-3000:]}")
        for test in sorted(broken):
            print(f"mutate: {test} fails without any mutant: left out", flush=True)
    executed, covering = read_coverage(folder)
    covering = {line: kept for line, tests in covering.items()
                if (kept := [t for t in tests if t not in broken])}
    return Baseline(slow, True, executed, covering, broken, cost if e2e else {})


def e2e_costs(durations: str) -> dict[str, float]:
    """Each test's cost run alone, from pytest's --durations lines: its call and teardown,
    and the setups of every test of its file (a module's fixture is set up for whichever
    of its tests runs first)."""
    own: dict[str, float] = {}
    setups: dict[str, float] = {}
    for seconds, phase, test in re.findall(r"^\s*([\d.]+)s (setup|call|teardown)\s+(\S+)$",
                                           durations, re.M):
        if phase == "setup":
            file = test.split("::")[0]
            setups[file] = setups.get(file, 0.0) + float(seconds)
        own[test] = own.get(test, 0.0) + (float(seconds) if phase != "setup" else 0.0)
    costs = {test: spent + setups.get(test.split("::")[0], 0.0) for test, spent in own.items()}
    for file, setup in setups.items():  # a file run whole
        costs[file] = setup + sum(spent for test, spent in own.items()
                                  if test.split("::")[0] == file)
    return costs


def statement_lines(source: str) -> dict[int, tuple[int, bool]]:
    """Each line of the source -> the first line of the innermost statement that holds it
    (the line coverage credits: a multi-line statement is credited to its first line, a
    condition of a compound statement to its header), and whether that statement runs when
    the module is imported (outside any function: coverage credits it to whichever test
    imported the module first, though every test that uses the module meets it)."""
    held: dict[int, tuple[int, bool]] = {}

    def visit(node: ast.AST, in_function: bool) -> None:
        if isinstance(node, ast.stmt):  # outer first: an inner statement overwrites
            for line in range(node.lineno, (node.end_lineno or node.lineno) + 1):
                held[line] = (node.lineno, not in_function)
        for child in ast.iter_child_nodes(node):
            # A function's body runs when it is called; its defaults and decorators where
            # it is defined.
            called = isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)) and \
                child in node.body
            visit(child, in_function or called)
    visit(ast.parse(source), False)
    return held


@functools.lru_cache(maxsize=None)
def statement_of(module: str, line: int) -> tuple[int, bool]:
    return statement_lines((PACKAGE / module_path(module)).read_text()).get(line, (line, True))


def first_tests(mutant: Mutant, known: Baseline) -> list[str]:
    """The tests that ran the mutant's statement, the fast ones first; none for a statement
    run at import."""
    line, at_import = statement_of(mutant.module, mutant.line)
    covering = [] if at_import else known.covering.get((module_path(mutant.module), line), [])
    return sorted(distinct(covering), key=lambda test: (test in known.slow, known.cost.get(test, 0.0)))


def never_run(mutant: Mutant, known: Baseline) -> bool:
    """Whether no test ran the mutant's statement, nor any process a test started."""
    line, at_import = statement_of(mutant.module, mutant.line)
    return (known.traced and not at_import
            and (module_path(mutant.module), line) not in known.executed)


def sampled(found: list[Mutant], count: Optional[int]) -> list[Mutant]:
    """count of these mutants drawn without replacement, the same ones every time; all of
    them without a count."""
    if count is None or count >= len(found):
        return found
    return sorted(random.Random(f"{found[0].module}:{count}").sample(found, count),
                  key=lambda m: m.number)


def put_source(path: Path, text: str) -> None:
    """The module's source replaced, and the bytecode Python cached for it removed: a
    mutant written in the same second as the last one, and as long, would pass its
    timestamp and size check and run the other's code."""
    path.write_text(text)
    for cached in path.parent.glob(f"__pycache__/{path.stem}.*.pyc"):
        cached.unlink()


def failed_test(done: subprocess.CompletedProcess[str]) -> Optional[str]:
    """The first test pytest names as failed ("test_x.py::test_y[case]"), if any."""
    failed = re.search(r"^(?:FAILED|ERROR) \S*?(test_\w+\.py::[^\s]+)", done.stdout, re.M)
    return failed.group(1) if failed else None


def run_mutant(mutant: Mutant, folder: Path, timeout: float, known: Baseline,
               thorough: bool = False) -> str:
    """'killed by TEST', 'killed: timed out' or 'survived'. Where the baseline was traced:
    a mutant no test ran survives without a test run, and one that every test that ran it
    passed survives too, unless thorough (then every test of its module follows)."""
    target = folder / "glbench" / module_path(mutant.module)
    original = target.read_text()
    # From the worker's own copy: the checkout may change while the mutants run.
    put_source(target, mutated_source(mutant.module, mutant.number, original))
    try:
        files = [f"tests/runner/{t.name}" for t in tests_of(mutant.module)]
        if not files:  # no test reaches the module (pytest given no file would run all)
            return "survived"
        if never_run(mutant, known):
            return "survived"
        first = first_tests(mutant, known)
        # The runner's own tests, then the end-to-end ones (in a pytest of their own): only
        # a test that fails counts; anything else, and every test of the module follows.
        groups = [[t for t in first if not is_e2e(t)], [t for t in first if is_e2e(t)]]
        passed = []
        for group, limit in zip(groups, (timeout, max(timeout, E2E_SECONDS))):
            if not group:
                continue
            try:
                done = pytest(folder, ["-x", *group, *(f"--deselect={t}" for t in known.broken
                                                       if is_e2e(t))], limit)
            except subprocess.TimeoutExpired:
                return "killed: timed out"
            killer = failed_test(done)
            if done.returncode == 1 and killer:
                return f"killed by {killer}"
            passed.append(done.returncode == 0)
        if passed and all(passed) and not thorough:
            return "survived"
        naming = [f"tests/runner/{t.name}" for t in tests_naming(mutant.module)]
        slow = known.slow
        mine = sorted(t for t in slow if t.split("::")[0] in naming)
        passes = [[*files, *(f"--deselect={t}" for t in slow if t.split("::")[0] in files)]
                  ] + ([mine] if mine else [])
        for arguments in passes:
            try:
                done = pytest(folder, ["-x", *arguments], timeout)
            except subprocess.TimeoutExpired:
                return "killed: timed out"
            if done.returncode == 5:  # every test of this pass deselected
                continue
            if done.returncode != 0:
                killer = failed_test(done)
                return (f"killed by {killer}" if killer else
                        f"killed: pytest ended with status {done.returncode}, naming no test")
        return "survived"
    finally:
        put_source(target, original)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("modules", nargs="*", default=DEFAULT_MODULES, metavar="MODULE")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--timeout", type=float, default=300.0)
    parser.add_argument("--list", action="store_true", help="list the mutants, run nothing")
    parser.add_argument("--line",
                        help="only the mutants of FILE:LINE (statistics/figures.py:120)")
    parser.add_argument("--sample", type=int, metavar="N",
                        help="N mutants of each module, drawn at random (seeded): an estimate "
                             "of the share killed where running them all takes too long")
    parser.add_argument("--survivors", type=Path, metavar="TABLE",
                        help="only the mutants that survived in this earlier output")
    parser.add_argument("--all", action="store_true",
                        help="every module of the package, not only the default ones")
    parser.add_argument("--results", type=Path, metavar="FILE",
                        help="keep each mutant's outcome in FILE (JSON lines) as it finishes, "
                             "and skip the kills FILE holds already for the module's source "
                             "as it is now (survivors run again): a run stopped half way goes "
                             "on where it stopped")
    parser.add_argument("--e2e", action="store_true",
                        help="the end-to-end tests that start ./run meet the mutants their "
                             "processes ran, after the runner's own tests: measuring's code "
                             "is reached by them only (needs the programs built, in "
                             "BENCH_BUILD_DIR or build/; minutes a mutant)")
    parser.add_argument("--thorough", action="store_true",
                        help="a mutant that every test that ran its line passed meets every "
                             "other test of its module too (slow: minutes a survivor)")
    options = parser.parse_args()
    if options.all:
        options.modules = every_module()
    elif options.line:  # the module of the line's file, whether a default one or not
        options.modules = [module_of(Path(options.line.rpartition(":")[0]))]
    unknown = [m for m in options.modules if not (PACKAGE / module_path(m)).is_file()]
    if unknown:
        parser.error(f"no module {unknown[0]!r} in {PACKAGE}")
    every = [m for module in options.modules for m in sampled(mutants(module), options.sample)]
    if options.line:
        every = [m for m in every if m.where == options.line]
    if options.survivors:
        again = {(where, description.strip()) for where, description in re.findall(
            r"^(\S+\.py:\d+)\s+(.+?)\s+survived$", options.survivors.read_text(), re.M)}
        every = [m for m in every if (m.where, m.description) in again]
    if options.list:
        for m in every:
            print(f"{m.where}: {m.description}")
        return 0
    marked = equivalents()
    results: dict[Mutant, str] = {}
    if options.results is not None:
        results = standing(kept_outcomes(options.results), every)
        every = [m for m in every if m not in results]
        print(f"{len(results)} mutants' kills kept in {options.results}; "
              f"{len(every)} to run", flush=True)
    started = time.monotonic()
    folders = [workspace() for _ in range(max(1, options.jobs))]
    free = list(folders)
    try:
        # Tracing slows the one run of the unmutated tests: worth it for many mutants only.
        traced = len(every) >= TRACED_FROM or options.e2e
        known = baseline(folders[0], sorted({m.module for m in every}), options.timeout,
                         traced, options.e2e)
        with concurrent.futures.ThreadPoolExecutor(len(folders)) as pool:
            pending: dict[concurrent.futures.Future[str], tuple[Mutant, Path]] = {}
            queue = list(every)
            while queue or pending:
                while queue and free:
                    mutant, folder = queue.pop(0), free.pop()
                    pending[pool.submit(run_mutant, mutant, folder, options.timeout, known,
                                         options.thorough)] = (
                        mutant, folder)
                done, _ = concurrent.futures.wait(
                    pending, return_when=concurrent.futures.FIRST_COMPLETED)
                for future in done:
                    mutant, folder = pending.pop(future)
                    free.append(folder)
                    results[mutant] = future.result()
                    verdict = results[mutant]
                    if verdict == "survived" and (mutant.where, mutant.description) in marked:
                        verdict = f"equivalent: {marked[(mutant.where, mutant.description)]}"
                        results[mutant] = verdict
                    print(f"{mutant.where:<32} {mutant.description:<40} {verdict}", flush=True)
                    if options.results is not None:
                        keep_outcome(options.results, mutant, future.result())
    finally:
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
    for mutant, verdict in results.items():  # kept ones marked since: as marked now
        if verdict == "survived" and (mutant.where, mutant.description) in marked:
            results[mutant] = f"equivalent: {marked[(mutant.where, mutant.description)]}"
    survivors = [m for m, r in results.items() if r == "survived"]
    equivalent = [m for m, r in results.items() if r.startswith("equivalent")]
    killed = len(results) - len(survivors) - len(equivalent)
    scored = len(results) - len(equivalent)
    for module in options.modules:
        mine = [r for m, r in results.items() if m.module == module]
        scored_here = [r for r in mine if not r.startswith("equivalent")]
        if scored_here:
            share = sum(r.startswith("killed") for r in scored_here) / len(scored_here)
            print(f"{module}: {len(mine)} mutants, {share:.1%} of the non-equivalent killed")
    print(f"\n{len(results)} mutants of {', '.join(options.modules)}: {killed} killed, "
          f"{len(survivors)} survived, {len(equivalent)} equivalent; "
          + (f"{killed / scored:.1%} of the non-equivalent killed " if scored else
             "none to score ")
          + f"in {(time.monotonic() - started) / 60:.1f} minutes")
    for m in sorted(survivors, key=lambda m: (m.module, m.line)):
        print(f"survivor: {m.where}: {m.description}")
    return 1 if survivors else 0


if __name__ == "__main__":
    raise SystemExit(main())
