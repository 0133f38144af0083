"""import: runs made elsewhere recorded in the history."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from glbench.files.run_json import SideError
from glbench.output import console
from glbench.sides import add_history_option, load_side, open_history
from glbench.store import history
from glbench.usage import (DONE, FOUND, PROG, READING, existing_path, plural, require_packages,
                           subcommand)

SQLITE_MAGIC = b"SQLite format 3\x00"


def main(options: argparse.Namespace) -> int:
    """Records runs made elsewhere (their run.json, or a killed run's journal, or every run
    of another history file); a run recorded already (by its uuid) is named, not recorded
    twice."""
    require_packages(*READING)
    problems = 0
    store = open_history(history.location(options.history), create=True)
    try:
        for path in options.files:
            if is_history_file(path):
                problems += copy_history(path, store)
                continue
            try:
                run = load_side(path)
                for problem in run.problems:
                    print(problem, file=sys.stderr)
                problems += bool(run.problems)
                if not run.sessions:
                    raise SideError("holds no session: nothing to record")
                recorded = store.record(run)
            except (SideError, history.HistoryError) as error:
                print(f"{path}: {error}", file=sys.stderr)
                problems += 1
                continue
            if recorded.already:
                print(f"{path}: already recorded as run {recorded.id}")
                continue
            print(f"{path}: recorded as run {recorded.id}"
                  + (f" ({console.interruption(run.interrupted)})" if run.interrupted
                     else ""))
    finally:
        store.close()
    return FOUND if problems else DONE


def is_history_file(path: Path) -> bool:
    """An SQLite file: a history to copy from (anything else is read as a run)."""
    try:
        with path.open("rb") as data:
            return data.read(16) == SQLITE_MAGIC
    except OSError:
        return False


def copy_history(path: Path, store: history.Store) -> int:
    """Every run of the history at path recorded in store, as it was recorded there: how a
    lab starts from what its machines already keep. The problems found."""
    try:
        source = history.open_store(path)
    except history.HistoryError as error:
        print(f"{path}: {error}", file=sys.stderr)
        return 1
    copied = already = 0
    try:
        for entry in source.entries():
            if store.copy_run(source, entry.id).already:
                already += 1
            else:
                copied += 1
    except history.HistoryError as error:
        print(f"{path}: {error}", file=sys.stderr)
        return 1
    finally:
        source.close()
    print(f"{path}: {plural(copied, 'run')} copied into {store.where}"
          + (f", {already} recorded there already" if already else ""))
    return 0


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = subcommand(
        commands, "import", "record runs made elsewhere",
        "Records runs made on other machines in the history (made if there is none): their "
        "run.json, their folder, the journal of a run that was killed, or every run of "
        "another history file (how a lab starts a shared history from what its machines "
        "keep); then compare takes their ids. A run recorded already is known by its uuid "
        "and not recorded twice; a journal without a session is not recorded.",
        f"{PROG} import pc-2/history.sqlite --history postgresql://bench@lab-db/glbench")
    parser.add_argument("files", nargs="+", type=existing_path, metavar="FILE",
                        help="a run's folder, its run.json or journal, or another history file")
    add_history_option(parser)
    parser.set_defaults(handler=main)
