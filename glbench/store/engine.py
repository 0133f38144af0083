"""What a history's store asks of the engine that keeps it (SQLite in a file, PostgreSQL on a
server): statements and transactions, the column types of its DDL, the lock under which a
store is created or migrated, and where the pictures lie. Everything else is written once,
in portable SQL: "?" for parameters (an engine may spell them otherwise), no engine-only
statements, and column types written as {id}, {float}, {blob} and {without_rowid} for the
engine to fill in."""

from __future__ import annotations

from typing import Any, Iterator, Optional, Protocol, Sequence


class HistoryError(RuntimeError):
    """The history cannot be used; the message names it and says why."""


class Cursor(Protocol):
    @property
    def description(self) -> Any:
        """The columns of the rows: (name, ...) each."""

    def fetchone(self) -> Any: ...

    def fetchall(self) -> list[Any]: ...

    def __iter__(self) -> Iterator[Any]: ...


class Engine(Protocol):
    """What differs between the engines that keep a history."""

    where: str  # the history as a user names it (a path; a URL without its password)
    description: str  # "an SQLite database", as a message says what it found
    types: dict[str, str]  # {id}, {float}, {blob}, {without_rowid} in the schema's DDL

    def execute(self, sql: str, parameters: Sequence[Any] = ()) -> Cursor: ...

    def executemany(self, sql: str, rows: Sequence[Sequence[Any]]) -> None: ...

    def transaction(self) -> Any:
        """A context manager: all of it or none of it; the store's writers one at a
        time."""

    def tables(self) -> set[str]:
        """The tables the store holds now (HistoryError when it is damaged)."""

    def creation_lock(self) -> Any:
        """A context manager: one transaction that no other creator or migrator of the same
        store runs beside."""

    def put_picture(self, sha256: str, data: bytes) -> None: ...

    def picture(self, sha256: str) -> Optional[bytes]: ...

    def delete_picture(self, sha256: str) -> None:
        """Gone, or never there: the same."""

    def compact(self) -> None:
        """After many rows are dropped (a migration that packs them, a prune): the space
        they held given back where the engine would otherwise keep it."""

    def close(self) -> None: ...


def statements(script: str, types: dict[str, str]) -> Iterator[str]:
    """The statements of a DDL script with the engine's types, for execute() one by one
    inside a transaction."""
    text = "\n".join(line.split("--")[0] for line in script.splitlines()).format(**types)
    for statement in text.split(";"):
        if statement.strip():
            yield statement.strip()
