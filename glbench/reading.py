"""The subcommands on recorded results: read, compare, report, history and import. Each
side a user names (a run's folder, its JSON or journal, results files, a recorded run) is
read into a Run; what cannot be read is named, and the rest is used."""

from __future__ import annotations

import argparse
import json
import os
import socket
import sys
from pathlib import Path

from glbench import console, history, plots, report, runfile
from glbench.compare import Refused, Side, compare_sides, configuration_comparisons, \
    gate_tripped
from glbench.formats import is_results_file_name
from glbench.report import REPORT_FILE
from glbench.record import Run, run_from_results
from glbench.results import parse
from glbench.stats import Estimate, all_figures, run_warnings
from glbench.usage import DONE, FOUND, PROG, UsageError


def read_sides(paths: list[Path]) -> tuple[list[Run], list[str]]:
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
    runs, problems = read_sides(options.files)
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
        target = folder / REPORT_FILE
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
    machine = options.machine or socket.gethostname()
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
            if config not in before.configs or config not in after.configs:
                continue
            try:
                comparison = compare_sides(Side(str(before.id), runs[before.id], config),
                                           Side(str(after.id), runs[after.id], config))
            except Refused:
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
