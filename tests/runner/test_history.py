"""The history on made-up runs: recorded whole and read back as they were, known by their
uuid, listed, marked, deleted; never half a run, even when the recorder is killed inside
its transaction; many writers at once on a history that does not exist yet; older files
migrated in place; a damaged or foreign file refused and left untouched; the pictures kept
wherever the run's folder goes."""

import dataclasses
import gc
import hashlib
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import time
import uuid
import weakref

import numpy as np
import pytest

from builders import frame_sessions, run_of, session, triangles_drawn
from glbench import cli
from glbench.commands import history as history_command
from glbench.files.run_json import run_header_json, run_json, session_json
from glbench.output import plots
from glbench.programs.fingerprint import WindowInfo
from glbench.record import content_uuid
from glbench.sides import resolve_recorded
from glbench.statistics.figures import all_figures, figures_of
from glbench.store import history, migrations, store
from older_history import foreign_database, write_version


def made_up_run(seed=1, started="2026.12.12-10.00.00", interrupted=None, hostname="host"):
    rng = np.random.default_rng(seed)
    counts = triangles_drawn(25)
    run = run_of([*frame_sessions("cube", rng, 3, 4, 5.0),
                  *frame_sessions("screens", rng, 3, 200, 0.03),
                  *[session("triangles", 0.012 + 6e-4 * np.array(counts), n, triangles=counts)
                    for n in (1, 2)]])
    run.started, run.interrupted = started, interrupted
    run.machine = dataclasses.replace(run.machine, hostname=hostname)
    run.uuid = str(uuid.UUID(int=seed))
    return run


def new_store(path):
    return history.open_store(path, create=True)


def test_a_recorded_run_reads_back_as_it_was(tmp_path):
    kept = new_store(tmp_path / "history.sqlite")
    run = made_up_run()
    recorded = kept.record(run)
    assert not recorded.already
    back = kept.load(recorded.id)
    assert run_json(back, all_figures(back))["sessions"] == \
        run_json(run, all_figures(run))["sessions"]
    assert (back.machine, back.started, back.uuid) == (run.machine, run.started, run.uuid)
    assert all_figures(back) == all_figures(run)
    # The same run again, from wherever it comes, is the run recorded already.
    assert kept.record(made_up_run()) == store.Recorded(recorded.id, already=True)
    assert len(kept.entries()) == 1


def test_a_machines_newest_whole_runs_are_what_a_plan_learns_from(tmp_path):
    kept = new_store(tmp_path / "history.sqlite")
    ids = {name: kept.record(made_up_run(seed, f"2026.12.{day:02d}-10.00.00", stopped,
                                         host)).id
           for name, seed, day, stopped, host in [
               ("old", 1, 1, None, "host"), ("new", 2, 3, None, "host"),
               ("stopped", 3, 4, "SIGTERM", "host"), ("elsewhere", 4, 5, None, "other")]}
    found = kept.recent_runs("host")
    assert [run_id for run_id, _, _ in found] == [ids["new"], ids["old"]]
    _, header, figures = found[0]
    assert header.started == "2026.12.03-10.00.00"
    assert {f.program for f in figures} == {"triangles", "cube", "screens"}
    assert [run_id for run_id, _, _ in kept.recent_runs("host", runs=1)] == [ids["new"]]


def test_a_run_copied_in_while_another_copy_records_it_is_kept_once(tmp_path, monkeypatch):
    # Two imports of one run at once: both look first and find nothing; the second to
    # write must look again inside its transaction.
    source = new_store(tmp_path / "machine.sqlite")
    copied = source.record(made_up_run()).id
    target = new_store(tmp_path / "lab.sqlite")
    first = target.copy_run(source, copied)
    looks = []
    real_find = target.find

    def late_find(uuid):
        looks.append(uuid)
        return None if len(looks) == 1 else real_find(uuid)

    monkeypatch.setattr(target, "find", late_find)
    assert target.copy_run(source, copied) == store.Recorded(first.id, already=True)
    assert len(target.entries()) == 1


def test_runs_are_listed_marked_resolved_and_deleted_and_ids_never_come_back(tmp_path):
    kept = new_store(tmp_path / "history.sqlite")
    first = kept.record(made_up_run(1, "2026.12.10-10.00.00")).id
    second = kept.record(made_up_run(2, "2026.12.11-10.00.00")).id
    cut = kept.record(made_up_run(3, "2026.12.12-10.00.00", interrupted="SIGINT")).id
    # Imported from another machine after them, and newer: not this machine's "last".
    elsewhere = kept.record(made_up_run(4, "2026.12.13-10.00.00", hostname="other")).id
    entries = kept.entries()
    assert [e.id for e in entries] == [first, second, cut, elsewhere]
    assert entries[2].interrupted == "SIGINT"
    value, low, high, name = entries[0].headlines[("cube", "default")]
    assert low < value < high and name == "vertices/s"
    # An interrupted run is left out of "last" and "baseline" unless asked for.
    assert resolve_recorded(kept, "last", "host") == second
    assert resolve_recorded(kept, "last", "host", include_interrupted=True) == cut
    assert resolve_recorded(kept, "last", "other") == elsewhere
    with pytest.raises(history.HistoryError, match="no baseline for this machine .host.: "
                                                   "mark one with: .* history --baseline ID"):
        resolve_recorded(kept, "baseline", "host")
    kept.mark_baseline(first)
    kept.mark_baseline(elsewhere)  # another machine's baseline leaves this one's alone
    assert resolve_recorded(kept, "baseline", "host") == first
    assert resolve_recorded(kept, "baseline", "other") == elsewhere
    kept.mark_baseline(second)
    assert resolve_recorded(kept, "baseline", "host") == second
    kept.delete(elsewhere)
    kept.delete(first)
    assert [e.id for e in kept.entries()] == [second, cut]
    with pytest.raises(history.HistoryError, match=f"no run {first}"):
        kept.load(first)
    assert kept.engine.execute("SELECT count(*) FROM run_frames WHERE run_id = ?",
                               (first,)).fetchone()[0] == 0
    # The newest id was deleted; the next run does not take it again.
    assert kept.record(made_up_run(5)).id == elsewhere + 1


RECORDER = """
import sys, numpy as np
sys.path.insert(0, sys.argv[2])
from glbench.store import history
from builders import run_of, session
kept = history.open_store(__import__("pathlib").Path(sys.argv[1]), create=True)
run = run_of([session("screens", [0.03] * 200000, n) for n in range(1, 30)])
run.uuid = "00000000-0000-0000-0000-00000000abcd"
print("recording", flush=True)
kept.record(run, figures=[])
print("recorded", flush=True)
"""


def test_a_recorder_killed_inside_its_transaction_leaves_no_half_run(tmp_path):
    path = tmp_path / "history.sqlite"
    kept = new_store(path)
    first = kept.record(made_up_run()).id
    kept.close()
    here = os.path.dirname(__file__)
    recorder = subprocess.Popen(
        [sys.executable, "-c", RECORDER, str(path), here], stdout=subprocess.PIPE, text=True,
        env=dict(os.environ, PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""),
                                                          here])))
    assert recorder.stdout.readline().strip() == "recording"
    time.sleep(1.0)  # inside the transaction: millions of samples to insert
    recorder.send_signal(signal.SIGKILL)
    recorder.wait()
    recorder.stdout.close()
    reopened = history.open_store(path)
    assert reopened.engine.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
    assert [e.id for e in reopened.entries()] == [first]
    assert reopened.engine.execute("SELECT count(*) FROM run_frames").fetchone()[0] == 1
    # The id the killed recorder drew went back with its transaction.
    assert reopened.record(made_up_run(2)).id == first + 1


@pytest.mark.parametrize("version", [1, 2, 3, 4])
def test_an_older_history_is_migrated_in_place(tmp_path, version):
    path = tmp_path / "results" / "history.sqlite"
    path.parent.mkdir()
    run = made_up_run()
    folder = tmp_path / "results" / "run-2026.12.12-10.00.00"
    folder.mkdir()
    picture = b"\x89PNG made up"
    (folder / "picture-cube-default-1.png").write_bytes(picture)
    run.sessions[0].picture = "picture-cube-default-1.png"
    # Older versions kept the folder as the runner was given it: relative to its folder.
    write_version(path, version, [(run, "results/run-2026.12.12-10.00.00")])
    migrated = history.open_store(path)
    assert migrated.engine.execute("SELECT value FROM meta WHERE key = 'schema_version'"
                                   ).fetchone()[0] == str(migrations.SCHEMA_VERSION)
    (entry,) = migrated.entries()
    assert entry.headlines[("screens", "default")][0] == pytest.approx(
        figures_of(run, "screens", "default").headline.value)
    # The uuid its run.json or journal would be read with; so importing it again finds it.
    expected = run.uuid if version >= 3 else content_uuid(
        run.started, run_header_json(run)["machine"], [session_json(s) for s in run.sessions])
    assert entry.uuid == expected
    assert entry.folder == str(folder)
    # Every frame of every session as it was recorded.
    back = migrated.load(entry.id)
    assert [s.samples for s in back.sessions] == [s.samples for s in run.sessions]
    assert [f.headline for f in all_figures(back)] == [f.headline for f in all_figures(run)]
    # Its picture is kept by digest: moving the run's folder away loses nothing.
    shutil.rmtree(folder)
    assert migrated.load(entry.id).picture_bytes(migrated.load(entry.id).sessions[0]) == \
        picture
    # Before 3 a run had no uuid: its own (in run.json) differs from the one derived.
    assert migrated.record(made_up_run()).already is (version >= 3)
    assert migrated.find(expected) == entry.id


def digest(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


@pytest.mark.parametrize("kind", ["damaged", "foreign", "text", "newer", "one byte"])
def test_a_file_that_is_not_a_history_is_refused_and_left_untouched(tmp_path, capsys, kind):
    path = tmp_path / "history.sqlite"
    if kind == "foreign":
        foreign_database(path)
        message = "an SQLite database, but not a glbench history (tables: songs)"
    elif kind == "damaged":
        kept = new_store(path)
        kept.record(made_up_run())
        kept.close()
        data = bytearray(path.read_bytes())
        data[:100] = b"\x00" * 100  # the header gone
        path.write_bytes(bytes(data))
        message = "not a glbench history: not an SQLite database, or a damaged one"
    elif kind == "newer":
        new_store(path).close()
        newer = sqlite3.connect(path)
        newer.execute("UPDATE meta SET value = '99' WHERE key = 'schema_version'")
        newer.commit()
        newer.close()
        message = ("upgraded by a newer glbench (schema 99); this one reads up to "
                   f"{migrations.SCHEMA_VERSION}: update this machine's glbench to use it")
    elif kind == "one byte":  # SQLite takes a file shorter than its header for an empty one
        path.write_bytes(b"x")
        message = "not a glbench history: not an SQLite database, or a damaged one"
    else:
        path.write_text("shopping list\n" * 100)
        message = "not a glbench history: not an SQLite database, or a damaged one"
    before = digest(path)
    for opening in (lambda: history.open_store(path, create=True),
                    lambda: history.check_usable(path)):
        with pytest.raises(history.HistoryError, match=re.escape(message)):
            opening()
    with pytest.raises(SystemExit) as exit_:  # nor is it upgraded
        cli.main(["history", "--upgrade", "--history", str(path)])
    assert exit_.value.code == 2
    assert capsys.readouterr().err.startswith(f"./run history: --history {path}: ")
    assert digest(path) == before


def test_a_place_for_a_new_history_is_usable_and_left_as_it_is(tmp_path):
    fresh, empty = tmp_path / "new.sqlite", tmp_path / "empty.sqlite"
    empty.touch()  # made by someone else beforehand: the recording makes it a history
    for place in (fresh, empty):
        history.check_usable(place)
    assert not fresh.exists() and empty.stat().st_size == 0


def test_a_picture_kept_by_the_history_outlives_the_run_folder(tmp_path):
    folder = tmp_path / "run"
    folder.mkdir()
    run = made_up_run()
    run.folder = folder
    for number, s in enumerate(run.sessions_of("cube", "default"), start=1):
        s.picture = f"picture-cube-default-{number}.png"
        (folder / s.picture).write_bytes(b"same picture")  # identical pictures kept once
    kept = new_store(tmp_path / "history.sqlite")
    run_id = kept.record(run).id
    shutil.rmtree(folder)
    back = kept.load(run_id)
    assert all(back.picture_bytes(s) == b"same picture"
               for s in back.sessions_of("cube", "default"))
    assert len(list((tmp_path / "history-pictures").iterdir())) == 1


@pytest.mark.parametrize("asked", [[], ["--upgrade"]])
def test_listing_or_upgrading_never_creates_a_history(tmp_path, capsys, asked):
    missing = tmp_path / "nowhere" / "h.sqlite"
    with pytest.raises(history.HistoryError, match=f"no history at {missing}"):
        history.open_store(missing)
    with pytest.raises(SystemExit) as exit_:
        cli.main(["history", "--history", str(missing), *asked])
    assert exit_.value.code == 2
    assert f"no history at {missing} (a measuring run or import makes one)" in \
        capsys.readouterr().err
    assert not (tmp_path / "nowhere").exists()


def test_a_folder_where_the_history_should_be_is_refused_as_one(tmp_path):
    folder = tmp_path / "history.sqlite"
    (folder / "inside").mkdir(parents=True)
    for opening, said in [(lambda: history.open_store(folder, create=True),
                           "cannot be opened: Is a directory"),
                          (lambda: history.check_usable(folder), "a folder, not a history")]:
        with pytest.raises(history.HistoryError, match=said):
            opening()
    assert [p.name for p in folder.iterdir()] == ["inside"]


@pytest.mark.parametrize("runs, named", [
    (5, [101, 102, 103, 104, 105]),
    (1100, [101, 201, 301, 401, 501, 601, 700, 800, 900, 1000, 1100, 1200]),
])
def test_a_trend_chart_names_every_run_of_a_short_series_and_a_dozen_of_a_year(runs, named):
    # A year's series once put a label under every run: 1,100 overprinted labels, and
    # seconds spent laying them out.
    points = [(101 + i, 200.0 + i % 7, 199.0, 201.0 + i % 7, "") for i in range(runs)]
    chart = plots.trend_chart({"screens (default), characters/s": points})
    labels = [label.get_text() for label in chart.axes[0].get_xticklabels()]
    plots.svg(chart)
    assert [int(label) for label in labels] == named


def test_the_trend_judges_only_configurations_both_runs_have_and_keeps_its_judgements(
        tmp_path, capsys, monkeypatch):
    rng = np.random.default_rng(5)
    path = tmp_path / "history.sqlite"
    kept = new_store(path)
    first = run_of(frame_sessions("screens", rng, 3, 60, 0.03))
    second = run_of([*frame_sessions("screens", rng, 3, 60, 0.03),
                     *[dataclasses.replace(s, config="softpipe")
                       for s in frame_sessions("screens", rng, 3, 60, 0.4)]])
    for number, (started, run) in enumerate((("2026.12.10-10.00.00", first),
                                             ("2026.12.11-10.00.00", second)), start=1):
        run.started, run.uuid = started, str(uuid.UUID(int=number))
        kept.record(run)
    kept.close()
    plot = tmp_path / "trend.svg"
    arguments = ["history", "--trend", "--machine", "host", "--history", str(path), "--plot",
                 str(plot)]
    assert cli.main(arguments) == 0
    out = capsys.readouterr().out
    rows = [line for line in out.splitlines() if line.startswith("screens")]
    assert [row.split()[1:3] for row in rows] == [["default", "1"], ["default", "2"],
                                                  ["softpipe", "2"]]
    # The default configuration's change is judged; softpipe has no run before it. Two
    # runs alone cannot tell a change from how the machine drifts between runs.
    assert re.search(r"characters/s +x\d\.\d{3} cannot tell$", rows[1])
    assert rows[2].endswith("characters/s")
    assert "host: 2 runs" in out
    assert plot.read_text().lstrip().startswith("<?xml")
    # With a third run the machine's drift is known: the judgement is made, and kept; the
    # next time nothing is compared again.
    kept = history.open_store(path)
    third = run_of(frame_sessions("screens", rng, 3, 60, 0.03))
    third.started, third.uuid = "2026.12.12-10.00.00", str(uuid.UUID(int=3))
    kept.record(third)
    kept.close()
    assert cli.main(arguments) == 0
    rows = [line for line in capsys.readouterr().out.splitlines()
            if line.startswith("screens")]
    # The pair judged before the drift was known is judged again, now that it is.
    for row in rows[1:3]:
        assert re.search(r"characters/s +x\d\.\d{3} (faster|slower|no significant "
                         r"difference)$", row), row
    monkeypatch.setattr("glbench.store.trend.compare_sides",
                        lambda *_: pytest.fail("compared again"))
    assert cli.main(arguments) == 0
    assert [line for line in capsys.readouterr().out.splitlines()
            if line.startswith("screens")] == rows


def test_a_long_trend_holds_two_runs_at_a_time_and_passes_over_runs_of_other_work(
        tmp_path, capsys, monkeypatch):
    rng = np.random.default_rng(6)
    path = tmp_path / "history.sqlite"
    kept = new_store(path)
    for number in range(1, 7):
        run = run_of(frame_sessions("screens", rng, 3, 30, 0.03))
        size = (800, 600) if number == 4 else (640, 480)  # run 4 drew other work
        for made in run.sessions:
            made.window = WindowInfo(*size, 24)
        run.started, run.uuid = f"2026.12.1{number}-10.00.00", str(uuid.UUID(int=number))
        kept.record(run)
    kept.close()
    alive = []
    real_load = store.Store.load

    def load(self, run_id):
        gc.collect()
        alive.append(len([r for r in loaded if r() is not None]))
        run = real_load(self, run_id)
        loaded.append(weakref.ref(run))
        return run
    loaded = []
    monkeypatch.setattr(store.Store, "load", load)
    assert cli.main(["history", "--trend", "--machine", "host", "--history", str(path)]) == 0
    rows = [line for line in capsys.readouterr().out.splitlines()
            if line.startswith("screens")]
    assert len(loaded) == 6 and max(alive) <= 1, alive  # each run loaded once, one kept
    # Runs 4 and its neighbours measured different work: no change is said between them.
    assert [bool(re.search(r" x\d\.\d{3} ", row)) for row in rows] == [
        False, True, True, False, False, True]


@pytest.mark.parametrize("hostname, renderer, label, configs, shown", [
    ("lab-01", "llvmpipe", "mesa-23", ["a", "b"],
     ["lab-01", "llvmpipe", "mesa-23", "a, b", "screens (a) 204.0 k characters/s"]),
    (None, None, None, [], ["-", "-", "-", "-", "-"]),
])
def test_the_wide_listing_says_dash_where_a_run_does_not_know(hostname, renderer, label,
                                                               configs, shown):
    headlines = {("screens", c): (204e3, 200e3, 208e3, "characters/s") for c in configs[:1]}
    entry = store.Entry(7, "u", "2026.12.13-05.13.08", hostname, renderer, configs, None,
                        False, headlines, label=label)
    assert history_command.wide_row(entry)[2:7] == shown


@pytest.mark.parametrize("output, written", [(None, "lab/dashboard.html"),
                                             ("pages/today.html", "pages/today.html")])
def test_the_dashboard_is_written_beside_its_history_unless_told_where(
        tmp_path, monkeypatch, capsys, output, written):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "lab").mkdir()
    (tmp_path / "pages").mkdir()
    kept = new_store(tmp_path / "lab" / "history.sqlite")
    kept.record(made_up_run())
    kept.close()
    asked = ["dashboard", "--history", "lab/history.sqlite"]
    assert cli.main(asked + (["--output", output] if output else [])) == 0
    assert sorted(str(p.relative_to(tmp_path)) for p in tmp_path.rglob("*.html")) == [written]


def test_a_checkout_knows_its_version(capsys):
    with pytest.raises(SystemExit):
        cli.main(["--version"])
    assert re.fullmatch(r"\d+\.\d+\.\d+", capsys.readouterr().out.split()[-1])  # not "unknown"
