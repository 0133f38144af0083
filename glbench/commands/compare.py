"""compare: runs, configurations or recorded runs against a base, with significance; as
a table, JSON for machines, or an HTML report; and a regression gate for CI."""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path
from typing import Optional

from glbench.files.atomic import write_atomically
from glbench.files.comparison_json import comparison_json
from glbench.files.run_json import SideError
from glbench.output import console, junit, report
from glbench.output.text import wrapped
from glbench.places import writable_file
from glbench.sides import add_history_option, open_history, pairs, resolve_sides
from glbench.statistics.compare import Drift, Refused, Side, compare_sides, gate_tripped
from glbench.store import history, lab
from glbench.usage import (CHARTS, DONE, FOUND, JUNIT, PICTURES, PROG, READING,
                           STANDARD_OUTPUT, UsageError, positive_float, require_packages,
                           subcommand)


def drift_history(where: history.Location) -> Optional[history.Store]:
    """The history that tells how the machine drifts between runs; None where there is
    none, or it cannot be read."""
    if not history.exists(where):
        return None
    try:
        return open_history(where)
    except (UsageError, history.HistoryError):
        return None


def drift_between(base: Side, new: Side, store: Optional[history.Store]
                  ) -> Optional[dict[str, Optional[Drift]]]:
    """For two runs made at different times, the machine's drift by program, from the
    series of the base's machine, driver and configuration (else the new one's); None for
    two configurations of one run."""
    if base.run.uuid == new.run.uuid:
        return None
    found: dict[str, Optional[Drift]] = {}
    for program in dict.fromkeys([*base.run.programs(), *new.run.programs()]):
        found[program] = None if store is None else (
            lab.drift_of(store, lab.series_of_side(base.run, base.config, program))
            or lab.drift_of(store, lab.series_of_side(new.run, new.config, program)))
    return found


def main(options: argparse.Namespace) -> int:
    require_packages(*READING, *PICTURES, *(CHARTS if options.html else ()))
    if options.json is not None:
        writable_file(options.json, "--json")
    if options.html is not None:
        writable_file(options.html, "--html")
    if options.junit is not None:
        writable_file(options.junit, "--junit", (".xml",))
        require_packages(*JUNIT)
    to_stdout = options.json is not None and str(options.json) == STANDARD_OUTPUT
    out = sys.stderr if to_stdout else sys.stdout  # standard output carries the JSON alone
    groups: list[tuple[str, list[Side]]] = []  # each argument and the sides it names
    problems: list[str] = []
    where = history.location(options.history)
    for text in options.sides:
        try:
            groups.append((text, resolve_sides(text, where)))
        except SideError as error:
            problems.append(f"{text}: {error}")
    sides = [side for _, group in groups for side in group]
    if len(options.sides) == 1 and len(sides) == 1:
        raise UsageError(f"{options.sides[0]}: one run of one configuration; compare needs "
                         "a BASE and a NEW (two sides, or a run of several configurations)")
    for message in problems:
        print(message, file=sys.stderr)
    said: set[str] = set()  # a run named twice (run run, run#a run#b) says its warnings once
    for text, group in groups:
        run = group[0].run
        named = run.uuid or run.source
        if named in said:
            continue
        said.add(named)
        for warning in run.warnings:
            print(wrapped(f"warning: {text}: {warning}"), file=out)
        for problem in run.problems:
            print(problem, file=sys.stderr)
            problems.append(problem)
    interrupted = [side for side in sides if side.run.interrupted]
    for side in interrupted:
        print(wrapped(f"{side.name}: {console.interrupted_text(side.run)}"), file=out)
    if len(sides) < 2:
        print(f"{PROG} compare: fewer than two sides could be read", file=sys.stderr)
        return FOUND
    paired, unpaired = pairs([group for _, group in groups])
    if len(groups) > 1 and len(groups[0][1]) > 1:
        print(wrapped("paired by configuration name: " + "; ".join(
            f"{base.name} with {new.name}" for base, new in paired)), file=out)
    for message in unpaired:
        print(wrapped(message), file=out)
    store = drift_history(where) if any(
        base.run.uuid != new.run.uuid for base, new in paired) else None
    comparisons = []
    try:
        for base, new in paired:
            try:
                comparisons.append(compare_sides(base, new,
                                                 drift=drift_between(base, new, store)))
            except Refused as refused:
                problems.append(str(refused))
                print(f"refused: {refused}", file=sys.stderr)
    finally:
        if store is not None:
            store.close()
    if comparisons:
        print(console.comparison_text(comparisons, options.wide), file=out)
    if options.json is not None:
        text = json.dumps(comparison_json(comparisons, problems), indent=1)
        if to_stdout:
            print(text)
        else:
            write_atomically(options.json, text)
    if options.html is not None:
        write_atomically(options.html, report.comparison_report(comparisons, problems))
        print(f"report: {options.html}", file=out)
    if options.junit is not None:
        junit.write(options.junit, "glbench compare",
                    junit.comparison_cases(comparisons, options.fail_if_slower))
        print(f"JUnit XML: {options.junit}", file=out)
    tripped = [(c, v) for c in comparisons
               for v in gate_tripped(c, options.fail_if_slower)] \
        if options.fail_if_slower is not None else []
    for comparison, verdict in tripped:
        assert verdict.ratio is not None and verdict.frame_time_ratio is not None
        print(f"{PROG} compare: {verdict.program} on {comparison.new.name} is significantly "
              f"slower than on {comparison.base.name}: its rate is {verdict.ratio.value:.3f} "
              f"of the base's, its frame time {verdict.frame_time_ratio:.3f} times the "
              f"base's, more than the {options.fail_if_slower:g}% allowed", file=sys.stderr)
    return FOUND if problems or tripped or interrupted else DONE


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = subcommand(
        commands, "compare", "compare runs with significance",
        "Compares NEW runs against BASE. Each side is a run's folder, its run.json or "
        "journal, one configuration of a run (RUN#NAME), a folder of results files, a "
        "results file, or the JSON of an older suite run; an existing path wins over RUN#NAME. "
        "Per program: each side's headline figure with its interval, the ratio NEW/BASE with "
        "its interval, and a verdict (faster, slower, no significant difference, or cannot "
        "tell and why), corrected for the number of programs compared (Holm); the geometric "
        "mean of the ratios; how far the pictures differ. Sides that measured different work "
        "(another window size or colour depth) are refused; another machine, driver or "
        "build is said; a program on one side only is listed; an interrupted side is said "
        "(exit status 1). Output files are checked before anything is read.",
        f"{PROG} compare results/run-A#old results/run-A#new --fail-if-slower 5")
    parser.add_argument("sides", nargs="+", metavar="SIDE",
                        help="BASE, then NEW and any more; a recorded run by its id, last (the "
                             "newest run of this machine), baseline or label:TEXT (the newest "
                             "run labelled so)")
    parser.add_argument("--fail-if-slower", type=positive_float, metavar="PCT",
                        help="exit status 1 when a program is significantly slower and its "
                             "frame time more than PCT%% above the base's (its rate below "
                             "1/(1 + PCT/100) of the base's)")
    parser.add_argument("--wide", action="store_true",
                        help="each side's figure with its interval, and each interval's "
                             "level, in the table")
    parser.add_argument("--json", type=Path, metavar="FILE",
                        help="write the comparison as JSON for machines to read ('-': to "
                             "standard output, the table then to standard error)")
    parser.add_argument("--html", type=Path, metavar="FILE",
                        help="write the comparison as a self-contained HTML report")
    parser.add_argument("--junit", type=Path, metavar="FILE",
                        help="write the verdicts as JUnit XML for a CI server: a test case "
                             "per program, failed where it is significantly slower (beyond "
                             "--fail-if-slower where given), skipped where it cannot tell")
    add_history_option(parser)
    parser.set_defaults(handler=main)
