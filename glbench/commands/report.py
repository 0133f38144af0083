"""report: a run's self-contained HTML report, rebuilt from its folder or the history."""

from __future__ import annotations

import argparse
import os
import sys
from pathlib import Path

from glbench.files.atomic import write_atomically
from glbench.files.run_json import SideError
from glbench.output import console, report
from glbench.output.report import REPORT_FILE
from glbench.places import writable_file
from glbench.sides import add_history_option, is_recorded_name, load_side, recorded_run
from glbench.statistics.compare import configuration_comparisons, missing_pictures
from glbench.statistics.figures import run_figures
from glbench.store import history
from glbench.usage import (CHARTS, DONE, FOUND, PICTURES, PROG, READING, require_packages,
                           subcommand)


def main(options: argparse.Namespace) -> int:
    """Rebuilds the report of a recorded run, from its folder or the history."""
    require_packages(*READING, *PICTURES, *CHARTS)
    if options.output is not None:
        writable_file(options.output, "--output")
    path = Path(options.run)
    if path.exists() or not is_recorded_name(options.run):
        try:
            run = load_side(path)
        except SideError as error:
            print(f"{options.run}: {error}", file=sys.stderr)
            return FOUND
    else:
        run, which = recorded_run(options.run, history.location(options.history),
                                  include_interrupted=True)
        print(f"{options.run}: {which}")
    figures = run_figures(run)
    target = options.output
    if target is None:
        folder = run.folder if run.folder and os.access(run.folder, os.W_OK) else Path(".")
        target = folder / REPORT_FILE
    for missing in missing_pictures(run):
        print(f"warning: {missing}", file=sys.stderr)
    for problem in run.problems:
        print(problem, file=sys.stderr)
    write_atomically(target, report.run_report(run, figures,
                                                       configuration_comparisons(run)))
    print(f"report: {target}")
    if run.interrupted:
        print(console.interrupted_text(run), file=sys.stderr)
    return FOUND if run.interrupted or run.problems or any(not s.ok for s in run.sessions) \
        else DONE


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = subcommand(
        commands, "report", "rebuild a run's HTML report",
        "Writes the self-contained HTML report of a recorded run (every ./run writes one into "
        "its folder): the fingerprint and warnings, the figures with their intervals, per "
        "program the frame-time trace of every session, the histogram and percentile curve "
        "(triangles: frame time against triangles drawn with the fitted line), the pictures, "
        "and with several configurations the comparisons. RUN is a run's folder, its "
        "run.json or journal, or a recorded run: its id, last (this machine's newest), "
        "baseline or label:TEXT (the newest run labelled so).",
        f"{PROG} report results/run-2026.12.12-14.05.09")
    parser.add_argument("run", metavar="RUN",
                        help="a run's folder, its run.json or journal, or a recorded run (its "
                             "id, last, baseline or label:TEXT)")
    parser.add_argument("--output", type=Path, metavar="FILE",
                               help="where to write it (default: report.html in the run's "
                                    "folder)")
    add_history_option(parser)
    parser.set_defaults(handler=main)
