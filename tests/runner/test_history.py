"""The history on made-up runs: recorded whole and read back as they were, listed, marked,
deleted; never half a run, even when the recorder is killed inside its transaction; an
older database migrated in place; a damaged or foreign file refused and left untouched."""

import dataclasses
import hashlib
import re
import os
import signal
import sqlite3
import subprocess
import sys
import time

import numpy as np
import pytest

from builders import frame_sessions, run_of, session, triangles_drawn
from glbench import cli, history, runfile, stats


def made_up_run(seed=1, started="2026.12.12-10.00.00", interrupted=None):
    rng = np.random.default_rng(seed)
    counts = triangles_drawn(25)
    run = run_of([*frame_sessions("cube", rng, 3, 4, 5.0),
                  *frame_sessions("screens", rng, 3, 200, 0.03),
                  *[session("triangles", 0.012 + 6e-4 * np.array(counts), n, triangles=counts)
                    for n in (1, 2)]])
    run.started, run.interrupted = started, interrupted
    return run


def test_a_recorded_run_reads_back_as_it_was(tmp_path):
    store = history.History(tmp_path / "history.sqlite")
    run = made_up_run()
    run_id = store.record(run)
    back = store.load(run_id)
    assert runfile.run_json(back, stats.all_figures(back))["sessions"] == \
        runfile.run_json(run, stats.all_figures(run))["sessions"]
    assert back.machine == run.machine and back.started == run.started
    assert stats.all_figures(back) == stats.all_figures(run)


def test_runs_are_listed_marked_resolved_and_deleted(tmp_path):
    store = history.History(tmp_path / "history.sqlite")
    first = store.record(made_up_run(1, "2026.12.10-10.00.00"))
    second = store.record(made_up_run(2, "2026.12.11-10.00.00"))
    cut = store.record(made_up_run(3, "2026.12.12-10.00.00", interrupted="SIGINT"))
    entries = store.entries()
    assert [e.id for e in entries] == [first, second, cut]
    assert entries[2].interrupted == "SIGINT"
    value, low, high, name = entries[0].headlines[("cube", "default")]
    assert low < value < high and name == "vertices/s"
    # An interrupted run is left out of "last" and "baseline" unless asked for.
    assert store.resolve("last") == second
    assert store.resolve("last", include_interrupted=True) == cut
    with pytest.raises(history.HistoryError, match="no run baseline recorded"):
        store.resolve("baseline")
    store.mark_baseline(first)
    assert store.resolve("baseline") == first
    store.delete(first)
    assert [e.id for e in store.entries()] == [second, cut]
    with pytest.raises(history.HistoryError, match=f"no run {first}"):
        store.load(first)
    assert store.db.execute("SELECT count(*) FROM samples s JOIN sessions n "
                            "ON s.session_id = n.id WHERE n.run_id = ?", (first,)).fetchone()[0] == 0


RECORDER = """
import sys, numpy as np
sys.path.insert(0, sys.argv[2])
from glbench import history
from glbench.record import Sample
from builders import run_of, session
store = history.History(__import__("pathlib").Path(sys.argv[1]))
run = run_of([session("screens", [0.03] * 200000, n) for n in range(1, 30)])
print("recording", flush=True)
store.record(run, figures=[])
print("recorded", flush=True)
"""


def test_a_recorder_killed_inside_its_transaction_leaves_no_half_run(tmp_path):
    path = tmp_path / "history.sqlite"
    store = history.History(path)
    kept = store.record(made_up_run())
    store.close()
    here = os.path.dirname(__file__)
    recorder = subprocess.Popen(
        [sys.executable, "-c", RECORDER, str(path), here], stdout=subprocess.PIPE, text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""),
                                                          here])))
    assert recorder.stdout.readline().strip() == "recording"
    time.sleep(1.0)  # inside the transaction: millions of samples to insert
    recorder.send_signal(signal.SIGKILL)
    recorder.wait()
    reopened = history.History(path)
    assert reopened.db.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
    assert [e.id for e in reopened.entries()] == [kept]
    assert reopened.db.execute("SELECT count(*) FROM sessions").fetchone()[0] == \
        len(made_up_run().sessions)


def test_an_older_history_is_migrated_in_place(tmp_path):
    path = tmp_path / "history.sqlite"
    old = sqlite3.connect(path)
    old.executescript(history.CREATE_VERSION_1)
    old.execute("INSERT INTO meta VALUES ('kind', ?), ('schema_version', '1')",
                (history.KIND,))
    old.commit()
    old.close()
    # A run recorded as version 1 did: no figures beside it.
    db = sqlite3.connect(path, isolation_level=None)
    run = made_up_run()
    history.insert_run(db, run)
    db.close()
    migrated = history.History(path)
    assert migrated.db.execute("SELECT value FROM meta WHERE key = 'schema_version'"
                               ).fetchone()[0] == str(history.SCHEMA_VERSION)
    (entry,) = migrated.entries()
    assert entry.headlines[("screens", "default")][0] == pytest.approx(
        stats.figures_of(run, "screens", "default").headline.value)


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


@pytest.mark.parametrize("kind", ["damaged", "foreign", "text"])
def test_a_file_that_is_not_a_history_is_refused_and_left_untouched(tmp_path, kind):
    path = tmp_path / "history.sqlite"
    if kind == "foreign":
        other = sqlite3.connect(path)
        other.execute("CREATE TABLE songs (title TEXT)")
        other.commit()
        other.close()
        message = "an SQLite database, but not a glbench history (tables: songs)"
    elif kind == "damaged":
        store = history.History(path)
        store.record(made_up_run())
        store.close()
        data = bytearray(path.read_bytes())
        data[:100] = b"\x00" * 100  # the header gone
        path.write_bytes(bytes(data))
        message = "not a glbench history: not an SQLite database, or a damaged one"
    else:
        path.write_text("shopping list\n" * 100)
        message = "not a glbench history: not an SQLite database, or a damaged one"
    before = digest(path)
    with pytest.raises(history.HistoryError, match=re.escape(message)):
        history.History(path)
    assert digest(path) == before


def test_the_trend_judges_only_configurations_both_runs_have(tmp_path, capsys):
    rng = np.random.default_rng(5)
    path = tmp_path / "history.sqlite"
    store = history.History(path)
    first = run_of(frame_sessions("screens", rng, 3, 60, 0.03))
    second = run_of([*frame_sessions("screens", rng, 3, 60, 0.03),
                     *[dataclasses.replace(s, config="softpipe")
                       for s in frame_sessions("screens", rng, 3, 60, 0.4)]])
    for started, run in (("2026.12.10-10.00.00", first), ("2026.12.11-10.00.00", second)):
        run.started = started
        store.record(run)
    store.close()
    plot = tmp_path / "trend.png"
    status = cli.main(["history", "--trend", "--machine", "host", "--history", str(path),
                       "--plot", str(plot)])
    assert status == 0
    rows = [line for line in capsys.readouterr().out.splitlines()
            if line.startswith("screens")]
    assert [row.split()[1:3] for row in rows] == [["default", "1"], ["default", "2"],
                                                  ["softpipe", "2"]]
    # The default configuration's change is judged; softpipe has no run before it.
    assert re.search(r"characters/s +x\d\.\d{3} (faster|slower|no significant difference)$",
                     rows[1])
    assert rows[2].endswith("characters/s")
    assert plot.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
