"""play: one program started on the user's display, in the results folder, for the user to
drive."""

from __future__ import annotations

import argparse
import os
from pathlib import Path
from typing import NoReturn

from glbench import locations
from glbench.programs.formats import ORDER
from glbench.usage import PROG, UsageError, subcommand


def main(options: argparse.Namespace) -> NoReturn:
    if not os.environ.get("DISPLAY"):
        raise UsageError("play needs a display (DISPLAY is not set); "
                         f"without one, {PROG} {options.program} measures it headless")
    try:
        options.output.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise UsageError(f"--output {options.output}: {error.strerror or error}") from None
    try:
        build = locations.programs_folder(options.build, [options.program])
    except locations.BuildError as error:
        raise UsageError(str(error)) from None
    os.chdir(options.output)
    os.execv(build / options.program, [options.program])


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = subcommand(
        commands, "play", "start one program for you to drive",
        "Starts PROGRAM in the --output folder on your display for you to drive with the "
        "keys and mouse (R animate, P pause, C step, Esc end); its results file lands there.",
        f"{PROG} play cube")
    parser.add_argument("program", choices=ORDER, help="the program to start")
    parser.add_argument("--output", type=Path, default=Path("results"), metavar="DIR",
                        help="folder its results file is written in (default results)")
    parser.add_argument("--build", type=Path, metavar="DIR",
                        help="folder holding the built programs, used as they are")
    parser.set_defaults(handler=main)
