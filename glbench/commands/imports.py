"""import: runs made elsewhere recorded in the history."""

from __future__ import annotations

import argparse
import sys

from glbench import console, history, runfile
from glbench.sides import add_history_option, open_history
from glbench.usage import (DONE, FOUND, PROG, READING, existing_path, require_packages,
                           subcommand)


def main(options: argparse.Namespace) -> int:
    """Records runs made elsewhere (their run.json, or a killed run's journal); a run
    recorded already (by its uuid) is named, not recorded twice."""
    require_packages(*READING)
    problems = 0
    store = open_history(options.history, create=True)
    try:
        for path in options.files:
            try:
                run = runfile.load_side(path)
                for problem in run.problems:
                    print(problem, file=sys.stderr)
                problems += bool(run.problems)
                if not run.sessions:
                    raise runfile.SideError("holds no session: nothing to record")
                recorded = store.record(run)
            except (runfile.SideError, history.HistoryError) as error:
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


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    parser = subcommand(
        commands, "import", "record runs made elsewhere",
        "Records runs made on other machines in the history (made if there is none): their "
        "run.json, their folder, or the journal of a run that was killed; then compare "
        "takes their ids. A run recorded already is known by its uuid and not recorded "
        "twice; a journal without a session is not recorded.",
        f"{PROG} import lab/machine-2/run.json lab/machine-3/journal.jsonl")
    parser.add_argument("files", nargs="+", type=existing_path, metavar="FILE")
    add_history_option(parser)
    parser.set_defaults(handler=main)
