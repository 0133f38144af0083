"""The history on real short runs: runs recorded and listed, a run killed during its
sessions leaving the database readable and without a part of it, a run imported from its
JSON compared by its id, and a damaged or foreign file refused and left untouched."""

import hashlib
import json
import os
import re
import signal
import sqlite3
import subprocess
import time

import pytest

from helpers import BUILD, ROOT

RUN = str(ROOT / "run")


def environment():
    env = dict(os.environ, BENCH_BUILD_DIR=str(BUILD))
    env.pop("DISPLAY", None)
    return env


def run_tool(*args):
    return subprocess.run([RUN, *args], env=environment(), capture_output=True, text=True,
                          timeout=600)


@pytest.fixture(scope="module")
def lab(tmp_path_factory):
    """Two short runs of screens, recorded in one history."""
    output = tmp_path_factory.mktemp("lab")
    for _ in range(2):
        done = run_tool("screens", "--repeat", "2", "--frames", "5", "--output", str(output))
        assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
    return output, output / "history.sqlite"


def test_every_run_is_recorded_and_listed(lab):
    output, history = lab
    listing = run_tool("history", "--history", str(history))
    assert listing.returncode == 0, listing.stderr
    rows = [line for line in listing.stdout.splitlines() if re.match(r"\d+ +\d{4}\.", line)]
    assert listing.stdout.splitlines()[-1] == "2 runs"
    assert [row.split()[0] for row in rows] == ["2", "1"]  # the newest first
    folders = sorted((p.name.removeprefix("run-") for p in output.glob("run-*")),
                     reverse=True)
    # A line for each run's configuration: its start to the minute, its figures under
    # their units (screens alone here).
    assert [" ".join(row.split()[1:3]) for row in rows] == [
        f"{day} {time[:5].replace('.', ':')}" for day, time in
        (folder.split("-") for folder in folders)]
    assert "characters/s" in listing.stdout.splitlines()[0]
    assert all(re.search(r"default +- +- +\d+\.?\d* k$", row) for row in rows), rows
    wide = run_tool("history", "--wide", "--history", str(history))
    rows = [line for line in wide.stdout.splitlines() if re.match(r"\d+ +\d{4}\.", line)]
    assert [row.split()[1] for row in rows] == folders
    assert all("characters/s" in row and "llvmpipe" in row for row in rows)
    compared = run_tool("compare", "1", "last", "--history", str(history))
    assert compared.returncode == 0, compared.stderr
    assert "screens" in compared.stdout


def test_a_run_killed_during_its_sessions_leaves_no_part_of_itself(lab, tmp_path):
    _, history = lab
    runner = subprocess.Popen([RUN, "screens", "--repeat", "6", "--frames", "200",
                               "--output", str(tmp_path), "--history", str(history)],
                              env=environment(), stderr=subprocess.PIPE, text=True)
    while "session 2" not in runner.stderr.readline():  # the progress, on standard error
        assert runner.poll() is None
    runner.send_signal(signal.SIGKILL)
    runner.wait()
    runner.stderr.close()
    time.sleep(0.5)
    db = sqlite3.connect(history)
    assert db.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
    assert db.execute("SELECT count(*) FROM runs").fetchone()[0] == 2
    assert db.execute("SELECT count(*) FROM run_sessions WHERE run_id > 2").fetchone()[0] == 0
    db.close()
    # Its journal is whole, and the history takes it: recorded, flagged as cut short.
    (journal,) = tmp_path.glob("run-*/journal.jsonl")
    imported = run_tool("import", str(journal), "--history", str(tmp_path / "other.sqlite"))
    assert imported.returncode == 0, imported.stderr
    assert "recorded as run 1 (interrupted: its runner was killed)" in imported.stdout
    listing = run_tool("history", "--history", str(tmp_path / "other.sqlite"))
    assert "killed" not in listing.stdout  # left out unless asked for, and said so
    assert listing.stdout.splitlines()[-1] == \
        "0 runs (1 interrupted run left out: --include-interrupted shows them)"
    listing = run_tool("history", "--include-interrupted", "--history",
                       str(tmp_path / "other.sqlite"))
    assert "interrupted: its runner was killed" in listing.stdout


def test_an_imported_run_shows_up_exports_and_compares(lab, tmp_path):
    output, history = lab
    (first,) = sorted(output.glob("run-*"))[:1]
    copy = tmp_path / "history.sqlite"
    copy.write_bytes(history.read_bytes())
    # The same run again, by its run.json or its journal: known by its uuid.
    for path in (first / "run.json", first / "journal.jsonl"):
        imported = run_tool("import", str(path), "--history", str(copy))
        assert imported.returncode == 0, imported.stderr
        assert imported.stdout == f"{path}: already recorded as run 1\n"
    other = tmp_path / "other.sqlite"
    imported = run_tool("import", str(first / "run.json"), "--history", str(other))
    assert imported.stdout.endswith("recorded as run 1\n"), imported.stderr
    exported = tmp_path / "exported.json"
    assert run_tool("history", "--export", "1", str(exported), "--history",
                    str(other)).returncode == 0
    original = json.loads((first / "run.json").read_text())
    assert json.loads(exported.read_text())["sessions"] == original["sessions"]
    assert json.loads(exported.read_text())["uuid"] == original["uuid"]
    compared = run_tool("compare", "1", str(first), "--history", str(other))
    assert compared.returncode == 0, compared.stderr
    assert "are the same run" in compared.stdout
    assert "1.000 [" in compared.stdout
    assert run_tool("history", "--baseline", "1", "--history", str(copy)).returncode == 0
    assert run_tool("compare", "baseline", "2", "--history", str(copy)).returncode == 0
    assert run_tool("history", "--delete", "2", "--history", str(copy)).returncode == 0
    gone = run_tool("compare", "2", "1", "--history", str(copy))
    assert gone.returncode == 2 and "no run 2" in gone.stderr


@pytest.mark.parametrize("kind", ["damaged", "foreign"])
def test_a_damaged_or_foreign_history_is_refused_and_left_untouched(lab, tmp_path, kind):
    _, history = lab
    path = tmp_path / "history.sqlite"
    if kind == "damaged":
        data = bytearray(history.read_bytes())
        data[:100] = b"\0" * 100
        path.write_bytes(bytes(data))
    else:
        other = sqlite3.connect(path)
        other.execute("CREATE TABLE invoices (number INTEGER)")
        other.commit()
        other.close()
    before = hashlib.sha256(path.read_bytes()).hexdigest()
    for args in (["history"], ["screens", "--output", str(tmp_path / "out")]):
        done = run_tool(*args, "--history", str(path))
        assert done.returncode == 2, done.stdout + done.stderr
        lines = done.stderr.strip().splitlines()
        assert len(lines) == 1 and str(path) in lines[0] and "glbench history" in lines[0]
        assert "Traceback" not in done.stderr
    assert not (tmp_path / "out").exists()
    assert hashlib.sha256(path.read_bytes()).hexdigest() == before


def test_the_trend_judges_each_change_and_plots_it(lab, tmp_path):
    _, history = lab
    plot = tmp_path / "trend.png"
    done = run_tool("history", "--trend", "--plot", str(plot), "--history", str(history))
    assert done.returncode == 0, done.stderr
    rows = [line.split() for line in done.stdout.splitlines() if line.startswith("screens")]
    assert [row[2] for row in rows] == ["1", "2"]
    # The second run's change from the first is judged, as compare judges it.
    assert any(verdict in " ".join(rows[1]) for verdict in
               ("faster", "slower", "no significant difference", "cannot tell"))
    assert plot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
