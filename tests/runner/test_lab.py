"""A lab's history, on an SQLite file and on a real PostgreSQL server alike: runs recorded,
listed, resolved, marked per series, labelled and deleted; many recorders at once on a store
that does not exist yet; a server going away mid-recording keeping no half run; a password
taken but never shown or stored; a machine's SQLite history copied into the server."""

import dataclasses
import json
import os
import subprocess
import sys
import time
import uuid

import numpy as np
import pytest

from builders import frame_sessions, run_of
from glbench import cli
from glbench.commands import measure
from glbench.programs.fingerprint import GLInfo
from glbench.sides import resolve_recorded
from glbench.store import compact, history


def made_up_run(seed, hostname="vm", started=None, renderer="llvmpipe (LLVM 15.0.6, 256 bits)",
                label=None, screens=0.035):
    rng = np.random.default_rng(seed)
    run = run_of([*frame_sessions("screens", rng, 3, 30, screens),
                  *frame_sessions("cube", rng, 3, 2, 6.0)])
    run.machine = dataclasses.replace(run.machine, hostname=hostname)
    run.configurations[0].gl = GLInfo("Mesa", renderer, "4.5 Mesa 22.3.6", "22.3.6")
    run.started = started or f"2026.12.{1 + seed % 28:02d}-10.00.00"
    run.uuid = str(uuid.UUID(int=seed + 1))
    if label:
        run.options["label"] = label
    return run


def test_both_stores_keep_runs_alike(where):
    kept = history.open_store(where, create=True)
    first = kept.record(made_up_run(1, label="mesa-22.3")).id
    second = kept.record(made_up_run(2, label="mesa-main-4f2c")).id
    other = kept.record(made_up_run(3, hostname="pc-2")).id
    assert kept.record(made_up_run(2)).already
    entries = kept.entries()
    assert [(e.id, e.hostname, e.label) for e in entries] == [
        (first, "vm", "mesa-22.3"), (second, "vm", "mesa-main-4f2c"), (other, "pc-2", None)]
    assert resolve_recorded(kept, "label:mesa-main-4f2c", "vm") == second
    assert resolve_recorded(kept, "last", "vm") == second
    back = kept.load(second)
    assert back.label == "mesa-main-4f2c" and back.uuid == str(uuid.UUID(int=3))
    # A baseline marks its own series only: another machine keeps its own.
    assert kept.mark_baseline(other) == [("pc-2", "llvmpipe", "default", "cube"),
                                         ("pc-2", "llvmpipe", "default", "screens")]
    kept.mark_baseline(first)
    assert resolve_recorded(kept, "baseline", "vm") == first
    assert resolve_recorded(kept, "baseline", "pc-2") == other
    assert [e.baseline for e in kept.entries()] == [True, False, True]
    kept.delete(other)
    assert kept.record(made_up_run(4)).id == other + 1  # ids are never given twice
    kept.close()


RECORDER = """
import sys, uuid
sys.path.insert(0, sys.argv[3])
from pathlib import Path
from glbench.store import compact, history
from builders import run_of, session
where = sys.argv[1] if sys.argv[1].startswith("postgresql") else Path(sys.argv[1])
kept = history.open_store(where, create=True)
for n in range(int(sys.argv[4])):
    run = run_of([session("screens", [0.03] * 40, s) for s in (1, 2)])
    run.uuid = str(uuid.UUID(int=int(sys.argv[2]) * 1000 + n))
    print(kept.record(run).id, flush=True)
"""


def recorders(where, count, runs):
    here = os.path.dirname(__file__)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.environ.get("PYTHONPATH", ""),
                                                       here]))
    return [subprocess.Popen([sys.executable, "-c", RECORDER, str(where), str(n), here,
                              str(runs)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=env) for n in range(count)]


def test_recorders_at_once_on_a_new_store_lose_nothing(where):
    started = recorders(where, 8, 3)
    outputs = [r.communicate(timeout=300) for r in started]
    assert all(r.returncode == 0 for r in started), outputs
    ids = sorted(int(line) for out, _ in outputs for line in out.split())
    assert ids == list(range(1, 25))
    with history.open_store(where) as kept:
        assert len(kept.entries()) == 24


BIG_RECORDER = """
import sys, uuid
sys.path.insert(0, sys.argv[2])
from glbench.store import compact, history
from builders import run_of, session
kept = history.open_store(sys.argv[1], create=True)
run = run_of([session("screens", [0.03] * 100000, n) for n in range(1, 30)])
run.uuid = str(uuid.UUID(int=77))
print("recording", flush=True)
try:
    kept.record(run, figures=[])
except history.HistoryError as error:
    print("failed:", error, flush=True)
"""


def test_a_server_gone_mid_recording_keeps_no_half_run(postgres):
    url = postgres.new_database()
    kept = history.open_store(url, create=True)
    first = kept.record(made_up_run(1)).id
    kept.close()
    here = os.path.dirname(__file__)
    recorder = subprocess.Popen([sys.executable, "-c", BIG_RECORDER, url, here],
                                stdout=subprocess.PIPE, text=True,
                                env=dict(os.environ, PYTHONPATH=os.pathsep.join(
                                    [os.environ.get("PYTHONPATH", ""), here])))
    assert recorder.stdout.readline().strip() == "recording"
    time.sleep(1.5)  # inside the transaction: millions of frames to insert
    postgres.stop("immediate")
    said = recorder.stdout.read()
    recorder.wait(60)
    recorder.stdout.close()
    postgres.start()
    assert said.startswith("failed:")
    reopened = history.open_store(url)
    assert [e.id for e in reopened.entries()] == [first]
    assert reopened.find(str(uuid.UUID(int=77))) is None
    assert reopened.engine.execute("SELECT count(*) FROM run_frames").fetchone()[0] == 1
    reopened.close()


def test_a_run_a_server_could_not_take_stays_with_the_command_that_records_it(postgres,
                                                                             tmp_path):
    url = postgres.url("no_such_database", password="s3cret")
    said = measure.record_in_history(url, made_up_run(5), [], tmp_path / "run-1")
    assert "cannot connect" in said
    assert said.endswith(f"record it later with: ./run import {tmp_path / 'run-1'} "
                         f"--history {history.shown(url)}")
    assert "s3cret" not in said and "postgres:***@" in said


def test_a_password_is_taken_but_never_shown_or_stored(postgres, capsys):
    url = postgres.new_database()
    with_password = url.replace("postgres@", "postgres:s3cret@")
    kept = history.open_store(with_password, create=True)
    kept.record(made_up_run(1))
    assert "s3cret" not in kept.where
    stored = []
    for table in ("meta", "runs", "figures"):
        stored += [str(row) for row in kept.engine.execute(f"SELECT * FROM {table}").fetchall()]
    stored += [json.dumps(compact.unpack_records(bytes(packed))) for (packed,) in
               kept.engine.execute("SELECT packed FROM run_sessions").fetchall()]
    assert not any("s3cret" in row for row in stored)
    kept.close()
    assert cli.main(["history", "--history", with_password]) == 0
    assert cli.main(["history", "--history", with_password, "--json"]) == 0
    out = capsys.readouterr()
    assert "s3cret" not in out.out + out.err


def test_a_machines_history_is_copied_into_the_server(postgres, tmp_path, capsys):
    local = tmp_path / "history.sqlite"
    kept = history.open_store(local, create=True)
    folder = tmp_path / "run"
    folder.mkdir()
    run = made_up_run(1)
    run.folder = folder
    run.sessions[0].picture = "p.png"
    (folder / "p.png").write_bytes(b"a picture")
    kept.record(run)
    kept.record(made_up_run(2, label="mesa-main"))
    kept.close()
    url = postgres.new_database()
    assert cli.main(["import", str(local), "--history", url]) == 0
    assert "2 runs copied into" in capsys.readouterr().out
    assert cli.main(["import", str(local), "--history", url]) == 0
    assert "0 runs copied into" in capsys.readouterr().out + " recorded there already"
    server = history.open_store(url)
    assert [(e.uuid, e.label) for e in server.entries()] == [
        (str(uuid.UUID(int=2)), None), (str(uuid.UUID(int=3)), "mesa-main")]
    copied = server.load(server.entries()[0].id)
    copied.folder = None  # the folder gone: the server keeps the picture
    assert copied.picture_bytes(copied.sessions[0]) == b"a picture"
    server.close()


def test_the_environment_names_the_history_for_every_command(postgres, monkeypatch, capsys):
    url = postgres.new_database()
    with history.open_store(url, create=True) as kept:
        kept.record(made_up_run(9, label="nightly"))
    monkeypatch.setenv(history.ENVIRONMENT, url)
    assert cli.main(["history", "--json"]) == 0
    listed = json.loads(capsys.readouterr().out)
    assert [r["label"] for r in listed["runs"]] == ["nightly"]
    assert listed["where"] == history.shown(url)


def test_a_server_is_asked_before_anything_is_measured(postgres):
    # An empty database will be made a history by the recording; a foreign one, or a
    # server that does not answer, is refused first.
    empty = postgres.new_database()
    history.check_usable(empty)
    foreign = postgres.new_database()
    import psycopg
    with psycopg.connect(foreign, autocommit=True) as connection:
        connection.execute("CREATE TABLE invoices (id integer)")
    with pytest.raises(history.HistoryError, match="not a glbench history"):
        history.check_usable(foreign)
    gone = postgres.url("no_such_database")
    with pytest.raises(history.HistoryError, match="cannot connect"):
        history.check_usable(gone)
