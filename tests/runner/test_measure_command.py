"""The measuring command's own work around the programs: the run's folder named by its
start, its files written from the run, its recording said, and the plan's priors named by
the runs they come from. (The programs themselves run in the end-to-end tests.)"""

import datetime
import gc
import json
import signal
import uuid

import numpy as np
import pytest

from builders import frame_sessions, run_of
from glbench import cli
from glbench.commands import measure
from glbench.measuring.signals import Interrupted
from glbench.programs.fingerprint import Build, GLInfo
from glbench.record import Configuration
from glbench.store import history
from glbench.usage import UsageError

STARTED = datetime.datetime(2026, 12, 13, 9, 5, 7)


def test_a_runs_folder_is_named_by_its_start_and_never_shared(tmp_path):
    output = tmp_path / "results"
    folders = [measure.run_folder(output, STARTED) for _ in range(3)]
    assert [f.name for f in folders] == ["run-2026.12.13-09.05.07", "run-2026.12.13-09.05.07-2",
                                         "run-2026.12.13-09.05.07-3"]
    assert all(f.is_dir() and f.parent == output for f in folders)
    (tmp_path / "file").write_text("")
    with pytest.raises(UsageError, match="--output .*file: cannot create .*: Not a directory"):
        measure.run_folder(tmp_path / "file", STARTED)
    (tmp_path / "link").symlink_to(tmp_path / "gone")  # a link to nothing
    with pytest.raises(UsageError, match=f"--output {tmp_path / 'link'}: not a folder"):
        measure.run_folder(tmp_path / "link", STARTED)


def test_a_runs_folder_that_cannot_be_written_in_is_refused(tmp_path, monkeypatch):
    def read_only(folder):
        raise OSError(30, "Read-only file system")
    monkeypatch.setattr(measure, "try_writing_in", read_only)
    with pytest.raises(UsageError, match=r"--output .*: cannot write in .*run-2026\.12\.13-09\.05"
                                         r"\.07: Read-only file system"):
        measure.run_folder(tmp_path, STARTED)


def measured(seed, configs=("default",), build_type="Release"):
    rng = np.random.default_rng(seed)
    sessions = []
    for config in configs:
        for s in [*frame_sessions("cube", rng, 3, 3, 5.0),
                  *frame_sessions("screens", rng, 3, 40, 0.03)]:
            s.config = config
            s.wall_seconds = 4.0 + sum(f.seconds for f in s.samples)  # what a plan costs
            sessions.append(s)
    run = run_of(sessions)
    run.configurations = [Configuration(c) for c in configs]
    for c in run.configurations:
        c.gl = GLInfo("Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)", "4.5 Mesa 22.3.6", "22.3.6")
    run.build = Build("1.1.0", "GNU 12", build_type, "abc")
    run.uuid = str(uuid.UUID(int=seed))
    run.started = f"2026.12.{seed:02d}-10.00.00"
    return run


@pytest.mark.parametrize("configs,files", [
    (("default",), {"run.json", "run.csv", "report.html"}),
    (("a", "b"), {"run.json", "run.csv", "report.html", "comparison.json"}),
])
def test_a_measured_run_leaves_its_files_in_its_folder(tmp_path, configs, files):
    run = measured(1, configs)
    figures, comparisons = measure.write_run_files(run, tmp_path)
    assert {p.name for p in tmp_path.iterdir()} == files
    assert len(comparisons) == len(configs) - 1
    data = json.loads((tmp_path / "run.json").read_text())
    assert data["uuid"] == run.uuid and len(data["figures"]) == len(figures) == 2 * len(configs)
    assert (tmp_path / "run.csv").read_text().count("\n") == 1 + len(figures)
    assert (tmp_path / "report.html").read_text().startswith("<!DOCTYPE html>")


def test_a_recorded_run_is_said_with_its_id_and_the_history(tmp_path, capsys):
    where = tmp_path / "history.sqlite"
    run = measured(1)
    assert measure.record_in_history(where, run, [], tmp_path / "run-1") is None
    assert capsys.readouterr().out == f"Recorded as run 1 in {where}\n"


def test_a_plan_rests_on_the_newest_earlier_runs_and_names_them(tmp_path):
    where = tmp_path / "history.sqlite"
    assert measure.prior_parts(where, measured(9)) == ({}, "")  # no history yet
    kept = history.open_store(where, create=True)
    kept.record(measured(1))
    kept.close()
    assert measure.prior_parts(where, measured(9))[1] == (
        "earlier runs of this machine, driver and build (run 1 of the history)")
    kept = history.open_store(where)
    for seed in range(2, 6):
        kept.record(measured(seed))
    kept.record(measured(6, build_type="Debug"))  # the newest, but another build's
    kept.close()
    stranger = measured(9)
    stranger.machine = None  # a run that knows not its machine has no earlier runs
    assert measure.prior_parts(where, stranger) == ({}, "")
    parts, source = measure.prior_parts(where, measured(9))
    assert set(parts) == {("cube", "default"), ("screens", "default")}
    # The newest three of this machine, of them those of this build.
    assert source == "earlier runs of this machine, driver and build (runs 4, 5 of the history)"


def test_a_signal_before_the_first_session_says_nothing_was_measured_and_where(
        tmp_path, capsys, monkeypatch):
    programs = tmp_path / "bin"
    programs.mkdir()
    for program in ("triangles", "cube", "screens"):
        (programs / program).write_text("#!/bin/sh\n")
        (programs / program).chmod(0o755)

    def stopped_while_fingerprinting(*args, **kwargs):
        raise Interrupted(signal.SIGTERM)
    monkeypatch.setattr(measure, "new_run", stopped_while_fingerprinting)
    # The test's own process keeps its signal handlers.
    monkeypatch.setattr(measure, "stop_on_signals", lambda: None)
    monkeypatch.setattr(measure, "ignore_signals", lambda: None)
    status = cli.main(["measure", "--build", str(programs), "--output", str(tmp_path / "out"),
                       "--history", str(tmp_path / "history.sqlite")])
    (folder,) = (tmp_path / "out").glob("run-*")
    assert status == 128 + signal.SIGTERM
    err = capsys.readouterr().err
    assert err.strip() == (f"./run: SIGTERM before the first session; nothing "
                           f"measured (folder {folder})"), err
    # Its journal, empty (the run had not begun), is closed.
    gc.collect()  # a file left open would warn here, and warnings are errors
    assert (folder / "journal.jsonl").read_text() == ""
