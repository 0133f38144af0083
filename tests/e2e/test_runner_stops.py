"""The runner stops when told and leaves nothing behind: SIGINT to its process group (even
when it started with SIGINT ignored, as a script's background job does), SIGTERM to it
alone, SIGKILL; the private display killed under a program; and bad options answered with
one line and exit status 2 before anything starts."""

import json
import os
import signal
import subprocess
import threading
import time
from pathlib import Path

import pytest

from helpers import BUILD, ROOT

RUN = str(ROOT / "run")


def environment():
    env = dict(os.environ, BENCH_BUILD_DIR=str(BUILD))
    env.pop("DISPLAY", None)
    return env


class Runner:
    """./run in a process group of its own, its output collected as it comes."""

    def __init__(self, args, output: Path, ignore_sigint: bool = False):
        self.output = output
        command = [RUN, *args, "--output", str(output)]
        if ignore_sigint:  # started as a script's background job is: SIGINT ignored
            command = ["bash", "-c", 'trap "" INT; exec "$@"', "runner", *command]
        self.process = subprocess.Popen(command, env=environment(), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True,
                                        start_new_session=True)
        self.stdout: list[str] = []
        self.stderr: list[str] = []
        self.readers = [threading.Thread(target=lambda s=stream, i=into: i.extend(
                            iter(s.readline, "")), daemon=True)
                        for stream, into in ((self.process.stdout, self.stdout),
                                             (self.process.stderr, self.stderr))]
        for reader in self.readers:
            reader.start()

    def wait_for_progress(self, text: str, timeout: float = 300) -> None:
        """Waits for a progress line, which the runner writes on standard error."""
        deadline = time.monotonic() + timeout
        while not any(text in line for line in self.stderr):
            assert self.process.poll() is None, (self.stdout[-5:], self.stderr[-5:])
            assert time.monotonic() < deadline, f"no {text!r} in {self.stderr[-5:]}"
            time.sleep(0.1)

    def descendants(self) -> set[int]:
        """Every process the runner started, and theirs (they live in sessions of their
        own, so parenthood is followed, not the process group)."""
        parents = {}
        for entry in Path("/proc").iterdir():
            if entry.name.isdigit():
                try:
                    stat = (entry / "stat").read_text()
                except OSError:
                    continue
                parents[int(entry.name)] = int(stat.rsplit(")", 1)[1].split()[1])
        found, frontier = set(), {self.process.pid}
        while frontier:
            children = {pid for pid, parent in parents.items() if parent in frontier}
            found |= children
            frontier = children
        return found

    def wait(self, timeout: float = 60) -> int:
        code = self.process.wait(timeout)
        for reader in self.readers:  # the last lines, then the pipes closed
            reader.join(10)
        self.process.stdout.close()
        self.process.stderr.close()
        return code

    def folder(self) -> Path:
        (folder,) = self.output.glob("run-*")
        return folder


def alive(pid: int) -> bool:
    try:
        state = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return False
    return state != "Z"


def command_of(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode()
    except OSError:
        return ""


@pytest.mark.parametrize("how,signum,status", [
    ("SIGINT twice to the group, ignored at start", signal.SIGINT, 130),
    ("SIGTERM to the runner alone", signal.SIGTERM, 143),
])
def test_a_signal_during_the_animation_stops_everything_and_keeps_the_results(
        tmp_path, how, signum, status):
    runner = Runner(["cube", "screens", "--repeat", "2", "--frames", "3"], tmp_path,
                    ignore_sigint=signum == signal.SIGINT)
    runner.wait_for_progress("cube session 1: animating")
    children = runner.descendants()
    assert any("Xvfb" in command_of(p) for p in children)
    assert any(command_of(p).endswith("/cube ") for p in children)
    sent = time.monotonic()
    if signum == signal.SIGINT:
        os.killpg(runner.process.pid, signum)
        time.sleep(0.05)
        os.killpg(runner.process.pid, signum)  # a second Ctrl-C, during the clean-up
    else:
        runner.process.send_signal(signum)
    code = runner.wait()
    stopped_in = time.monotonic() - sent
    assert code == status, (runner.stdout[-5:], runner.stderr)
    assert not [p for p in children if alive(p)], [command_of(p) for p in children]
    folder = runner.folder()
    data = json.loads((folder / "run.json").read_text())
    assert data["interrupted"] == signal.Signals(signum).name
    assert [(s["program"], s["status"]) for s in data["sessions"]] == [("cube", "interrupted")]
    # No program started after the signal: one results file, the cube's, and it was kept.
    (results,) = folder.glob("results_*.txt")
    assert results.name.startswith("results_cube_windows") and results.stat().st_size > 0
    assert data["sessions"][0]["results_file"] == results.name
    # After the progress lines, one line says what was stopped and where the results are.
    message = [line for line in runner.stderr if line.startswith("./run: ")]
    assert len(message) == 1 and str(folder) in message[0], runner.stderr
    assert "cube" in message[0] and signal.Signals(signum).name in message[0]
    assert not any("Traceback" in line for line in runner.stderr)
    print(f"{how}: stopped in {stopped_in:.2f} s")


def test_sigkill_leaves_no_child_and_a_whole_journal(tmp_path):
    runner = Runner(["cube", "--repeat", "2", "--frames", "3"], tmp_path)
    runner.wait_for_progress("cube session 2: animating")
    children = runner.descendants()
    runner.process.kill()
    runner.wait()
    deadline = time.monotonic() + 10
    while [p for p in children if alive(p)] and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not [p for p in children if alive(p)], [command_of(p) for p in children]
    folder = runner.folder()
    assert not (folder / "run.json").exists()  # no half-written run
    records = [json.loads(line) for line in (folder / "journal.jsonl").read_text()
               .splitlines()]
    assert [r["record"] for r in records] == ["run", "configuration", "session"]
    assert records[2]["status"] == "ok"


def test_the_display_dying_under_a_program_is_said_once_and_the_rest_runs_on(tmp_path):
    runner = Runner(["cube", "screens", "--repeat", "1", "--frames", "3"], tmp_path)
    runner.wait_for_progress("cube session 1: animating")
    (xvfb,) = [p for p in runner.descendants() if "Xvfb" in command_of(p)]
    os.kill(xvfb, signal.SIGKILL)
    code = runner.wait(300)
    assert code == 1
    data = json.loads((runner.folder() / "run.json").read_text())
    cube, screens = data["sessions"]
    assert cube["status"] == "failed" and "the display died" in cube["reason"]
    assert screens["status"] == "ok" and screens["samples"]
    assert sum("died" in w for w in data["warnings"]) == 1
    assert not any("failed to open display" in line for line in runner.stdout + runner.stderr)


@pytest.mark.parametrize("args,message", [
    (["--frames", "0"], "--frames: must be above 0, not 0"),
    (["screens", "--frames", "-5"], "--frames: must be above 0, not -5"),
    (["--repeat", "0"], "--repeat: must be above 0, not 0"),
    (["--seconds", "-1"], "--seconds: must be above 0, not -1"),
    (["--hang-seconds", "0"], "--hang-seconds: must be above 0, not 0"),
    (["--budget", "nan"], "--budget: must be above 0, not nan"),
    (["--frames", "many"], "--frames: not a whole number: 'many'"),
    (["bogus"], "'bogus' is neither a subcommand nor a program (subcommands: measure, read"),
    (["screens", "cub"], "unknown program 'cub': did you mean cube? (programs: triangles, "
                         "cube, screens)"),
    (["--max-sessions", "4"], "--max-sessions only goes with --until-stable"),
    (["--until-stable", "--repeat", "5", "--max-sessions", "3"],
     "--max-sessions 3 is below --repeat 5"),
    (["--output", "/proc/nope"], "--output /proc/nope: cannot write there"),
    (["--build", "/nonexistent"], "--build /nonexistent: no such folder"),
    (["--build", "EMPTY"], "not found in"),
    (["--colour"], "unrecognized arguments: --colour"),
    (["read", "/nonexistent.txt"], "no such file or folder: /nonexistent.txt"),
    (["compare", "/nonexistent", "."], "/nonexistent: no such file, folder or run"),
    (["compare", "--bogus", "."], "unrecognized arguments: --bogus"),
])
def test_bad_usage_is_one_line_and_exit_status_two_before_anything_starts(tmp_path, args,
                                                                           message):
    empty = tmp_path / "empty"
    empty.mkdir()
    args = [str(empty) if a == "EMPTY" else a for a in args]
    output = tmp_path / "out"
    if args[0] not in ("read", "compare"):
        args = [*args, "--output", str(output)] if "--output" not in args else args
    done = subprocess.run([RUN, *args], env=environment(), capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 2, (done.stdout, done.stderr)
    lines = done.stderr.strip().splitlines()
    assert len(lines) == 1 and message in lines[0], done.stderr
    assert "Traceback" not in done.stderr and done.stdout == ""
    assert not output.exists()


def test_a_signal_while_the_results_are_written_does_not_cut_them_short(tmp_path):
    # Once the last session has ended, the run writes its files and records itself: a
    # Ctrl-C then is too late to stop anything, and must not leave them half written.
    runner = Runner(["screens", "--repeat", "1", "--frames", "2"], tmp_path)
    deadline = time.monotonic() + 300
    while runner.process.poll() is None:  # the journal ends just before the files begin
        journal = next(tmp_path.glob("run-*/journal.jsonl"), None)
        if journal is not None and '"record": "end"' in journal.read_text():
            os.killpg(runner.process.pid, signal.SIGINT)
            break
        assert time.monotonic() < deadline, runner.stderr[-5:]
        time.sleep(0.02)
    code = runner.wait()
    assert code == 0, (runner.stdout[-5:], runner.stderr)
    folder = runner.folder()
    data = json.loads((folder / "run.json").read_text())
    assert data["interrupted"] is None and [s["status"] for s in data["sessions"]] == ["ok"]
    assert (folder / "report.html").read_text().rstrip().endswith("</html>")
    assert runner.stdout[-1].startswith("Results: ")
    assert not any("Traceback" in line for line in runner.stderr)
