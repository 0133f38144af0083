"""The X display the programs draw on: a private Xvfb server, and the few questions and
commands the runner sends to an X server (xdotool, xwininfo, xprop)."""

from __future__ import annotations

import os
import re
import signal
import socket
import subprocess
import time
from pathlib import Path
from typing import Optional

from glbench.programs import processes


class DisplayError(RuntimeError):
    """An X server could not be started or did not answer."""


class VirtualDisplay:
    """A private Xvfb server.

    Started with an explicit display number, so that Xvfb takes its lock file and refuses a
    number in use: with -displayfd alone it takes no lock, and two servers starting at once
    (parallel tests) can end up on one socket. Ready once its socket accepts a connection."""

    FIRST_NUMBER = 100
    TRIES = 200

    def __init__(self, width: int = 1600, height: int = 1600, depth: int = 24,
                 start_timeout: float = 30.0):
        self.width, self.height, self.depth = width, height, depth
        self.start_timeout = start_timeout
        self.process: Optional[subprocess.Popen[bytes]] = None
        self.name = ""

    def __enter__(self) -> "VirtualDisplay":
        self.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def start(self) -> None:
        first = self.FIRST_NUMBER + os.getpid() % 500
        for number in range(first, first + self.TRIES):
            if os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            if self._try_start(number):
                self.name = f":{number}"
                return
        raise DisplayError("no free display number for Xvfb")

    def _try_start(self, number: int) -> bool:
        self.process = processes.spawn(
            # -noreset: by default the server resets whenever its last client leaves, and a
            # program connecting in that moment fails to open the display.
            ["Xvfb", f":{number}", "-noreset", "-nolisten", "tcp", "-screen", "0",
             f"{self.width}x{self.height}x{self.depth}"])
        deadline = time.monotonic() + self.start_timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False  # the number is taken
            # Ready when the lock names this server (not another one that holds the number
            # and whose socket would answer just the same) and its socket accepts.
            if self._lock_owner(number) == self.process.pid and self._accepts(number):
                return True
            time.sleep(0.05)
        # Not ready in time: leave this number and try the next one.
        self.stop()
        return False

    @staticmethod
    def _lock_owner(number: int) -> Optional[int]:
        try:
            return int(Path(f"/tmp/.X{number}-lock").read_text().strip())
        except (OSError, ValueError):
            return None

    @staticmethod
    def _accepts(number: int) -> bool:
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(f"/tmp/.X11-unix/X{number}")
            return True
        except OSError:
            return False
        finally:
            probe.close()

    def alive(self) -> bool:
        return self.process is not None and self.process.poll() is None

    def stop(self) -> None:
        if self.process is not None:
            processes.kill_group(self.process, signal.SIGTERM)


def x_command(display: str, *command: str, timeout: float = 30.0) -> str:
    """Runs an X client command against display; what it printed, or DisplayError."""
    env = dict(os.environ, DISPLAY=display)
    try:
        done = subprocess.run(list(command), env=env, capture_output=True, text=True,
                              timeout=timeout)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise DisplayError(f"{command[0]} failed: {error}") from error
    if done.returncode != 0:
        raise DisplayError(f"{' '.join(command)} failed: {done.stderr.strip()}")
    return done.stdout


def xdotool(display: str, *args: str, timeout: float = 30.0) -> str:
    return x_command(display, "xdotool", *args, timeout=timeout)


def find_window(display: str, title: str) -> Optional[str]:
    """The X id of the visible window with exactly this title, if there is one."""
    env = dict(os.environ, DISPLAY=display)
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                            f"^{re.escape(title)}$"],
                           env=env, capture_output=True, text=True, timeout=30)
    ids = found.stdout.split()
    return ids[0] if ids else None


def window_geometry(display: str, window: str) -> tuple[int, int, int]:
    """Width and height in pixels and colour depth in bits of a window, as the server has
    them."""
    info = x_command(display, "xwininfo", "-id", window)
    fields = dict(re.findall(r"^\s*(Width|Height|Depth):\s*(\d+)", info, re.M))
    try:
        return int(fields["Width"]), int(fields["Height"]), int(fields["Depth"])
    except KeyError as error:
        raise DisplayError(f"xwininfo gave no {error} for window {window}") from error


def window_manager(display: str) -> Optional[str]:
    """The name of the window manager running on display, None on a bare X server."""
    try:
        root = x_command(display, "xprop", "-root", "_NET_SUPPORTING_WM_CHECK")
        check = re.search(r"window id # (0x[0-9a-f]+)", root)
        if not check:
            return None
        named = x_command(display, "xprop", "-id", check.group(1), "_NET_WM_NAME")
    except DisplayError:
        return None
    name = re.search(r'= "(.*)"', named)
    return name.group(1) if name else "unnamed window manager"


def server_answers(display: str) -> bool:
    """Whether an X server answers on display (xdpyinfo-like, through xdotool)."""
    try:
        x_command(display, "xdotool", "getdisplaygeometry", timeout=10)
        return True
    except DisplayError:
        return False
