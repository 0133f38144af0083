"""The history's one schema and its operations, written once for every engine that keeps it
(SQLite in a file, PostgreSQL on a server): record a run, list the runs, load one, mark a
baseline, delete, keep comparisons already made. An engine brings only what differs: how
to connect, the column types, the lock under which a store is created or migrated, and
where the pictures lie.

Every run is recorded in one transaction, so a recorder stopped half way leaves the store
as it was. A run is known by its uuid wherever it was made: recording a run already there
records nothing and names the run it is. Ids count up and are never given twice, even after
a delete. The store says what it is (meta: kind, schema_version) and is migrated in place
from an older version, every engine through the same steps; a store that is not a glbench
history is refused and never written to.

The SQL is portable: "?" for parameters (an engine may spell them otherwise), no
engine-only statements, ids assigned by the store itself, and column types written as
{id}, {float}, {blob} and {without_rowid} for the engine to fill in."""

from __future__ import annotations

import dataclasses
import datetime
import hashlib
import json
from pathlib import Path
from typing import Any, Iterator, Optional, Protocol, Sequence

from glbench.fingerprint import driver_of
from glbench.record import Run, Sample, content_uuid
from glbench.runfile import (figures_json, run_from_header_json, run_header_json,
                             session_from_json, session_json)
from glbench.stats import Figures, all_figures
from glbench.usage import PROG

KIND = "glbench history"
SCHEMA_VERSION = 4

# Each version's tables as they were first written; MIGRATIONS[n] takes version n to n + 1.
CREATE_VERSION_1 = """
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE runs (
    id {id} PRIMARY KEY,
    started TEXT NOT NULL,          -- the run's local start time, its folder's name
    recorded TEXT NOT NULL,         -- when it entered the history
    source TEXT NOT NULL,           -- where it was recorded or imported from
    folder TEXT,                    -- its folder, where its results files and pictures lie
    hostname TEXT, cpu_model TEXT, renderer TEXT, suite_version TEXT,
    interrupted TEXT,               -- what stopped it; NULL for a whole run
    header TEXT NOT NULL            -- machine, build, configurations, options (JSON)
);
CREATE TABLE sessions (
    id {id} PRIMARY KEY,
    run_id {id} NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    program TEXT NOT NULL, config TEXT NOT NULL, number INTEGER NOT NULL,
    status TEXT NOT NULL,
    record TEXT NOT NULL            -- the session without its samples (JSON)
);
CREATE TABLE samples (
    session_id {id} NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    position INTEGER NOT NULL, seconds {float} NOT NULL, triangles INTEGER,
    PRIMARY KEY (session_id, position)
) {without_rowid};
CREATE INDEX sessions_of_run ON sessions(run_id);
"""

MIGRATIONS = {
    # 1 -> 2: the figures of each run kept beside it, so listing and trends need not
    # recompute them; a baseline mark.
    1: """
CREATE TABLE figures (
    run_id {id} NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    program TEXT NOT NULL, config TEXT NOT NULL, headline_name TEXT NOT NULL,
    value {float}, low {float}, high {float}, sessions INTEGER NOT NULL,
    frames INTEGER NOT NULL,
    record TEXT NOT NULL,           -- all the figures (JSON)
    PRIMARY KEY (run_id, program, config)
);
ALTER TABLE runs ADD COLUMN baseline INTEGER NOT NULL DEFAULT 0;
""",
    # 2 -> 3: each run known by its uuid, so a run recorded again is recognised; ids never
    # given twice (the last one kept in meta); the comparisons of neighbouring runs kept
    # once made, for the trend.
    2: """
ALTER TABLE runs ADD COLUMN uuid TEXT;
CREATE UNIQUE INDEX runs_by_uuid ON runs(uuid);
CREATE TABLE comparisons (
    base_uuid TEXT NOT NULL, new_uuid TEXT NOT NULL, config TEXT NOT NULL,
    suite_version TEXT NOT NULL,    -- of the runner that compared: another may judge otherwise
    record TEXT NOT NULL,           -- each program's ratio and verdict (JSON)
    PRIMARY KEY (base_uuid, new_uuid, config, suite_version)
);
""",
    # 3 -> 4: a lab's store. A run's label (a driver build, say); a baseline for each series
    # (a machine, driver, configuration and program) instead of one for the whole store;
    # pictures kept in the store where it has no folder beside it (a server); runs found by
    # their machine.
    3: """
ALTER TABLE runs ADD COLUMN label TEXT;
CREATE TABLE baselines (
    hostname TEXT NOT NULL, driver TEXT NOT NULL, config TEXT NOT NULL, program TEXT NOT NULL,
    run_id {id} NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    PRIMARY KEY (hostname, driver, config, program)
);
CREATE TABLE pictures (sha256 TEXT PRIMARY KEY, png {blob} NOT NULL);
CREATE INDEX runs_by_machine ON runs(hostname, started);
""",
}


class HistoryError(RuntimeError):
    """The history cannot be used; the message names it and says why."""


LABEL_PREFIX = "label:"  # a run named by its label: label:mesa-main-4f2c

# A headline figure as listed: value, low, high (None where not known), and its name.
Headline = tuple[Optional[float], Optional[float], Optional[float], str]


@dataclasses.dataclass(frozen=True)
class Entry:
    """A recorded run as the history lists it."""

    id: int
    uuid: str
    started: str
    hostname: Optional[str]
    renderer: Optional[str]
    configs: list[str]
    interrupted: Optional[str]
    baseline: bool  # the baseline of at least one of its series
    headlines: dict[tuple[str, str], Headline]  # by program and configuration
    folder: Optional[str] = None
    label: Optional[str] = None


@dataclasses.dataclass(frozen=True)
class Point:
    """One run's headline figure as a series holds it: which series (machine, driver,
    configuration, program), the figure, and the facts of its run that may explain a
    step (Mesa's version, the kernel, the suite's build)."""

    run_id: int
    uuid: str
    started: str
    hostname: str
    driver: str
    config: str
    program: str
    headline_name: str
    value: Optional[float]
    low: Optional[float]
    high: Optional[float]
    label: Optional[str]
    folder: Optional[str]
    facts: dict[str, str]
    baseline: bool

    @property
    def series(self) -> tuple[str, str, str, str]:
        return (self.hostname, self.driver, self.config, self.program)


def run_facts(header: dict[str, Any], config: str) -> dict[str, str]:
    """What a run's fingerprint says that a change of figure may come from."""
    gl: dict[str, Any] = next((c.get("gl", {}) for c in header.get("configurations", [])
                               if c.get("name") == config), {})
    build = header.get("build") or {}
    machine = header.get("machine") or {}
    facts = {"renderer": gl.get("renderer"), "GL version": gl.get("version"),
             "Mesa": gl.get("mesa_version"), "kernel": machine.get("kernel"),
             "suite": build.get("suite_version"), "build": build.get("build_type"),
             "revision": build.get("git_revision")}
    return {k: str(v) for k, v in facts.items() if v}


@dataclasses.dataclass(frozen=True)
class Recorded:
    """What recording a run did: its id, and whether it was there already."""

    id: int
    already: bool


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

    def executemany(self, sql: str, rows: list[Sequence[Any]]) -> None: ...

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

    def close(self) -> None: ...


def statements(script: str, types: dict[str, str]) -> Iterator[str]:
    """The statements of a DDL script with the engine's types, for execute() one by one
    inside a transaction."""
    text = "\n".join(line.split("--")[0] for line in script.splitlines()).format(**types)
    for statement in text.split(";"):
        if statement.strip():
            yield statement.strip()


def now() -> str:
    return datetime.datetime.now().isoformat(timespec="seconds")


class Store:
    """One history, opened for use through its engine: checked, created where asked and
    allowed, migrated to this version."""

    def __init__(self, engine: Engine, create: bool):
        self.engine = engine
        self._prepare(create)

    @property
    def where(self) -> str:
        return self.engine.where

    def close(self) -> None:
        self.engine.close()

    def __enter__(self) -> "Store":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    # --- checking, creating, migrating -----------------------------------------------------

    def _version(self) -> Optional[int]:
        """This store's schema version; None when it holds no table at all. Refuses (never
        writing) a store that is not a glbench history."""
        tables = self.engine.tables()
        if not tables:
            return None
        row = (self.engine.execute("SELECT value FROM meta WHERE key = 'kind'").fetchone()
               if "meta" in tables else None)
        if row is None or row[0] != KIND:
            raise HistoryError(f"{self.where}: {self.engine.description}, but not a glbench "
                               f"history (tables: {', '.join(sorted(tables))}); it is left "
                               "as it is")
        version = self.engine.execute(
            "SELECT value FROM meta WHERE key = 'schema_version'").fetchone()
        if version is None or not str(version[0]).isdigit():
            raise HistoryError(f"{self.where}: a glbench history without a schema version: "
                               "damaged; it is left as it is")
        if int(version[0]) > SCHEMA_VERSION:
            raise HistoryError(f"{self.where}: written by a newer glbench (schema "
                               f"{version[0]}); this one reads up to {SCHEMA_VERSION}")
        return int(version[0])

    def _prepare(self, create: bool) -> None:
        if self._version() == SCHEMA_VERSION:
            return
        # Created or migrated under the engine's lock, looking again inside it: another
        # writer may have done it meanwhile.
        with self.engine.creation_lock():
            version = self._version()
            if version is None:
                if not create:
                    raise HistoryError(f"no history at {self.where}")
                for statement in statements(CREATE_VERSION_1, self.engine.types):
                    self.engine.execute(statement)
                self.engine.execute("INSERT INTO meta (key, value) VALUES ('kind', ?), "
                                    "('schema_version', '1')", (KIND,))
                version = 1
            while version < SCHEMA_VERSION:
                for statement in statements(MIGRATIONS[version], self.engine.types):
                    self.engine.execute(statement)
                self._after_migration(version)
                version += 1
                self.engine.execute("UPDATE meta SET value = ? WHERE key = 'schema_version'",
                                    (str(version),))

    def _after_migration(self, version: int) -> None:
        """What a migration fills in that SQL alone cannot."""
        if version == 1:  # the figures of the runs recorded before figures were kept
            for (run_id,) in self.engine.execute("SELECT id FROM runs").fetchall():
                run = self._load(run_id)
                if run is not None:
                    self._insert_figures(run_id, all_figures(run))
        if version == 2:
            self._identify_older_runs()
        if version == 3:  # the one baseline of before marks each series of its run
            for (run_id,) in self.engine.execute(
                    "SELECT id FROM runs WHERE baseline = 1").fetchall():
                self._mark_series(int(run_id))
            for run_id, header in self.engine.execute("SELECT id, header FROM runs").fetchall():
                label = json.loads(header).get("options", {}).get("label")
                if label:
                    self.engine.execute("UPDATE runs SET label = ? WHERE id = ?",
                                        (label, run_id))

    def _identify_older_runs(self) -> None:
        """Runs recorded before they carried a uuid get the one their content gives (as
        their run.json or journal would); their folders are made absolute where they can be
        found; their pictures kept by digest; the last id given is kept in meta."""
        rows = self.engine.execute("SELECT id, folder FROM runs ORDER BY id").fetchall()
        for run_id, folder in rows:
            run = self._load(run_id)
            if run is None:
                continue
            run.uuid = content_uuid(run.started, run_header_json(run)["machine"],
                                    [session_json(s) for s in run.sessions])
            absolute = self._older_folder(folder)
            run.folder = absolute
            self._keep_pictures(run)
            self.engine.execute("UPDATE runs SET uuid = ?, folder = ? WHERE id = ?",
                                (run.uuid, str(absolute) if absolute else folder, run_id))
            for session_id, session in zip(self._session_ids(run_id), run.sessions):
                record = session_json(session)
                record.pop("samples")
                self.engine.execute("UPDATE sessions SET record = ? WHERE id = ?",
                                    (json.dumps(record), session_id))
        last = self.engine.execute("SELECT max(id) FROM runs").fetchone()[0]
        self.engine.execute("INSERT INTO meta (key, value) VALUES ('last_run_id', ?)",
                            (str(last or 0),))

    def _older_folder(self, folder: Optional[str]) -> Optional[Path]:
        """An older record's folder, relative to where its runner started: found from the
        history's own place (results/history.sqlite beside results/run-...)."""
        if not folder:
            return None
        path = Path(folder)
        if path.is_absolute():
            return path
        here = Path(self.where)
        for base in (here.parent.parent, here.parent):
            if (base / path).is_dir():
                return (base / path).resolve()
        return None

    # --- recording --------------------------------------------------------------------------

    def record(self, run: Run, figures: Optional[list[Figures]] = None) -> Recorded:
        """Records a whole run in one transaction; a run whose uuid the store holds already
        is not recorded again."""
        assert run.uuid, "a run is recorded by its uuid"
        known = self.find(run.uuid)
        if known is not None:
            return Recorded(known, already=True)
        figures = figures if figures is not None else all_figures(run)
        self._keep_pictures(run)
        with self.engine.transaction():
            known = self.find(run.uuid)  # recorded by another writer meanwhile
            if known is not None:
                return Recorded(known, already=True)
            run_id = self._next_id()
            self._insert_run(run_id, run)
            self._insert_figures(run_id, figures)
        return Recorded(run_id, already=False)

    def copy_run(self, source: "Store", run_id: int) -> Recorded:
        """A run of another store recorded in this one as it is there: its sessions, every
        frame, its figures as they were computed, its pictures and label."""
        run = source.load(run_id)
        known = self.find(run.uuid)
        if known is not None:
            return Recorded(known, already=True)
        run.source = source.engine.execute("SELECT source FROM runs WHERE id = ?",
                                           (run_id,)).fetchone()[0]
        figures = source.engine.execute(
            "SELECT program, config, headline_name, value, low, high, sessions, frames, "
            "record FROM figures WHERE run_id = ?", (run_id,)).fetchall()
        self._keep_pictures(run)
        with self.engine.transaction():
            known = self.find(run.uuid)
            if known is not None:
                return Recorded(known, already=True)
            new_id = self._next_id()
            self._insert_run(new_id, run)
            for row in figures:
                self.engine.execute(
                    "INSERT INTO figures (run_id, program, config, headline_name, value, "
                    "low, high, sessions, frames, record) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    (new_id, *row))
        return Recorded(new_id, already=False)

    def find(self, uuid: str) -> Optional[int]:
        row = self.engine.execute("SELECT id FROM runs WHERE uuid = ?", (uuid,)).fetchone()
        return int(row[0]) if row else None

    def _next_id(self) -> int:
        """One more than the last id ever given, inside the recording transaction."""
        row = self.engine.execute(
            "UPDATE meta SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT) "
            "WHERE key = 'last_run_id' RETURNING value").fetchone()
        return int(row[0])

    def _keep_pictures(self, run: Run) -> None:
        """Each session's picture kept by its digest, so the run shows it wherever its
        folder goes."""
        for session in run.sessions:
            data = run.picture_bytes(session)
            if data is not None:
                session.picture_sha256 = hashlib.sha256(data).hexdigest()
                self.engine.put_picture(session.picture_sha256, data)

    def _insert_run(self, run_id: int, run: Run) -> None:
        header = run_header_json(run)
        first_gl = run.configurations[0].gl if run.configurations else None
        folder = str(run.folder.absolute()) if run.folder else None
        self.engine.execute(
            "INSERT INTO runs (id, uuid, started, recorded, source, folder, hostname, "
            "cpu_model, renderer, suite_version, interrupted, header, label) VALUES "
            "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (run_id, run.uuid, run.started, now(), run.source, folder,
             run.machine.hostname if run.machine else None,
             run.machine.cpu_model if run.machine else None,
             first_gl.renderer if first_gl else None,
             run.build.suite_version if run.build else None, run.interrupted,
             json.dumps({**header, "warnings": run.warnings}), run.label))
        for session in run.sessions:
            record = session_json(session)
            record.pop("samples")
            session_id = int(self.engine.execute(
                "INSERT INTO sessions (id, run_id, program, config, number, status, record) "
                "VALUES ((SELECT coalesce(max(id), 0) + 1 FROM sessions), ?, ?, ?, ?, ?, ?) "
                "RETURNING id",
                (run_id, session.program, session.config, session.number, session.status,
                 json.dumps(record))).fetchone()[0])
            self.engine.executemany(
                "INSERT INTO samples (session_id, position, seconds, triangles) "
                "VALUES (?, ?, ?, ?)",
                [(session_id, s.position, s.seconds, s.triangles) for s in session.samples])

    def _insert_figures(self, run_id: int, figures: list[Figures]) -> None:
        for f in figures:
            head = f.headline
            self.engine.execute(
                "INSERT INTO figures (run_id, program, config, headline_name, value, low, "
                "high, sessions, frames, record) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                (run_id, f.program, f.config, f.headline_name,
                 head.value if head else None, head.low if head else None,
                 head.high if head else None, f.sessions, f.frames,
                 json.dumps(figures_json(f))))

    # --- reading ----------------------------------------------------------------------------

    def _session_ids(self, run_id: int) -> list[int]:
        return [int(r[0]) for r in self.engine.execute(
            "SELECT id FROM sessions WHERE run_id = ? ORDER BY id", (run_id,)).fetchall()]

    def _load(self, run_id: int) -> Optional[Run]:
        # Every column by name: a migration loads runs of an older version too.
        cursor = self.engine.execute("SELECT * FROM runs WHERE id = ?", (run_id,))
        values = cursor.fetchone()
        if values is None:
            return None
        row = dict(zip((column[0] for column in cursor.description), values))
        header = json.loads(row["header"])
        run = run_from_header_json(header, f"{self.where}#{run_id}")
        run.interrupted = row["interrupted"]
        run.uuid = row.get("uuid") or ""
        run.warnings = list(header.get("warnings", []))
        run.folder = Path(row["folder"]) if row["folder"] else None
        run.pictures = self.engine
        samples: dict[int, list[Sample]] = {}
        for session_id, position, seconds, triangles in self.engine.execute(
                "SELECT s.id, p.position, p.seconds, p.triangles FROM sessions s "
                "JOIN samples p ON p.session_id = s.id WHERE s.run_id = ? "
                "ORDER BY s.id, p.position", (run_id,)):
            samples.setdefault(session_id, []).append(Sample(position, seconds, triangles))
        for session_id, record in self.engine.execute(
                "SELECT id, record FROM sessions WHERE run_id = ? ORDER BY id", (run_id,)):
            session = session_from_json({**json.loads(record), "samples": []})
            session.samples = samples.get(session_id, [])
            run.sessions.append(session)
        return run

    def load(self, run_id: int) -> Run:
        run = self._load(run_id)
        if run is None:
            raise HistoryError(f"{self.where}: no run {run_id}")
        return run

    def entries(self) -> list[Entry]:
        """Every recorded run, oldest first, with its headline figures."""
        headlines: dict[int, dict[tuple[str, str], Headline]] = {}
        configs: dict[int, list[str]] = {}
        for run_id, program, config, name, value, low, high in self.engine.execute(
                "SELECT run_id, program, config, headline_name, value, low, high "
                "FROM figures ORDER BY run_id, config, program"):
            headlines.setdefault(run_id, {})[(program, config)] = (value, low, high, name)
            names = configs.setdefault(run_id, [])
            if config not in names:
                names.append(config)
        baselines = {int(r[0]) for r in self.engine.execute(
            "SELECT DISTINCT run_id FROM baselines").fetchall()}
        return [Entry(run_id, uuid or "", started, hostname, renderer, configs.get(run_id, []),
                      interrupted, run_id in baselines, headlines.get(run_id, {}), folder,
                      label)
                for run_id, uuid, started, hostname, renderer, interrupted, folder, label in
                self.engine.execute(
                    "SELECT id, uuid, started, hostname, renderer, interrupted, folder, "
                    "label FROM runs ORDER BY id")]

    def resolve(self, name: str, hostname: str, include_interrupted: bool = False) -> int:
        """A run's id from what a user wrote: its id; "last", the newest run of this
        machine; "baseline", this machine's newest baseline; "label:TEXT", the newest run
        labelled so."""
        whole = "" if include_interrupted else " AND interrupted IS NULL"
        if name == "last":
            row = self.engine.execute(
                f"SELECT id FROM runs WHERE hostname = ?{whole} ORDER BY started DESC, id DESC",
                (hostname,)).fetchone()
            if row is None:
                raise HistoryError(f"{self.where}: no run of this machine ({hostname}) is "
                                   f"recorded; name a run by its id ({PROG} history lists "
                                   "them)")
        elif name == "baseline":
            row = self.engine.execute(
                "SELECT r.id FROM baselines b JOIN runs r ON r.id = b.run_id "
                f"WHERE b.hostname = ?{whole.replace('interrupted', 'r.interrupted')} "
                "ORDER BY r.started DESC, r.id DESC", (hostname,)).fetchone()
            if row is None:
                raise HistoryError(f"{self.where}: no baseline for this machine ({hostname}): "
                                   f"mark one with: {PROG} history --baseline ID")
        elif name.startswith(LABEL_PREFIX):
            label = name.removeprefix(LABEL_PREFIX)
            row = self.engine.execute(
                f"SELECT id FROM runs WHERE label = ?{whole} ORDER BY started DESC, id DESC",
                (label,)).fetchone()
            if row is None:
                raise HistoryError(f"{self.where}: no run labelled {label!r}")
        elif name.isdigit():
            row = self.engine.execute("SELECT id FROM runs WHERE id = ?",
                                      (int(name),)).fetchone()
            if row is None:
                raise HistoryError(f"{self.where}: no run {name}")
        else:
            raise HistoryError(f"{name!r} is not a run id, last, baseline or label:TEXT")
        return int(row[0])

    def points(self) -> list[Point]:
        """Every whole run's headline figures, each with what a series needs of its run:
        oldest first."""
        points = []
        headers: dict[int, dict[str, Any]] = {}
        baselines = {(int(r[0]), r[1], r[2]) for r in self.engine.execute(
            "SELECT run_id, config, program FROM baselines").fetchall()}
        for (run_id, uuid, started, hostname, label, header, folder, program, config, name,
             value, low, high) in self.engine.execute(
                "SELECT r.id, r.uuid, r.started, r.hostname, r.label, r.header, r.folder, "
                "f.program, f.config, f.headline_name, f.value, f.low, f.high "
                "FROM figures f JOIN runs r ON r.id = f.run_id WHERE r.interrupted IS NULL "
                "ORDER BY r.started, r.id, f.config, f.program"):
            if run_id not in headers:
                headers[run_id] = json.loads(header)
            facts = run_facts(headers[run_id], config)
            points.append(Point(int(run_id), uuid or "", started, hostname or "unknown",
                                driver_of(facts.get("renderer")), config, program, name,
                                value, low, high, label, folder, facts,
                                (int(run_id), config, program) in baselines))
        return points

    def recent_figures(self, hostname: str, runs: int = 3
                       ) -> list[tuple[int, dict[str, Any], list[dict[str, Any]]]]:
        """The newest whole runs of a machine: each one's id, header and figures (as
        run.json keeps them), newest first."""
        found = []
        for run_id, header in self.engine.execute(
                "SELECT id, header FROM runs WHERE hostname = ? AND interrupted IS NULL "
                "ORDER BY started DESC, id DESC LIMIT ?", (hostname, runs)).fetchall():
            records = [json.loads(r[0]) for r in self.engine.execute(
                "SELECT record FROM figures WHERE run_id = ?", (run_id,)).fetchall()]
            found.append((int(run_id), json.loads(header), records))
        return found

    def describe(self, run_id: int) -> str:
        """'run 7 (2026.12.12-14.05.09 on vm)': which run a name resolved to."""
        row = self.engine.execute("SELECT started, hostname FROM runs WHERE id = ?",
                                  (run_id,)).fetchone()
        return f"run {run_id} ({row[0] or 'no start time'} on {row[1] or 'an unknown machine'})"

    # --- changing ---------------------------------------------------------------------------

    def mark_baseline(self, run_id: int) -> list[tuple[str, str, str, str]]:
        """This run becomes the baseline of each of its series (its machine, driver,
        configurations and programs), and of no other; the series it marked."""
        self.load(run_id)
        with self.engine.transaction():
            return self._mark_series(run_id)

    def _mark_series(self, run_id: int) -> list[tuple[str, str, str, str]]:
        row = self.engine.execute("SELECT hostname, header FROM runs WHERE id = ?",
                                  (run_id,)).fetchone()
        renderers = {c["name"]: c["gl"]["renderer"]
                     for c in json.loads(row[1]).get("configurations", [])}
        series = [(row[0] or "", driver_of(renderers.get(config)), config, program)
                  for program, config in self.engine.execute(
                      "SELECT program, config FROM figures WHERE run_id = ? "
                      "ORDER BY config, program", (run_id,))]
        for key in series:
            self.engine.execute(
                "INSERT INTO baselines (hostname, driver, config, program, run_id) VALUES "
                "(?, ?, ?, ?, ?) ON CONFLICT (hostname, driver, config, program) "
                "DO UPDATE SET run_id = excluded.run_id", (*key, run_id))
        return series

    def delete(self, run_id: int) -> None:
        self.load(run_id)
        with self.engine.transaction():
            self.engine.execute("DELETE FROM runs WHERE id = ?", (run_id,))

    # --- comparisons already made -------------------------------------------------------

    def cached_comparison(self, base_uuid: str, new_uuid: str, config: str,
                          suite_version: str) -> Optional[list[dict[str, Any]]]:
        row = self.engine.execute(
            "SELECT record FROM comparisons WHERE base_uuid = ? AND new_uuid = ? AND "
            "config = ? AND suite_version = ?",
            (base_uuid, new_uuid, config, suite_version)).fetchone()
        return None if row is None else list(json.loads(row[0]))

    def keep_comparison(self, base_uuid: str, new_uuid: str, config: str,
                        suite_version: str, record: list[dict[str, Any]]) -> None:
        """Kept for the next time; a store that cannot be written is simply not a cache."""
        try:
            with self.engine.transaction():
                self.engine.execute(
                    "INSERT INTO comparisons (base_uuid, new_uuid, config, suite_version, "
                    "record) VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
                    (base_uuid, new_uuid, config, suite_version, json.dumps(record)))
        except HistoryError:
            pass
