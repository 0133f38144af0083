"""The history on a PostgreSQL server, shared by a lab's machines
(postgresql://USER@HOST/DB), through Debian's python3-psycopg (psycopg 3): the same schema,
migrations and operations as the SQLite file (store), the pictures in a table by digest.

The password is libpq's business: PGPASSWORD or ~/.pgpass, or written into the URL, where it
is taken to connect but shown and stored nowhere (redacted). Creators and migrators of one
database wait for each other on an advisory lock, so many machines starting at once on an
empty database make its tables once."""

from __future__ import annotations

import contextlib
import urllib.parse
from typing import Any, Iterator, Optional, Sequence

from glbench.store.engine import Cursor, HistoryError

TYPES = {"id": "BIGINT", "float": "DOUBLE PRECISION", "blob": "BYTEA", "without_rowid": ""}
SCHEMES = ("postgresql://", "postgres://")
LOCK_KEY = 0x676C62656E6368  # "glbench": the advisory lock of creating and migrating
CONNECT_SECONDS = 10


def is_url(text: str) -> bool:
    return text.startswith(SCHEMES)


def redacted(url: str) -> str:
    """The URL without a password it may hold, as it is shown and stored."""
    parts = urllib.parse.urlsplit(url)
    if parts.password is None:
        return url
    user = urllib.parse.quote(parts.username or "", safe="")
    host = parts.hostname or ""
    if ":" in host:
        host = f"[{host}]"
    netloc = f"{user}:***@{host}" + (f":{parts.port}" if parts.port else "")
    return urllib.parse.urlunsplit(parts._replace(netloc=netloc))


class PostgresEngine:
    # No create flag, unlike a file's engine: connecting never makes a database (its
    # server's administrator does), and an empty one is made a history by the recording.
    def __init__(self, url: str):
        import psycopg  # here: only a PostgreSQL history needs it
        self.where = redacted(url)
        self.description = "a PostgreSQL database"
        self.types = TYPES
        self._errors = psycopg.Error
        try:
            self.db = psycopg.connect(url, autocommit=True, connect_timeout=CONNECT_SECONDS)
        except psycopg.Error as error:
            raise HistoryError(f"{self.where}: cannot connect: {_first_line(error)}"
                               ) from None

    def _sql(self, sql: str) -> str:
        return sql.replace("?", "%s")

    def execute(self, sql: str, parameters: Sequence[Any] = ()) -> Cursor:
        try:
            cursor: Cursor = self.db.execute(self._sql(sql), tuple(parameters))
            return cursor
        except self._errors as error:
            raise HistoryError(f"{self.where}: {_first_line(error)}") from None

    def executemany(self, sql: str, rows: Sequence[Sequence[Any]]) -> None:
        try:
            with self.db.cursor() as cursor:
                cursor.executemany(self._sql(sql), rows)
        except self._errors as error:
            raise HistoryError(f"{self.where}: {_first_line(error)}") from None

    @contextlib.contextmanager
    def transaction(self) -> Iterator[None]:
        """All of it or none of it: a server that goes away inside keeps none of it."""
        try:
            with self.db.transaction():
                yield
        except self._errors as error:
            raise HistoryError(f"{self.where}: {_first_line(error)}") from None

    @contextlib.contextmanager
    def creation_lock(self) -> Iterator[None]:
        with self.transaction():
            self.execute("SELECT pg_advisory_xact_lock(?)", (LOCK_KEY,))
            yield

    def tables(self) -> set[str]:
        rows = self.execute("SELECT table_name FROM information_schema.tables WHERE "
                            "table_schema = current_schema() AND table_type = 'BASE TABLE'")
        return {row[0] for row in rows.fetchall()}

    def put_picture(self, sha256: str, data: bytes) -> None:
        self.execute("INSERT INTO pictures (sha256, png) VALUES (?, ?) ON CONFLICT DO NOTHING",
                     (sha256, data))

    def picture(self, sha256: str) -> Optional[bytes]:
        try:
            row = self.execute("SELECT png FROM pictures WHERE sha256 = ?",
                               (sha256,)).fetchone()
        except HistoryError:
            return None
        return bytes(row[0]) if row else None

    def delete_picture(self, sha256: str) -> None:
        self.execute("DELETE FROM pictures WHERE sha256 = ?", (sha256,))

    def compact(self) -> None:
        """Nothing: the server's autovacuum lets new rows reuse the space, and VACUUM FULL
        would lock the lab's tables while every machine records."""

    def close(self) -> None:
        self.db.close()


def _first_line(error: BaseException) -> str:
    return (str(error).strip().splitlines() or [type(error).__name__])[0]
