"""The command line's conventions, the same for every subcommand: the command's name, the
exit statuses, bad usage, and the option values it checks before anything runs."""

from __future__ import annotations

import argparse
import os
from pathlib import Path

PROG = os.environ.get("GLBENCH_PROG", "./run")  # glbench when installed

DONE, FOUND, USAGE = 0, 1, 2

EXIT_STATUS_HELP = """exit status:
  0    done (warnings alone do not change it)
  1    done, but something failed or was found (a session failed, a side could not be read)
  2    bad usage, found before anything runs (an option, a path, programs not built)
  130  interrupted by SIGINT (Ctrl-C); 143 by SIGTERM; 129 by SIGHUP"""


class UsageError(Exception):
    """Bad usage found before anything ran: exit status 2, the message in one line."""


def positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be above 0, not {value}")
    return value


def positive_float(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not 0 < value < float("inf"):
        raise argparse.ArgumentTypeError(f"must be above 0, not {text}")
    return value


def existing_path(text: str) -> Path:
    path = Path(text)
    if not path.exists():
        raise argparse.ArgumentTypeError(f"no such file or folder: {text}")
    return path
