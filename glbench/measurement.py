"""A measuring run: every program under every configuration, as fresh processes, several
times and interleaved (triangles, cube, screens, triangles, ...), so that drift of the
machine spreads over all of them; each session's results file in the run's folder, each
finished session in the journal at once.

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
from typing import Iterator, Optional

from glbench import fingerprint, pictures, session, xdisplay
from glbench.console import Progress
from glbench.formats import results_file_name
from glbench.record import FAILED, INTERRUPTED, OK, Run, Session, take_results
from glbench.results import ResultsFile, parse
from glbench.runfile import Journal
from glbench.stats import figures_of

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
class Plan:
    programs: list[str]
    configs: list[ConfigChoice]
    repeat: int  # sessions of each program under each configuration
    frames: dict[str, int]  # reported frames per session before Esc, per program
    seconds: float  # animation per session at most
    hang_seconds: float  # a program silent this long has failed
    budget_seconds: float  # a session longer than this ends after its current frame
    until_stable: bool  # add sessions until each headline's interval is within +-target
    stable_target: float
    stable_max_sessions: int  # per program and configuration
    stable_max_seconds: float  # for the added sessions, in all
    pictures: bool
    folder: Path  # the run's own folder
    build: Path  # the programs
    windows_build: Optional[Path]  # the .exe builds, for a Wine configuration


WINE_ENVIRONMENT = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}


class Measurement:
    """Runs a plan's sessions on a display, recording each in the run and its journal."""

    def __init__(self, plan: Plan, run: Run, journal: Journal, progress: Progress):
        self.plan = plan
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
            assert self.plan.windows_build is not None
            env.update(WINE_ENVIRONMENT, WINEPREFIX=str(self.plan.windows_build / "wineprefix"))
        return env

    def _wine_kill(self) -> None:
        if self.plan.windows_build is None:
            return
        env = dict(os.environ, WINEPREFIX=str(self.plan.windows_build / "wineprefix"))
        with contextlib.suppress(OSError, subprocess.TimeoutExpired):
            subprocess.run(["wineserver", "-k"], env=env, timeout=20,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def describe_configurations(self) -> None:
        """The GL each configuration gives, as glxinfo sees it with its variables; said
        when it is not what the configuration asked for."""
        for choice in self.plan.configs:
            env = self.environment(choice)
            config = self.run.config(choice.name)
            config.gl = fingerprint.gl_info(self.display_name, env)
            config.gl_environment = fingerprint.gl_environment(env)
            config.warnings = fingerprint.driver_mismatch(choice.environment, config.gl,
                                                          "" if choice.wine else choice.name)

    # --- sessions --------------------------------------------------------------------------

    def program_path(self, program: str, choice: ConfigChoice) -> Path:
        if choice.wine:
            assert self.plan.windows_build is not None
            return self.plan.windows_build / f"{program}.exe"
        return self.plan.build / program

    def wait_for_a_fresh_name(self, program: str) -> None:
        """A program names its results file after the second it starts in, and truncates a
        file of that name: a session of the same program may not start in the second of
        the one before."""
        while (self.plan.folder / results_file_name(program,
                                                    datetime.datetime.now())).exists():
            time.sleep(1.02 - datetime.datetime.now().microsecond / 1e6)

    def measure_session(self, program: str, choice: ConfigChoice, number: int,
                        label: str) -> Session:
        """One scripted session, recorded whatever happens to it."""
        if not self.display_alive():
            self.restart_display(f"the display {self.display_name} died before {label}")
        self.wait_for_a_fresh_name(program)
        folder = self.plan.folder
        before = set(folder.glob("results_*.txt"))
        started = datetime.datetime.now()
        record = Session(program=program, config=choice.name, number=number, status=OK,
                         started=started.isoformat(timespec="seconds"))
        clock = time.monotonic()
        picture_path = folder / f"picture-{program}-{choice.name}-{number}.png"

        def at_step(run: session.ProgramRun) -> None:
            window = run.wait_for_window()
            record.window = fingerprint.window_info(self.display_name, window)
            if self.plan.pictures:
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
                               run.last_frame_seconds() if frames else None)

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
                frames=self.plan.frames[program], seconds=self.plan.seconds,
                hang_seconds=self.plan.hang_seconds, budget_seconds=self.plan.budget_seconds,
                at_step=at_step, on_progress=show)
            ended_by = session.scripted_session(run, script)
            record.exit_code = run.exit_code
            if run.exit_code != 0:
                record.status, record.reason = FAILED, f"exit status {run.exit_code}"
            elif ended_by == "budget":
                record.reason = (f"ended by its time budget of {self.plan.budget_seconds:g} s "
                                 f"after {run.frames_reported()} frames")
            elif ended_by == "seconds" and run.frames_reported() < self.plan.frames[program]:
                record.reason = (f"ended after {self.plan.seconds:g} s of animation, at "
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

    # --- the plan --------------------------------------------------------------------------

    def sessions(self) -> Iterator[tuple[str, ConfigChoice, int]]:
        """(program, configuration, number) in interleaved order: every program under
        every configuration once, then again."""
        for number in range(1, self.plan.repeat + 1):
            for program in self.plan.programs:
                for choice in self.plan.configs:
                    yield program, choice, number

    def execute(self) -> None:
        self.start_display()
        self.describe_configurations()
        for config in self.run.configurations:
            self.journal.configuration(config, None)
        planned = list(self.sessions())
        for index, (program, choice, number) in enumerate(planned, start=1):
            self.measure_session(program, choice, number,
                                 self._label(program, choice, number, f"{index}/{len(planned)}"))
        if self.plan.until_stable:
            self.until_stable()

    def _label(self, program: str, choice: ConfigChoice, number: int, position: str) -> str:
        under = f" ({choice.name})" if len(self.plan.configs) > 1 else ""
        return f"[{position}] {program}{under} session {number}"

    def stable(self, program: str, choice: ConfigChoice) -> bool:
        figures = figures_of(self.run, program, choice.name)
        width = figures.headline.relative_half_width() if figures.headline else None
        return width is not None and width <= self.plan.stable_target

    def until_stable(self) -> None:
        """More sessions, one per unsettled program in turn, until every headline figure's
        95% interval is within the target, or a limit is reached (then said)."""
        counts = {(p, s.name): self.plan.repeat for p in self.plan.programs
                  for s in self.plan.configs}
        deadline = time.monotonic() + self.plan.stable_max_seconds
        while True:
            wanting = [(p, s) for p in self.plan.programs for s in self.plan.configs
                       if not self.stable(p, s)]
            todo = [(p, s) for p, s in wanting
                    if counts[(p, s.name)] < self.plan.stable_max_sessions]
            out_of_time = bool(todo) and time.monotonic() >= deadline
            if not todo or out_of_time:
                for program, choice in wanting:
                    if (program, choice) not in todo:
                        self.run.warnings.append(
                            f"{program} ({choice.name}): not stable after "
                            f"{self.plan.stable_max_sessions} sessions")
                if out_of_time:
                    names = ", ".join(f"{p} ({s.name})" for p, s in todo)
                    self.run.warnings.append(
                        f"not stable within the time allowed "
                        f"({self.plan.stable_max_seconds / 60:g} minutes): {names}")
                return
            for program, choice in todo:
                counts[(program, choice.name)] += 1
                number = counts[(program, choice.name)]
                self.measure_session(program, choice, number,
                                     self._label(program, choice, number, "until stable"))
