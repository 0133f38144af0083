"""What a user names on the command line, read into runs: results files, a run's folder,
its run.json or journal, one configuration of a run (RUN#NAME), or a recorded run of the
history (its id; last, this machine's newest; baseline; label:TEXT). What cannot be read is
named with the reason."""

from __future__ import annotations

import argparse
import socket
from pathlib import Path

import json

from glbench.files.journal import JOURNAL, read_journal
from glbench.files.run_json import run_from_json, RUN_JSON, SideError
from glbench.programs.formats import is_results_file_name
from glbench.programs.results import parse
from glbench.record import Run, run_from_results
from glbench.statistics.compare import Side
from glbench.store import history
from glbench.store.store import Store
from glbench.usage import LAB, PROG, require_packages, UsageError

LAST, BASELINE = "last", "baseline"
RECORDED_NAMES = (LAST, BASELINE)
LABEL_PREFIX = "label:"  # a run named by its label: label:mesa-main-4f2c


def add_history_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--history", metavar="PATH|URL",
                        help=f"the history: a file (default {history.DEFAULT_PATH}) or a "
                             f"PostgreSQL server, postgresql://USER@HOST/DB; "
                             f"${history.ENVIRONMENT} names it for every command")


def load_side(path: Path) -> Run:
    """Everything a user may name as a side, as a Run; SideError says what is wrong."""
    run = _load(path)
    run.folder = path if path.is_dir() else path.parent
    return run


def _load(path: Path) -> Run:
    try:
        if path.is_dir():
            if (path / RUN_JSON).is_file():
                try:
                    return _load(path / RUN_JSON)
                except SideError as damaged:
                    if not (path / JOURNAL).is_file():
                        raise SideError(f"{RUN_JSON}: {damaged}") from None
                    run = read_journal(path / JOURNAL)
                    run.problems.insert(0, f"{path / RUN_JSON}: {damaged}; read from its "
                                           f"{JOURNAL} instead")
                    return run
            if (path / JOURNAL).is_file():
                return read_journal(path / JOURNAL)
            files = sorted(p for p in path.iterdir() if is_results_file_name(p.name))
            if not files:
                raise SideError("holds no run and no results files")
            return _checked(run_from_results([parse(p) for p in files], str(path)))
        if path.suffix == ".jsonl":
            return read_journal(path)
        if path.suffix == ".json":
            try:
                data = json.loads(path.read_text())
            except ValueError as error:
                raise SideError(f"not JSON: {error}") from None
            return run_from_json(data, str(path))
        return _checked(run_from_results([parse(path)], str(path)))
    except OSError as error:
        raise SideError(f"cannot be read: {error.strerror or error}") from None


def _checked(run: Run) -> Run:
    if not run.sessions:
        raise SideError("holds no results of triangles, cube or screens: "
                        + "; ".join(run.problems[:3]))
    return run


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
            runs.append(load_side(path))
        except SideError as error:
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
        run_id = resolve_recorded(store, text, socket.gethostname(), include_interrupted)
        return store.load(run_id), store.describe(run_id)
    except history.HistoryError as error:
        raise UsageError(f"{text}: no such file or folder, nor a recorded run: "
                         f"{error}") from None
    finally:
        store.close()


def resolve_recorded(store: Store, name: str, hostname: str,
                     include_interrupted: bool = False) -> int:
    """A recorded run's id from what a user wrote: its id; "last", the newest run of this
    machine; "baseline", this machine's newest baseline; "label:TEXT", the newest run
    labelled so. Interrupted runs only where asked for (an id names any run)."""
    if name == LAST:
        found = store.newest_of_machine(hostname, include_interrupted)
        if found is None:
            raise history.HistoryError(
                f"{store.where}: no run of this machine ({hostname}) is recorded; name a run "
                f"by its id ({PROG} history lists them)")
    elif name == BASELINE:
        found = store.newest_baseline(hostname, include_interrupted)
        if found is None:
            raise history.HistoryError(
                f"{store.where}: no baseline for this machine ({hostname}): mark one with: "
                f"{PROG} history --baseline ID")
    elif name.startswith(LABEL_PREFIX):
        label = name.removeprefix(LABEL_PREFIX)
        found = store.newest_labelled(label, include_interrupted)
        if found is None:
            raise history.HistoryError(f"{store.where}: no run labelled {label!r}")
    elif name.isdigit():
        found = int(name) if store.exists(int(name)) else None
        if found is None:
            raise history.HistoryError(f"{store.where}: no run {name}")
    else:
        raise history.HistoryError(f"{name!r} is not a run id, last, baseline or label:TEXT")
    return found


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
        run = load_side(path)
    elif is_recorded_name(str(path)):
        run, recorded = recorded_run(str(path), where)
        which = f" = {recorded}"
    else:
        raise UsageError(f"{text}: no such file, folder or run")
    names = [c.name for c in run.configurations if any(s.config == c.name
                                                       for s in run.sessions)]
    if name is not None:
        if name not in names:
            raise SideError(f"no configuration {name!r} (it has {', '.join(names)})")
        names = [name]
    return [Side((text if len(names) == 1 else f"{text}#{n}") + which, run, n) for n in names]
