"""The command line: ./run [SUBCOMMAND] [options] (glbench when installed), the parser of
every subcommand and the one entry that runs them.

Every subcommand checks its options and paths before anything runs, and ends with one exit
status convention (usage.EXIT_STATUS_HELP). A user sees a message, never a traceback: an
unexpected error gives one line and the file where its details were written."""

from __future__ import annotations

import argparse
import os
import signal
import sys
import tempfile
import traceback
from pathlib import Path
from typing import Callable, NoReturn, Optional, Sequence

from glbench import history, locations
from glbench.formats import ORDER
from glbench.measure import Interrupted
from glbench.measuring import (DEFAULT_BUDGET, DEFAULT_FRAMES, DEFAULT_HANG, DEFAULT_REPEAT,
                               DEFAULT_SECONDS, command_measure, command_play)
from glbench.reading import (command_compare, command_history, command_import,
                             command_read, command_report)
from glbench.usage import (EXIT_STATUS_HELP, FOUND, PROG, USAGE, UsageError, existing_path,
                           positive_float, positive_int)

SUBCOMMANDS = ("measure", "read", "compare", "report", "history", "import", "play")


class Parser(argparse.ArgumentParser):
    """argparse's parser, its errors said in one line."""

    def error(self, message: str) -> NoReturn:
        self.exit(USAGE, f"{self.prog}: {message.removeprefix('argument ')} "
                         f"(see {self.prog} --help)\n")


def add_measure_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("programs", nargs="*", metavar="PROGRAM",
                        help="triangles, cube or screens (default: all three)")
    parser.add_argument("--repeat", type=positive_int, default=DEFAULT_REPEAT, metavar="N",
                        help=f"sessions of each program, interleaved (default {DEFAULT_REPEAT})")
    parser.add_argument("--frames", type=positive_int, metavar="N",
                        help="reported frames per session before Esc (default: triangles "
                             f"{DEFAULT_FRAMES['triangles']}, cube {DEFAULT_FRAMES['cube']}, "
                             f"screens {DEFAULT_FRAMES['screens']})")
    parser.add_argument("--seconds", type=positive_float, default=DEFAULT_SECONDS,
                        help=f"seconds of animation per session at most "
                             f"(default {DEFAULT_SECONDS:g})")
    parser.add_argument("--budget", type=positive_float, default=DEFAULT_BUDGET,
                        metavar="SECONDS",
                        help="a session running longer ends after the frame it is drawing "
                             f"(default {DEFAULT_BUDGET:g})")
    parser.add_argument("--hang-seconds", type=positive_float, default=DEFAULT_HANG,
                        metavar="SECONDS",
                        help=f"a program silent this long has failed (default {DEFAULT_HANG:g})")
    parser.add_argument("--until-stable", action="store_true",
                        help="add sessions until each headline figure's 95%% interval is "
                             "within +-2%%")
    parser.add_argument("--max-sessions", type=positive_int, metavar="N",
                        help="with --until-stable: sessions per program at most (default 12)")
    parser.add_argument("--max-minutes", type=positive_float, metavar="M",
                        help="with --until-stable: minutes for the added sessions (default 15)")
    parser.add_argument("--config", action="append", metavar="NAME:VAR=VALUE",
                        help="run every program under this configuration too, sessions "
                             "interleaved; repeat NAME to add a variable; 'wine' runs the "
                             "Windows builds under Wine; the first is the base the others "
                             "are compared with")
    parser.add_argument("--drivers", action="store_true",
                        help="a configuration per GL driver this machine offers: llvmpipe, "
                             "softpipe, llvmpipe with one thread, and the hardware's")
    parser.add_argument("--no-pictures", action="store_true",
                        help="do not capture the window at the picture step")
    parser.add_argument("--output", type=Path, default=Path("results"), metavar="DIR",
                        help="folder under which each run gets a folder of its own "
                             "(default results)")
    parser.add_argument("--build", type=Path, metavar="DIR",
                        help="folder holding the built programs, used as they are")
    parser.add_argument("--history", type=Path, metavar="PATH",
                        help="the history the run is recorded in (default: history.sqlite "
                             "in --output)")


def add_history_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--history", type=Path, default=history.DEFAULT_PATH, metavar="PATH",
                        help=f"the history database (default {history.DEFAULT_PATH})")


def parser() -> argparse.ArgumentParser:
    top = Parser(
        prog=PROG, formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Measures how fast this machine's fixed-function OpenGL draws, with "
                    "the suite's three programs, and reads and compares the results.",
        epilog="Without a subcommand, options and program names mean measure:\n"
               f"  {PROG}                         measure the machine\n"
               f"  {PROG} --repeat 10 cube        measure cube alone, ten sessions\n"
               f"  {PROG} read results/run-2026.12.12-14.05.09\n"
               f"  {PROG} compare results/run-A results/run-B\n\n" + EXIT_STATUS_HELP)
    top.add_argument("--version", action="version",
                     version=f"%(prog)s (Veltrandion graphics benchmarks) "
                             f"{locations.suite_version()}")
    commands = top.add_subparsers(dest="command", metavar="SUBCOMMAND")

    def command(name: str, help_text: str, description: str,
                example: str) -> argparse.ArgumentParser:
        return commands.add_parser(
            name, help=help_text, description=description,
            formatter_class=argparse.RawDescriptionHelpFormatter,
            epilog=f"example:\n  {example}\n\n{EXIT_STATUS_HELP}")

    measure_parser = command(
        "measure", "measure the machine (the default)",
        "Runs each program --repeat times as fresh processes, interleaved, in scripted "
        "sessions (one step and the window's picture, then animate for --frames frames or "
        "--seconds seconds, Esc, Enter) on your display, or a private Xvfb when there is "
        "none. Prints the machine, each headline figure with its 95% interval and the "
        "warnings to read first, and writes the run's folder under --output: the programs' "
        "results files, the pictures, journal.jsonl (as it goes), run.json (described by the "
        "JSON Schema run.schema.json), run.csv and report.html; and records the run in the "
        "history. With --config or --drivers, every configuration is compared with the first.",
        f"{PROG} measure --repeat 3 --frames 10 --output elsewhere cube")
    add_measure_options(measure_parser)
    measure_parser.set_defaults(handler=command_measure)

    read_parser = command(
        "read", "figures of results, journals and runs",
        "Reads results files of any of the three programs, from any run (the files named "
        "together are one run's sessions), a run's folder, its run.json or the journal of "
        "a run that was killed, and prints the same figures as measure. A file cut short or "
        "foreign text gets a message naming the file and line; what could be read is still "
        "used (exit status 1).",
        f"{PROG} read results/run-2026.12.12-14.05.09/results_cube_windows*.txt")
    read_parser.add_argument("files", nargs="+", type=existing_path, metavar="FILE")
    read_parser.add_argument("--json", action="store_true",
                             help="print each run as run.json would hold it")
    read_parser.set_defaults(handler=command_read)

    compare_parser = command(
        "compare", "compare runs with significance",
        "Compares NEW runs against BASE. Each side is a run's folder, its run.json or "
        "journal, one configuration of a run (RUN#NAME), a folder of results files, a "
        "results file, or the JSON of an older suite run; an existing path wins over RUN#NAME. "
        "Per program: each side's headline figure with its interval, the ratio NEW/BASE with "
        "its interval, and a verdict (faster, slower, no significant difference, or cannot "
        "tell and why), corrected for the number of programs compared (Holm); the geometric "
        "mean of the ratios; how far the pictures differ. Sides that measured different work "
        "(another window size or colour depth) are refused; another machine, driver or "
        "build is said.",
        f"{PROG} compare results/run-2026.12.11-09.00.00 results/run-2026.12.12-14.05.09 "
        "--fail-if-slower 5")
    compare_parser.add_argument("sides", nargs="+", metavar="SIDE",
                                help="BASE, then NEW and any more")
    compare_parser.add_argument("--fail-if-slower", type=positive_float, metavar="PCT",
                                help="exit status 1 when a program is significantly slower "
                                     "and its frame time more than PCT%% above the base's")
    compare_parser.add_argument("--json", type=Path, metavar="FILE",
                                help="write the comparison as JSON for machines to read")
    compare_parser.add_argument("--html", type=Path, metavar="FILE",
                                help="write the comparison as a self-contained HTML report")
    add_history_option(compare_parser)
    compare_parser.set_defaults(handler=command_compare)

    report_parser = command(
        "report", "rebuild a run's HTML report",
        "Writes the self-contained HTML report of a recorded run (every ./run writes one into "
        "its folder): the fingerprint and warnings, the figures with their intervals, per "
        "program the frame-time trace of every session, the histogram and percentile curve "
        "(triangles: frame time against triangles drawn with the fitted line), the pictures, "
        "and with several configurations the comparisons. RUN is a run's folder, its "
        "run.json or journal, or a recorded run's id, last or baseline.",
        f"{PROG} report results/run-2026.12.12-14.05.09")
    report_parser.add_argument("run", metavar="RUN")
    report_parser.add_argument("--output", type=Path, metavar="FILE",
                               help="where to write it (default: report.html in the run's "
                                    "folder)")
    add_history_option(report_parser)
    report_parser.set_defaults(handler=command_report)

    history_parser = command(
        "history", "list, trend and manage recorded runs",
        "Every ./run records its run in the history (results/history.sqlite by default). "
        "Without options, lists the recorded runs: id, date, machine, renderer, "
        "configurations, headline figures; interrupted runs only with "
        "--include-interrupted.",
        f"{PROG} history --trend")
    history_actions = history_parser.add_mutually_exclusive_group()
    history_actions.add_argument("--trend", action="store_true",
                                 help="each headline figure over this machine's runs, as a "
                                      "table and a plot, each change judged for significance")
    history_actions.add_argument("--baseline", metavar="ID",
                                 help="mark a run as the baseline ('baseline' in compare)")
    history_actions.add_argument("--export", nargs=2, metavar=("ID", "FILE"),
                                 help="write one run out as its run.json")
    history_actions.add_argument("--delete", metavar="ID", help="remove one run")
    history_parser.add_argument("--include-interrupted", action="store_true",
                                help="list and trend interrupted runs too")
    history_parser.add_argument("--machine", metavar="HOST",
                                help="with --trend: another machine's runs")
    history_parser.add_argument("--plot", type=Path, metavar="FILE",
                                help="with --trend: where the plot goes (default: "
                                     "history-trend.png beside the history)")
    add_history_option(history_parser)
    history_parser.set_defaults(handler=command_history)

    import_parser = command(
        "import", "record runs made elsewhere",
        "Records runs made on other machines in the history: their run.json, their folder, "
        "or the journal of a run that was killed; then compare takes their ids.",
        f"{PROG} import lab/machine-2/run.json lab/machine-3/journal.jsonl")
    import_parser.add_argument("files", nargs="+", type=existing_path, metavar="FILE")
    add_history_option(import_parser)
    import_parser.set_defaults(handler=command_import)

    play_parser = command(
        "play", "start one program for you to drive",
        "Starts PROGRAM in the --output folder on your display for you to drive with the "
        "keys and mouse (R animate, P pause, C step, Esc end); its results file lands there.",
        f"{PROG} play cube")
    play_parser.add_argument("program", choices=ORDER)
    play_parser.add_argument("--output", type=Path, default=Path("results"), metavar="DIR")
    play_parser.add_argument("--build", type=Path, metavar="DIR")
    play_parser.set_defaults(handler=command_play)
    return top


def with_subcommand(argv: Sequence[str]) -> list[str]:
    """argv with measure put in front when it names no subcommand; PROGRAM alone on a
    display means play, as it always has."""
    args = list(argv)
    if args and (args[0] in SUBCOMMANDS or args[0] in ("-h", "--help", "--version")):
        return args
    if len(args) == 1 and args[0] in ORDER and os.environ.get("DISPLAY"):
        return ["play", *args]
    return ["measure", *args]


def error_log(error: BaseException) -> Path:
    handle, name = tempfile.mkstemp(prefix="glbench-error-", suffix=".log")
    with os.fdopen(handle, "w") as out:
        traceback.print_exception(type(error), error, error.__traceback__, file=out)
    return Path(name)


def main(argv: Optional[Sequence[str]] = None) -> int:
    top = parser()
    options = top.parse_args(with_subcommand(sys.argv[1:] if argv is None else argv))
    handler: Callable[[argparse.Namespace], int] = options.handler
    try:
        return handler(options)
    except UsageError as error:
        top.exit(USAGE, f"{PROG} {options.command}: {error}\n")
    except Interrupted as stopped:
        print(f"\n{PROG}: {stopped}: stopped", file=sys.stderr)
        return 128 + stopped.signum
    except KeyboardInterrupt:
        print(f"\n{PROG}: interrupted", file=sys.stderr)
        return 128 + signal.SIGINT
    except Exception as error:  # anything unforeseen: one line, the details in a file
        log = error_log(error)
        print(f"{PROG} {options.command}: unexpected error: {error} (details in {log})",
              file=sys.stderr)
        return FOUND
