"""The README's examples run as written: every ./run line of its code blocks that does not
measure, in README order, in a folder holding the runs and the history they name (copies of
the tests' short run: results/run-2026.12.11-09.00.00 as it was measured,
results/run-2026.12.12-14.05.09 under the configurations llvmpipe and softpipe, and a
history of fourteen runs). Each must end done (0) or done with something found (1), never
bad usage (2), and show no traceback. The examples that measure or play are named and left
out: the suite's other tests run those."""

import json
import os
import re
import shutil
import subprocess
import uuid
from pathlib import Path

import pytest

from helpers import BUILD, ROOT

RUN = str(ROOT / "run")
SHORT_RUN = ROOT / "tests" / "runner" / "data" / "short-run"
EXAMPLE = re.compile(r"^    (\./run(?: [^#\n]*?)?)\s*(?:#.*)?$", re.M)
SUBCOMMANDS = ("read", "compare", "report", "history", "import", "dashboard", "help")


def examples() -> list[str]:
    found = EXAMPLE.findall((ROOT / "README.md").read_text())
    return [e.rstrip(" \\") for e in found]


def measures(example: str) -> bool:
    """Whether an example measures (or plays): no subcommand that reads, and not --plan or
    --help."""
    words = example.split()[1:]
    if not words:
        return True
    if words[0] in SUBCOMMANDS or words[0] in ("--help", "--version", "version"):
        return False
    return "--plan" not in words


def a_run(folder: Path, number: int, configs=("default",)) -> Path:
    """A copy of the short run with an identity of its own; under two configurations, its
    first sessions under the first and its second under the second."""
    shutil.copytree(SHORT_RUN, folder)
    data = json.loads((folder / "run.json").read_text())
    data["uuid"] = str(uuid.UUID(int=number))
    data["started"] = f"2026.12.{number:02d}-09.00.00"
    if len(configs) > 1:
        data["configurations"] = [{**data["configurations"][0], "name": c} for c in configs]
        for session in data["sessions"]:
            session["config"] = configs[session["number"] - 1]
            session["number"] = 1
    (folder / "run.json").write_text(json.dumps(data))
    (folder / "journal.jsonl").unlink()
    return folder


@pytest.fixture(scope="module")
def place(tmp_path_factory):
    place = tmp_path_factory.mktemp("readme")
    results = place / "results"
    a_run(results / "run-2026.12.11-09.00.00", 11)
    a_run(results / "run-2026.12.12-14.05.09", 12, configs=("llvmpipe", "softpipe"))
    for name in ("old/run-A", "new/run-B"):
        a_run(place / name, 20 + len(name))
    a_run(place / "lab" / "pc-2", 31)
    journal = place / "lab" / "pc-3" / "journal.jsonl"
    journal.parent.mkdir()
    shutil.copy(SHORT_RUN / "journal.jsonl", journal)
    for number in range(1, 15):
        copy = a_run(place / "recorded" / str(number), 100 + number)
        done = subprocess.run([RUN, "import", str(copy)], cwd=place, env=environment(),
                              capture_output=True, text=True)
        assert done.returncode == 0, done.stderr
    return place


def environment() -> dict[str, str]:
    env = dict(os.environ, BENCH_BUILD_DIR=str(BUILD))
    env.pop("DISPLAY", None)  # ./run PROGRAM measures; nothing plays
    env.pop("GLBENCH_HISTORY", None)
    return env


def test_the_readme_has_examples_of_every_command():
    named = {e.split()[1] for e in examples() if len(e.split()) > 1}
    assert {"read", "compare", "history", "import", "dashboard"} <= named


@pytest.mark.parametrize("example", [e for e in examples() if not measures(e)])
def test_a_readme_example_runs_as_written(place, example):
    # Through the shell, as a user types it: its globs expand there.
    done = subprocess.run(example.replace("./run", RUN, 1), shell=True, cwd=place,
                          env=environment(), capture_output=True, text=True, timeout=300)
    assert done.returncode in (0, 1), (example, done.stdout[-2000:], done.stderr[-2000:])
    assert "Traceback" not in done.stderr and "unexpected error" not in done.stderr


def test_the_examples_left_out_are_those_that_measure():
    left_out = [e for e in examples() if measures(e)]
    assert all(e == "./run" or not e.split()[1] in SUBCOMMANDS for e in left_out)
    assert "./run --plan" not in left_out
