"""The history: every recorded run in one SQLite database (results/history.sqlite), read
back into the same Run that measuring, a run's JSON or a journal give.

Each run is recorded in one transaction, so a runner killed half way leaves the database
as it was. The database says what it is (meta: kind, schema_version) and is migrated in
place from an older version; a file that is not a glbench history, or not a database at
all, is refused with a message and never written to."""

from __future__ import annotations

import dataclasses
import json
import os
import sqlite3
from pathlib import Path
from typing import Iterator, Optional

from glbench.record import Run, Sample
from glbench.runfile import (figures_json, run_from_header_json, run_header_json,
                             session_from_json, session_json)
from glbench.stats import Figures, all_figures

KIND = "glbench history"
DEFAULT_PATH = Path("results") / "history.sqlite"  # from the folder the user is in
SCHEMA_VERSION = 2

# Each version's tables as they were first written; MIGRATIONS[n] takes version n to n + 1.
CREATE_VERSION_1 = """
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE runs (
    id INTEGER PRIMARY KEY,
    started TEXT NOT NULL,          -- the run's local start time, its folder's name
    recorded TEXT NOT NULL,         -- when it entered the history
    source TEXT NOT NULL,           -- where it was recorded or imported from
    folder TEXT,                    -- its folder, where its results files and pictures lie
    hostname TEXT, cpu_model TEXT, renderer TEXT, suite_version TEXT,
    interrupted TEXT,               -- the signal that stopped it; NULL for a whole run
    header TEXT NOT NULL            -- machine, build, configurations, options (JSON)
);
CREATE TABLE sessions (
    id INTEGER PRIMARY KEY,
    run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    program TEXT NOT NULL, config TEXT NOT NULL, number INTEGER NOT NULL,
    status TEXT NOT NULL,
    record TEXT NOT NULL            -- the session without its samples (JSON)
);
CREATE TABLE samples (
    session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    position INTEGER NOT NULL, seconds REAL NOT NULL, triangles INTEGER,
    PRIMARY KEY (session_id, position)
) WITHOUT ROWID;
CREATE INDEX sessions_of_run ON sessions(run_id);
"""

MIGRATIONS = {
    # 1 -> 2: the figures of each run kept beside it, so listing and trends need not
    # recompute them; a baseline mark.
    1: """
CREATE TABLE figures (
    run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    program TEXT NOT NULL, config TEXT NOT NULL, headline_name TEXT NOT NULL,
    value REAL, low REAL, high REAL, sessions INTEGER NOT NULL, frames INTEGER NOT NULL,
    record TEXT NOT NULL,           -- all the figures (JSON)
    PRIMARY KEY (run_id, program, config)
);
ALTER TABLE runs ADD COLUMN baseline INTEGER NOT NULL DEFAULT 0;
""",
}


class HistoryError(RuntimeError):
    """The history cannot be used; the message names the file and says why."""


# A headline figure as listed: value, low, high (None where not known), and its name.
Headline = tuple[Optional[float], Optional[float], Optional[float], str]


@dataclasses.dataclass(frozen=True)
class Entry:
    """A recorded run as the history lists it."""

    id: int
    started: str
    hostname: Optional[str]
    renderer: Optional[str]
    configs: list[str]
    interrupted: Optional[str]
    baseline: bool
    headlines: dict[tuple[str, str], Headline]  # by program and configuration


def insert_run(db: sqlite3.Connection, run: Run) -> int:
    """The run, its sessions and every frame; its new id. Inside the caller's transaction."""
    header = run_header_json(run)
    first_gl = run.configurations[0].gl if run.configurations else None
    cursor = db.execute(
        "INSERT INTO runs (started, recorded, source, folder, hostname, cpu_model, renderer, "
        "suite_version, interrupted, header) VALUES "
        "(?, datetime('now', 'localtime'), ?, ?, ?, ?, ?, ?, ?, ?)",
        (run.started, run.source, str(run.folder) if run.folder else None,
         run.machine.hostname if run.machine else None,
         run.machine.cpu_model if run.machine else None,
         first_gl.renderer if first_gl else None,
         run.build.suite_version if run.build else None, run.interrupted,
         json.dumps({**header, "warnings": run.warnings})))
    run_id = int(cursor.lastrowid or 0)
    for session in run.sessions:
        record = session_json(session)
        record.pop("samples")
        cursor = db.execute(
            "INSERT INTO sessions (run_id, program, config, number, status, record) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            (run_id, session.program, session.config, session.number, session.status,
             json.dumps(record)))
        db.executemany("INSERT INTO samples VALUES (?, ?, ?, ?)",
                       [(cursor.lastrowid, s.position, s.seconds, s.triangles)
                        for s in session.samples])
    return run_id


def insert_figures(db: sqlite3.Connection, run_id: int, figures: list[Figures]) -> None:
    for f in figures:
        head = f.headline
        db.execute("INSERT INTO figures VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   (run_id, f.program, f.config, f.headline_name,
                    head.value if head else None, head.low if head else None,
                    head.high if head else None, f.sessions, f.frames,
                    json.dumps(figures_json(f))))


def load_run(db: sqlite3.Connection, run_id: int, source: str) -> Optional[Run]:
    """The recorded run with this id, as it was recorded; None when there is none."""
    row = db.execute("SELECT header, folder, interrupted FROM runs WHERE id = ?",
                     (run_id,)).fetchone()
    if row is None:
        return None
    header = json.loads(row[0])
    run = run_from_header_json(header, source)
    run.interrupted = row[2]
    run.warnings = list(header.get("warnings", []))
    run.folder = Path(row[1]) if row[1] else None
    samples: dict[int, list[Sample]] = {}
    for session_id, position, seconds, triangles in db.execute(
            "SELECT s.id, p.position, p.seconds, p.triangles FROM sessions s "
            "JOIN samples p ON p.session_id = s.id WHERE s.run_id = ? "
            "ORDER BY s.id, p.position", (run_id,)):
        samples.setdefault(session_id, []).append(Sample(position, seconds, triangles))
    for session_id, record in db.execute(
            "SELECT id, record FROM sessions WHERE run_id = ? ORDER BY id", (run_id,)):
        session = session_from_json({**json.loads(record), "samples": []})
        session.samples = samples.get(session_id, [])
        run.sessions.append(session)
    return run


class History:
    """One history database, opened for use: created when the file does not exist."""

    def __init__(self, path: Path):
        self.path = path
        self.db = _open(path)

    def close(self) -> None:
        self.db.close()

    def record(self, run: Run, figures: Optional[list[Figures]] = None) -> int:
        """Records a whole run in one transaction; its id."""
        figures = figures if figures is not None else all_figures(run)
        with _transaction(self.db):
            run_id = insert_run(self.db, run)
            insert_figures(self.db, run_id, figures)
        return run_id

    def load(self, run_id: int) -> Run:
        run = load_run(self.db, run_id, f"{self.path}#{run_id}")
        if run is None:
            raise HistoryError(f"{self.path}: no run {run_id}")
        return run

    def entries(self) -> list[Entry]:
        """Every recorded run, oldest first, with its headline figures."""
        headlines: dict[int, dict[tuple[str, str], Headline]] = {}
        configs: dict[int, list[str]] = {}
        for run_id, program, config, name, value, low, high in self.db.execute(
                "SELECT run_id, program, config, headline_name, value, low, high "
                "FROM figures ORDER BY run_id, config, program"):
            headlines.setdefault(run_id, {})[(program, config)] = (value, low, high, name)
            names = configs.setdefault(run_id, [])
            if config not in names:
                names.append(config)
        return [Entry(run_id, started, hostname, renderer, configs.get(run_id, []),
                      interrupted, bool(baseline), headlines.get(run_id, {}))
                for run_id, started, hostname, renderer, interrupted, baseline in
                self.db.execute("SELECT id, started, hostname, renderer, interrupted, "
                                "baseline FROM runs ORDER BY id")]

    def resolve(self, name: str, include_interrupted: bool = False) -> int:
        """A run's id from what a user wrote: its id, "last" or "baseline"."""
        whole = "" if include_interrupted else " AND interrupted IS NULL"
        if name == "last":
            row = self.db.execute(f"SELECT max(id) FROM runs WHERE 1{whole}").fetchone()
        elif name == "baseline":
            row = self.db.execute(f"SELECT max(id) FROM runs WHERE baseline{whole}").fetchone()
        elif name.isdigit():
            row = self.db.execute("SELECT id FROM runs WHERE id = ?", (int(name),)).fetchone()
        else:
            raise HistoryError(f"{name!r} is not a run id, last or baseline")
        if row is None or row[0] is None:
            raise HistoryError(f"{self.path}: no run {name}"
                               + ("" if name.isdigit() else " recorded"))
        return int(row[0])

    def mark_baseline(self, run_id: int) -> None:
        self.resolve(str(run_id))
        with _transaction(self.db):
            self.db.execute("UPDATE runs SET baseline = (id = ?)", (run_id,))

    def delete(self, run_id: int) -> None:
        self.resolve(str(run_id))
        with _transaction(self.db):
            self.db.execute("DELETE FROM runs WHERE id = ?", (run_id,))


def check_usable(path: Path) -> None:
    """Refuses, without writing anything, a file that is not a glbench history, or a place
    where none can be made."""
    if path.exists() and path.stat().st_size > 0:
        _check_it_is_a_history(path)
        if not os.access(path, os.W_OK):
            raise HistoryError(f"{path}: cannot be written")
        return
    folder = path.absolute().parent
    while not folder.exists() and folder != folder.parent:
        folder = folder.parent
    if not os.access(folder, os.W_OK | os.X_OK):
        raise HistoryError(f"{path}: cannot be made in {folder}")


def _open(path: Path) -> sqlite3.Connection:
    """The database at path, checked, migrated; created when there is no file (or an empty
    one)."""
    new = not path.exists() or path.stat().st_size == 0
    if not new:
        _check_it_is_a_history(path)
    try:
        path.parent.mkdir(parents=True, exist_ok=True)
        db = sqlite3.connect(path, timeout=30, isolation_level=None)
        db.execute("PRAGMA foreign_keys = ON")
        if new:
            with _transaction(db):
                for statement in _statements(CREATE_VERSION_1):
                    db.execute(statement)
                db.execute("INSERT INTO meta VALUES ('kind', ?), ('schema_version', '1')",
                           (KIND,))
        _migrate(db)
    except (OSError, sqlite3.Error) as error:
        raise HistoryError(f"{path}: cannot be used: {error}") from None
    return db


# --- the file ------------------------------------------------------------------------------

def _statements(script: str) -> Iterator[str]:
    """The statements of a script, for execute() one by one inside a transaction
    (executescript() would commit first)."""
    text = "\n".join(line.split("--")[0] for line in script.splitlines())
    for statement in text.split(";"):
        if statement.strip():
            yield statement


class _transaction:
    """BEGIN IMMEDIATE ... COMMIT, or ROLLBACK on any error: all of it or none of it."""

    def __init__(self, db: sqlite3.Connection):
        self.db = db

    def __enter__(self) -> None:
        self.db.execute("BEGIN IMMEDIATE")

    def __exit__(self, kind: object, *_: object) -> None:
        self.db.execute("ROLLBACK" if kind is not None else "COMMIT")


def _check_it_is_a_history(path: Path) -> None:
    """Refuses, reading only, a file that is not a glbench history. (Opened for writing all
    the same: a history whose recorder was killed holds a journal that SQLite must roll
    back before anything can be read.)"""
    try:
        probe = sqlite3.connect(path, timeout=30)
    except sqlite3.Error as error:
        raise HistoryError(f"{path}: cannot be opened: {error}") from None
    try:
        tables = {row[0] for row in probe.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table'")}
        kind = (probe.execute("SELECT value FROM meta WHERE key = 'kind'").fetchone()
                if "meta" in tables else None)
    except sqlite3.DatabaseError as error:
        raise HistoryError(f"{path}: not a glbench history: not an SQLite database, or a "
                           f"damaged one ({error}); it is left as it is") from None
    finally:
        probe.close()
    if kind is None or kind[0] != KIND:
        raise HistoryError(f"{path}: an SQLite database, but not a glbench history "
                           f"(tables: {', '.join(sorted(tables)) or 'none'}); it is left as "
                           "it is")


def _migrate(db: sqlite3.Connection) -> None:
    """Brings an older history to this version, in one transaction per step."""
    version = int(db.execute("SELECT value FROM meta WHERE key = 'schema_version'")
                  .fetchone()[0])
    if version > SCHEMA_VERSION:
        raise sqlite3.DatabaseError(f"written by a newer glbench (schema {version}); this "
                                    f"one reads up to {SCHEMA_VERSION}")
    while version < SCHEMA_VERSION:
        with _transaction(db):
            for statement in _statements(MIGRATIONS[version]):
                db.execute(statement)
            if version == 1:
                _fill_figures(db)
            version += 1
            db.execute("UPDATE meta SET value = ? WHERE key = 'schema_version'", (str(version),))


def _fill_figures(db: sqlite3.Connection) -> None:
    """The figures of the runs recorded before figures were kept."""
    for (run_id,) in db.execute("SELECT id FROM runs").fetchall():
        run = load_run(db, run_id, f"run {run_id}")
        if run is not None:
            insert_figures(db, run_id, all_figures(run))
