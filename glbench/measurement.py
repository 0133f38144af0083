"""A measuring run's sessions: each program as a fresh process on a display, scripted, its
results file in the run's folder and the finished session in the journal at once. (Which
sessions, and how many frames each, is the scheduling's.)

The run stops cleanly when told (SIGINT, SIGTERM, SIGHUP): the program running is ended
with everything it started, no further program starts, and what was measured is kept."""

from __future__ import annotations

import contextlib
import dataclasses
import datetime
import hashlib
import os
import signal
import subprocess
import time
from pathlib import Path
from typing import Callable, Iterator, Optional

from glbench import fingerprint, pictures, session, xdisplay
from glbench.console import Progress
from glbench.formats import results_file_name
from glbench.record import FAILED, INTERRUPTED, OK, Run, Session, take_results
from glbench.results import ResultsFile, parse
from glbench.runfile import Journal

SIGNAL_NAMES = {signal.SIGINT: "SIGINT", signal.SIGTERM: "SIGTERM", signal.SIGHUP: "SIGHUP"}


class Interrupted(BaseException):
    """The runner was told to stop. A BaseException: no handler of errors may swallow it."""

    def __init__(self, signum: int):
        super().__init__(SIGNAL_NAMES.get(signal.Signals(signum), f"signal {signum}"))
        self.signum = signum


class DisplayLost(Exception):
    """The display the programs draw on went away."""


def _raise_interrupted(signum: int, _frame: object) -> None:
    ignore_signals()
    raise Interrupted(signum)


def stop_on_signals() -> None:
    """From now on SIGINT, SIGTERM and SIGHUP stop the run, even where the runner was
    started with them ignored (a background job of a script)."""
    for sig in SIGNAL_NAMES:
        signal.signal(sig, _raise_interrupted)


def ignore_signals() -> None:
    """From the first signal on: a second one (an impatient Ctrl-C) must not cut short the
    clean-up that the first one starts."""
    for sig in SIGNAL_NAMES:
        signal.signal(sig, signal.SIG_IGN)


@contextlib.contextmanager
def signals_deferred() -> Iterator[None]:
    """A signal arriving inside is handled after it: a journal line is written whole. No
    child may be started inside: it would inherit the blocked signals."""
    old = signal.pthread_sigmask(signal.SIG_BLOCK, set(SIGNAL_NAMES))
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)


@dataclasses.dataclass(frozen=True)
class ConfigChoice:
    """A configuration as the user asked for it: variables for the programs, or Wine."""

    name: str
    environment: dict[str, str] = dataclasses.field(default_factory=dict)
    wine: bool = False


@dataclasses.dataclass(frozen=True)
class Settings:
    """What a measuring run was asked for: its programs and configurations, a fixed plan
    (--repeat, --frames) or a budget of time, and how each session is bounded."""

    programs: list[str]
    configs: list[ConfigChoice]
    repeat: Optional[int]  # a fixed number of sessions; None: planned within the budget
    frames: Optional[dict[str, int]]  # fixed frames before Esc, per program; None: planned
    budget_seconds: float  # for the whole run: sessions, pictures and its files
    seconds: float  # animation per session at most
    hang_seconds: float  # a program silent this long has failed
    session_seconds: float  # a session longer than this ends after its current frame
    until_stable: bool  # sessions until each headline's interval is within +-target
    stable_target: float
    stable_max_sessions: int  # per program and configuration
    pictures: bool
    folder: Path  # the run's own folder
    build: Path  # the programs
    windows_build: Optional[Path]  # the .exe builds, for a Wine configuration

    @property
    def fixed(self) -> bool:
        return self.repeat is not None or self.frames is not None


WINE_ENVIRONMENT = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}


class Measurement:
    """Runs a plan's sessions on a display, recording each in the run and its journal."""

    def __init__(self, settings: Settings, run: Run, journal: Optional[Journal],
                 progress: Progress):
        self.settings = settings
        self.run = run
        self.journal = journal
        self.progress = progress
        self.display: Optional[xdisplay.VirtualDisplay] = None
        self.display_name = os.environ.get("DISPLAY", "")
        self.current: Optional[session.ProgramRun] = None
        self.display_restarts = 0
        self.wine_used = False
        self.interrupted_label: Optional[str] = None  # the session a signal stopped

    # --- the display -----------------------------------------------------------------------

    def start_display(self) -> None:
        if os.environ.get("DISPLAY"):
            return
        self.display = xdisplay.VirtualDisplay()
        self.display.start()
        self.display_name = self.display.name

    def display_alive(self) -> bool:
        if self.display is not None:
            return self.display.alive()
        return xdisplay.server_answers(self.display_name)

    def restart_display(self, cause: str) -> None:
        """The display died: said once, then a fresh one; a second death stops the run."""
        self.run.warnings.append(cause)
        if self.display is None or self.display_restarts >= 1:
            raise DisplayLost(cause)
        self.display_restarts += 1
        self.display.stop()
        self.start_display()
        self.progress.done(f"{cause}; going on with a fresh one, {self.display_name}")

    def stop(self) -> None:
        """Ends the running program, Wine's server and the private display, in that order."""
        if self.current is not None:
            self.current.kill()
        if self.wine_used:
            self._wine_kill()
        if self.display is not None:
            self.display.stop()

    # --- configurations --------------------------------------------------------------------

    def environment(self, choice: ConfigChoice) -> dict[str, str]:
        env = dict(os.environ, **choice.environment)
        if choice.wine:
            assert self.settings.windows_build is not None
            env.update(WINE_ENVIRONMENT, WINEPREFIX=str(self.settings.windows_build / "wineprefix"))
        return env

    def _wine_kill(self) -> None:
        if self.settings.windows_build is None:
            return
        env = dict(os.environ, WINEPREFIX=str(self.settings.windows_build / "wineprefix"))
        with contextlib.suppress(OSError, subprocess.TimeoutExpired):
            subprocess.run(["wineserver", "-k"], env=env, timeout=20,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def prepare(self) -> None:
        """The display up, and the GL of every configuration found and journalled."""
        self.start_display()
        self.describe_configurations()
        if self.journal is not None:
            for config in self.run.configurations:
                self.journal.configuration(config, None)

    def describe_configurations(self) -> None:
        """The GL each configuration gives, as glxinfo sees it with its variables; said
        when it is not what the configuration asked for."""
        for choice in self.settings.configs:
            env = self.environment(choice)
            config = self.run.config(choice.name)
            config.gl = fingerprint.gl_info(self.display_name, env)
            config.gl_environment = fingerprint.gl_environment(env)
            config.warnings = fingerprint.driver_mismatch(choice.environment, config.gl,
                                                          "" if choice.wine else choice.name)

    # --- sessions --------------------------------------------------------------------------

    def program_path(self, program: str, choice: ConfigChoice) -> Path:
        if choice.wine:
            assert self.settings.windows_build is not None
            return self.settings.windows_build / f"{program}.exe"
        return self.settings.build / program

    def wait_for_a_fresh_name(self, program: str) -> None:
        """A program names its results file after the second it starts in, and truncates a
        file of that name: a session of the same program may not start in the second of
        the one before."""
        while (self.settings.folder / results_file_name(program,
                                                    datetime.datetime.now())).exists():
            time.sleep(1.02 - datetime.datetime.now().microsecond / 1e6)

    def measure_session(self, program: str, choice: ConfigChoice, number: int, label: str,
                        frames: int, picture: bool = False,
                        suffix: Callable[[], str] = str) -> Session:
        """One scripted session, recorded whatever happens to it: after its step (and the
        window's picture where asked for), animated until frames are reported in all."""
        if not self.display_alive():
            self.restart_display(f"the display {self.display_name} died before {label}")
        self.wait_for_a_fresh_name(program)
        folder = self.settings.folder
        before = set(folder.glob("results_*.txt"))
        started = datetime.datetime.now()
        record = Session(program=program, config=choice.name, number=number, status=OK,
                         started=started.isoformat(timespec="seconds"))
        clock = time.monotonic()
        picture_path = folder / f"picture-{program}-{choice.name}-{number}.png"

        def at_step(run: session.ProgramRun) -> None:
            window = run.wait_for_window()
            record.window = fingerprint.window_info(self.display_name, window)
            if picture:
                try:
                    png = pictures.png_bytes(pictures.capture_window(self.display_name, window))
                    picture_path.write_bytes(png)
                    record.picture = picture_path.name
                    record.picture_sha256 = hashlib.sha256(png).hexdigest()
                except pictures.CaptureError as error:
                    record.problems.append(f"no picture: {error}")

        def show(run: session.ProgramRun, state: str) -> None:
            frames = run.frames_reported()
            self.progress.show(label, state, frames,
                               run.last_frame_seconds() if frames else None, suffix())

        launcher = ["wine"] if choice.wine else []
        if choice.wine:
            self.wine_used = True
        # A signal right after the start leaves the child unrecorded for a moment: it still
        # ends with the runner, through its parent-death signal.
        run = session.ProgramRun(self.program_path(program, choice), self.display_name,
                                 folder, launcher=launcher, env=self.environment(choice))
        self.current = run
        try:
            script = session.Script(
                frames=frames, seconds=self.settings.seconds,
                hang_seconds=self.settings.hang_seconds,
                budget_seconds=self.settings.session_seconds, at_step=at_step,
                on_progress=show)
            ended_by = session.scripted_session(run, script)
            record.exit_code = run.exit_code
            if run.exit_code != 0:
                record.status, record.reason = FAILED, f"exit status {run.exit_code}"
            elif ended_by == "budget":
                record.reason = (f"ended by its limit of {self.settings.session_seconds:g} s "
                                 f"after {run.frames_reported()} frames")
            elif ended_by == "seconds" and run.frames_reported() < frames:
                record.reason = (f"ended after {self.settings.seconds:g} s of animation, at "
                                 f"{run.frames_reported()} frames")
        except session.SessionError as error:
            record.status, record.reason = FAILED, str(error)
        except Interrupted as stopped:
            record.status, record.reason = INTERRUPTED, f"stopped by {stopped}"
            self.interrupted_label = label
            raise
        finally:
            run.kill()
            self.current = None
            record.exit_code = record.exit_code if record.exit_code is not None \
                else run.process.returncode
            record.wall_seconds = round(time.monotonic() - clock, 3)
            self._take_results(record, folder, before, program)
            if record.status == FAILED and not self.display_alive():
                record.reason = f"the display died ({record.reason})"
            self.progress.done(f"{label}: {record.status}"
                               + (f" ({record.reason})" if record.reason else "")
                               + f", {len(record.samples)} frames")
            with signals_deferred():
                self.run.sessions.append(record)
                if self.journal is not None:
                    self.journal.session(record)
        if record.status == FAILED and not self.display_alive():
            self.restart_display(f"the display {self.display_name} died during {label}")
        return record

    def _take_results(self, record: Session, folder: Path, before: set[Path],
                      program: str) -> None:
        new_files = sorted(set(folder.glob("results_*.txt")) - before)
        if not new_files:
            record.problems.append("no results file")
            return
        results: ResultsFile = parse(new_files[-1])
        record.results_file = new_files[-1].name
        take_results(record, results)
        # A session ended early leaves a file without a summary; that is no fault of it.
        record.problems += [p for p in results.problems
                            if record.status == OK or "no summary" not in p]
