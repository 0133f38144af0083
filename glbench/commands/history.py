"""history: the recorded runs listed, trended, marked, exported and deleted. Nothing here
creates a history: a missing one is said."""

from __future__ import annotations

import argparse
import json
import socket
import sys
from pathlib import Path
from typing import Any, Callable

from glbench.files.atomic import write_atomically
from glbench.files.run_json import run_json
from glbench.output import console, plots
from glbench.output.text import number, wrapped
from glbench.places import writable_file
from glbench.sides import add_history_option, open_history, resolve_recorded
from glbench.statistics import changepoints
from glbench.statistics.figures import Estimate, all_figures
from glbench.store import history, lab
from glbench.store.trend import changes as judged_changes
from glbench.usage import (CHARTS, DONE, FOUND, PROG, STATISTICS, UsageError, plural,
                           require_packages, subcommand)

PLOT_SUFFIXES = (".png", ".svg")
WIDE_HEADER = ["id", "started", "machine", "renderer", "label", "configurations",
               "headline figures", "marks"]
RATES = [("triangles", "triangles/s"), ("cube", "vertices/s"), ("screens", "characters/s")]
HEADER = ["id", "started", "machine", "config", *(name for _, name in RATES)]


def marks_of(entry: history.Entry) -> list[str]:
    marks = [f"label {entry.label}"] if entry.label else []
    marks += ["baseline"] if entry.baseline else []
    if entry.interrupted:
        marks.append(console.interruption(entry.interrupted))
    return marks


def wide_row(entry: history.Entry) -> list[str]:
    figures = "; ".join(f"{program}{'' if len(entry.configs) < 2 else f' ({config})'} "
                        f"{number(value)} {name}"
                        for (program, config), (value, _, _, name) in entry.headlines.items())
    marks = [mark for mark, on in (("baseline", entry.baseline),) if on]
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
            "machine": entry.hostname, "renderer": entry.renderer, "label": entry.label,
            "configs": entry.configs, "interrupted": entry.interrupted,
            "baseline": entry.baseline, "folder": entry.folder,
            "figures": [{"program": program, "config": config, "headline_name": name,
                         "value": value, "low": low, "high": high}
                        for (program, config), (value, low, high, name)
                        in entry.headlines.items()]}


def checked_options(options: argparse.Namespace) -> None:
    """Contradictions and unwritable files are bad usage, said before the history is
    opened."""
    if not options.trend:
        for flag, value in (("--machine", options.machine), ("--plot", options.plot)):
            if value is not None:
                raise UsageError(f"{flag} only goes with --trend")
    if options.json and (options.trend or options.baseline or options.export
                         or options.delete):
        raise UsageError("--json goes with the list of runs or with --regressions")
    if options.plot is not None:
        writable_file(options.plot, "--plot", PLOT_SUFFIXES)
    if options.export is not None:
        writable_file(Path(options.export[1]), "--export")
    if not history.exists(history.location(options.history)):
        raise UsageError(f"no history at {history.shown(history.location(options.history))} "
                         "(a measuring run or import makes one)")


def list_runs(store: history.Store, options: argparse.Namespace) -> int:
    every = store.entries()
    entries = [e for e in every if options.include_interrupted or not e.interrupted]
    if options.json:
        print(json.dumps({"kind": "glbench history", "where": store.where,
                          "runs": [entry_json(e) for e in entries]}, indent=1))
        return DONE
    left_out = len(every) - len(entries)
    print(console.render([WIDE_HEADER, *map(wide_row, entries)]) if options.wide
          else entry_lines(entries))
    print(f"{plural(len(entries), 'run')}" + (
        f"; {plural(left_out, 'interrupted run')} left out "
        "(--include-interrupted shows them)" if left_out else ""))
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
        (options.trend, trend), (options.regressions, regressions)]
    return next((act for asked, act in actions if asked), list_runs)


def main(options: argparse.Namespace) -> int:
    checked_options(options)
    if options.trend or options.export:
        require_packages(*STATISTICS, *(CHARTS if options.trend else ()))
    store = open_history(history.location(options.history))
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
    """Every step found in every series; exit status 1 where the newest run of a series
    comes after a step to slower."""
    points = store.points()
    found = lab.findings(points)
    gate = [f for f in found if f.newest and f.slower]
    if options.json:
        print(json.dumps({"kind": "glbench regressions", "method": changepoints.METHOD,
                          "series": len(lab.series_of(points)),
                          "steps": [lab.finding_json(f) for f in found]}, indent=1))
    else:
        series = plural(len(lab.series_of(points)), "series")
        print(wrapped(f"{plural(len(found), 'step')} in {series} ({changepoints.METHOD})"))
        for finding in found:
            print(wrapped(finding_text(finding)))
    for finding in gate:
        machine, driver, config, program = finding.series
        print(f"{PROG} history: the newest run of {machine}, {driver}, {config}, {program} "
              f"(run {finding.after.run_id} on) comes after a step to slower", file=sys.stderr)
    return FOUND if gate else DONE


def trend(store: history.Store, options: argparse.Namespace) -> int:
    """Each headline figure over the recorded runs of one machine, each change from the run
    before judged as a comparison would."""
    machine = options.machine or socket.gethostname()
    entries = [e for e in store.entries() if e.hostname == machine
               and (options.include_interrupted or not e.interrupted)]
    if not entries:
        print(f"no recorded runs of {machine} in {store.where}")
        return DONE
    keys = list(dict.fromkeys(k for e in entries for k in e.headlines))
    changes = judged_changes(store, entries)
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
        "lists the recorded runs: a line for each configuration of each run (id, start, "
        "machine, configuration, each program's figure per second), its label and marks "
        "below it (--wide: a line per run with its renderer); interrupted runs only with "
        "--include-interrupted.",
        f"{PROG} history --trend --plot trend.svg",
        usage=("%(prog)s [-h] [--json] [--wide] [--include-interrupted]\n"
               "       [--machine HOST] [--plot FILE] [--history PATH|URL]\n"
               "       [--trend | --regressions | --baseline ID | --export ID FILE |\n"
               "        --delete ID]"))
    actions = parser.add_mutually_exclusive_group()
    actions.add_argument("--trend", action="store_true",
                         help="each headline figure over this machine's runs, as a table and "
                              "a plot, each change judged for significance (judgements kept "
                              "in the history once made)")
    actions.add_argument("--regressions", action="store_true",
                         help="the steps in each series (a machine, driver, configuration "
                              "and program): their size, the runs either side, what changed "
                              "between them; exit status 1 where the newest run of a series "
                              "comes after a step to slower")
    actions.add_argument("--baseline", metavar="ID",
                         help="mark a run as the baseline of each of its series ('baseline' "
                              "in compare)")
    actions.add_argument("--export", nargs=2, metavar=("ID", "FILE"),
                         help="write one run out as its run.json")
    actions.add_argument("--delete", metavar="ID", help="remove one run (its id is never "
                                                        "given again)")
    parser.add_argument("--json", action="store_true",
                        help="the list of runs, or with --regressions the steps, as JSON for "
                             "machines")
    parser.add_argument("--wide", action="store_true",
                        help="the list with each run's renderer and every figure's name")
    parser.add_argument("--include-interrupted", action="store_true",
                        help="list and trend interrupted runs too")
    parser.add_argument("--machine", metavar="HOST",
                        help="with --trend: another machine's runs")
    parser.add_argument("--plot", type=Path, metavar="FILE",
                        help="with --trend: where the plot goes, .png or .svg (default: "
                             "history-trend.png beside the history)")
    add_history_option(parser)
    parser.set_defaults(handler=main)
