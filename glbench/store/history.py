"""The history a user names, opened as one store: a file, an SQLite database (by default
results/history.sqlite in the folder the user is in), or a PostgreSQL server that a lab's
machines share (postgresql://USER@HOST/DB). GLBENCH_HISTORY, when set, names it for every
command that takes --history.

Only recording creates a history; listing, comparing and reporting need one that exists."""

from __future__ import annotations

import os
from pathlib import Path
from typing import Optional, Union

from glbench.store import migrations
from glbench.store.engine import Engine, HistoryError
from glbench.store.postgres import PostgresEngine, is_url, redacted
from glbench.store.sqlite import SQLiteEngine, check_place
from glbench.store.store import SCHEMA_VERSION, Entry, Store

DEFAULT_PATH = Path("results") / "history.sqlite"  # from the folder the user is in
ENVIRONMENT = "GLBENCH_HISTORY"

# A history as a user names it: a file's path, or a server's URL.
Location = Union[Path, str]

__all__ = ["DEFAULT_PATH", "ENVIRONMENT", "SCHEMA_VERSION", "Entry", "HistoryError",
           "Location", "Store", "check_usable", "exists", "location", "open_store",
           "schema_version", "shown"]


def location(text: Optional[str], default: Path = DEFAULT_PATH) -> Location:
    """What --history (or GLBENCH_HISTORY, or the default) names."""
    text = text if text is not None else os.environ.get(ENVIRONMENT) or None
    if text is None:
        return default
    return text if is_url(text) else Path(text)


def shown(where: Location) -> str:
    """As a message or a stored record names it: a URL without its password."""
    return redacted(where) if isinstance(where, str) else str(where)


def open_store(where: Location, create: bool = False, upgrade: bool = False) -> Store:
    """The history there, checked and migrated; created only where create is True. A
    file is migrated as it is opened; a server's history, which a lab's machines share,
    only where upgrade is asked (history --upgrade): the runners of every machine must be
    updated with it."""
    engine: Engine
    if isinstance(where, str):
        engine = PostgresEngine(where)
    else:
        engine = SQLiteEngine(where, create)
        upgrade = True  # a file is one machine's: migrated as it is opened
    try:
        return migrations.open_store(engine, create, upgrade=upgrade)
    except HistoryError:
        engine.close()
        raise


def schema_version(where: Location) -> Optional[int]:
    """The version of the history's tables; None where there are none yet."""
    engine: Engine
    if isinstance(where, str):
        engine = PostgresEngine(where)
    else:
        engine = SQLiteEngine(where, False)
    try:
        return migrations.version_of(engine)
    finally:
        engine.close()


def exists(where: Location) -> bool:
    """Whether a history may be there without being created: a file that exists, or a
    server (asked when opened)."""
    return isinstance(where, str) or where.exists()


def check_usable(where: Location) -> None:
    """Refuses, before anything is measured, a history that could not take the run: one
    that is not a glbench history (damaged, foreign, newer), a server that does not answer,
    or a place where none can be written. An existing older history is migrated here."""
    if isinstance(where, str):
        engine = PostgresEngine(where)
        try:
            if engine.tables():  # an empty database is made a history by the recording
                # Migrating a shared history is for history --upgrade alone.
                migrations.open_store(engine, create=False,
                                      upgrade=False)
        finally:
            engine.close()
        return
    check_place(where)
    if where.exists() and where.stat().st_size > 0:
        open_store(where).close()
