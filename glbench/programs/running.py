"""Drives one program for real: its console through a pipe, keys, clicks and resizes in its
window through xdotool, the final Enter through standard input.

    run = RunningProgram(Path("build/cube"), display.name, cwd=folder)
    run.wait_for_window()
    run.key("c")
    run.wait_for_frames(1)
    status = end_run(run)          # Esc, the prompt, Enter: the exit status

stepped_session (C steps) and scripted_session (animate for a while) script whole runs.
Every wait has a deadline or a hang limit, and raises SessionError saying what it waited
for, so a hanging program fails a session instead of stalling it.
"""

from __future__ import annotations

import os
import re
import signal
import subprocess
import threading
import time
from pathlib import Path
from typing import IO, Callable, Mapping, Optional, Sequence

from glbench.programs import processes, xdisplay
from glbench.programs.formats import INIT_LINE, PROGRAMS, PROMPT_LINE, ProgramFormat

# How often a waiting session looks at the clock and reports progress, in seconds.
TICK = 0.25


class SessionError(RuntimeError):
    """A session did not go as the script expected; the message says what was awaited."""


class Hang(SessionError):
    """The program wrote no console line for longer than the session allows."""


def program_format(program: Path) -> ProgramFormat:
    """The format of the program at this path (a Windows build ends in .exe)."""
    name = program.name.removesuffix(".exe")
    if name not in PROGRAMS:
        raise SessionError(f"{program}: not one of {', '.join(PROGRAMS)}")
    return PROGRAMS[name]


class RunningProgram:
    """One run of a program with its console on a pipe.

    Console lines are collected as they arrive (decoded as Latin-1, so any byte survives);
    standard error likewise. stdin is "pipe" (Enter is sent by press_enter), "end" (at its
    end from the start) or "closed" (no file descriptor 0 at all).
    """

    def __init__(self, program: Path, display: Optional[str], cwd: Path,
                 launcher: Sequence[str] = (), env: Optional[Mapping[str, str]] = None,
                 stdin: str = "pipe", args: Sequence[str] = ()):
        self.program = Path(program).absolute()
        self.format = program_format(self.program)
        self.name = self.format.name
        # A Windows program's console is in text mode: its lines end in CR LF.
        self.crlf = self.program.suffix == ".exe"
        self.display = display
        self.cwd = Path(cwd)
        self.lines: list[str] = []
        self.errors: list[str] = []
        # Counted as the lines arrive, so a wait for frames costs nothing per line: the
        # runner's own CPU use during a session is noise in the figures it measures.
        self._frame_end = re.compile(self.format.frame_end.pattern)
        self._frame_time = re.compile(self.format.frame_time.pattern)
        self._prompt = re.compile(PROMPT_LINE)
        self._frames = 0
        self._last_seconds = 0.0
        self._at_prompt = False
        self.last_output = time.monotonic()
        self.exit_code: Optional[int] = None
        self._changed = threading.Condition()
        self._window: Optional[str] = None
        full_env = dict(os.environ if env is None else env)
        if display is None:
            full_env.pop("DISPLAY", None)
        else:
            full_env["DISPLAY"] = display
        command = [*launcher, str(self.program), *args]
        if stdin == "closed":
            command = ["/bin/sh", "-c", 'exec "$@" 0<&-', "without-stdin", *command]
        self.process = processes.spawn(
            command, cwd=self.cwd, env=full_env,
            stdin=subprocess.PIPE if stdin == "pipe" else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert self.process.stdout is not None and self.process.stderr is not None
        self._readers = [
            threading.Thread(target=self._collect, args=(self.process.stdout, self.lines),
                             daemon=True),
            threading.Thread(target=self._collect, args=(self.process.stderr, self.errors),
                             daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    def _collect(self, stream: IO[bytes], into: list[str]) -> None:
        console = into is self.lines
        for raw in iter(stream.readline, b""):
            line = raw.decode("latin-1").removesuffix("\n")
            if self.crlf:
                line = line.removesuffix("\r")
            with self._changed:
                into.append(line)
                if console:
                    self._count(line)
                self.last_output = time.monotonic()
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def _ended(self) -> bool:
        """The program has exited and everything it wrote has been read."""
        return self.process.poll() is not None and not any(r.is_alive() for r in self._readers)

    def _describe(self) -> str:
        return f"last lines: {self.lines[-5:]!r}; stderr: {self.errors[-5:]!r}"

    # --- waiting ---------------------------------------------------------------------------

    def wait_until(self, condition: Callable[[], bool], what: str,
                   timeout: Optional[float] = 60.0, hang: Optional[float] = None,
                   on_tick: Optional[Callable[[], None]] = None) -> None:
        """Waits until condition() holds. Raises SessionError when timeout seconds pass or
        the program exits first, Hang when it writes nothing for hang seconds."""
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._changed:
            while not condition():
                now = time.monotonic()
                if deadline is not None and now >= deadline:
                    raise SessionError(f"{self.name}: timed out after {timeout:g} s waiting "
                                       f"for {what}; {self._describe()}")
                if hang is not None and now - self.last_output > hang:
                    raise Hang(f"no console line for {hang:g} s while waiting for {what}")
                if self._ended():
                    if condition():
                        return
                    raise SessionError(f"{self.name}: exited with {self.process.returncode} "
                                       f"while waiting for {what}; {self._describe()}")
                if on_tick is not None:
                    self._changed.release()
                    try:
                        on_tick()
                    finally:
                        self._changed.acquire()
                wait = TICK if deadline is None else min(TICK, max(deadline - now, 0.0))
                self._changed.wait(wait)

    def first_line(self, pattern: str, after: int = 0) -> Optional[int]:
        regex = re.compile(pattern)
        with self._changed:
            return next((i for i in range(after, len(self.lines))
                         if regex.search(self.lines[i])), None)

    def wait_for_line(self, pattern: str, after: int = 0, timeout: Optional[float] = 60.0,
                      hang: Optional[float] = None,
                      on_tick: Optional[Callable[[], None]] = None,
                      what: Optional[str] = None) -> int:
        """Index of the first console line from index `after` on that matches pattern."""
        self.wait_until(lambda: self.first_line(pattern, after) is not None,
                        what or f"a console line matching {pattern!r}", timeout, hang,
                        on_tick)
        found = self.first_line(pattern, after)
        assert found is not None
        return found

    def _count(self, line: str) -> None:
        """Keeps the frames reported, the last frame's time and the prompt up to date."""
        if self._frame_end.match(line):
            self._frames += 1
        elif self._prompt.match(line):
            self._at_prompt = True
        else:
            seconds = self._frame_time.match(line)
            if seconds:
                try:
                    self._last_seconds = float(seconds.group(1))
                except ValueError:
                    self._last_seconds = 0.0

    def frames_reported(self) -> int:
        """Frame blocks that have reached the console."""
        return self._frames

    def wait_for_frames(self, count: int, timeout: Optional[float] = 60.0) -> None:
        """Waits until `count` frame blocks in all have reached the console."""
        self.wait_until(lambda: self.frames_reported() >= count, f"{count} reported frames",
                        timeout)

    def last_frame_seconds(self) -> float:
        """The time of the last reported frame, 0 before the first."""
        return self._last_seconds

    def at_prompt(self) -> bool:
        return self._at_prompt

    def wait_exit(self, timeout: float = 30.0) -> int:
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired as expired:
            self.kill()
            raise SessionError(f"{self.name}: did not exit within {timeout:g} s; "
                               f"{self._describe()}") from expired
        for reader in self._readers:
            reader.join(10)
        self.exit_code = code
        return code

    # --- input -----------------------------------------------------------------------------

    def wait_for_window(self, timeout: float = 120.0) -> str:
        """The window's X id, once the program has created and mapped it."""
        if self._window is None:
            if self.display is None:
                raise SessionError(f"{self.name}: no display to look for its window on")
            display = self.display

            def shown() -> bool:
                self._window = xdisplay.find_window(display, self.format.window_title)
                return self._window is not None

            deadline = time.monotonic() + timeout
            while not shown():
                if self.process.poll() is not None:
                    raise SessionError(f"{self.name}: exited with {self.process.returncode} "
                                       f"before its window showed; {self._describe()}")
                if time.monotonic() > deadline:
                    raise SessionError(f"{self.name}: no window within {timeout:g} s")
                time.sleep(0.2)
        assert self._window is not None
        return self._window

    def _xdotool(self, *args: str) -> None:
        assert self.display is not None
        try:
            xdisplay.xdotool(self.display, *args)
        except xdisplay.DisplayError as error:
            raise SessionError(str(error)) from error

    def key(self, *keys: str) -> None:
        """Key presses in the window, by X key names ("r", "Escape", "F1")."""
        window = self.wait_for_window()
        self._xdotool("windowfocus", "--sync", window, "key", "--delay", "20", *keys)

    def press_enter(self) -> None:
        if self.process.stdin:
            try:
                self.process.stdin.write(b"\n")
                self.process.stdin.flush()
            except (BrokenPipeError, ValueError):
                pass

    def kill(self, sig: int = signal.SIGKILL) -> None:
        """Ends the program and everything it started, at once, and closes its pipes rather
        than leaving them to the garbage collector."""
        processes.kill_group(self.process, sig)
        for reader in self._readers:
            reader.join(5)
        # A reader still blocked on a pipe (a grandchild holding it) keeps its stream.
        if not any(reader.is_alive() for reader in self._readers):
            processes.close_streams(self.process)


def wait_initialised(running: RunningProgram, timeout: Optional[float] = 120.0,
                     hang: Optional[float] = None,
                     on_tick: Optional[Callable[[], None]] = None) -> int:
    """Waits for the initialisation line (and the window); the line's index."""
    at = running.wait_for_line(INIT_LINE, timeout=timeout, hang=hang, on_tick=on_tick,
                               what="its initialisation line")
    running.wait_for_window(timeout=timeout or 120.0)
    return at


def end_run(running: RunningProgram, timeout: float = 120.0,
            at_prompt: Optional[Callable[[], None]] = None) -> int:
    """The close-out of every run of a program: Esc (unless the program is already at its
    prompt, as triangles is after its limit), the prompt, Enter; returns the exit status.
    at_prompt, when given, runs while the program waits for Enter."""
    if not running.at_prompt():
        running.key("Escape")
    running.wait_for_line(PROMPT_LINE, timeout=timeout, what="its prompt")
    if at_prompt is not None:
        at_prompt()
    running.press_enter()
    return running.wait_exit(timeout)
