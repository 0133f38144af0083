"""measure: from the options, checked before anything runs, to a run's folder with its
results, report and record in the history."""

from __future__ import annotations

import argparse
import datetime
import json
import os
import re
import shutil
import sys
import uuid
from pathlib import Path
from typing import Optional

from glbench import console, fingerprint, history, locations, report, runfile
from glbench.compare import Comparison, configuration_comparisons
from glbench.report import REPORT_FILE
from glbench.formats import ORDER
from glbench.measurement import (ConfigChoice, DisplayLost, Interrupted, Measurement, Plan,
                             ignore_signals, stop_on_signals)
from glbench.record import DEFAULT_CONFIG, Configuration, Run
from glbench.stats import Figures, all_figures, run_warnings
from glbench.usage import (CHARTS, DONE, FOUND, PICTURES, PROG, READING, UsageError,
                           positive_float, positive_int, require_packages, subcommand)

# The default run: five sessions of each program, interleaved, in about four minutes on a
# two-core llvmpipe machine. A cube frame takes about five seconds there, a triangles run
# to step 30 about six, a screens frame about 30 ms.
DEFAULT_REPEAT = 5
DEFAULT_FRAMES = {"triangles": 30, "cube": 3, "screens": 300}
DEFAULT_SECONDS = 30.0
DEFAULT_HANG = 180.0
DEFAULT_BUDGET = 120.0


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


VARIABLE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
SOFTWARE = {"LIBGL_ALWAYS_SOFTWARE": "1"}  # a software driver even where a GPU is


def driver_configs() -> list[ConfigChoice]:
    """--drivers: the GL drivers this machine offers. Mesa's llvmpipe and softpipe, forced
    in software, and llvmpipe with one thread; the hardware driver where there is a GPU."""
    choices = [ConfigChoice("llvmpipe", {"GALLIUM_DRIVER": "llvmpipe", **SOFTWARE}),
             ConfigChoice("softpipe", {"GALLIUM_DRIVER": "softpipe", **SOFTWARE}),
             ConfigChoice("llvmpipe-1-thread",
                        {"GALLIUM_DRIVER": "llvmpipe", "LP_NUM_THREADS": "1", **SOFTWARE})]
    if any(Path("/dev/dri").glob("card*")):
        choices.append(ConfigChoice("hardware"))
    return choices


def parsed_configs(values: list[str]) -> list[ConfigChoice]:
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
    return [ConfigChoice(name, env, wine=name == "wine") for name, env in environments.items()]


def checked_configs(options: argparse.Namespace, programs: list[str]) -> list[ConfigChoice]:
    if options.drivers and options.config:
        raise UsageError("--drivers and --config both name the configurations: give one")
    choices = (driver_configs() if options.drivers else parsed_configs(options.config or [])
             or [ConfigChoice(DEFAULT_CONFIG)])
    if any(choice.wine for choice in choices):
        windows = locations.windows_build_dir()
        missing = [] if windows is None else locations.missing_programs(windows, programs,
                                                                        ".exe")
        if windows is None or missing:
            raise UsageError("--config wine: no Windows build of "
                             f"{', '.join(missing or programs)} (./build-windows makes it)")
        if shutil.which("wine") is None:
            raise UsageError("--config wine: Wine is not installed "
                             "(tools/install-deps windows)")
    return choices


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


def new_run(folder: Path, build: Path, choices: list[ConfigChoice], display: str, private: bool,
            options: dict[str, object]) -> Run:
    info = locations.build_info(build)
    revision = locations.git_revision() or info.get("git_revision") or "unknown"
    return Run(
        started=folder.name.removeprefix("run-"), options=options, uuid=str(uuid.uuid4()),
        machine=fingerprint.machine(display, private),
        build=fingerprint.Build(locations.suite_version(), info.get("compiler", "unknown"),
                                info.get("build_type", "unknown"), revision),
        configurations=[Configuration(s.name, dict(s.environment), s.wine) for s in choices],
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
    runfile.write_atomically(folder / REPORT_FILE, report.run_report(run, figures, comparisons))
    return figures, comparisons


def record_in_history(path: Path, run: Run, figures: list[Figures]) -> Optional[str]:
    """Records the run; what went wrong, if anything."""
    try:
        store = history.open_store(path, create=True)
        try:
            recorded = store.record(run, figures)
        finally:
            store.close()
    except history.HistoryError as error:
        return str(error)
    print(f"Recorded as run {recorded.id} in {path}")
    return None


def main(options: argparse.Namespace) -> int:
    programs = checked_measure_options(options)
    choices = checked_configs(options, programs)
    writable_output(options.output)
    history_path = options.history or options.output / "history.sqlite"
    checked_history(history_path)
    stop_on_signals()
    try:
        build = locations.programs_folder(options.build, programs)
    except locations.BuildError as error:
        raise UsageError(str(error)) from None
    require_packages(*READING, *PICTURES, *CHARTS)
    folder = run_folder(options.output, datetime.datetime.now())
    frames = ({p: options.frames for p in ORDER} if options.frames else DEFAULT_FRAMES)
    plan = Plan(programs=programs, configs=choices, repeat=options.repeat, frames=frames,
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
                "configs": {choice.name: choice.environment for choice in choices},
                "programs_folder": str(build)}
    progress = console.Progress()
    journal = runfile.Journal(folder / runfile.JOURNAL)
    measurement: Optional[Measurement] = None
    stopped: Optional[Interrupted] = None
    status = DONE
    try:
        run = new_run(folder, build, choices, display or "private Xvfb", not display, recorded)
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
    print(f"\nResults: {folder} (report: {folder / REPORT_FILE})")
    return FOUND if failed or status == FOUND or history_problem else DONE


def add_options(parser: argparse.ArgumentParser) -> None:
    """The options of measure, which the command line also takes without a subcommand."""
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
                             "interleaved; repeat NAME to add a variable; NAME alone sets no "
                             "variables: the environment as it is (softpipe alone is not "
                             "softpipe: give softpipe:GALLIUM_DRIVER=softpipe); 'wine' runs "
                             "the Windows builds under Wine; the first is the base the "
                             "others are compared with")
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


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = subcommand(
        commands, "measure", "measure the machine (the default)",
        "Runs each program --repeat times as fresh processes, interleaved, in scripted "
        "sessions (one step and the window's picture, then animate for --frames frames or "
        "--seconds seconds, Esc, Enter) on your display, or a private Xvfb when there is "
        "none. Prints the machine, each headline figure with its 95% interval and the "
        "warnings to read first, and writes the run's folder under --output: the programs' "
        "results files, the pictures, journal.jsonl (as it goes), run.json (described by the "
        "JSON Schema run.schema.json), run.csv and report.html; and records the run in the "
        "history. With --config or --drivers, every configuration is compared with the first.",
        f"{PROG} measure --repeat 3 --frames 10 --output elsewhere cube")
    add_options(parser)
    parser.set_defaults(handler=main)
