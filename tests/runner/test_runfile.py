"""What a run's files say back: an older suite's JSON read unpaired, a run.json of another
shape refused with the place that is wrong, and the CSV's row for each figure."""

import csv
import dataclasses
import errno
import io
import json
import math
import os
import stat

import numpy as np
import pytest

from builders import frame_sessions, run_of, session, triangles_drawn
from glbench.files import atomic
from glbench.files import journal as journal_module
from glbench.files.comparison_json import comparison_json, verdict_json
from glbench.files.journal import KILLED, Journal, read_journal
from glbench.files.run_csv import csv_text
from glbench.files.run_json import (SideError, configuration_from_json, configuration_json,
                                    figures_from_json, figures_json, run_from_json, run_json)
from glbench.programs.fingerprint import Build, GLInfo, WindowInfo
from glbench.programs.results import PlainPhase, Summary
from glbench.record import FAILED, INCOMPLETE, OK, SCHEMA_VERSION, Configuration
from glbench.sides import load_side
from glbench.statistics import compare
from glbench.statistics.figures import all_figures


def test_an_older_suites_json_is_read_unpaired():
    data = {"started": "2024.01.02-03.04.05", "runs": [
        {"program": "cube", "status": "ok", "figures": {"init_seconds": 5.2},
         "results_file": "results_cube.txt",
         "frames": [{"seconds": 5.8, "triangles": 3}, {"seconds": 5.7}]},
        {"program": "screens", "status": "killed", "row": {"initialisation_seconds": 0.02},
         "frames": []},
        {"program": "cube", "status": "ok", "row": {"initialisation_seconds": 5.1},
         "frames": [{"seconds": 5.9}]},
        {"program": "glxgears", "status": "ok", "frames": [{"seconds": 0.01}]},
    ]}
    run = run_from_json(data, "old.json")
    assert not run.paired and run.warnings == ["old.json: written before the schema: read "
                                               "unpaired"]
    assert run.source == "old.json" and [c.name for c in run.configurations] == ["default"]
    assert [(s.program, s.number, s.status, s.reason, s.init_seconds, len(s.samples))
            for s in run.sessions] == [("cube", 1, OK, None, 5.2, 2),
                                       ("screens", 1, FAILED, "killed", 0.02, 0),
                                       ("cube", 2, OK, None, 5.1, 1)]
    first = run.sessions[0]
    assert first.results_file == "results_cube.txt" and run.sessions[1].results_file is None
    assert [(x.position, x.seconds, x.triangles) for x in first.samples] == [
        (1, 5.8, 3), (2, 5.7, None)]
    # Known by its content wherever it lies, so that it is recorded once; another is another.
    assert run.uuid and run.uuid == run_from_json(data, "elsewhere/old.json").uuid
    assert run.uuid != run_from_json({**data, "started": "2024.01.02-03.04.06"}, "old.json").uuid


@pytest.mark.parametrize("change,place", [
    (lambda d: d.update(sessions="none"), "at sessions:"),
    (lambda d: d["sessions"][0].update(number="one"), "at sessions/0/number:"),
    (lambda d: d.pop("machine"), "at the top:"),
])
def test_a_run_json_of_another_shape_is_refused_where_it_is_wrong(change, place):
    run = run_of(frame_sessions("cube", np.random.default_rng(1), 2, 3, 5.0))
    run.uuid = "8d4f6c1e-0c1b-4f5e-9a53-1c2d3e4f5a6b"
    assert run_from_json(run_json(run, all_figures(run)), "run.json")
    data = run_json(run, all_figures(run))
    change(data)
    with pytest.raises(SideError, match=f"not a valid run: {place}"):
        run_from_json(data, "run.json")


def test_each_figure_is_a_row_of_the_csv():
    rng = np.random.default_rng(2)
    run = run_of([*frame_sessions("cube", rng, 3, 3, 5.0),
                  *frame_sessions("screens", rng, 3, 30, 0.035)])
    figures = all_figures(run)
    rows = list(csv.DictReader(io.StringIO(csv_text(run, figures))))
    assert [r["program"] for r in rows] == [f.program for f in figures]
    for row, f in zip(rows, figures):
        assert (float(row["value"]), float(row["low"]), float(row["high"])) == pytest.approx(
            (f.headline.value, f.headline.low, f.headline.high))
        assert row["headline"] == f.headline_name and int(row["sessions"]) == 3
        assert int(row["warnings"]) == len(f.warnings)  # a count, for a spreadsheet
    # A bound that is not finite (a rate whose interval reaches zero) is an empty cell, not
    # "inf", which a spreadsheet would read as text.
    unbounded = dataclasses.replace(figures[0], headline=dataclasses.replace(
        figures[0].headline, high=math.inf))
    row = next(csv.DictReader(io.StringIO(csv_text(run, [unbounded]))))
    assert row["high"] == "" and float(row["low"]) == figures[0].headline.low


def test_a_file_written_whole_is_synced_whole_and_made_as_open_would_make_it(tmp_path,
                                                                            monkeypatch):
    path = tmp_path / "run.json"
    text = "{\"figures\": []}\n" * 50  # less than a buffer: only a flush writes it out
    synced = []
    real_fsync = atomic.os.fsync

    def fsync(descriptor):
        synced.extend(p.stat().st_size for p in tmp_path.iterdir())
        real_fsync(descriptor)
    monkeypatch.setattr(atomic.os, "fsync", fsync)
    before = os.umask(0o027)
    try:
        atomic.write_atomically(path, text)
        after = os.umask(before)
    finally:
        os.umask(before)
    assert synced == [len(text)]  # what is synced is the whole text, not a part of it
    assert path.read_text() == text
    assert stat.S_IMODE(path.stat().st_mode) == 0o640  # the user's umask, as open() does
    assert after == 0o027  # and the process's umask as it was


def journal_begun(tmp_path, seed):
    """A run of two screens sessions, and its journal with the run's header written."""
    run = run_of(frame_sessions("screens", np.random.default_rng(seed), 2, 5, 0.035))
    run.uuid = "8d4f6c1e-0c1b-4f5e-9a53-1c2d3e4f5a6b"
    journal = Journal(tmp_path / "journal.jsonl")
    journal.header(run)
    return run, journal


def test_a_journal_reads_back_as_the_run_it_recorded(tmp_path, monkeypatch):
    path = tmp_path / "journal.jsonl"
    synced = []  # the journal's size at each fsync: every record on the disk as written
    real_fsync = os.fsync
    monkeypatch.setattr(journal_module.os, "fsync",
                        lambda fd: (synced.append(path.stat().st_size), real_fsync(fd)))
    run, journal = journal_begun(tmp_path, seed=3)
    run.plan = {"budget_seconds": 300, "until_stable": False, "target": None, "detect": None,
                "source": "the pilot", "programs": {"screens#default": {
                    "frames": 5, "sessions": 2, "predicted_half_width": 0.04}}}
    journal.plan(run.plan)
    # The GL of a configuration found after the header: it replaces the header's.
    found = dataclasses.replace(run.configurations[0], gl=GLInfo(renderer="llvmpipe (LLVM 15)"))
    journal.configuration(found, None)
    run.configurations = [found]
    for made in run.sessions:
        journal.session(made)
    run.warnings = ["screens: 1 frame much slower than the rest"]
    run.load_average = {"start": 0.5, "end": 1.25}
    journal.end(run)
    journal.close()
    lines = path.read_bytes().splitlines(keepends=True)
    assert synced == [sum(len(line) for line in lines[:n]) for n in range(1, len(lines) + 1)]
    back = read_journal(path)
    assert back.problems == [] and back.warnings == run.warnings
    assert back.load_average == run.load_average
    assert run_json(back, all_figures(back)) == \
        run_json(run, all_figures(run))


def test_a_journal_is_strict_json_where_a_plan_knows_no_bound(tmp_path):
    run, journal = journal_begun(tmp_path, seed=10)
    journal.plan({"programs": {"cube#default": {"frames": 1, "sessions": 1,
                                                "predicted_half_width": math.inf}}})
    journal.close()

    def refuse(constant):
        raise ValueError(f"{constant} is not JSON")
    plan = json.loads((tmp_path / "journal.jsonl").read_text().splitlines()[1],
                      parse_constant=refuse)["plan"]
    assert plan["programs"]["cube#default"]["predicted_half_width"] is None


def journal_bytes(tmp_path, seed):
    """A whole journal of two sessions, as its lines of bytes."""
    run, journal = journal_begun(tmp_path, seed)
    for made in run.sessions:
        journal.session(made)
    journal.end(run)
    journal.close()
    return (tmp_path / "journal.jsonl").read_bytes().splitlines(keepends=True)


@pytest.mark.parametrize("damage,sessions,said", [
    # killed while writing its last line: the finished records are kept
    (lambda lines: lines[:3] + [lines[3][:40]], 2,
     [":4: the last line is cut short (the runner was killed while writing it)"]),
    # a line damaged on the disk, the rest whole
    (lambda lines: lines[:1] + [b'{"record": "session", \xff\xfe\n'] + lines[2:], 1,
     [":2: a damaged line"]),
    # both: only the last line is the one cut short
    (lambda lines: lines[:1] + [b"{oops\n"] + lines[1:3] + [lines[3][:40]], 2,
     [":2: a damaged line", ":5: the last line is cut short"]),
])
def test_a_damaged_journal_keeps_every_good_line_and_says_which_it_skipped(
        tmp_path, damage, sessions, said):
    path = tmp_path / "journal.jsonl"
    path.write_bytes(b"".join(damage(journal_bytes(tmp_path, seed=8))))
    back = read_journal(path)
    assert len(back.sessions) == sessions
    assert len(back.problems) == len(said) and all(
        f"{path}{text}" in problem for text, problem in zip(said, back.problems)), back.problems


@pytest.mark.parametrize("first, said", [
    (b'{"record": "session", "program": "cube"}\n', ":1: not a run's journal: it does not "
                                                     "begin with a run record"),
    (b'{"record": "run", "kind": "something else"}\n', ":1: not a run's journal: it does "
                                                       "not begin with a run record"),
    (b"{damaged\n", ":1: not a run's journal: its first line is not a run record"),
])
def test_a_file_that_does_not_begin_as_a_journal_is_refused_where_it_fails(
        tmp_path, first, said):
    path = tmp_path / "journal.jsonl"
    path.write_bytes(first + b"".join(journal_bytes(tmp_path, seed=11)[1:]))
    with pytest.raises(SideError) as refused:
        read_journal(path)
    assert str(refused.value) == f"{path}{said}"


def test_an_empty_journal_is_said_to_be_one(tmp_path):
    (tmp_path / "journal.jsonl").write_bytes(b"")
    with pytest.raises(SideError, match="the journal is empty"):
        read_journal(tmp_path / "journal.jsonl")


def test_a_journal_without_an_identity_gets_one_from_its_content(tmp_path):
    lines = journal_bytes(tmp_path, seed=9)
    header = json.loads(lines[0])
    del header["uuid"]
    path = tmp_path / "journal.jsonl"
    path.write_bytes(json.dumps(header).encode() + b"\n" + b"".join(lines[1:]))
    identities = {read_journal(path).uuid for _ in range(2)}
    assert len(identities) == 1 and identities != {""}


@pytest.mark.parametrize("length,shown", [(80, 80), (81, 80), (200, 80), (10, 10)])
def test_a_skipped_lines_error_is_said_in_at_most_80_characters(length, shown):
    text = journal_module._short(ValueError("e" * length))
    assert len(text) == shown and text.endswith("..." if length > 80 else "e")


def test_a_journal_line_of_an_unknown_kind_is_skipped_and_said(tmp_path):
    run, journal = journal_begun(tmp_path, seed=4)
    journal.session(run.sessions[0])
    journal._write({"record": "weather", "sky": "grey"})
    journal.session(run.sessions[1])
    journal.end(run)
    journal.close()
    back = read_journal(tmp_path / "journal.jsonl")
    assert len(back.sessions) == 2
    assert any(":3: a damaged line (no record kind 'weather')" in p
               for p in back.problems + back.warnings), \
        back.problems + back.warnings


def test_a_damaged_run_json_without_a_journal_is_named(tmp_path):
    (tmp_path / "run.json").write_text('{"kind": "glbench run", "sessions": [')
    with pytest.raises(SideError, match="run.json: "):
        load_side(tmp_path)


def test_a_journal_without_its_end_is_a_killed_run_with_its_finished_sessions(tmp_path):
    run, journal = journal_begun(tmp_path, seed=5)
    journal.session(run.sessions[0])
    journal.close()  # the runner killed before the second session and the end record
    back = read_journal(tmp_path / "journal.jsonl")
    assert back.interrupted == KILLED and len(back.sessions) == 1
    assert any("the run did not end" in w and "1 finished session kept" in w
               for w in back.warnings), back.warnings


def test_a_first_schema_run_json_gets_an_identity_from_its_content_wherever_it_is_read():
    rng = np.random.default_rng(6)
    first = run_of(frame_sessions("cube", rng, 2, 3, 5.0))
    later = dataclasses.replace(first, started="2026.12.14-10.00.00")  # alike but its start
    elsewhere = dataclasses.replace(  # alike but its machine
        first, machine=dataclasses.replace(first.machine, hostname="another"))
    other = run_of(frame_sessions("cube", rng, 2, 3, 5.0))
    identities = []
    for run in (first, later, elsewhere, other):
        run.uuid = "8d4f6c1e-0c1b-4f5e-9a53-1c2d3e4f5a6b"
        data = {**run_json(run, all_figures(run)), "schema_version": 1}
        del data["uuid"]
        identities.append({run_from_json(data, f"{place}/run.json").uuid
                           for place in ("here", "elsewhere")})
    assert [len(i) for i in identities] == [1, 1, 1, 1]
    assert len(set.union(*identities)) == 4


def test_a_run_json_before_calibrated_plans_reads_with_its_plan_as_it_was():
    run = run_of(frame_sessions("cube", np.random.default_rng(7), 2, 3, 5.0))
    run.uuid = "8d4f6c1e-0c1b-4f5e-9a53-1c2d3e4f5a6b"
    run.plan = {"budget_seconds": 600, "until_stable": False, "target": None, "detect": None,
                "source": "the pilot", "programs": {"cube#default": {
                    "frames": 1, "sessions": 2, "predicted_half_width": 0.05}}}
    data = {**run_json(run, all_figures(run)), "schema_version": 5}
    back = run_from_json(data, "run.json")
    assert back.plan == run.plan and back.schema_version == SCHEMA_VERSION


@pytest.mark.parametrize("failing", ["fsync", "replace"])
def test_a_write_that_fails_leaves_the_old_file_and_nothing_else(tmp_path, monkeypatch,
                                                                 failing):
    path = tmp_path / "run.json"
    path.write_text("old")
    during = []

    def full(*args):
        during.extend(p.name for p in tmp_path.iterdir())
        raise OSError(errno.ENOSPC, "No space left on device")
    monkeypatch.setattr(atomic.os, failing, full)
    # The temporary is made beside the file (a rename within one file system is atomic;
    # the system's temporary folder may be another), hidden from listings and named after
    # the file it becomes.
    monkeypatch.setattr(atomic.tempfile, "tempdir", str(tmp_path / "elsewhere"))
    with pytest.raises(OSError, match="No space left"):
        atomic.write_atomically(path, "new")
    monkeypatch.undo()
    hidden, old = sorted(during)
    assert old == "run.json" and hidden.startswith(".run.json.")
    assert path.read_text() == "old" and [p.name for p in tmp_path.iterdir()] == ["run.json"]


def test_a_run_json_has_no_infinity_and_keeps_each_configurations_variables():
    rng = np.random.default_rng(7)
    run = run_of(frame_sessions("screens", rng, 2, 30, 0.035))
    run.uuid = "8d4f6c1e-0c1b-4f5e-9a53-1c2d3e4f5a6b"
    run.configurations[0].environment = {"LP_NUM_THREADS": "1"}
    # screens' console phase too quick to time: its rate is infinite, written as null.
    run.sessions[0].plain = PlainPhase(0.0, math.inf)
    text = json.dumps(run_json(run, all_figures(run)), allow_nan=False)
    back = run_from_json(json.loads(text), "run.json")
    assert json.loads(text)["sessions"][0]["plain"]["rate"] is None
    assert back.sessions[0].plain == PlainPhase(0.0, math.inf)  # and read back as it was
    assert back.configurations[0].environment == {"LP_NUM_THREADS": "1"}


def test_a_comparisons_json_has_no_infinity_in_it():
    rng = np.random.default_rng(7)
    sides = [compare.Side(name, run_of(frame_sessions("screens", rng, 3, 30, 0.035)),
                          "default") for name in ("a", "b")]
    comparison = compare.compare_sides(*sides)
    data = verdict_json(dataclasses.replace(comparison.verdicts[0], detectable=math.inf))
    assert data["detectable_difference"] is None
    json.dumps(data, allow_nan=False)
    # A geometric mean whose interval is open above, too.
    mean = comparison.geometric_mean
    unbounded = dataclasses.replace(comparison, geometric_mean=dataclasses.replace(
        mean, high=math.inf))
    text = json.dumps(comparison_json([unbounded], []), allow_nan=False)
    assert json.loads(text)["comparisons"][0]["geometric_mean"]["high"] is None


def test_every_figure_and_configuration_reads_back_as_it_was_written():
    rng = np.random.default_rng(11)
    counts = triangles_drawn(25)
    run = run_of([*frame_sessions("cube", rng, 3, 4, 5.0),
                  *frame_sessions("screens", rng, 3, 40, 0.03),
                  *[session("triangles", 0.012 + 6e-4 * np.array(counts), n, triangles=counts)
                    for n in (1, 2)]])
    for s in run.sessions_of("screens", "default"):
        s.plain = PlainPhase(2.0, 1.5e5)  # screens' console phase
    run.sessions[-3].status = INCOMPLETE  # a screens session cut short
    run.configurations[0] = Configuration("lib", {"LD_LIBRARY_PATH": "/opt/mesa"}, True,
                                          GLInfo("Mesa", "llvmpipe", "4.5", "22.3.6"),
                                          {"GALLIUM_DRIVER": "llvmpipe"}, ["a warning"])
    for s in run.sessions:
        s.config = "lib"
    figures = all_figures(run)
    assert {f.program for f in figures if f.scaling} == {"triangles"}
    assert any(f.plain_rate and f.sessions_cut and f.warnings for f in figures)
    for f in figures:
        assert figures_from_json(json.loads(json.dumps(figures_json(f), allow_nan=False))) == f
    # What JSON cannot hold (an infinite rate, an interval open above) is written as null.
    screens = next(f for f in figures if f.program == "screens")
    unbounded = dataclasses.replace(screens, plain_rate=math.inf, headline=dataclasses.replace(
        screens.headline, high=math.inf))
    data = json.loads(json.dumps(figures_json(unbounded), allow_nan=False))
    assert data["plain_rate"] is None and data["headline"]["high"] is None
    # A figure itself infinite (no frame took time) is no estimate at all: null, read as none.
    endless = dataclasses.replace(screens, headline=dataclasses.replace(
        screens.headline, value=math.inf))
    data = json.loads(json.dumps(figures_json(endless), allow_nan=False))
    assert data["headline"] is None and figures_from_json(data).headline is None
    # A typical frame that could not be told leaves no frame times.
    data = figures_json(screens)
    data["frame_times"]["median"] = None
    assert figures_from_json(data).frame_times is None
    # Figures an older history kept, without the counts that came later: none of each.
    data = figures_json(screens)
    for key in ("sessions", "sessions_failed", "frames", "warmup_frames", "sessions_cut"):
        del data[key]
    older = figures_from_json(data)
    assert (older.sessions, older.sessions_failed, older.frames, older.warmup_frames,
            older.sessions_cut) == (0, 0, 0, 0, 0)
    config = run.configurations[0]
    assert configuration_from_json(json.loads(json.dumps(configuration_json(config, None)))) \
        == config


def test_every_field_of_a_run_and_its_sessions_reads_back_as_it_was_written():
    rng = np.random.default_rng(5)
    run = run_of(frame_sessions("screens", rng, 2, 5, 0.03))
    run.uuid = "8d4f6c1e-0c1b-4f5e-9a53-1c2d3e4f5a6b"
    first = run.sessions[0]
    first.reason, first.exit_code, first.results_file = "stopped", 3, "results_screens.txt"
    first.started, first.wall_seconds = "2026-12-13T10:00:00+00:00", 4.25
    first.summary = Summary("esc", {"Charaters/sec.": "123456"})
    first.plain = PlainPhase(1.5, 2.0e5)
    first.window, first.picture = WindowInfo(640, 480, 24), "picture-screens-default-1.png"
    first.picture_sha256, first.points = "ab" * 32, 12
    first.problems, first.round = ["a problem"], 2
    run.started_at, run.interrupted = "2026-12-13T10:00:00+00:00", "SIGTERM"
    run.load_average = {"start": 0.5, "end": 1.25}
    run.options, run.build = {"minutes": 5.0}, Build("1.1.0", "GNU 12", "Release", "abc")
    run.plan = {"budget_seconds": 300.0, "until_stable": False, "target": None, "source": "pilot",
                "programs": {"screens#default": {"frames": 5, "sessions": 2,
                                                 "predicted_half_width": math.inf}}}
    text = json.dumps(run_json(run, all_figures(run)), allow_nan=False)
    back = run_from_json(json.loads(text), "run.json")
    assert back.sessions == run.sessions
    assert (back.started_at, back.interrupted, back.load_average, back.source) == (
        run.started_at, "SIGTERM", {"start": 0.5, "end": 1.25}, "run.json")
    assert (back.options, back.build, back.machine) == (run.options, run.build, run.machine)
    assert back.plan["programs"] == {"screens#default": {"frames": 5, "sessions": 2,
                                                         "predicted_half_width": None}}


def older_run_json(version):
    """A run's JSON as a suite of that schema version wrote it: without what came later."""
    run = run_of(frame_sessions("cube", np.random.default_rng(9), 2, 3, 5.0))
    run.uuid, run.started_at = "8d4f6c1e-0c1b-4f5e-9a53-1c2d3e4f5a6b", "2026-12-12T22:20:11+01:00"
    run.plan = {"budget_seconds": 600, "until_stable": False, "target": None, "detect": None,
                "source": "the pilot", "programs": {}}
    for number, kept in enumerate(run.sessions, start=1):
        kept.picture, kept.picture_sha256, kept.round = "p.png", f"{number:064x}", number
    data = run_json(run, all_figures(run))
    data["schema_version"] = version
    for kept in data["sessions"]:
        del kept["round"]  # rounds came with version 5
        if version == 1:
            del kept["picture_sha256"]
    if version <= 3:
        del data["started_at"]
    for kept in data["figures"]:
        if version <= 2:
            del kept["spread"], kept["frame_times"]["log_error"]
        if version == 1:
            del kept["sessions_cut"]
    if version <= 2:
        del data["plan"]
    if version == 1:
        del data["uuid"]
    return data


@pytest.mark.parametrize("version", [1, 2, 3, 4])
def test_a_run_json_of_each_older_schema_reads_with_what_it_held(version):
    back = run_from_json(older_run_json(version), "run.json")
    assert back.schema_version == SCHEMA_VERSION
    assert [s.round for s in back.sessions] == [None, None]  # no rounds then
    digests = [s.picture_sha256 for s in back.sessions]
    assert digests == ([None, None] if version == 1 else [f"{1:064x}", f"{2:064x}"])
    assert back.started_at == ("2026-12-12T22:20:11+01:00" if version >= 4 else None)
    assert (back.plan is None) == (version <= 2)
    assert (back.uuid == "8d4f6c1e-0c1b-4f5e-9a53-1c2d3e4f5a6b") == (version > 1)


def test_each_configuration_keeps_the_window_its_own_sessions_had():
    rng = np.random.default_rng(10)
    run = run_of(frame_sessions("cube", rng, 4, 3, 5.0))
    run.configurations = [Configuration("a"), Configuration("b")]
    windows = [None, WindowInfo(1440, 1440, 24), None, WindowInfo(800, 600, 16)]
    for kept, config, window in zip(run.sessions, "aabb", windows):
        kept.config, kept.window = config, window  # each configuration's first has none
    run.uuid = "8d4f6c1e-0c1b-4f5e-9a53-1c2d3e4f5a6b"
    data = run_json(run, all_figures(run))
    assert [(c["name"], c["window"]["width"], c["window"]["height"])
            for c in data["configurations"]] == [("a", 1440, 1440), ("b", 800, 600)]


@pytest.mark.parametrize("data", [[], "run", {"runs": "none"}, {"kind": "something else"}])
def test_json_that_is_no_run_is_refused_as_such(data):
    with pytest.raises(SideError, match="not a run's JSON: neither this suite's run nor an "
                                        "older suite's"):
        run_from_json(data, "x.json")
