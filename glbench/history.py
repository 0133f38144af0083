"""The history a user names, opened as one store: a file, an SQLite database (by default
results/history.sqlite in the folder the user is in).

Only recording creates a history; listing, comparing and reporting need one that exists."""

from __future__ import annotations

from pathlib import Path

from glbench.store import Entry, HistoryError, Store
from glbench.store_sqlite import SQLiteEngine, check_place

DEFAULT_PATH = Path("results") / "history.sqlite"  # from the folder the user is in

__all__ = ["DEFAULT_PATH", "Entry", "HistoryError", "Store", "open_store", "check_usable"]


def open_store(location: Path, create: bool = False) -> Store:
    """The history at location, checked and migrated; created only where create is True."""
    return Store(SQLiteEngine(location, create), create)


def check_usable(location: Path) -> None:
    """Refuses, before anything is measured, a history that could not take the run: one
    that is not a glbench history (damaged, foreign, newer), or a place where none can be
    written. An existing older history is migrated here."""
    check_place(location)
    if location.exists() and location.stat().st_size > 0:
        open_store(location).close()
