"""measure: from the options, checked before anything runs, to a run's folder with its
results, report and record in the history."""

from __future__ import annotations

import argparse
import datetime
import difflib
import json
import os
import shutil
import sys
import uuid
from pathlib import Path
from typing import Optional

from glbench import locations
from glbench.files.atomic import write_atomically
from glbench.files.comparison_json import comparison_json
from glbench.files.journal import JOURNAL, Journal
from glbench.files.run_csv import RUN_CSV, csv_text
from glbench.files.run_json import RUN_JSON, run_json
from glbench.measuring.configurations import ConfigChoice, driver_configs, parsed_configs
from glbench.measuring.measurement import DisplayLost, Measurement
from glbench.measuring.scheduling import Key, Schedule
from glbench.measuring.settings import Settings
from glbench.measuring.signals import Interrupted, ignore_signals, stop_on_signals
from glbench.output import console, report
from glbench.output.report import REPORT_FILE
from glbench.output.text import wrapped
from glbench.places import try_writing_in, writable_folder
from glbench.programs import fingerprint
from glbench.programs.formats import ORDER
from glbench.record import DEFAULT_CONFIG, Configuration, Run
from glbench.statistics import plan
from glbench.statistics.compare import Comparison, configuration_comparisons
from glbench.statistics.figures import Figures, run_figures
from glbench.statistics.plan import Parts
from glbench.store import history
from glbench.usage import (CHARTS, DONE, FOUND, LAB, PICTURES, PROG, READING, UsageError,
                           positive_float, positive_int, require_packages, subcommand)

# The default run: five minutes, spent by a plan made from this machine's own noise. A
# fixed plan (--repeat or --frames) takes these for what is not given.
DEFAULT_MINUTES = 5.0
STABLE_MINUTES = 15.0  # --until-stable's cap
DEFAULT_REPEAT = 5
DEFAULT_FRAMES = {"triangles": 30, "cube": 3, "screens": 300}
DEFAULT_SECONDS = 30.0
DEFAULT_HANG = 180.0
DEFAULT_SESSION_SECONDS = 120.0
STABLE_TARGET = 0.02
STABLE_MAX_SESSIONS = 40
PRIOR_RUNS = 3  # earlier runs of this machine, driver and build a plan may rest on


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
        try_writing_in(folder)
    except OSError as error:
        raise UsageError(f"--output {output}: cannot write in {folder}: "
                         f"{error.strerror or error}") from None
    return folder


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
    """The programs to measure; every contradiction in the options is bad usage. The old
    spellings (--max-minutes, and --budget, one session's limit) are taken as --minutes and
    --session-seconds."""
    unknown = [p for p in options.programs if p not in ORDER]
    if unknown:
        near = difflib.get_close_matches(unknown[0], ORDER, n=1)
        raise UsageError(f"unknown program {unknown[0]!r}: "
                         + (f"did you mean {near[0]}? " if near else "")
                         + f"(programs: {', '.join(ORDER)})")
    if options.max_minutes is not None:
        if options.minutes is not None and options.minutes != options.max_minutes:
            raise UsageError("--minutes and --max-minutes are one option: give one")
        options.minutes = options.max_minutes
    if not options.until_stable and options.max_sessions is not None:
        raise UsageError("--max-sessions only goes with --until-stable")
    if (options.max_sessions is not None and options.repeat is not None
            and options.max_sessions < options.repeat):
        raise UsageError(f"--max-sessions {options.max_sessions} is below --repeat "
                         f"{options.repeat}")
    if options.detect is not None:
        if options.repeat is not None or options.frames is not None:
            raise UsageError("--detect plans the rounds itself; --repeat and --frames give "
                             "a fixed plan")
    if options.plan and (options.repeat is not None or options.frames is not None):
        raise UsageError("--plan shows the plan that --minutes makes; --repeat and --frames "
                         "give a fixed one")
    return [p for p in ORDER if p in options.programs] or ORDER


def settings_of(options: argparse.Namespace, programs: list[str],
                choices: list[ConfigChoice], folder: Path, build: Path) -> Settings:
    """A fixed plan where --repeat or --frames is given (the defaults for the other), else
    a plan within --minutes."""
    fixed = options.repeat is not None or options.frames is not None
    minutes = options.minutes or (STABLE_MINUTES if options.until_stable or options.detect
                                  else DEFAULT_MINUTES)
    return Settings(
        programs=programs, configs=choices,
        repeat=(options.repeat or DEFAULT_REPEAT) if fixed else None,
        frames=({p: options.frames for p in ORDER} if options.frames else DEFAULT_FRAMES)
        if fixed else None,
        run_seconds=60 * minutes, seconds=options.seconds,
        hang_seconds=options.hang_seconds, session_seconds=options.session_seconds,
        until_stable=options.until_stable, stable_target=STABLE_TARGET,
        stable_max_sessions=options.max_sessions or STABLE_MAX_SESSIONS,
        detect=options.detect / 100 if options.detect is not None else None,
        pictures=not options.no_pictures, folder=folder.absolute(), build=build,
        windows_build=locations.windows_build_dir())


def prior_parts(where: history.Location, run: Run) -> tuple[dict[Key, Parts], str]:
    """What earlier runs of this machine, driver and build say of each program's spread
    and costs (the newest few, taken together); and which runs those are."""
    if not history.exists(where) or run.machine is None:
        return {}, ""
    try:
        store = history.open_store(where)
        try:
            recent = store.recent_runs(run.machine.hostname, PRIOR_RUNS)
        finally:
            store.close()
    except history.HistoryError:
        return {}, ""
    parts, used = plan.prior_parts(run, [(header, figures) for _, header, figures in recent])
    if not parts:
        return {}, ""
    names = ", ".join(str(recent[i][0]) for i in sorted(used, key=lambda i: recent[i][0]))
    return parts, (f"earlier runs of this machine, driver and build "
                   f"({'runs' if len(used) > 1 else 'run'} {names} of the history)")


def checked_history(where: history.Location) -> None:
    """A history that cannot be used (damaged, foreign, a server that does not answer) is
    bad usage, found before anything runs; the store is left as it is."""
    if isinstance(where, str):
        require_packages(*LAB)
    try:
        history.check_usable(where)
    except history.HistoryError as error:
        raise UsageError(f"--history {error}") from None


def new_run(folder: Path, build: Path, choices: list[ConfigChoice], display: str, private: bool,
            options: dict[str, object]) -> Run:
    info = locations.build_info(build)
    revision = locations.git_revision() or info.get("git_revision") or "unknown"
    return Run(
        started=folder.name.removeprefix("run-"), options=options, uuid=str(uuid.uuid4()),
        started_at=datetime.datetime.now().astimezone().isoformat(timespec="seconds"),
        machine=fingerprint.machine(display, private),
        build=fingerprint.Build(locations.suite_version(), info.get("compiler", "unknown"),
                                info.get("build_type", "unknown"), revision),
        configurations=[Configuration(s.name, dict(s.environment), s.wine) for s in choices],
        load_average={"start": fingerprint.load_average(), "end": None},
        source=str(folder), folder=folder)


def show_plan(options: argparse.Namespace, programs: list[str], choices: list[ConfigChoice],
              where: history.Location) -> int:
    """--plan: the plan a run would follow now, and its predicted widths; nothing
    installed, built, measured or written. The GL of each configuration is asked on the
    display (a private Xvfb for a moment where there is none), as a run asks it: the plan
    rests on earlier runs of the same driver and build (the build as it is now)."""
    build = options.build.absolute() if options.build else locations.default_build_dir()
    display = os.environ.get("DISPLAY", "")
    settings = settings_of(options, programs, choices, Path("."), build)
    run = new_run(Path("run-plan"), build, choices, display or "private Xvfb", not display, {})
    measurement = Measurement(settings, run, None, console.Progress())
    try:
        measurement.prepare()
        prior, source = prior_parts(where, run)
        Schedule(measurement, prior, source, print).preview()
    finally:
        measurement.stop()
    return DONE


def write_run_files(run: Run, folder: Path) -> tuple[list[Figures], list[Comparison]]:
    """run.json, run.csv, comparison.json (several configurations) and report.html, from the
    run as recorded."""
    figures = run_figures(run)
    write_atomically(folder / RUN_JSON,
                             json.dumps(run_json(run, figures), indent=1))
    write_atomically(folder / RUN_CSV, csv_text(run, figures))
    comparisons = configuration_comparisons(run)
    if comparisons:
        write_atomically(folder / "comparison.json", json.dumps(
            comparison_json(comparisons, []), indent=1))
    write_atomically(folder / REPORT_FILE, report.run_report(run, figures, comparisons))
    return figures, comparisons


def record_in_history(where: history.Location, run: Run, figures: list[Figures],
                      folder: Path) -> Optional[str]:
    """Records the run; what went wrong, if anything, with the command that records it
    later (the run stays in its folder)."""
    try:
        store = history.open_store(where, create=True)
        try:
            recorded = store.record(run, figures)
        finally:
            store.close()
    except history.HistoryError as error:
        return (f"{error}; the run is kept in {folder}: record it later with: "
                f"{PROG} import {folder} --history {history.shown(where)}")
    print(f"Recorded as run {recorded.id} in {history.shown(where)}")
    return None


def main(options: argparse.Namespace) -> int:
    programs = checked_measure_options(options)
    choices = checked_configs(options, programs)
    if options.detect is not None and len(choices) < 2:
        raise UsageError("--detect needs two configurations or more to compare (--config "
                         "NAME:VAR=VALUE for each)")
    writable_folder(options.output, "--output")
    where = history.location(options.history, options.output / "history.sqlite")
    checked_history(where)
    stop_on_signals()
    if options.plan:
        require_packages(*READING)
        return show_plan(options, programs, choices, where)
    try:
        build = locations.programs_folder(options.build, programs)
    except locations.BuildError as error:
        raise UsageError(str(error)) from None
    require_packages(*READING, *PICTURES, *CHARTS)
    folder = run_folder(options.output, datetime.datetime.now())
    settings = settings_of(options, programs, choices, folder, build)
    display = os.environ.get("DISPLAY", "")
    progress = console.Progress()
    journal = Journal(folder / JOURNAL)
    measurement: Optional[Measurement] = None
    stopped: Optional[Interrupted] = None
    status = DONE
    try:
        run = new_run(folder, build, choices, display or "private Xvfb", not display,
                      settings.options_record(options.label))
        journal.header(run)
        measurement = Measurement(settings, run, journal, progress)
        measurement.prepare()
        prior, source = ({}, "") if settings.fixed else prior_parts(where, run)
        Schedule(measurement, prior, source, progress.done).execute()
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
        journal.close()
        print(f"\n{PROG}: {stopped} before the first session; nothing measured "
              f"(folder {folder})", file=sys.stderr)
        return 128 + stopped.signum
    run = measurement.run
    run.interrupted = str(stopped) if stopped else None
    run.load_average["end"] = fingerprint.load_average()
    journal.end(run)
    journal.close()
    figures, comparisons = write_run_files(run, folder)
    history_problem = (record_in_history(where, run, figures, folder) if run.sessions
                       else None)
    if stopped:
        current = measurement.interrupted_label or "between sessions"
        print(f"\n{PROG}: {stopped}: stopped {current}; {len(run.sessions)} sessions kept, "
              f"results in {folder}", file=sys.stderr)
        return 128 + stopped.signum
    print("\n".join(console.fingerprint_lines(run)))
    print()
    print(console.figures_table(figures, len(run.configurations), options.wide))
    for warning in run.warnings:
        print(wrapped(f"warning: {warning}"))
    for line in console.outlook(run, figures, STABLE_TARGET):
        print(line)
    if comparisons:
        print()
        print(console.comparison_text(comparisons, options.wide))
    failed = [s for s in run.sessions if not s.ok]
    if history_problem:
        print(f"{PROG}: not recorded in the history: {history_problem}", file=sys.stderr)
    print(f"\nResults: {folder} (report: {folder / REPORT_FILE})")
    return FOUND if failed or status == FOUND or history_problem else DONE


def add_options(parser: argparse.ArgumentParser) -> None:
    """The options of measure, which the command line also takes without a subcommand."""
    parser.add_argument("programs", nargs="*", metavar="PROGRAM",
                        help="triangles, cube or screens (default: all three)")
    parser.add_argument("--minutes", type=positive_float, metavar="M",
                        help=f"the whole run's time, spent where it narrows the intervals "
                             f"most (default {DEFAULT_MINUTES:g}; with --until-stable, the most "
                             f"it may take: default {STABLE_MINUTES:g}); the build is not "
                             "counted")
    parser.add_argument("--max-minutes", type=positive_float, metavar="M",
                        help="another spelling of --minutes")
    parser.add_argument("--plan", action="store_true",
                        help="print the plan a run would follow now and its predicted "
                             "intervals; nothing is installed, built, measured or written "
                             "(each configuration's GL is asked on your display, or a "
                             "private Xvfb for a moment)")
    parser.add_argument("--repeat", type=positive_int, metavar="N",
                        help=f"a fixed plan: sessions of each program, interleaved (default "
                             f"{DEFAULT_REPEAT} with --frames)")
    parser.add_argument("--frames", type=positive_int, metavar="N",
                        help="a fixed plan: frames per session before Esc (default with "
                             f"--repeat: triangles {DEFAULT_FRAMES['triangles']}, cube "
                             f"{DEFAULT_FRAMES['cube']}, screens {DEFAULT_FRAMES['screens']})")
    parser.add_argument("--seconds", type=positive_float, default=DEFAULT_SECONDS,
                        metavar="SECONDS", help=f"seconds of animation per session at most "
                             f"(default {DEFAULT_SECONDS:g})")
    parser.add_argument("--session-seconds", "--budget", type=positive_float,
                        default=DEFAULT_SESSION_SECONDS, metavar="SECONDS",
                        help="one session's limit: a session running longer ends after the "
                             f"frame it is drawing (default {DEFAULT_SESSION_SECONDS:g}; "
                             "--budget is its older spelling)")
    parser.add_argument("--hang-seconds", type=positive_float, default=DEFAULT_HANG,
                        metavar="SECONDS",
                        help=f"a program silent this long has failed (default {DEFAULT_HANG:g})")
    parser.add_argument("--until-stable", action="store_true",
                        help=f"sessions until each headline figure's 95%% interval is within "
                             f"±{STABLE_TARGET * 100:g}%%, as the plan spends them, within "
                             "--minutes")
    parser.add_argument("--detect", type=positive_float, metavar="PCT",
                        help="with two configurations or more: rounds until each program's "
                             "comparison would see a difference of PCT%% (80%% power), each "
                             "program stopping when it can, within --minutes; says which "
                             "could not and what it would need")
    parser.add_argument("--max-sessions", type=positive_int, metavar="N",
                        help="with --until-stable: sessions per program at most (default "
                             f"{STABLE_MAX_SESSIONS})")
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
                        help="do not capture the window at the picture step (taken once for "
                             "each program and configuration)")
    parser.add_argument("--output", type=Path, default=Path("results"), metavar="DIR",
                        help="folder under which each run gets a folder of its own "
                             "(default results)")
    parser.add_argument("--build", type=Path, metavar="DIR",
                        help="folder holding the built programs, used as they are")
    parser.add_argument("--history", metavar="PATH|URL",
                        help="the history the run is recorded in: a file (default: "
                             "history.sqlite in --output) or a PostgreSQL server, "
                             f"postgresql://USER@HOST/DB; ${history.ENVIRONMENT} names it too")
    parser.add_argument("--wide", action="store_true",
                        help="the tables with every column (p95, 1%% low, initialisation, "
                             "the spread's parts; each interval's level)")
    parser.add_argument("--label", metavar="TEXT",
                        help="a name kept with the run (a driver build, say: "
                             "mesa-main-4f2c), shown by history and taken by compare as "
                             "label:TEXT")


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = subcommand(
        commands, "measure", "measure the machine (the default)",
        "Measures each program for --minutes (5 by default, the build not counted): a plan "
        "made from this machine's own noise (earlier runs of its history, or a short pilot) "
        "chooses the frames of each session and gives each further session to the program "
        "whose interval it narrows most. Each session is a fresh process, interleaved in "
        "rounds, scripted: one step and the window's picture, then animation until its "
        "frames are in, Esc, Enter; on your display, or a private Xvfb when there is none. "
        "--repeat and --frames give a fixed plan instead; --until-stable measures until "
        "each interval is within ±2%. Progress goes to standard error. Prints the machine, "
        "each headline figure with its 95% interval and the warnings to read first, and "
        "writes the run's folder under --output: the programs' results files, the pictures, "
        "journal.jsonl (as it goes), run.json (described by the JSON Schema "
        "run.schema.json), run.csv and report.html; and records the run in the history. "
        "With --config or --drivers, every configuration is compared with the first.",
        f"{PROG} measure --minutes 10 cube screens")
    add_options(parser)
    parser.set_defaults(handler=main)
