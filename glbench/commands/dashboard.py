"""dashboard: the lab's page of every series in the history."""

from __future__ import annotations

import argparse
from pathlib import Path

from glbench.files.atomic import write_atomically
from glbench.output import dashboard
from glbench.places import writable_file
from glbench.sides import add_history_option, open_history
from glbench.store import history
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
        points = store.points()
    except history.HistoryError as error:
        raise UsageError(str(error)) from None
    finally:
        store.close()
    write_atomically(target, dashboard.dashboard(points, history.shown(where),
                                                         target.absolute().parent))
    print(f"dashboard: {target}")
    return DONE


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = subcommand(
        commands, "dashboard", "the lab's page of every series",
        "Writes one self-contained HTML page of the history: for each machine and driver, "
        "each program's series of runs with their intervals, the steps found in it (as "
        "history --regressions finds them) with the runs either side and what changed, the "
        "baseline starred, and links to the runs' own reports where they are on this disk.",
        f"{PROG} dashboard --history postgresql://bench@lab-db/glbench --output lab.html")
    parser.add_argument("--output", type=Path, metavar="FILE",
                        help=f"where the page goes (default: {PAGE} beside the history, or "
                             "in this folder for a server's)")
    add_history_option(parser)
    parser.set_defaults(handler=main)
