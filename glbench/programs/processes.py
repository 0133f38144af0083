"""Child processes that never outlive the runner.

Every child (the private X server, a program, Wine) starts in a session of its own, so a
terminal's Ctrl-C reaches the runner alone and the runner ends its children in order. Each
child also carries a parent-death signal (util-linux's setpriv), so even a runner killed
outright takes its children with it. The signal fires when the thread that started the
child ends: children are started from the main thread only.
"""

from __future__ import annotations

import os
import shutil
import signal
import subprocess
from pathlib import Path
from typing import IO, Any, Mapping, Optional, Sequence, Union

Command = Sequence[Union[str, Path]]


def _death_signal_prefix() -> list[str]:
    setpriv = shutil.which("setpriv")
    return [setpriv, "--pdeathsig", "KILL", "--"] if setpriv else []


def spawn(command: Command, *, cwd: Optional[Path] = None,
          env: Optional[Mapping[str, str]] = None, stdin: Any = subprocess.DEVNULL,
          stdout: Any = subprocess.DEVNULL, stderr: Any = subprocess.DEVNULL
          ) -> subprocess.Popen[bytes]:
    """Starts command in its own session, to be killed with the runner."""
    return subprocess.Popen([*_death_signal_prefix(), *map(str, command)], cwd=cwd,
                            env=None if env is None else dict(env), stdin=stdin,
                            stdout=stdout, stderr=stderr, start_new_session=True)


def kill_group(process: subprocess.Popen[Any], sig: int = signal.SIGKILL,
               wait: float = 10.0) -> Optional[int]:
    """Sends sig to the child's whole session and waits for the child; its exit status."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, sig)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            process.wait(wait)
        except subprocess.TimeoutExpired:
            if sig != signal.SIGKILL:
                return kill_group(process, signal.SIGKILL, wait)
    return process.returncode


def close_streams(process: subprocess.Popen[Any]) -> None:
    streams: list[Optional[IO[Any]]] = [process.stdin, process.stdout, process.stderr]
    for stream in streams:
        if stream is not None:
            try:
                stream.close()
            except OSError:
                pass
