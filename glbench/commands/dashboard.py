"""dashboard: the lab's page of every series in the history."""

from __future__ import annotations

import argparse
from pathlib import Path

from glbench import locations
from glbench.files.atomic import write_atomically
from glbench.output import dashboard
from glbench.places import writable_file
from glbench.sides import add_history_option, open_history
from glbench.store import history, lab
from glbench.usage import (CHARTS, DONE, PROG, STATISTICS, UsageError, require_packages,
                           subcommand)

PAGE = "dashboard.html"


def main(options: argparse.Namespace) -> int:
    where = history.location(options.history)
    target = options.output or ((where.parent if isinstance(where, Path) else Path("."))
                                / PAGE)
    writable_file(target, "--output")
    if not history.exists(where):
        raise UsageError(f"no history at {history.shown(where)} (a measuring run or import "
                         "makes one)")
    require_packages(*STATISTICS, *CHARTS)
    store = open_history(where)
    try:
        found, _ = lab.kept_regressions(store, locations.suite_version())
        views = [dashboard.SeriesView(series, store.series_points(series),
                                      [f for f in found if f.series == series])
                 for series, _, _ in store.series()]
    except history.HistoryError as error:
        raise UsageError(str(error)) from None
    finally:
        store.close()
    write_atomically(target, dashboard.dashboard(views, history.shown(where),
                                                 target.absolute().parent))
    print(f"dashboard: {target}")
    return DONE


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = subcommand(
        commands, "dashboard", "the lab's page of every series",
        "Writes one self-contained HTML page of the history. It opens with a row per series "
        "(machine, driver, configuration, program): a trend line of its newest runs, its "
        "newest figure and its change against the baseline, the series slower after a step "
        "first. Then each series: its newest 100 runs with their intervals (older ones "
        "summarised), the steps found in it (as history --regressions finds them, and kept "
        "alike) with the runs either side and what changed, the baseline starred, and links "
        "to the runs' own reports where they are on this disk.",
        f"{PROG} dashboard --history postgresql://bench@lab-db/glbench --output lab.html")
    parser.add_argument("--output", type=Path, metavar="FILE",
                        help=f"where the page goes (default: {PAGE} beside the history, or "
                             "in this folder for a server's)")
    add_history_option(parser)
    parser.set_defaults(handler=main)
