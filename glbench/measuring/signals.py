"""Stopping a measuring run cleanly when told (SIGINT, SIGTERM, SIGHUP): the signal becomes
Interrupted, raised where the runner is, so the program running is ended with everything
it started, no further program starts, and what was measured is kept."""

from __future__ import annotations

import contextlib
import signal
from typing import Iterator

SIGNAL_NAMES = {signal.SIGINT: "SIGINT", signal.SIGTERM: "SIGTERM", signal.SIGHUP: "SIGHUP"}


class Interrupted(BaseException):
    """The runner was told to stop. A BaseException: no handler of errors may swallow it."""

    def __init__(self, signum: int):
        super().__init__(SIGNAL_NAMES.get(signal.Signals(signum), f"signal {signum}"))
        self.signum = signum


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
