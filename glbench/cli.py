"""The command line: ./run [SUBCOMMAND] [options].

Exit status, the same for every subcommand:
  0    done (warnings alone do not change it)
  1    done, but something failed or was found (a session failed, a side could not be read)
  2    bad usage, found before anything runs (an unknown option or value, a path that does
       not exist, programs not built)
  130  interrupted by SIGINT (Ctrl-C); 143 by SIGTERM
"""

from __future__ import annotations

import argparse
import datetime
import json
import os
import sys
import tempfile
import traceback
from pathlib import Path
from typing import Callable, NoReturn, Optional, Sequence

from glbench import console, locations, plots, runfile
from glbench.compare import compare_runs
from glbench.formats import ORDER
from glbench.measure import MeasureOptions, MeasuredRun, hostname, measure
from glbench.results import parse
from glbench.stats import file_figures

DONE, FOUND, USAGE, INTERRUPTED, TERMINATED = 0, 1, 2, 130, 143
PROG = "./run"
SUBCOMMANDS = ("measure", "read", "compare", "play")

EXIT_STATUS_HELP = """exit status:
  0    done (warnings alone do not change it)
  1    done, but something failed or was found (a session failed, a side could not be read)
  2    bad usage, found before anything runs
  130  interrupted by SIGINT (Ctrl-C), 143 by SIGTERM"""


class UsageError(Exception):
    """Bad usage found before anything ran: exit status 2."""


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
    if not value > 0 or value == float("inf"):
        raise argparse.ArgumentTypeError(f"must be above 0, not {text}")
    return value


def existing_path(text: str) -> Path:
    path = Path(text)
    if not path.exists():
        raise argparse.ArgumentTypeError(f"no such file or folder: {text}")
    return path


# --- measure ---------------------------------------------------------------------------------

def run_folder(output: Path, now: datetime.datetime) -> Path:
    """A new folder for this run under output, named by its start time."""
    base = output / now.strftime("run-%Y.%m.%d-%H.%M.%S")
    folder, number = base, 1
    while True:
        try:
            folder.mkdir(parents=True)
            return folder
        except FileExistsError:
            number += 1
            folder = base.with_name(f"{base.name}-{number}")
        except OSError as error:
            raise UsageError(f"--output {output}: cannot create {folder}: "
                             f"{error.strerror or error}") from error


def build_folder(options: argparse.Namespace, programs: list[str], log: Path) -> Path:
    """The folder holding the programs: --build as given, else the checkout's build,
    built first."""
    try:
        if options.build is not None:
            build = Path(options.build).absolute()
        else:
            build = locations.default_build_dir()
            if locations.CHECKOUT is not None:
                locations.build_checkout(build, log)
        locations.require_programs(build, programs)
        return build
    except locations.BuildError as error:
        raise UsageError(str(error)) from error


def suite_json(run: MeasuredRun, frames: int, seconds: float) -> dict[str, object]:
    entries = []
    for outcome in run.sessions:
        plot = None
        if outcome.results_file and outcome.results.frames:
            plot = str(plots.run_plot(outcome.results,
                                      outcome.results_file.with_suffix(".png")))
        entries.append({
            "program": outcome.program, "status": outcome.status,
            "exit_code": outcome.exit_code,
            "results_file": str(outcome.results_file) if outcome.results_file else None,
            "errors": outcome.errors,
            "figures": runfile.figures_json(file_figures(outcome.results)),
            "frames": runfile.frames_json(outcome.results),
            "problems": outcome.results.problems, "plot": plot})
    return {"started": run.started, "frames": frames, "seconds": seconds,
            "machine": {"hostname": hostname(), "renderer": run.renderer,
                        "display": run.display},
            "runs": entries}


def csv_rows(run: MeasuredRun) -> list[dict[str, object]]:
    rows = []
    for outcome in run.sessions:
        figures = file_figures(outcome.results)
        row: dict[str, object] = {"status": outcome.status, "program": figures.program,
                                  "source": figures.source,
                                  "init_seconds": figures.init_seconds,
                                  "frames": figures.frames, "frame_min": figures.frame_min,
                                  "frame_median": figures.frame_median,
                                  "frame_p95": figures.frame_p95,
                                  "frame_max": figures.frame_max,
                                  "summary_kind": figures.summary_kind}
        row.update(figures.summary)
        rows.append(row)
    return rows


def command_measure(options: argparse.Namespace) -> int:
    unknown = [p for p in options.programs if p not in ORDER]
    if unknown:
        raise UsageError(f"unknown program {unknown[0]!r}: choose from {', '.join(ORDER)}")
    programs = [p for p in ORDER if p in options.programs] or ORDER
    now = datetime.datetime.now()
    folder = run_folder(options.output, now)
    build = build_folder(options, programs, folder / "build.log")
    progress = console.Progress()
    measured = measure(MeasureOptions(programs, options.frames, options.seconds,
                                      options.hang_seconds, folder.absolute(), build),
                       now.strftime("local date %Y.%m.%d time %H.%M.%S"), progress)
    print()
    print(console.figures_table([file_figures(o.results) for o in measured.sessions]))
    for outcome in measured.sessions:
        if not outcome.ok:
            print(f"{outcome.program}: {outcome.status}")
    data = suite_json(measured, options.frames, options.seconds)
    runfile.write_atomically(folder / runfile.RUN_JSON, json.dumps(data, indent=2))
    runfile.write_atomically(folder / runfile.RUN_CSV, runfile.csv_text(csv_rows(measured)))
    print(f"\nResults: {folder}")
    return DONE if all(o.ok for o in measured.sessions) else FOUND


def command_play(options: argparse.Namespace) -> NoReturn:
    """Starts one program in the results folder for the user to drive."""
    if not os.environ.get("DISPLAY"):
        raise UsageError("play needs a display (DISPLAY is not set); "
                         f"without one, {PROG} {options.program} measures it headless")
    options.output.mkdir(parents=True, exist_ok=True)
    build = build_folder(options, [options.program], options.output / "build.log")
    os.chdir(options.output)
    os.execv(build / options.program, [options.program])


# --- read and compare --------------------------------------------------------------------

def command_read(options: argparse.Namespace) -> int:
    runs = [parse(path) for path in options.files]
    for run in runs:
        for message in run.problems:
            print(message, file=sys.stderr)
    if options.json:
        print(json.dumps([runfile.figures_json(file_figures(r)) for r in runs], indent=2))
    else:
        print(console.figures_table([file_figures(r) for r in runs]))
    return DONE if all(r.program and not r.problems for r in runs) else FOUND


def command_compare(options: argparse.Namespace) -> int:
    runs = [run for side in options.sides for run in runfile.load_side(side)]
    for run in runs:
        for message in run.problems:
            print(message, file=sys.stderr)
    for program, (sources, entries) in compare_runs(runs).items():
        print(f"{program}:")
        for index, source in enumerate(sources, start=1):
            print(f"  run {index}: {source}")
        for entry in entries:
            cells = [f"{console.number(v)} (x{console.number(r)})"
                     for v, r in zip(entry.values, entry.ratios)]
            print(f"  {entry.figure}: " + "  ".join(cells))
    if options.plots:
        for path in plots.overlaid_frame_times(runs, options.plots):
            print(f"plot: {path}")
    return DONE if all(r.program and not r.problems for r in runs) else FOUND


# --- the parser ----------------------------------------------------------------------------

def add_measure_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("programs", nargs="*", metavar="PROGRAM",
                        help="triangles, cube or screens (default: all three)")
    parser.add_argument("--frames", type=positive_int, default=30,
                        help="reported frames per session before Esc (default 30)")
    parser.add_argument("--seconds", type=positive_float, default=30,
                        help="seconds of animation per session at most (default 30)")
    parser.add_argument("--hang-seconds", type=positive_float, default=180,
                        help="a program silent this long is ended as failed (default 180)")
    parser.add_argument("--output", type=Path, default=Path("results"),
                        help="folder under which each run gets a folder of its own "
                             "(default results)")
    parser.add_argument("--build", type=Path,
                        help="folder holding the built programs (default: the checkout's "
                             "build/, built first)")


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(
        prog=PROG, formatter_class=argparse.RawDescriptionHelpFormatter,
        description="Measures how fast this machine's fixed-function OpenGL draws, with "
                    "the suite's three programs, and reads and compares the results.",
        epilog="Without a subcommand, options and program names mean measure:\n"
               f"  {PROG}                        measure the machine\n"
               f"  {PROG} --frames 10 cube       measure cube alone, 10 frames\n"
               f"  {PROG} read results/run-*/results_cube_windows*.txt\n"
               f"  {PROG} compare results/run-A results/run-B\n\n" + EXIT_STATUS_HELP)
    commands = top.add_subparsers(dest="command", metavar="SUBCOMMAND")

    def command(name: str, help_text: str, description: str,
                example: str) -> argparse.ArgumentParser:
        return commands.add_parser(
            name, help=help_text, description=description,
            formatter_class=argparse.RawDescriptionHelpFormatter,
            epilog=f"example:\n  {example}\n\n{EXIT_STATUS_HELP}")

    measure_parser = command(
        "measure", "measure the machine (the default)",
        "Runs each program in a scripted session (animate, --frames frames or --seconds "
        "seconds, whichever comes first, Esc, Enter) on your display, or on a private Xvfb "
        "when there is none, then prints a table and writes the run's folder under "
        "--output: the programs' results files, a plot per session, run.json and run.csv.",
        f"{PROG} measure --frames 10 --output elsewhere cube")
    add_measure_options(measure_parser)
    measure_parser.set_defaults(handler=command_measure)

    read_parser = command(
        "read", "summarise results files",
        "Reads results files of any of the three programs, from any run, and prints one "
        "summary row each. A file cut short or foreign text gets a message naming the file "
        "and line; what could be read is still printed (exit status 1).",
        f"{PROG} read 'results/run-2026.12.12-14.05.09/results_cube_windows @ local date "
        "2026.12.12 time 14.05.15.txt'")
    read_parser.add_argument("files", nargs="+", type=existing_path, metavar="FILE")
    read_parser.add_argument("--json", action="store_true", help="print the rows as JSON")
    read_parser.set_defaults(handler=command_read)

    compare_parser = command(
        "compare", "compare runs",
        "Compares runs: each side is a run's folder or its run.json, a folder of results "
        "files, a results file, or the JSON of an older suite run. Per program and figure it "
        "prints each side's value and its ratio to the first side's.",
        f"{PROG} compare results/run-2026.12.11-09.00.00 results/run-2026.12.12-14.05.09")
    compare_parser.add_argument("sides", nargs="+", type=existing_path, metavar="SIDE")
    compare_parser.add_argument("--plots", type=Path, metavar="DIR",
                                help="folder for one overlaid PNG per program")
    compare_parser.set_defaults(handler=command_compare)

    play_parser = command(
        "play", "start one program for you to drive",
        "Starts PROGRAM in the --output folder on your display for you to drive with the "
        "keys and mouse (R animate, P pause, C step, Esc end); its results file lands there.",
        f"{PROG} play cube")
    play_parser.add_argument("program", choices=ORDER)
    play_parser.add_argument("--output", type=Path, default=Path("results"))
    play_parser.add_argument("--build", type=Path)
    play_parser.set_defaults(handler=command_play)
    return top


def with_subcommand(argv: Sequence[str]) -> list[str]:
    """argv with measure put in front when it names no subcommand; ./run PROGRAM alone on a
    display means play, as it always has."""
    args = list(argv)
    if args and (args[0] in SUBCOMMANDS or args[0] in ("-h", "--help")):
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
    arguments = with_subcommand(sys.argv[1:] if argv is None else argv)
    top = parser()
    options = top.parse_args(arguments)
    handler: Callable[[argparse.Namespace], int] = options.handler
    try:
        return handler(options)
    except UsageError as error:
        top.exit(USAGE, f"{PROG} {options.command}: {error}\n")
    except KeyboardInterrupt:
        print(f"\n{PROG}: interrupted", file=sys.stderr)
        return INTERRUPTED
    except Exception as error:  # anything unforeseen: one line, the details in a file
        log = error_log(error)
        print(f"{PROG} {options.command}: unexpected error: {error} (details in {log})",
              file=sys.stderr)
        return FOUND
