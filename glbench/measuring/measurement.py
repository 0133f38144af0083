"""A measuring run's sessions: each program as a fresh process on a display, scripted, its
results file in the run's folder and the finished session in the journal at once. (Which
sessions, and how many frames each, is the schedule's.) A signal that stops the run ends
the program running with everything it started; the session it cut short is kept."""

from __future__ import annotations

import contextlib
import datetime
import hashlib
import os
import subprocess
import time
from pathlib import Path
from typing import Callable, Optional

from glbench.files.journal import Journal
from glbench.measuring.configurations import ConfigChoice, environment_of
from glbench.measuring.settings import Settings
from glbench.measuring.signals import Interrupted, signals_deferred
from glbench.output.console import Progress
from glbench.programs import fingerprint, pictures, xdisplay
from glbench.programs.formats import results_file_name
from glbench.programs.results import ResultsFile, parse
from glbench.programs.running import RunningProgram, SessionError
from glbench.programs.script import BY_SECONDS, BY_SESSION_SECONDS, Script, scripted_session
from glbench.record import FAILED, INTERRUPTED, OK, Run, Session, take_results
from glbench.usage import plural


class DisplayLost(Exception):
    """The display the programs draw on went away."""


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
        self.current: Optional[RunningProgram] = None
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
        return environment_of(choice, self.settings.windows_build)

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
                        frames: int, picture: bool = False, suffix: Callable[[], str] = str,
                        round_number: Optional[int] = None) -> Session:
        """One scripted session, recorded whatever happens to it: after its step (and the
        window's picture where asked for), animated until frames are reported in all."""
        if not self.display_alive():
            self.restart_display(f"the display {self.display_name} died before {label}")
        self.wait_for_a_fresh_name(program)
        folder = self.settings.folder
        before = set(folder.glob("results_*.txt"))
        started = datetime.datetime.now().astimezone()
        session = Session(program=program, config=choice.name, number=number, status=OK,
                          started=started.isoformat(timespec="seconds"), round=round_number)
        clock = time.monotonic()
        picture_path = folder / f"picture-{program}-{choice.name}-{number}.png"

        def at_step(running: RunningProgram) -> None:
            window = running.wait_for_window()
            session.window = fingerprint.window_info(self.display_name, window)
            if picture:
                try:
                    png = pictures.png_bytes(pictures.capture_window(self.display_name, window))
                    picture_path.write_bytes(png)
                    session.picture = picture_path.name
                    session.picture_sha256 = hashlib.sha256(png).hexdigest()
                except pictures.CaptureError as error:
                    session.problems.append(f"no picture: {error}")

        def show(running: RunningProgram, state: str) -> None:
            frames = running.frames_reported()
            self.progress.show(label, state, frames,
                               running.last_frame_seconds() if frames else None, suffix())

        launcher = ["wine"] if choice.wine else []
        if choice.wine:
            self.wine_used = True
        # A signal right after the start leaves the child unrecorded for a moment: it still
        # ends with the runner, through its parent-death signal.
        running = RunningProgram(self.program_path(program, choice), self.display_name,
                                 folder, launcher=launcher, env=self.environment(choice))
        self.current = running
        try:
            script = Script(frames=frames, seconds=self.settings.seconds,
                            hang_seconds=self.settings.hang_seconds,
                            session_seconds=self.settings.session_seconds, at_step=at_step,
                            on_progress=show)
            ended_by = scripted_session(running, script)
            session.exit_code = running.exit_code
            if running.exit_code != 0:
                session.status, session.reason = FAILED, f"exit status {running.exit_code}"
            elif ended_by == BY_SESSION_SECONDS:
                session.reason = (f"ended by its limit of {self.settings.session_seconds:g} s "
                                  f"after {running.frames_reported()} frames")
            elif ended_by == BY_SECONDS and running.frames_reported() < frames:
                session.reason = (f"ended after {self.settings.seconds:g} s of animation, at "
                                  f"{running.frames_reported()} frames")
        except SessionError as error:
            session.status, session.reason = FAILED, str(error)
        except Interrupted as stopped:
            session.status, session.reason = INTERRUPTED, f"stopped by {stopped}"
            self.interrupted_label = label
            raise
        finally:
            running.kill()
            self.current = None
            session.exit_code = session.exit_code if session.exit_code is not None \
                else running.process.returncode
            session.wall_seconds = round(time.monotonic() - clock, 3)
            self._take_results(session, folder, before)
            if session.status == FAILED and not self.display_alive():
                session.reason = f"the display died ({session.reason})"
            self.progress.done(f"{label}: {session.status}"
                               + (f" ({session.reason})" if session.reason else "")
                               + f", {plural(len(session.samples), 'frame')} drawn")
            with signals_deferred():
                self.run.sessions.append(session)
                if self.journal is not None:
                    self.journal.session(session)
        if session.status == FAILED and not self.display_alive():
            self.restart_display(f"the display {self.display_name} died during {label}")
        return session

    def _take_results(self, session: Session, folder: Path, before: set[Path]) -> None:
        new_files = sorted(set(folder.glob("results_*.txt")) - before)
        if not new_files:
            session.problems.append("no results file")
            return
        results: ResultsFile = parse(new_files[-1])
        session.results_file = new_files[-1].name
        take_results(session, results)
        # A session ended early leaves a file without a summary; that is no fault of it.
        session.problems += [p for p in results.problems
                             if session.status == OK or "no summary" not in p]
