"""history: the recorded runs listed, trended, marked, exported and deleted. Nothing here
creates a history: a missing one is said."""

from __future__ import annotations

import argparse
import datetime
import json
import socket
import sys
import time
from pathlib import Path
from typing import Any, Callable

from glbench import locations
from glbench.files.atomic import write_atomically
from glbench.files.run_json import run_json
from glbench.output import console, junit, plots
from glbench.output.text import number, wrapped
from glbench.places import writable_file
from glbench.sides import add_history_option, open_history, resolve_recorded
from glbench.statistics import changepoints
from glbench.statistics.figures import Estimate, all_figures
from glbench.store import history, lab
from glbench.store.trend import changes as judged_changes
from glbench.usage import (CHARTS, DONE, FOUND, JUNIT, LAB, PROG, STATISTICS, UsageError,
                           plural, positive_int, require_packages, subcommand)

PLOT_SUFFIXES = (".png", ".svg")
LIMIT = 20  # runs listed unless asked for more
WIDE_HEADER = ["id", "started", "machine", "renderer", "label", "configurations",
               "headline figures", "marks"]
RATES = [("triangles", "triangles/s"), ("cube", "vertices/s"), ("screens", "characters/s")]
HEADER = ["id", "started", "machine", "config", *(name for _, name in RATES)]


def marks_of(entry: history.Entry) -> list[str]:
    marks = [f"label {entry.label}"] if entry.label else []
    marks += ["baseline"] if entry.baseline else []
    marks += [f"pruned: figures only (frames dropped {entry.pruned[:10]})"] \
        if entry.pruned else []
    if entry.interrupted:
        marks.append(console.interruption(entry.interrupted))
    return marks


def wide_row(entry: history.Entry) -> list[str]:
    figures = "; ".join(f"{program}{'' if len(entry.configs) < 2 else f' ({config})'} "
                        f"{number(value)} {name}"
                        for (program, config), (value, _, _, name) in entry.headlines.items())
    marks = [mark for mark, on in (("baseline", entry.baseline), ("pruned", entry.pruned))
             if on]
    if entry.interrupted:
        marks.append(console.interruption(entry.interrupted))
    return [str(entry.id), entry.started, entry.hostname or "-", entry.renderer or "-",
            entry.label or "-", ", ".join(entry.configs) or "-", figures or "-",
            ", ".join(marks)]


def short_started(started: str) -> str:
    """2026.12.13-05.13.08 -> 2026.12.13 05:13: the minute is enough to tell runs apart."""
    day, _, time = started.partition("-")
    return f"{day} {time[:5].replace('.', ':')}" if time else started


def entry_lines(entries: list[history.Entry]) -> str:
    """A line for each configuration of each run, the figures under their units; a run's
    label and marks on a line of their own below it."""
    rows, notes = [HEADER], {}
    for entry in entries:
        for number_of, config in enumerate(entry.configs or ["-"]):
            first = number_of == 0
            rows.append([str(entry.id) if first else "", short_started(entry.started)
                         if first else "", (entry.hostname or "-") if first else "", config,
                         *(number(entry.headlines.get((program, config), (None,))[0])
                           for program, _ in RATES)])
        marks = marks_of(entry)
        if marks:
            notes[len(rows) - 1] = "    " + "; ".join(marks)
    lines = console.render(rows).split("\n")
    out = lines[:2]
    for index, line in enumerate(lines[2:], start=1):
        out.append(line)
        if index in notes:
            out.append(notes[index])
    return "\n".join(out)


def entry_json(entry: history.Entry) -> dict[str, Any]:
    return {"id": entry.id, "uuid": entry.uuid, "started": entry.started,
            "pruned": entry.pruned,
            "machine": entry.hostname, "renderer": entry.renderer, "label": entry.label,
            "configs": entry.configs, "interrupted": entry.interrupted,
            "baseline": entry.baseline, "folder": entry.folder,
            "figures": [{"program": program, "config": config, "headline_name": name,
                         "value": value, "low": low, "high": high}
                        for (program, config), (value, low, high, name)
                        in entry.headlines.items()]}


def since_of(text: str) -> str:
    """--since DATE (2026-12-01, or with a time: 2026-12-01T10:00) as runs name their
    starts (2026.12.01-10.00.00), which sort as time does."""
    try:
        when = datetime.datetime.fromisoformat(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a date: {text!r} (as in 2026-12-01)") from None
    return when.strftime("%Y.%m.%d-%H.%M.%S")


def checked_options(options: argparse.Namespace) -> None:
    """Contradictions and unwritable files are bad usage, said before the history is
    opened."""
    listing = not (options.trend or options.regressions or options.baseline
                   or options.export or options.delete or options.prune or options.upgrade)
    listed = "the list of runs"
    only = [("--plot", options.plot, options.trend, "--trend"),
            ("--config", options.config, options.trend, "--trend"),
            ("--program", options.program, options.trend, "--trend"),
            ("--machine", options.machine, options.trend or options.regressions or listing,
             f"{listed}, --trend or --regressions"),
            ("--label", options.label, listing, listed),
            ("--since", options.since, listing, listed),
            ("--limit", options.limit, listing, listed),
            ("--all", options.all or None, listing, listed),
            ("--keep-frames", options.keep_frames, options.prune, "--prune"),
            ("--junit", options.junit, options.regressions, "--regressions")]
    for flag, value, allowed, goes_with in only:
        if value is not None and not allowed:
            raise UsageError(f"{flag} only goes with {goes_with}")
    if options.prune and options.keep_frames is None:
        raise UsageError("--prune needs --keep-frames DAYS: the runs older than that lose "
                         "their frames and pictures")
    if options.all and options.limit is not None:
        raise UsageError("--all and --limit: give one")
    if options.json and not (listing or options.regressions):
        raise UsageError("--json goes with the list of runs or with --regressions")
    if options.plot is not None:
        writable_file(options.plot, "--plot", PLOT_SUFFIXES)
    if options.export is not None:
        writable_file(Path(options.export[1]), "--export")
    if options.junit is not None:
        writable_file(options.junit, "--junit", (".xml",))
    if not history.exists(history.location(options.history)):
        raise UsageError(f"no history at {history.shown(history.location(options.history))} "
                         "(a measuring run or import makes one)")


def list_runs(store: history.Store, options: argparse.Namespace) -> int:
    """The newest runs first, at most --limit (20) of them, or --all; of a --machine, a
    --label, from --since on."""
    limit = None if options.all else options.limit or LIMIT
    entries, total = store.listed(limit, options.machine, options.label, options.since,
                                  options.include_interrupted)
    if options.json:
        print(json.dumps({"kind": "glbench history", "where": store.where, "runs_matching":
                          total, "runs": [entry_json(e) for e in entries]}, indent=1))
        return DONE
    print(console.render([WIDE_HEADER, *map(wide_row, entries)]) if options.wide
          else entry_lines(entries))
    left_out = ""
    if not options.include_interrupted:
        _, with_interrupted = store.listed(0, options.machine, options.label, options.since,
                                           include_interrupted=True)
        if with_interrupted > total:
            left_out = f" ({plural(with_interrupted - total, 'interrupted run')} left out: " \
                "--include-interrupted shows them)"
    print(wrapped(f"{plural(total, 'run')}" + (
        f", the newest {len(entries)} shown (--limit N or --all for more)"
        if len(entries) < total else "") + left_out))
    return DONE


def mark_baseline(store: history.Store, options: argparse.Namespace) -> int:
    run_id = resolve_recorded(store, options.baseline, socket.gethostname())
    marked = store.mark_baseline(run_id)
    print(f"{store.describe(run_id)} is the baseline of {plural(len(marked), 'series')}:")
    for machine, driver, config, program in marked:
        print(f"  {machine}, {driver}, {config}, {program}")
    return DONE


def export(store: history.Store, options: argparse.Namespace) -> int:
    name, target = options.export
    run = store.load(resolve_recorded(store, name, socket.gethostname(),
                                      include_interrupted=True))
    write_atomically(Path(target), json.dumps(run_json(run, all_figures(run)), indent=1))
    print(f"run {name} written to {target}")
    return DONE


def delete(store: history.Store, options: argparse.Namespace) -> int:
    run_id = resolve_recorded(store, options.delete, socket.gethostname(),
                              include_interrupted=True)
    described = store.describe(run_id)
    store.delete(run_id)
    print(f"{described} deleted")
    return DONE


def action(options: argparse.Namespace) -> Callable[[history.Store, argparse.Namespace], int]:
    """What the options ask of the history (at most one of its actions, argparse sees to
    that): listing where they ask nothing else."""
    actions: list[tuple[object, Callable[[history.Store, argparse.Namespace], int]]] = [
        (options.baseline, mark_baseline), (options.export, export), (options.delete, delete),
        (options.trend, trend), (options.regressions, regressions), (options.prune, prune)]
    return next((act for asked, act in actions if asked), list_runs)


def main(options: argparse.Namespace) -> int:
    checked_options(options)
    if options.trend or options.export or options.regressions:
        require_packages(*STATISTICS, *(CHARTS if options.trend else ()))
    if options.junit is not None:
        require_packages(*JUNIT)
    where = history.location(options.history)
    if options.upgrade:
        if isinstance(where, str):
            require_packages(*LAB)
        try:
            return upgrade(where)
        except history.HistoryError as error:
            raise UsageError(f"--history {error}") from None
    store = open_history(where)
    try:
        return action(options)(store, options)
    except history.HistoryError as error:
        raise UsageError(str(error)) from None
    finally:
        store.close()


def direction_text(finding: lab.Finding) -> str:
    return "not clearly either way" if finding.direction == lab.UNCLEAR else finding.direction


def finding_text(finding: lab.Finding) -> str:
    machine, driver, config, program = finding.series
    before, after = finding.before, finding.after
    changed = ", ".join(f"{k} {a} -> {b}" for k, (a, b) in finding.changes.items())
    return (f"{machine}, {driver}, {config}, {program}: {finding.headline_name} "
            f"x{finding.ratio:.3f} [{finding.low:.3f}, {finding.high:.3f}] at 95%, "
            f"{direction_text(finding)}, between run {before.run_id} ({before.started}) and "
            f"run {after.run_id} ({after.started})"
            + (f"; changed: {changed}" if changed else
               "; nothing in their fingerprints changed"))


def regressions(store: history.Store, options: argparse.Namespace) -> int:
    """Every step found in every series (of --machine, where given), kept in the history by
    series and looked for again only where runs came since; exit status 1 where the newest
    run of a series comes after a step to slower."""
    found, counted = lab.kept_regressions(store, locations.suite_version(), options.machine)
    gate = [f for f in found if f.newest and f.slower]
    if options.junit is not None:
        too_few = {key: f"{plural(runs, 'run')}: a series needs {changepoints.MIN_RUNS} to "
                        "tell a step" for key, runs in counted.items()
                   if runs < changepoints.MIN_RUNS}
        junit.write(options.junit, "glbench regressions",
                    junit.series_cases(counted, found, too_few))
    if options.json:
        print(json.dumps({"kind": "glbench regressions", "method": changepoints.METHOD,
                          "series": len(counted),
                          "steps": [lab.finding_json(f) for f in found]}, indent=1))
    else:
        series = plural(len(counted), "series")
        print(wrapped(f"{plural(len(found), 'step')} in {series} ({changepoints.METHOD})"))
        for finding in found:
            print(wrapped(finding_text(finding)))
    for finding in gate:
        machine, driver, config, program = finding.series
        print(f"{PROG} history: the newest run of {machine}, {driver}, {config}, {program} "
              f"(run {finding.after.run_id} on) comes after a step to slower", file=sys.stderr)
    return FOUND if gate else DONE


def prune(store: history.Store, options: argparse.Namespace) -> int:
    """Runs older than --keep-frames days lose their frames and pictures; their figures,
    intervals and fingerprints stay (baselines are never pruned)."""
    cutoff = (datetime.datetime.now() - datetime.timedelta(days=options.keep_frames)
              ).strftime("%Y.%m.%d-%H.%M.%S")
    started = time.perf_counter()
    pruned, pictures = store.prune(cutoff)
    print(f"{plural(pruned, 'run')} started before {cutoff[:10].replace('.', '-')} pruned: "
          f"their frames and {plural(pictures, 'picture')} no other run shows dropped, their "
          f"figures kept ({time.perf_counter() - started:.1f} s)")
    return DONE


def upgrade(where: history.Location) -> int:
    """The explicit upgrade of a shared history to this runner's schema: said before and
    after, with what it took."""
    found = history.schema_version(where)
    if found == history.SCHEMA_VERSION:
        print(f"{history.shown(where)} is at schema {found} already: nothing to do")
        return DONE
    print(wrapped(f"{history.shown(where)}: schema {found} to {history.SCHEMA_VERSION}: every "
                  "run's sessions and frames packed, every figure given its series. Runners "
                  "before this one then refuse it: update every machine's glbench."))
    started = time.perf_counter()
    history.open_store(where, upgrade=True).close()
    print(f"upgraded in {time.perf_counter() - started:.1f} s")
    return DONE


def trend(store: history.Store, options: argparse.Namespace) -> int:
    """Each headline figure over the recorded runs of one machine (and configuration and
    program, where asked), each change from the run before judged as a comparison would."""
    machine = options.machine or socket.gethostname()
    listed, _ = store.listed(None, machine=machine,
                             include_interrupted=options.include_interrupted)
    entries = listed[::-1]  # oldest first
    if not entries:
        print(f"no recorded runs of {machine} in {store.where}")
        return DONE
    keys = [k for k in dict.fromkeys(k for e in entries for k in e.headlines)
            if options.program in (None, k[0]) and options.config in (None, k[1])]
    changes = judged_changes(store, entries, keys)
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
    print(f"{machine}: {plural(len(entries), 'run')}")
    print(console.render(rows))
    if not series:
        print("no figures to plot")
        return DONE
    where = history.location(options.history)
    plot = options.plot or (where.parent if isinstance(where, Path) else Path(".")) \
        / "history-trend.png"
    chart = plots.trend_chart(series)
    plot.write_bytes(plots.svg(chart) if plot.suffix.lower() == ".svg" else plots.png(chart))
    print(f"plot: {plot}")
    return DONE


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = subcommand(
        commands, "history", "list, trend and manage recorded runs",
        "Every measuring run and every import records its run in the history "
        "(results/history.sqlite by default); nothing else creates one. Without options, "
        f"lists the newest {LIMIT} runs, newest first: a line for each configuration of "
        "each run (id, start, machine, configuration, each program's figure per second), "
        "its label and marks below it (--wide: a line per run with its renderer); "
        "interrupted runs only with --include-interrupted.",
        f"{PROG} history --machine lab-07 --since 2026-12-01 --limit 50\n"
        f"  {PROG} history --trend --machine lab-07 --program cube --plot cube.svg\n"
        f"  {PROG} history --regressions --junit regressions.xml\n"
        f"  {PROG} history --prune --keep-frames 90",
        usage=("%(prog)s [-h] [--json] [--wide] [--include-interrupted]\n"
               "       [--limit N | --all] [--machine HOST] [--label TEXT] [--since DATE]\n"
               "       [--config NAME] [--program NAME] [--plot FILE] [--junit FILE]\n"
               "       [--keep-frames DAYS] [--history PATH|URL]\n"
               "       [--trend | --regressions | --baseline ID | --export ID FILE |\n"
               "        --delete ID | --prune | --upgrade]"))
    actions = parser.add_mutually_exclusive_group()
    actions.add_argument("--trend", action="store_true",
                         help="each headline figure over one machine's runs (this one's, or "
                              "--machine's; --config and --program narrow it to a series), "
                              "as a table and a plot, each change judged for significance "
                              "(judgements kept in the history once made)")
    actions.add_argument("--regressions", action="store_true",
                         help="the steps in each series (a machine, driver, configuration "
                              "and program): their size, the runs either side, what changed "
                              "between them; exit status 1 where the newest run of a series "
                              "comes after a step to slower. What it finds is kept by "
                              "series; it looks again only where runs came since")
    actions.add_argument("--baseline", metavar="ID",
                         help="mark a run as the baseline of each of its series ('baseline' "
                              "in compare)")
    actions.add_argument("--export", nargs=2, metavar=("ID", "FILE"),
                         help="write one run out as its run.json")
    actions.add_argument("--delete", metavar="ID", help="remove one run (its id is never "
                                                        "given again)")
    actions.add_argument("--prune", action="store_true",
                         help="with --keep-frames DAYS: runs older than that lose their "
                              "frames and pictures, and keep their figures, intervals and "
                              "fingerprints (baselines are never pruned; a pruned run still "
                              "lists and compares)")
    actions.add_argument("--upgrade", action="store_true",
                         help="bring a history of an older glbench to this one's schema, "
                              "saying what it does and how long it took (a shared "
                              "PostgreSQL history is upgraded only so; a file is upgraded "
                              "when opened)")
    parser.add_argument("--json", action="store_true",
                        help="the list of runs, or with --regressions the steps, as JSON for "
                             "machines (limited as the list is)")
    parser.add_argument("--wide", action="store_true",
                        help="the list with each run's renderer and every figure's name")
    parser.add_argument("--include-interrupted", action="store_true",
                        help="list and trend interrupted runs too")
    parser.add_argument("--limit", type=positive_int, metavar="N",
                        help=f"list the newest N runs (default {LIMIT})")
    parser.add_argument("--all", action="store_true", help="list every run")
    parser.add_argument("--machine", metavar="HOST",
                        help="only this machine's runs (the list, --trend's, or the series "
                             "--regressions looks at)")
    parser.add_argument("--label", metavar="TEXT", help="only runs of this --label")
    parser.add_argument("--since", type=since_of, metavar="DATE",
                        help="only runs started on DATE or later, as 2026-12-01 or "
                             "2026-12-01T09:30")
    parser.add_argument("--config", metavar="NAME",
                        help="with --trend: one configuration's series")
    parser.add_argument("--program", choices=[name for name, _ in RATES],
                        help="with --trend: one program's series")
    parser.add_argument("--plot", type=Path, metavar="FILE",
                        help="with --trend: where the plot goes, .png or .svg (default: "
                             "history-trend.png beside the history)")
    parser.add_argument("--junit", type=Path, metavar="FILE",
                        help="with --regressions: the verdicts as JUnit XML for a CI server, "
                             "a test case per series (failed after a step to slower, "
                             "skipped where the series is too short to tell)")
    parser.add_argument("--keep-frames", type=positive_int, metavar="DAYS",
                        help="with --prune: how many days of runs keep their frames")
    add_history_option(parser)
    parser.set_defaults(handler=main)
