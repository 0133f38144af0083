"""read: the figures of results files, journals and runs, as measure prints them."""

from __future__ import annotations

import argparse
import json
import sys

from glbench.files.run_json import run_json
from glbench.output import console
from glbench.output.text import wrapped
from glbench.sides import read_sides
from glbench.statistics.figures import all_figures
from glbench.usage import (DONE, FOUND, PROG, READING, existing_path, require_packages,
                           subcommand)


def main(options: argparse.Namespace) -> int:
    require_packages(*READING)
    runs, problems = read_sides(options.files)
    for message in problems:
        print(message, file=sys.stderr)
    faults = bool(problems) or not runs
    for run in runs:
        for warning in run.warnings:
            print(wrapped(f"warning: {warning}"), file=sys.stderr)
        for problem in dict.fromkeys([*run.problems,
                                      *(p for s in run.sessions for p in s.problems)]):
            print(problem, file=sys.stderr)
        faults = (faults or bool(run.interrupted or run.problems)
                  or any(not s.ok for s in run.sessions))
        figures = all_figures(run)
        if options.json:
            print(json.dumps(run_json(run, figures), indent=1))
            continue
        print(f"{run.source}:")
        if options.verbose:
            for session in run.sessions:
                print(f"  {session.program} ({session.config}) session {session.number}: "
                      f"{session.results_file or 'no results file'}")
        if run.interrupted:
            print(wrapped(console.interrupted_text(run), "  "))
        for line in console.fingerprint_lines(run, "  "):
            print(line)
        print(console.figures_table(figures, len(run.configurations), options.wide))
        print()
    return FOUND if faults else DONE


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = subcommand(
        commands, "read", "figures of results, journals and runs",
        "Reads results files of any of the three programs, from any run (the files named "
        "together are one run's sessions; where a run's record beside them knows them, each "
        "under its own configuration), a run's folder, its run.json or the journal of a run "
        "that was killed, and prints the same figures as measure. A file cut short or "
        "foreign text gets a message naming the file and line, and every whole frame in it "
        "is used; a run that was interrupted says so. Either gives exit status 1.",
        f"{PROG} read results/run-2026.12.12-14.05.09/results_cube*.txt")
    parser.add_argument("files", nargs="+", type=existing_path, metavar="FILE",
                        help="a results file, a run's folder, its run.json or journal")
    parser.add_argument("--json", action="store_true",
                        help="print each run as run.json would hold it")
    parser.add_argument("--wide", action="store_true",
                        help="the table with every column (p95, 1%% low, initialisation, the "
                             "spread's parts)")
    parser.add_argument("--verbose", action="store_true",
                        help="each session's results file, by program and configuration")
    parser.set_defaults(handler=main)
