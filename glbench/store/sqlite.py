"""The history in one SQLite file (results/history.sqlite by default), the pictures of its
runs beside it in a folder of files named by their content's SHA-256
(history-pictures/<sha256>.png), so a recorded run shows its pictures wherever its own
folder has gone.

Writers take the file's write lock (BEGIN IMMEDIATE) and wait for each other; a file that
is not an SQLite database, or not a glbench history, is refused without being written."""

from __future__ import annotations

import contextlib
import os
import sqlite3
import tempfile
from pathlib import Path
from typing import Any, Iterator, Optional, Sequence

from glbench.places import nearest_folder, try_writing, try_writing_in
from glbench.store.engine import Cursor, HistoryError

TYPES = {"id": "INTEGER", "float": "REAL", "blob": "BLOB", "without_rowid": "WITHOUT ROWID"}
BUSY_SECONDS = 60.0  # how long a writer waits for another one
SQLITE_HEADER = b"SQLite format 3\x00"  # the first 16 bytes of every SQLite database


def _begins_as_sqlite(path: Path) -> bool:
    try:
        with path.open("rb") as file:
            return file.read(len(SQLITE_HEADER)) == SQLITE_HEADER
    except OSError as error:
        raise HistoryError(f"{path}: cannot be opened: {error.strerror or error}") from None


class SQLiteEngine:
    def __init__(self, path: Path, create: bool):
        self.path = path
        self.where = str(path)
        self.types = TYPES
        self.description = "an SQLite database"
        self.pictures_folder = path.with_name(f"{path.stem}-pictures")
        if not path.exists() or path.stat().st_size == 0:
            if not create:
                raise HistoryError(f"no history at {path}")
            try:
                path.parent.mkdir(parents=True, exist_ok=True)
            except OSError as error:
                raise HistoryError(f"{path}: cannot be made: {error.strerror or error}"
                                   ) from None
        elif not _begins_as_sqlite(path):
            # SQLite takes a file shorter than its header for an empty database and would
            # write a history over it.
            raise HistoryError(f"{path}: not a glbench history: not an SQLite database, or "
                               "a damaged one (it does not begin as one); it is left as it is")
        try:
            self.db = sqlite3.connect(path, timeout=BUSY_SECONDS, isolation_level=None)
        except sqlite3.Error as error:
            raise HistoryError(f"{path}: cannot be opened: {error}") from None
        self.tables()  # a file that is no database is refused before anything else
        self.db.execute("PRAGMA foreign_keys = ON")

    def execute(self, sql: str, parameters: Sequence[Any] = ()) -> Cursor:
        try:
            return self.db.execute(sql, tuple(parameters))
        except sqlite3.Error as error:
            raise HistoryError(f"{self.path}: {error}") from None

    def executemany(self, sql: str, rows: Sequence[Sequence[Any]]) -> None:
        try:
            self.db.executemany(sql, rows)
        except sqlite3.Error as error:
            raise HistoryError(f"{self.path}: {error}") from None

    @contextlib.contextmanager
    def transaction(self) -> Iterator[None]:
        """BEGIN IMMEDIATE ... COMMIT, or ROLLBACK on any error: the write lock taken at
        once, so two writers never deadlock upgrading their locks."""
        self.execute("BEGIN IMMEDIATE")
        try:
            yield
        except BaseException:
            self.db.execute("ROLLBACK")
            raise
        self.execute("COMMIT")

    creation_lock = transaction  # the write lock serialises creators too

    def tables(self) -> set[str]:
        """(A history whose recorder was killed holds a journal that SQLite rolls back here,
        before anything can be read.)"""
        try:
            return {row[0] for row in self.db.execute(
                "SELECT name FROM sqlite_master WHERE type = 'table'")}
        except sqlite3.DatabaseError as error:
            self.db.close()
            raise HistoryError(f"{self.path}: not a glbench history: not an SQLite database, "
                               f"or a damaged one ({error}); it is left as it is") from None

    def put_picture(self, sha256: str, data: bytes) -> None:
        target = self.pictures_folder / f"{sha256}.png"
        if target.exists():
            return
        try:
            self.pictures_folder.mkdir(exist_ok=True)
            handle, temporary = tempfile.mkstemp(dir=self.pictures_folder, prefix=".")
            with os.fdopen(handle, "wb") as out:
                out.write(data)
            os.replace(temporary, target)
        except OSError as error:
            raise HistoryError(f"{target}: cannot be written: {error.strerror or error}"
                               ) from None

    def picture(self, sha256: str) -> Optional[bytes]:
        try:
            return (self.pictures_folder / f"{sha256}.png").read_bytes()
        except OSError:
            return None

    def delete_picture(self, sha256: str) -> None:
        with contextlib.suppress(FileNotFoundError):
            (self.pictures_folder / f"{sha256}.png").unlink()

    def compact(self) -> None:
        """VACUUM: a file keeps the pages of deleted rows (free for reuse, the file as large
        as before) until it is rewritten. A few seconds for a year of a lab's runs; skipped
        where another process holds the file past the busy wait (it shrinks next time)."""
        try:
            self.db.execute("VACUUM")
        except sqlite3.Error:
            pass

    def close(self) -> None:
        self.db.close()


def check_place(path: Path) -> None:
    """Refuses, writing nothing, a history file that cannot be written, or a place where
    none can be made: tried before anything is measured."""
    if path.is_dir():
        raise HistoryError(f"{path}: a folder, not a history file")
    if path.exists():
        try:
            try_writing(path)
        except OSError as error:
            raise HistoryError(f"{path}: cannot be written: {error.strerror or error}"
                               ) from None
        return
    folder = nearest_folder(path)
    try:
        try_writing_in(folder)
    except OSError as error:
        raise HistoryError(f"{path}: cannot be made in {folder}: "
                           f"{error.strerror or error}") from None
