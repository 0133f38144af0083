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
from glbench.store.engine import HistoryError
from glbench.store.postgres import PostgresEngine, is_url, redacted
from glbench.store.sqlite import SQLiteEngine, check_place
from glbench.store.store import Entry, Store

DEFAULT_PATH = Path("results") / "history.sqlite"  # from the folder the user is in
ENVIRONMENT = "GLBENCH_HISTORY"

# A history as a user names it: a file's path, or a server's URL.
Location = Union[Path, str]

__all__ = ["DEFAULT_PATH", "ENVIRONMENT", "Entry", "HistoryError", "Location", "Store",
           "check_usable", "exists", "location", "open_store", "shown"]


def location(text: Optional[str], default: Path = DEFAULT_PATH) -> Location:
    """What --history (or GLBENCH_HISTORY, or the default) names."""
    text = text if text is not None else os.environ.get(ENVIRONMENT) or None
    if text is None:
        return default
    return text if is_url(text) else Path(text)


def shown(where: Location) -> str:
    """As a message or a stored record names it: a URL without its password."""
    return redacted(where) if isinstance(where, str) else str(where)


def open_store(where: Location, create: bool = False) -> Store:
    """The history there, checked and migrated; created only where create is True."""
    if isinstance(where, str):
        return migrations.open_store(PostgresEngine(where, create), create)
    return migrations.open_store(SQLiteEngine(where, create), create)


def exists(where: Location) -> bool:
    """Whether a history may be there without being created: a file that exists, or a
    server (asked when opened)."""
    return isinstance(where, str) or where.exists()


def check_usable(where: Location) -> None:
    """Refuses, before anything is measured, a history that could not take the run: one
    that is not a glbench history (damaged, foreign, newer), a server that does not answer,
    or a place where none can be written. An existing older history is migrated here."""
    if isinstance(where, str):
        engine = PostgresEngine(where, create=True)
        try:
            if engine.tables():  # an empty database is made a history by the recording
                migrations.open_store(engine, create=False)
        finally:
            engine.close()
        return
    check_place(where)
    if where.exists() and where.stat().st_size > 0:
        open_store(where).close()
