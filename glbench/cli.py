"""The command line: ./run [SUBCOMMAND] [options] (glbench when installed), the parser of
every subcommand and the one entry that runs them.

Every subcommand checks its options and paths before anything runs, and ends with one exit
status convention (usage.EXIT_STATUS_HELP). A user sees a message, never a traceback: an
unexpected error gives one line and the file where its details were written."""

from __future__ import annotations

import argparse
import difflib
import os
import signal
import sys
import tempfile
import traceback
import warnings
from pathlib import Path
from typing import Callable, NoReturn, Optional, Sequence

from glbench import locations
from glbench.commands import compare, dashboard, history, imports, measure, play, read, report
from glbench.measuring.signals import Interrupted
from glbench.programs.formats import ORDER
from glbench.usage import (EXIT_STATUS_HELP, FOUND, PROG, USAGE, HelpFormatter, UsageError,
                           install_hint)

# Each subcommand's module, in the order the help lists them.
SUBCOMMANDS = {"measure": measure, "read": read, "compare": compare, "report": report,
               "history": history, "import": imports, "dashboard": dashboard, "play": play}


class Parser(argparse.ArgumentParser):
    """argparse's parser, its errors said in one line."""

    def error(self, message: str) -> NoReturn:
        self.exit(USAGE, f"{self.prog}: {message.removeprefix('argument ')} "
                         f"(see {self.prog} --help)\n")


def parser() -> argparse.ArgumentParser:
    top = Parser(
        prog=PROG, formatter_class=HelpFormatter,
        description="Measures how fast this machine's fixed-function OpenGL draws, with "
                    "the suite's three programs, and reads and compares the results. "
                    "Figures are rates: higher is faster.",
        epilog="Without a subcommand, options and program names mean measure; one program "
               "name alone on a display means play (the program, for you to drive):\n"
               f"  {PROG}                         measure the machine for five minutes\n"
               f"  {PROG} --minutes 10 cube       measure cube alone, for ten minutes\n"
               f"  {PROG} cube                    on a display: play cube; without: measure it\n"
               f"  {PROG} read results/run-2026.12.12-14.05.09\n"
               f"  {PROG} compare results/run-A results/run-B\n\n" + EXIT_STATUS_HELP)
    top.add_argument("--version", action="version",
                     version=f"%(prog)s (Veltrandion graphics benchmarks) "
                             f"{locations.suite_version()}")
    commands = top.add_subparsers(dest="command", metavar="SUBCOMMAND")
    for module in SUBCOMMANDS.values():
        module.add_parser(commands)
    return top


def with_subcommand(argv: Sequence[str]) -> list[str]:
    """argv with measure put in front when it names no subcommand; PROGRAM alone on a
    display means play (a user at a desktop drives the program)."""
    args = list(argv)
    if args[:1] == ["help"]:  # "help" and "version" as words, as other tools take them
        return [*args[1:2], "--help"]
    if args == ["version"]:
        return ["--version"]
    if args and (args[0] in SUBCOMMANDS or args[0] in ("-h", "--help", "--version")):
        return args
    if len(args) == 1 and args[0] in ORDER and os.environ.get("DISPLAY"):
        return ["play", *args]
    return ["measure", *args]


def unknown_word(argv: Sequence[str]) -> Optional[str]:
    """The message for a first word that is neither a subcommand, a program nor an option
    (./run bogus): what the runner knows, and the nearest, where one is near."""
    word = argv[0] if argv else ""
    if not word or word.startswith("-") or word in (*SUBCOMMANDS, *ORDER, "help", "version"):
        return None
    known = [*SUBCOMMANDS, *ORDER]
    near = difflib.get_close_matches(word, known, n=1)
    return (f"{word!r} is neither a subcommand nor a program"
            + (f"; did you mean {near[0]}?" if near else "")
            + f" (subcommands: {', '.join(SUBCOMMANDS)}; programs: {', '.join(ORDER)})")


def error_log(error: BaseException) -> Path:
    handle, name = tempfile.mkstemp(prefix="glbench-error-", suffix=".log")
    with os.fdopen(handle, "w") as out:
        traceback.print_exception(error, file=out)
    return Path(name)


def main(argv: Optional[Sequence[str]] = None) -> int:
    if not sys.warnoptions:
        # A library's warning is noise to a user; the tests run with warnings as errors
        # (PYTHONWARNINGS=error), so that none of them goes unnoticed.
        warnings.simplefilter("ignore")
    top = parser()
    args = sys.argv[1:] if argv is None else argv
    unknown = unknown_word(args)
    if unknown is not None:
        top.exit(USAGE, f"{PROG}: {unknown}\n")
    options = top.parse_args(with_subcommand(args))
    handler: Callable[[argparse.Namespace], int] = options.handler
    try:
        return handler(options)
    except UsageError as error:
        top.exit(USAGE, f"{PROG} {options.command}: {error}\n")
    except Interrupted as stopped:
        print(f"\n{PROG}: {stopped}: stopped", file=sys.stderr)
        return 128 + stopped.signum
    except ModuleNotFoundError as missing:  # a package the command's own check did not name
        top.exit(USAGE, f"{PROG} {options.command}: needs the Python package {missing.name}: "
                        f"{install_hint([(missing.name or '?').split('.')[0]])}\n")
    except KeyboardInterrupt:
        print(f"\n{PROG}: interrupted", file=sys.stderr)
        return 128 + signal.SIGINT
    except BrokenPipeError:
        # The reader closed the pipe (| head): its choice. Stop quietly, as a tool killed by
        # SIGPIPE does, and leave nothing for the interpreter to flush at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 128 + signal.SIGPIPE
    except Exception as error:  # anything unforeseen: one line, the details in a file
        log = error_log(error)
        print(f"{PROG} {options.command}: unexpected error: {error} (details in {log})",
              file=sys.stderr)
        return FOUND
