"""The mutation tool makes the faults it promises, one at a time, and only where they can
matter: a table of small sources and the mutants each must give."""

import ast
import os
import subprocess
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


@pytest.mark.parametrize("sql,expected", [
    ("ROLLBACK", ["SQL 'ROLLBACK' -> 'COMMIT'"]),
    ("SELECT id FROM runs WHERE started < ? AND pruned IS NULL ORDER BY started DESC",
     ["SQL 'DESC' -> 'ASC'", "SQL 'IS NULL' -> 'IS NOT NULL'",
      "SQL condition dropped: started < ?", "SQL condition dropped: pruned IS NULL"]),
    ("INSERT INTO t (a) VALUES (?) ON CONFLICT DO NOTHING",
     ["SQL 'ON CONFLICT DO NOTHING' -> ''"]),
    ("not a statement WHERE x AND y", []),
])
def test_a_statement_in_a_string_is_mutated_as_a_database_would_run_it(sql, expected):
    source = f"db.execute({sql!r})"
    assert made(f"def f(db):\n    {source}\n") == sorted(
        ["db.execute(x) -> x", f"{mutate._short(source)} -> removed", *expected])


def test_a_dropped_condition_keeps_its_parameters_count():
    tree = ast.parse("def f(db):\n    db.execute('DELETE FROM t WHERE a = ? AND b = ?')\n")
    dropped = [(node, make) for node, description, make in mutate.faults(tree)
               if description.startswith("SQL condition dropped")]
    for node, make in dropped:
        assert make(node).value.count("?") == 2


@pytest.mark.parametrize("source,expected", [
    ("def f(x):\n    return x > LIMIT\n",
     ["> -> >=", "return COND -> return not COND", "LIMIT -> 2x", "LIMIT -> x/2"]),
    ("def f(x):\n    return plan.MOST < x\n",
     ["< -> <=", "return COND -> return not COND", "plan.MOST -> 2x", "plan.MOST -> x/2"]),
    ("def f(x):\n    return x == LIMIT\n", ["== -> !=", "return COND -> return not COND"]),
    ("def f(x):\n    g(x, level=2, **rest)\n",
     ["2 -> 4", "2 -> 1", "level= argument left out", "g(x, level=2, **rest) -> removed"]),
])
def test_thresholds_and_keyword_arguments_are_mutated_where_they_are_used(source, expected):
    assert made(source) == sorted(expected)


def test_outcomes_kept_as_they_finish_are_found_again_for_the_same_source(tmp_path):
    results = tmp_path / "outcomes.jsonl"
    mutant = mutate.mutants("store.trend")[0]
    mutate.keep_outcome(results, mutant, "killed by test_x.py::test_y")
    with results.open("a") as out:
        out.write('{"module": "store.trend", "digest": ')  # a line cut short by a stop
    kept = mutate.kept_outcomes(results)
    assert kept == {(mutant.module, mutate.module_digest(mutant.module), mutant.number,
                     mutant.description): "killed by test_x.py::test_y"}
    # A kill stands for the same source; a survivor meets the tests again; another
    # source's outcome is not this one's.
    survivor, other = mutate.mutants("store.trend")[1:3]
    mutate.keep_outcome(results, survivor, "survived")
    kept = mutate.kept_outcomes(results)
    kept[(other.module, "an older source", other.number, other.description)] = "killed"
    assert mutate.standing(kept, [mutant, survivor, other]) == {
        mutant: "killed by test_x.py::test_y"}


def test_a_mutant_is_the_source_with_one_fault():
    mutants = mutate.mutants("statistics.changepoints")
    first = next(m for m in mutants if m.description == "< -> <=")
    assert first.where.startswith("statistics/changepoints.py:")
    changed = mutate.mutated_source("statistics.changepoints", first.number)
    original = ast.unparse(ast.parse(
        (mutate.PACKAGE / "statistics" / "changepoints.py").read_text()))
    differing = [(a, b) for a, b in zip(original.splitlines(), changed.splitlines()) if a != b]
    assert len(differing) == 1 and "<=" in differing[0][1]


@pytest.mark.parametrize("source,expected", [
    ("from glbench.store import lab, store\n", {"store.lab", "store.store"}),
    ("from glbench.store.lab import findings\n", {"store.lab"}),
    ("from glbench import usage, places\n", {"usage", "places"}),
    ("import json\nfrom glbenchmark import x\n", set()),
])
def test_a_test_file_is_known_by_the_modules_it_imports(source, expected):
    # A module missed here is a module whose mutants meet no test at all.
    assert mutate.imported_modules(source) == expected


def test_a_test_file_is_known_by_the_modules_its_helpers_import():
    # The plan's tests drive the schedule through a made-up machine of the tests' own:
    # missed, the schedule's mutants would never meet them.
    plan_tests = mutate.TESTS / "test_schedule_plan.py"
    assert "measuring.scheduling" not in mutate.imported_modules(plan_tests.read_text())
    assert "measuring.scheduling" in mutate.test_imports(plan_tests)
    assert plan_tests in mutate.tests_naming("measuring.scheduling")


def test_every_equivalent_names_a_mutant_of_the_code_as_it_is():
    # A claim left behind by a move of its line would quietly cover nothing, or another
    # mutant that happens to land there.
    for where, description in mutate.equivalents():
        path, _, _ = where.rpartition(":")
        module = path.removesuffix(".py").replace("/", ".")
        assert any((m.where, m.description) == (where, description)
                   for m in mutate.mutants(module)), f"{where}: {description}"


def test_the_end_to_end_tests_a_mutant_may_meet_are_those_that_start_the_runner():
    # Measuring's code runs only under ./run driving the real programs: a file that stopped
    # being found here would leave it untested again, silently.
    names = {t.name for t in mutate.e2e_files()}
    assert {"test_suite.py", "test_runner_stops.py", "test_compare_drivers.py"} <= names
    assert names.isdisjoint({"test_triangles.py", "test_cube.py", "test_screens.py"})


DURATIONS = """\
============================= slowest durations ==============================
150.20s setup    tests/e2e/test_suite.py::test_the_table_is_said
3.00s call     tests/e2e/test_suite.py::test_the_fingerprint
0.50s call     tests/e2e/test_suite.py::test_the_table_is_said
0.10s teardown tests/e2e/test_suite.py::test_the_fingerprint
12.00s call     tests/e2e/test_runner_stops.py::test_a_signal[TERM]
0.20s setup    tests/e2e/test_runner_stops.py::test_a_signal[TERM]
"""


def test_an_end_to_end_test_costs_its_files_shared_run_when_it_runs_alone():
    # The suite's tests share one ./run, set up for whichever runs first: run alone, each
    # pays for it, and a mutant should meet the short test of another file first.
    assert mutate.e2e_costs(DURATIONS) == pytest.approx({
        "tests/e2e/test_suite.py::test_the_table_is_said": 150.7,
        "tests/e2e/test_suite.py::test_the_fingerprint": 153.3,
        "tests/e2e/test_runner_stops.py::test_a_signal[TERM]": 12.2,
        "tests/e2e/test_suite.py": 153.8, "tests/e2e/test_runner_stops.py": 12.2})


@pytest.mark.parametrize("contexts,tests", [
    # A line ./run ran while the suite's shared run was set up belongs to every test of
    # the file; one a test's own ./run ran, to that test.
    (["tests/e2e/test_suite.py::test_a (setup)", "tests/e2e/test_suite.py::test_b"],
     ["tests/e2e/test_suite.py"]),
    (["tests/e2e/test_stops.py::test_a[TERM]", "tests/e2e/test_suite.py::test_b"],
     ["tests/e2e/test_stops.py::test_a[TERM]", "tests/e2e/test_suite.py::test_b"]),
    # The runner's own tests are credited as they ran.
    (["tests/runner/test_plan.py::test_a (setup)"], ["tests/runner/test_plan.py::test_a"]),
])
def test_a_line_set_up_for_an_end_to_end_file_is_every_one_of_its_tests(contexts, tests):
    assert mutate.distinct(sorted({mutate.credited(c) for c in contexts})) == tests


def test_the_plugin_marks_a_set_up_as_the_tool_reads_it():
    from mutate_trace import mutate_contexts
    assert mutate_contexts.SETUP == mutate.SETUP


STATEMENTS = """\
LIMIT = 0.5
def f(a, b=LIMIT * 2):
    if (a >
            b):
        return g(a,
                 b)
    total = [x
             for x in a]
    return total
"""


def test_a_line_is_known_by_the_statement_coverage_credits_it_to():
    held = mutate.statement_lines(STATEMENTS)
    # A condition's second line is its if's; an argument's, its call's statement. What runs
    # at import (a constant, a default) is every test's, whichever imported the module.
    assert [held[line] for line in range(1, 10)] == [
        (1, True), (2, True), (3, False), (3, False), (5, False), (5, False), (7, False),
        (7, False), (9, False)]


def test_a_mutant_runs_as_written_though_as_long_and_as_old_as_the_last(tmp_path):
    module = tmp_path / "limits.py"
    module.write_text("LIMIT = 1\n")
    caching = {k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"}

    def imported():
        return subprocess.run([sys.executable, "-c", "import limits; print(limits.LIMIT)"],
                              cwd=tmp_path, env=caching, capture_output=True, text=True,
                              check=True).stdout
    assert imported() == "1\n"  # its bytecode cached
    stamp = module.stat().st_mtime
    mutate.put_source(module, "LIMIT = 2\n")
    os.utime(module, (stamp, stamp))  # written within the same second
    assert imported() == "2\n"
