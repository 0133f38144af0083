"""What a user names on the command line, read into runs: results files, a run's folder,
its run.json or journal, one configuration of a run (RUN#NAME), or a recorded run of the
history (its id; last, this machine's newest; baseline; label:TEXT). What cannot be read is
named with the reason."""

from __future__ import annotations

import argparse
import dataclasses
import json
import socket
from pathlib import Path

from glbench.files.journal import JOURNAL, read_journal
from glbench.files.run_json import RUN_JSON, SideError, run_from_json
from glbench.programs.formats import is_results_file_name
from glbench.programs.results import parse
from glbench.record import Run, run_from_results
from glbench.statistics.compare import Side
from glbench.store import history
from glbench.store.store import Store
from glbench.usage import LAB, PROG, UsageError, require_packages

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
    """The runs that paths name, and the problems found. Results files named one by one
    form one run together; but files that a run's record beside them (its run.json or
    journal) knows are read as that run's sessions, each under its own configuration, so
    that files of different configurations never become one figure."""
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
    recorded, loose = recorded_files(loose)
    if loose:
        parsed = [parse(p) for p in loose]
        problems += [message for results in parsed for message in results.problems]
        run = run_from_results(parsed, files_source(loose))
        run.problems.clear()  # said among the problems already
        if run.sessions:
            runs.insert(0, run)
    return recorded + runs, problems


def files_source(files: list[Path]) -> str:
    """'results/run-A/results_cube...txt', or '4 results files in results/run-A'."""
    if len(files) == 1:
        return str(files[0])
    folders = sorted({str(f.parent) for f in files})
    return f"{len(files)} results files in {', '.join(folders)}"


def recorded_files(files: list[Path]) -> tuple[list[Run], list[Path]]:
    """The files that a run's record beside them knows, as that run's sessions (one run
    per folder); and the files no record knows."""
    runs, rest = [], []
    for folder in dict.fromkeys(f.parent for f in files):
        mine = [f for f in files if f.parent == folder]
        record = None
        if (folder / RUN_JSON).is_file() or (folder / JOURNAL).is_file():
            try:
                record = load_side(folder)
            except SideError:
                record = None
        if record is None:
            rest += mine
            continue
        by_file = {s.results_file: s for s in record.sessions if s.results_file}
        known = [f for f in mine if f.name in by_file]
        rest += [f for f in mine if f.name not in by_file]
        if known:
            sessions = [by_file[f.name] for f in known]
            configs = {s.config for s in sessions}
            runs.append(dataclasses.replace(
                record, sessions=sessions, source=files_source(known),
                configurations=[c for c in record.configurations if c.name in configs]))
    return runs, rest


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
        run = store.load(run_id)
        run.pictures = store.pictures_in_memory(run)  # the store closes here
        return run, store.describe(run_id)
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


def pairs(groups: list[list[Side]]) -> tuple[list[tuple[Side, Side]], list[str]]:
    """Which side is compared with which, from the sides each argument named (BASE's first):
    one argument of several configurations, each against its first; a BASE of one side,
    every later side against it; a BASE of several configurations, each later side against
    BASE's configuration of the same name (as asv pairs benchmarks by name), and a side
    whose name BASE lacks is said, not compared. Also what is said of those left out."""
    if len(groups) == 1:
        return [(groups[0][0], side) for side in groups[0][1:]], []
    bases = groups[0]
    if len(bases) == 1:
        return [(bases[0], side) for group in groups[1:] for side in group], []
    by_name = {side.config: side for side in bases}
    paired, unpaired = [], []
    for group in groups[1:]:
        for side in group:
            if side.config in by_name:
                paired.append((by_name[side.config], side))
            else:
                unpaired.append(f"{side.name}: BASE has no configuration {side.config!r} "
                                f"(it has {', '.join(by_name)}): not compared")
    return paired, unpaired
