"""The command line: ./run [SUBCOMMAND] [options] (glbench when installed).

Every subcommand checks its options and paths before anything runs, and ends with one exit
status convention (EXIT_STATUS_HELP). A user sees a message, never a traceback: an
unexpected error gives one line and the file where its details were written."""

from __future__ import annotations

import argparse
import datetime
import json
import os
import re
import shutil
import signal
import sys
import tempfile
import traceback
from pathlib import Path
from typing import Callable, NoReturn, Optional, Sequence

from glbench import console, fingerprint, history, locations, plots, report, runfile
from glbench.compare import Comparison, Refused, Side, compare_sides, gate_tripped
from glbench.formats import ORDER, is_results_file_name
from glbench.measure import (ConfigSpec, DisplayLost, Interrupted, Measurement, Plan,
                             ignore_signals, stop_on_signals)
from glbench.record import DEFAULT_CONFIG, Configuration, Run, run_from_results
from glbench.results import parse
from glbench.stats import Estimate, Figures, all_figures, run_warnings

DONE, FOUND, USAGE = 0, 1, 2
PROG = os.environ.get("GLBENCH_PROG", "./run")
SUBCOMMANDS = ("measure", "read", "compare", "report", "history", "import", "play")

# The default run: five sessions of each program, interleaved, in about four minutes on a
# two-core llvmpipe machine. A cube frame takes about five seconds there, a triangles run
# to step 30 about six, a screens frame about 30 ms.
DEFAULT_REPEAT = 5
DEFAULT_FRAMES = {"triangles": 30, "cube": 3, "screens": 300}
DEFAULT_SECONDS = 30.0
DEFAULT_HANG = 180.0
DEFAULT_BUDGET = 120.0
DEFAULT_HISTORY = Path("results") / "history.sqlite"
REPORT = "report.html"

EXIT_STATUS_HELP = """exit status:
  0    done (warnings alone do not change it)
  1    done, but something failed or was found (a session failed, a side could not be read)
  2    bad usage, found before anything runs (an option, a path, programs not built)
  130  interrupted by SIGINT (Ctrl-C); 143 by SIGTERM; 129 by SIGHUP"""


class UsageError(Exception):
    """Bad usage found before anything ran: exit status 2."""


class Parser(argparse.ArgumentParser):
    """argparse's parser, its errors said in one line."""

    def error(self, message: str) -> NoReturn:
        self.exit(USAGE, f"{self.prog}: {message.removeprefix('argument ')} "
                         f"(see {self.prog} --help)\n")


# --- option types ----------------------------------------------------------------------------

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


# --- measure ---------------------------------------------------------------------------------

def writable_output(output: Path) -> None:
    """--output is, or can become, a folder that takes files: tried before anything is
    built, and left as it was found."""
    made = []
    folder = output.absolute()
    while not folder.exists() and folder != folder.parent:
        made.append(folder)
        folder = folder.parent
    try:
        for part in reversed(made):
            part.mkdir()
        probe = output / f".glbench-probe-{os.getpid()}"
        probe.write_text("")
        probe.unlink()
    except OSError as error:
        raise UsageError(f"--output {output}: cannot write there: "
                         f"{error.strerror or error}") from None
    finally:
        for part in made:
            try:
                part.rmdir()
            except OSError:
                pass


def run_folder(output: Path, now: datetime.datetime) -> Path:
    """A new folder for this run under output, named by its start time; a folder that
    cannot be made or written is bad usage, found before anything runs."""
    base = output / now.strftime("run-%Y.%m.%d-%H.%M.%S")
    folder, number = base, 1
    while True:
        try:
            folder.mkdir(parents=True)
            break
        except FileExistsError:
            if not output.is_dir():
                raise UsageError(f"--output {output}: not a folder") from None
            number += 1
            folder = base.with_name(f"{base.name}-{number}")
        except OSError as error:
            raise UsageError(f"--output {output}: cannot create {folder}: "
                             f"{error.strerror or error}") from None
    try:
        probe = folder / ".written"
        probe.write_text("")
        probe.unlink()
    except OSError as error:
        raise UsageError(f"--output {output}: cannot write in {folder}: "
                         f"{error.strerror or error}") from None
    return folder


def build_folder(build: Optional[Path], programs: list[str]) -> Path:
    """The folder holding the programs: --build as given, else the installed programs, else
    the checkout's build, built first (the compiler's output in its glbench-build.log)."""
    try:
        if build is not None:
            folder = build.absolute()
            if not folder.is_dir():
                raise locations.BuildError(f"--build {build}: no such folder")
        else:
            folder = locations.default_build_dir()
            if locations.builds_itself():
                folder.mkdir(parents=True, exist_ok=True)
                locations.build_checkout(folder, folder / "glbench-build.log")
        locations.require_programs(folder, programs)
        return folder
    except locations.BuildError as error:
        raise UsageError(str(error)) from None


VARIABLE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
SOFTWARE = {"LIBGL_ALWAYS_SOFTWARE": "1"}  # a software driver even where a GPU is


def driver_configs() -> list[ConfigSpec]:
    """--drivers: the GL drivers this machine offers. Mesa's llvmpipe and softpipe, forced
    in software, and llvmpipe with one thread; the hardware driver where there is a GPU."""
    specs = [ConfigSpec("llvmpipe", {"GALLIUM_DRIVER": "llvmpipe", **SOFTWARE}),
             ConfigSpec("softpipe", {"GALLIUM_DRIVER": "softpipe", **SOFTWARE}),
             ConfigSpec("llvmpipe-1-thread",
                        {"GALLIUM_DRIVER": "llvmpipe", "LP_NUM_THREADS": "1", **SOFTWARE})]
    if any(Path("/dev/dri").glob("card*")):
        specs.append(ConfigSpec("hardware"))
    return specs


def parsed_configs(values: list[str]) -> list[ConfigSpec]:
    """--config NAME:VAR=VALUE, repeatable: a repeated NAME adds a variable to it; the value
    is everything after the first "=". NAME alone has no variables; "wine" runs the
    Windows builds under Wine."""
    environments: dict[str, dict[str, str]] = {}
    for value in values:
        name, _, assignment = value.partition(":")
        if not name or "#" in name or "/" in name:
            raise UsageError(f"--config {value}: a name first (no '#' or '/'), as in "
                             "softpipe:GALLIUM_DRIVER=softpipe")
        variables = environments.setdefault(name, {})
        if assignment:
            variable, equals, setting = assignment.partition("=")
            if not equals or not VARIABLE.match(variable):
                raise UsageError(f"--config {value}: VAR=VALUE after the name's colon, as in "
                                 f"{name}:GALLIUM_DRIVER=softpipe")
            variables[variable] = setting
    return [ConfigSpec(name, env, wine=name == "wine") for name, env in environments.items()]


def checked_configs(options: argparse.Namespace, programs: list[str]) -> list[ConfigSpec]:
    if options.drivers and options.config:
        raise UsageError("--drivers and --config both name the configurations: give one")
    specs = (driver_configs() if options.drivers else parsed_configs(options.config or [])
             or [ConfigSpec(DEFAULT_CONFIG)])
    if any(spec.wine for spec in specs):
        windows = locations.windows_build_dir()
        missing = [] if windows is None else locations.missing_programs(windows, programs,
                                                                        ".exe")
        if windows is None or missing:
            raise UsageError("--config wine: no Windows build of "
                             f"{', '.join(missing or programs)} (./build-windows makes it)")
        if shutil.which("wine") is None:
            raise UsageError("--config wine: Wine is not installed "
                             "(tools/install-deps windows)")
    return specs


def checked_measure_options(options: argparse.Namespace) -> list[str]:
    """The programs to measure; every contradiction in the options is bad usage."""
    unknown = [p for p in options.programs if p not in ORDER]
    if unknown:
        raise UsageError(f"unknown program {unknown[0]!r}: choose from {', '.join(ORDER)}")
    if not options.until_stable:
        for name in ("max_sessions", "max_minutes"):
            if getattr(options, name) is not None:
                flag = "--" + name.replace("_", "-")
                raise UsageError(f"{flag} only goes with --until-stable")
    elif options.max_sessions is not None and options.max_sessions < options.repeat:
        raise UsageError(f"--max-sessions {options.max_sessions} is below --repeat "
                         f"{options.repeat}")
    return [p for p in ORDER if p in options.programs] or ORDER


def checked_history(path: Path) -> None:
    """A history that cannot be used (damaged, foreign) is bad usage, found before anything
    runs; the file is left as it is."""
    try:
        history.check_usable(path)
    except history.HistoryError as error:
        raise UsageError(f"--history {error}") from None


def new_run(folder: Path, build: Path, specs: list[ConfigSpec], display: str, private: bool,
            options: dict[str, object]) -> Run:
    info = locations.build_info(build)
    revision = locations.git_revision() or info.get("git_revision") or "unknown"
    return Run(
        started=folder.name.removeprefix("run-"), options=options,
        machine=fingerprint.machine(display, private),
        build=fingerprint.Build(locations.suite_version(), info.get("compiler", "unknown"),
                                info.get("build_type", "unknown"), revision),
        configurations=[Configuration(s.name, dict(s.environment), s.wine) for s in specs],
        load_average={"start": fingerprint.load_average(), "end": None},
        source=str(folder), folder=folder)


def write_run_files(run: Run, folder: Path) -> tuple[list[Figures], list[Comparison]]:
    """run.json, run.csv, comparison.json (several configurations) and report.html, from the
    run as recorded."""
    run.warnings += [w for w in run_warnings(run) if w not in run.warnings]
    figures = all_figures(run)
    runfile.write_atomically(folder / runfile.RUN_JSON,
                             json.dumps(runfile.run_json(run, figures), indent=1))
    runfile.write_atomically(folder / runfile.RUN_CSV, runfile.csv_text(run, figures))
    comparisons = configuration_comparisons(run)
    if comparisons:
        runfile.write_atomically(folder / "comparison.json", json.dumps(
            runfile.comparison_json(comparisons, []), indent=1))
    runfile.write_atomically(folder / REPORT, report.run_report(run, figures, comparisons))
    return figures, comparisons


def record_in_history(path: Path, run: Run, figures: list[Figures]) -> Optional[str]:
    """Records the run; what went wrong, if anything."""
    try:
        store = history.History(path)
        try:
            run_id = store.record(run, figures)
        finally:
            store.close()
    except history.HistoryError as error:
        return str(error)
    print(f"Recorded as run {run_id} in {path}")
    return None


def command_measure(options: argparse.Namespace) -> int:
    programs = checked_measure_options(options)
    specs = checked_configs(options, programs)
    writable_output(options.output)
    history_path = options.history or options.output / "history.sqlite"
    checked_history(history_path)
    stop_on_signals()
    build = build_folder(options.build, programs)
    folder = run_folder(options.output, datetime.datetime.now())
    frames = ({p: options.frames for p in ORDER} if options.frames else DEFAULT_FRAMES)
    plan = Plan(programs=programs, configs=specs, repeat=options.repeat, frames=frames,
                seconds=options.seconds, hang_seconds=options.hang_seconds,
                budget_seconds=options.budget, until_stable=options.until_stable,
                stable_target=0.02, stable_max_sessions=options.max_sessions or 12,
                stable_max_seconds=60 * (options.max_minutes or 15.0),
                pictures=not options.no_pictures, folder=folder.absolute(), build=build,
                windows_build=locations.windows_build_dir())
    display = os.environ.get("DISPLAY", "")
    recorded = {"programs": programs, "repeat": options.repeat, "frames": frames,
                "seconds": options.seconds, "hang_seconds": options.hang_seconds,
                "budget_seconds": options.budget, "until_stable": options.until_stable,
                "pictures": plan.pictures,
                "configs": {spec.name: spec.environment for spec in specs},
                "programs_folder": str(build)}
    progress = console.Progress()
    journal = runfile.Journal(folder / runfile.JOURNAL)
    measurement: Optional[Measurement] = None
    stopped: Optional[Interrupted] = None
    status = DONE
    try:
        run = new_run(folder, build, specs, display or "private Xvfb", not display, recorded)
        journal.header(run)
        measurement = Measurement(plan, run, journal, progress)
        measurement.execute()
    except Interrupted as signal_received:
        stopped = signal_received
    except DisplayLost as lost:
        print(f"{PROG}: stopped: {lost}", file=sys.stderr)
        status = FOUND
    finally:
        ignore_signals()  # a second Ctrl-C must not cut the clean-up short
        if measurement is not None:
            measurement.stop()
    if measurement is None:  # stopped before anything was measured
        assert stopped is not None
        print(f"\n{PROG}: {stopped} before the first session; nothing measured "
              f"(folder {folder})", file=sys.stderr)
        return 128 + stopped.signum
    run = measurement.run
    run.interrupted = str(stopped) if stopped else None
    run.load_average["end"] = fingerprint.load_average()
    journal.end(run)
    journal.close()
    figures, comparisons = write_run_files(run, folder)
    history_problem = record_in_history(history_path, run, figures) if run.sessions else None
    if stopped:
        current = measurement.interrupted_label or "between sessions"
        print(f"\n{PROG}: {stopped}: stopped {current}; {len(run.sessions)} sessions kept, "
              f"results in {folder}", file=sys.stderr)
        return 128 + stopped.signum
    print()
    print("\n".join(console.fingerprint_lines(run)))
    print()
    print(console.figures_table(figures, len(run.configurations)))
    for warning in run.warnings:
        print(f"warning: {warning}")
    if comparisons:
        print()
        for comparison in comparisons:
            print(console.comparison_table(comparison) + "\n")
        print(console.COMPARISON_METHOD)
    failed = [s for s in run.sessions if not s.ok]
    if history_problem:
        print(f"{PROG}: not recorded in the history: {history_problem}", file=sys.stderr)
    print(f"\nResults: {folder} (report: {folder / REPORT})")
    return FOUND if failed or status == FOUND or history_problem else DONE


def configuration_comparisons(run: Run) -> list[Comparison]:
    """Every configuration of a run against the first."""
    names = [c.name for c in run.configurations]
    comparisons = []
    for name in names[1:]:
        try:
            comparisons.append(compare_sides(Side(names[0], run, names[0]),
                                             Side(name, run, name)))
        except Refused as refused:
            run.warnings.append(str(refused))
    return comparisons


def command_play(options: argparse.Namespace) -> NoReturn:
    """Starts one program in the results folder for the user to drive."""
    if not os.environ.get("DISPLAY"):
        raise UsageError("play needs a display (DISPLAY is not set); "
                         f"without one, {PROG} {options.program} measures it headless")
    try:
        options.output.mkdir(parents=True, exist_ok=True)
    except OSError as error:
        raise UsageError(f"--output {options.output}: {error.strerror or error}") from None
    build = build_folder(options.build, [options.program])
    os.chdir(options.output)
    os.execv(build / options.program, [options.program])


# --- read and compare --------------------------------------------------------------------

def sides(paths: list[Path]) -> tuple[list[Run], list[str]]:
    """The runs that paths name, and the problems found; results files named one by one
    form one run together."""
    runs, problems = [], []
    files = [p for p in paths if p.is_file() and not p.suffix.startswith(".json")]
    loose = [p for p in files if is_results_file_name(p.name) or p.suffix == ".txt"]
    for path in paths:
        if path in loose:
            continue
        try:
            runs.append(runfile.load_side(path))
        except runfile.SideError as error:
            problems.append(f"{path}: {error}")
    if loose:
        parsed = [parse(p) for p in loose]
        problems += [message for results in parsed for message in results.problems]
        run = run_from_results(parsed, ", ".join(str(p) for p in loose))
        if run.sessions:
            runs.insert(0, run)
    return runs, problems


def command_read(options: argparse.Namespace) -> int:
    runs, problems = sides(options.files)
    for message in problems:
        print(message, file=sys.stderr)
    for run in runs:
        for warning in run.warnings:
            print(f"warning: {warning}", file=sys.stderr)
        figures = all_figures(run)
        if options.json:
            print(json.dumps(runfile.run_json(run, figures), indent=1))
            continue
        print(f"{run.source}:")
        for line in console.fingerprint_lines(run):
            print(f"  {line}")
        print(console.figures_table(figures, len(run.configurations)))
        print()
    return FOUND if problems or not runs else DONE


def open_history(path: Path) -> history.History:
    try:
        return history.History(path)
    except history.HistoryError as error:
        raise UsageError(f"--history {error}") from None


def recorded_run(text: str, history_path: Path, include_interrupted: bool = False) -> Run:
    """A run of the history by its id, "last" or "baseline"."""
    if not history_path.exists():
        raise UsageError(f"{text}: no such file or folder, and no history at {history_path}")
    store = open_history(history_path)
    try:
        return store.load(store.resolve(text, include_interrupted))
    except history.HistoryError as error:
        raise UsageError(f"{text}: no such file or folder, nor a recorded run: "
                         f"{error}") from None
    finally:
        store.close()


def resolve_sides(text: str, history_path: Path) -> list[Side]:
    """The sides one argument names: a run (each of its configurations, or the one after
    '#'), a folder or file of results, or a recorded run (its id, last, baseline). An
    existing path wins over RUN#NAME, and both over a recorded run."""
    path, name = Path(text), None
    if not path.exists() and "#" in text:
        head, _, name = text.rpartition("#")
        path = Path(head)
    if path.exists():
        run = runfile.load_side(path)
    elif path.name in ("last", "baseline") or path.name.isdigit():
        run = recorded_run(str(path), history_path)
    else:
        raise UsageError(f"{text}: no such file, folder or run")
    names = [c.name for c in run.configurations if any(s.config == c.name
                                                       for s in run.sessions)]
    if name is not None:
        if name not in names:
            raise runfile.SideError(f"no configuration {name!r} (it has {', '.join(names)})")
        names = [name]
    return [Side(text if len(names) == 1 else f"{text}#{n}", run, n) for n in names]


def command_compare(options: argparse.Namespace) -> int:
    sides, problems = [], []
    for text in options.sides:
        try:
            sides += resolve_sides(text, options.history)
        except runfile.SideError as error:
            problems.append(f"{text}: {error}")
    for message in problems:
        print(message, file=sys.stderr)
    for run in {id(side.run): side.run for side in sides}.values():
        for warning in run.warnings:
            print(f"warning: {warning}")
    if len(sides) < 2:
        print(f"{PROG} compare: fewer than two sides could be read", file=sys.stderr)
        return FOUND
    comparisons = []
    for new in sides[1:]:
        try:
            comparisons.append(compare_sides(sides[0], new))
        except Refused as refused:
            problems.append(str(refused))
            print(f"refused: {refused}", file=sys.stderr)
    for comparison in comparisons:
        print(console.comparison_table(comparison) + "\n")
    if comparisons:
        print(console.COMPARISON_METHOD)
    if options.json:
        runfile.write_atomically(options.json, json.dumps(
            runfile.comparison_json(comparisons, problems), indent=1))
    if options.html:
        runfile.write_atomically(options.html, report.comparison_report(comparisons, problems))
        print(f"report: {options.html}")
    tripped = [(c, v) for c in comparisons
               for v in gate_tripped(c, options.fail_if_slower)] \
        if options.fail_if_slower is not None else []
    for comparison, verdict in tripped:
        print(f"{PROG} compare: {verdict.program} on {comparison.new.name} is significantly "
              f"slower than on {comparison.base.name}: its frame time is "
              f"{verdict.frame_time_ratio:.3f} times the base's, above the "
              f"{options.fail_if_slower:g}% allowed", file=sys.stderr)
    return FOUND if problems or tripped else DONE


def command_report(options: argparse.Namespace) -> int:
    """Rebuilds the report of a recorded run, from its folder or the history."""
    path = Path(options.run)
    if path.exists():
        try:
            run = runfile.load_side(path)
        except runfile.SideError as error:
            print(f"{options.run}: {error}", file=sys.stderr)
            return FOUND
    else:
        run = recorded_run(options.run, options.history, include_interrupted=True)
    run.warnings += [w for w in run_warnings(run) if w not in run.warnings]
    figures = all_figures(run)
    target = options.output
    if target is None:
        folder = run.folder if run.folder and os.access(run.folder, os.W_OK) else Path(".")
        target = folder / REPORT
    runfile.write_atomically(target, report.run_report(run, figures,
                                                       configuration_comparisons(run)))
    print(f"report: {target}")
    return DONE


def entry_row(entry: history.Entry) -> list[str]:
    figures = "; ".join(f"{program}{'' if len(entry.configs) < 2 else f' ({config})'} "
                        f"{console.number(value)} {name}"
                        for (program, config), (value, _, _, name) in entry.headlines.items())
    flags = ", ".join(f for f, on in (("baseline", entry.baseline),
                                      (f"interrupted by {entry.interrupted}",
                                       bool(entry.interrupted))) if on)
    return [str(entry.id), entry.started, entry.hostname or "-", entry.renderer or "-",
            ", ".join(entry.configs) or "-", figures or "-", flags]


def command_history(options: argparse.Namespace) -> int:
    store = open_history(options.history)
    try:
        if options.baseline is not None:
            store.mark_baseline(store.resolve(options.baseline))
            print(f"run {store.resolve('baseline')} is the baseline")
        elif options.export is not None:
            name, target = options.export
            run = store.load(store.resolve(name, include_interrupted=True))
            runfile.write_atomically(Path(target), json.dumps(
                runfile.run_json(run, all_figures(run)), indent=1))
            print(f"run {name} written to {target}")
        elif options.delete is not None:
            run_id = store.resolve(options.delete, include_interrupted=True)
            store.delete(run_id)
            print(f"run {run_id} deleted")
        elif options.trend:
            return trend(store, options)
        else:
            entries = [e for e in store.entries()
                       if options.include_interrupted or not e.interrupted]
            print(console.render([["id", "started", "machine", "renderer", "configurations",
                                   "headline figures", ""], *map(entry_row, entries)]))
    except history.HistoryError as error:
        raise UsageError(str(error)) from None
    finally:
        store.close()
    return DONE


def trend(store: history.History, options: argparse.Namespace) -> int:
    """Each headline figure over the recorded runs of one machine, each change from the run
    before judged as a comparison would."""
    machine = options.machine or fingerprint.machine(":0", True).hostname
    entries = [e for e in store.entries() if e.hostname == machine
               and (options.include_interrupted or not e.interrupted)]
    if not entries:
        print(f"no recorded runs of {machine} in {options.history}")
        return DONE
    runs = {e.id: store.load(e.id) for e in entries}
    keys = list(dict.fromkeys(k for e in entries for k in e.headlines))
    changes: dict[tuple[int, str, str], str] = {}
    for before, after in zip(entries, entries[1:]):
        for config in dict.fromkeys(c for _, c in keys):
            try:
                comparison = compare_sides(Side(str(before.id), runs[before.id], config),
                                           Side(str(after.id), runs[after.id], config))
            except (Refused, StopIteration):
                continue
            for verdict in comparison.verdicts:
                changes[(after.id, verdict.program, config)] = (
                    f"x{verdict.ratio.value:.3f} {verdict.decision}" if verdict.ratio
                    else verdict.decision)
    rows = [["program", "config", "run", "started", "figure (95% interval)",
             "change from the run before"]]
    series: dict[str, list[plots.TrendPoint]] = {}
    for program, config in keys:
        for entry in entries:
            if (program, config) not in entry.headlines:
                continue
            value, low, high, name = entry.headlines[(program, config)]
            change = changes.get((entry.id, program, config), "")
            estimate = None if value is None else Estimate(value, low, high)
            rows.append([program, config, str(entry.id), entry.started,
                         f"{console.with_interval(estimate)} {name}", change])
            series.setdefault(f"{program} ({config}), {name}", []).append(
                (entry.id, value, low, high, change))
    print(f"{machine}: {len(entries)} runs")
    print(console.render(rows))
    plot = options.plot or options.history.parent / "history-trend.png"
    plot.write_bytes(plots.png(plots.trend_chart(series)))
    print(f"plot: {plot}")
    return DONE


def command_import(options: argparse.Namespace) -> int:
    """Records runs made elsewhere (their run.json, or a killed run's journal)."""
    problems = 0
    store = open_history(options.history)
    try:
        for path in options.files:
            try:
                run = runfile.load_side(path)
                run_id = store.record(run)
            except (runfile.SideError, history.HistoryError) as error:
                print(f"{path}: {error}", file=sys.stderr)
                problems += 1
                continue
            print(f"{path}: recorded as run {run_id}"
                  + (f" (interrupted: {run.interrupted})" if run.interrupted else ""))
    finally:
        store.close()
    return FOUND if problems else DONE


# --- the parser ----------------------------------------------------------------------------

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
    parser.add_argument("--history", type=Path, default=DEFAULT_HISTORY, metavar="PATH",
                        help=f"the history database (default {DEFAULT_HISTORY})")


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
        "results files, pictures and charts, journal.jsonl (as it goes), run.json (described "
        "by the JSON Schema run.schema.json) and run.csv.",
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
