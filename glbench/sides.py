"""What a user names on the command line, read into runs: results files, a run's folder,
its run.json or journal, one configuration of a run (RUN#NAME), or a recorded run of the
history (its id, last or baseline). What cannot be read is named with the reason."""

from __future__ import annotations

import argparse
import socket
from pathlib import Path

from glbench import history, runfile
from glbench.compare import Side
from glbench.formats import is_results_file_name
from glbench.record import Run, run_from_results
from glbench.results import parse
from glbench.store import LABEL_PREFIX
from glbench.usage import LAB, UsageError, require_packages

RECORDED_NAMES = ("last", "baseline")


def add_history_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--history", metavar="PATH|URL",
                        help=f"the history: a file (default {history.DEFAULT_PATH}) or a "
                             f"PostgreSQL server, postgresql://USER@HOST/DB; "
                             f"${history.ENVIRONMENT} names it for every command")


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
        run.problems.clear()  # said among the problems already
        if run.sessions:
            runs.insert(0, run)
    return runs, problems


def open_history(where: history.Location, create: bool = False) -> history.Store:
    if isinstance(where, str):
        require_packages(*LAB)
    try:
        return history.open_store(where, create)
    except history.HistoryError as error:
        raise UsageError(f"--history {error}") from None


def recorded_run(text: str, where: history.Location, include_interrupted: bool = False
                 ) -> tuple[Run, str]:
    """A run of the history by its id, "last" or "baseline" (this machine's), or
    "label:TEXT"; and which run that is, said as "run 7 (2026.12.12-14.05.09 on vm)"."""
    if not history.exists(where):
        raise UsageError(f"{text}: no such file or folder, and no history at "
                         f"{history.shown(where)}")
    store = open_history(where)
    try:
        run_id = store.resolve(text, socket.gethostname(), include_interrupted)
        return store.load(run_id), store.describe(run_id)
    except history.HistoryError as error:
        raise UsageError(f"{text}: no such file or folder, nor a recorded run: "
                         f"{error}") from None
    finally:
        store.close()


def is_recorded_name(text: str) -> bool:
    return text in RECORDED_NAMES or text.isdigit() or text.startswith(LABEL_PREFIX)


def resolve_sides(text: str, where: history.Location) -> list[Side]:
    """The sides one argument names: a run (each of its configurations, or the one after
    '#'), a folder or file of results, or a recorded run (its id, last, baseline,
    label:TEXT). An existing path wins over RUN#NAME, and both over a recorded run."""
    path, name = Path(text), None
    if not path.exists() and "#" in text and not text.startswith(LABEL_PREFIX):
        head, _, name = text.rpartition("#")
        path = Path(head)
    which = ""
    if path.exists():
        run = runfile.load_side(path)
    elif is_recorded_name(str(path)):
        run, recorded = recorded_run(str(path), where)
        which = f" = {recorded}"
    else:
        raise UsageError(f"{text}: no such file, folder or run")
    names = [c.name for c in run.configurations if any(s.config == c.name
                                                       for s in run.sessions)]
    if name is not None:
        if name not in names:
            raise runfile.SideError(f"no configuration {name!r} (it has {', '.join(names)})")
        names = [name]
    return [Side((text if len(names) == 1 else f"{text}#{n}") + which, run, n) for n in names]
