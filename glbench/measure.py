"""A measuring run: each program in a scripted session, on the user's display or a private
Xvfb, every results file in the run's own folder."""

from __future__ import annotations

import dataclasses
import os
import re
import socket
import subprocess
from pathlib import Path
from typing import Optional

from glbench import session, xdisplay
from glbench.console import Progress
from glbench.results import ResultsFile, parse


@dataclasses.dataclass(frozen=True)
class MeasureOptions:
    programs: list[str]
    frames: int  # reported frames per session before Esc
    seconds: float  # animation per session at most
    hang_seconds: float  # a program silent this long has failed
    folder: Path  # the run's own folder
    build: Path  # the folder holding the programs


@dataclasses.dataclass
class SessionOutcome:
    program: str
    status: str  # "ok" or "failed: " and the reason
    exit_code: Optional[int]
    results_file: Optional[Path]
    errors: list[str]
    results: ResultsFile

    @property
    def ok(self) -> bool:
        return self.status == "ok"


@dataclasses.dataclass
class MeasuredRun:
    started: str
    display: str  # "private Xvfb" or the user's display
    renderer: Optional[str]
    sessions: list[SessionOutcome]


def run_session(program: Path, display: str, options: MeasureOptions,
                progress: Progress) -> SessionOutcome:
    """One scripted session of a program in the run's folder."""
    folder = options.folder
    before = set(folder.glob("results_*.txt"))
    run = session.ProgramRun(program, display, folder)
    status, exit_code = "ok", None

    def show(current: session.ProgramRun, state: str) -> None:
        frames = current.frames_reported()
        progress.show(current.name, state, frames,
                      current.last_frame_seconds() if frames else None)

    try:
        exit_code = session.scripted_session(run, options.frames, options.seconds,
                                             options.hang_seconds, on_progress=show)
        if exit_code != 0:
            status = f"failed: exit status {exit_code}"
    except session.SessionError as error:
        status = f"failed: {error}"
    finally:
        run.kill()
        if exit_code is None:
            exit_code = run.process.returncode
    new_files = sorted(set(folder.glob("results_*.txt")) - before)
    results_file = new_files[-1] if new_files else None
    results = parse(results_file) if results_file else ResultsFile(
        source="(no results file)", program=run.name)
    progress.done(f"{run.name}: {status}, {run.frames_reported()} frames")
    return SessionOutcome(run.name, status, exit_code, results_file, run.errors[-20:],
                          results)


def renderer(display: str) -> Optional[str]:
    try:
        done = subprocess.run(["glxinfo", "-B"], env=dict(os.environ, DISPLAY=display),
                              capture_output=True, text=True, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return None
    match = re.search(r"OpenGL renderer string: (.*)", done.stdout)
    return match.group(1).strip() if match else None


def measure(options: MeasureOptions, started: str, progress: Progress) -> MeasuredRun:
    private: Optional[xdisplay.VirtualDisplay] = None
    display = os.environ.get("DISPLAY")
    if not display:
        private = xdisplay.VirtualDisplay()
        private.start()
        display = private.name
    try:
        run = MeasuredRun(started, "private Xvfb" if private else display, renderer(display),
                          [])
        for name in options.programs:
            run.sessions.append(run_session(options.build / name, display, options,
                                            progress))
    finally:
        if private:
            private.stop()
    return run


def hostname() -> str:
    return socket.gethostname()
