"""The history's operations, written once for every engine that keeps it (SQLite in a file,
PostgreSQL on a server): record a run, list the runs, load one, find the newest of a
machine or label, mark a baseline, delete, keep comparisons already made. (migrations opens
a store, creating or migrating it first.)

Every run is recorded in one transaction, so a recorder stopped half way leaves the store
as it was. A run is known by its uuid wherever it was made: recording a run already there
records nothing and names the run it is. Ids count up and are never given twice, even after
a delete."""

from __future__ import annotations

import dataclasses
import datetime
import hashlib
import json
from pathlib import Path
from typing import Any, Optional

from glbench.files.run_json import (figures_from_json, figures_json, run_from_header_json,
                                    run_header_json, session_from_json, session_json)
from glbench.programs.fingerprint import driver_of
from glbench.record import Run, Sample
from glbench.statistics.figures import Figures, all_figures
from glbench.store.compact import pack_frames, pack_records, unpack_frames, unpack_records
from glbench.store.engine import Engine, HistoryError
from glbench.store.picture_deltas import delta, restore, size_of

Series = tuple[str, str, str, str]  # machine, driver, configuration, program
# Of the history's tables (migrations makes them): 5 packed each session's frames into one
# value and gave figures their series.
SCHEMA_VERSION = 5
CHUNK = 500  # ids asked for at once in an IN (...) list

# A picture kept by the recording's transaction: (DELTA, sha256, base, packed difference)
# or (BASE, sha256, program, width, height).
PictureRow = tuple[Any, ...]
DELTA, BASE = "delta", "base"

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
    pruned: Optional[str] = None  # when its frames and pictures were pruned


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
    def series(self) -> Series:
        return (self.hostname, self.driver, self.config, self.program)


@dataclasses.dataclass(frozen=True)
class Recorded:
    """What recording a run did: its id, and whether it was there already."""

    id: int
    already: bool




@dataclasses.dataclass(frozen=True)
class HeldPictures:
    """Pictures read from a store, kept by their digest."""

    found: dict[str, bytes]

    def picture(self, sha256: str) -> Optional[bytes]:
        return self.found.get(sha256)


def run_facts(run: Run, config: str) -> dict[str, str]:
    """What a run's fingerprint says that a change of figure may come from."""
    gl = next((c.gl for c in run.configurations if c.name == config), None)
    build, machine = run.build, run.machine
    facts = {"renderer": gl.renderer if gl else None, "GL version": gl.version if gl else None,
             "Mesa": gl.mesa_version if gl else None,
             "kernel": machine.kernel if machine else None,
             "suite": build.suite_version if build else None,
             "build": build.build_type if build else None,
             "revision": build.git_revision if build else None}
    return {k: str(v) for k, v in facts.items() if v}


def now() -> str:
    """ISO 8601 with the local offset from UTC: a lab's machines live in many zones."""
    return datetime.datetime.now().astimezone().isoformat(timespec="seconds")


def whole_only(include_interrupted: bool, table: str = "") -> str:
    """The condition that leaves interrupted runs out, unless they are asked for."""
    return "" if include_interrupted else f" AND {table}interrupted IS NULL"


class Store:
    """One history, open through its engine (migrations.open_store checks, creates and
    migrates it first; while it migrates, version says what its tables are)."""

    def __init__(self, engine: Engine, version: int = SCHEMA_VERSION):
        self.engine = engine
        self.version = version

    @property
    def where(self) -> str:
        return self.engine.where

    def close(self) -> None:
        self.engine.close()

    def __enter__(self) -> "Store":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    # --- recording --------------------------------------------------------------------------

    def record(self, run: Run, figures: Optional[list[Figures]] = None) -> Recorded:
        """Records a whole run and its figures (computed here where not given) in one
        transaction; a run whose uuid the store holds already is not recorded again."""
        assert run.uuid, "a run is recorded by its uuid"
        known = self.find(run.uuid)
        if known is not None:
            return Recorded(known, already=True)
        figures = figures if figures is not None else all_figures(run)
        pictures = self.keep_pictures(run)
        with self.engine.transaction():
            known = self.find(run.uuid)  # recorded by another writer meanwhile
            if known is not None:
                return Recorded(known, already=True)
            run_id = self._next_id()
            self.keep_picture_rows(pictures)
            self._insert_run(run_id, run)
            self.insert_figures(run_id, figures, run)
        return Recorded(run_id, already=False)

    def copy_run(self, source: "Store", run_id: int) -> Recorded:
        """A run of another store recorded in this one as it is there: its sessions, every
        frame, its figures as they were computed, its pictures, label and source."""
        run = source.load(run_id)
        known = self.find(run.uuid)
        if known is not None:
            return Recorded(known, already=True)
        run.source = source.source_of(run_id)
        return self.record(run, source.figures(run_id))

    def find(self, uuid: str) -> Optional[int]:
        row = self.engine.execute("SELECT id FROM runs WHERE uuid = ?", (uuid,)).fetchone()
        return int(row[0]) if row else None

    def _next_id(self) -> int:
        """One more than the last id ever given, inside the recording transaction."""
        row = self.engine.execute(
            "UPDATE meta SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT) "
            "WHERE key = 'last_run_id' RETURNING value").fetchone()
        return int(row[0])

    def keep_pictures(self, run: Run) -> list[PictureRow]:
        """Each session's picture kept by its digest, so the run shows it wherever its
        folder goes: whole, or as its difference from a picture of the same program and
        size that the store keeps whole (its base). The wholes are written here; the rows
        of the differences and of new bases are returned, for the recording's
        transaction."""
        rows: list[PictureRow] = []
        bases: dict[tuple[str, int, int], Optional[str]] = {}
        for session in run.sessions:
            data = run.picture_bytes(session)
            if data is None:
                continue
            sha = hashlib.sha256(data).hexdigest()
            session.picture_sha256 = sha
            if self.version < 5:  # a migration's, before differences were kept
                self.engine.put_picture(sha, data)
                continue
            if any(row[1] == sha for row in rows) or self.has_picture(sha):
                continue
            size = size_of(data)
            key = (session.program, *size) if size else None
            if key is not None and key not in bases:
                bases[key] = self.base_of(*key)
            base = bases.get(key) if key is not None else None
            whole_base = self.engine.picture(base) if base is not None else None
            packed = delta(data, whole_base) if whole_base is not None else None
            if packed is not None:
                rows.append((DELTA, sha, base, packed))
                continue
            self.engine.put_picture(sha, data)
            if key is not None and base is None:
                bases[key] = sha
                rows.append((BASE, sha, *key))
        return rows

    def keep_picture_rows(self, rows: list[PictureRow]) -> None:
        for kind, sha, *rest in rows:
            if kind == DELTA:
                self.engine.execute("INSERT INTO picture_deltas (sha256, base, packed) VALUES "
                                    "(?, ?, ?) ON CONFLICT DO NOTHING", (sha, *rest))
            else:
                self.engine.execute("INSERT INTO picture_bases (program, width, height, "
                                    "sha256) VALUES (?, ?, ?, ?) ON CONFLICT DO NOTHING",
                                    (*rest, sha))

    def base_of(self, program: str, width: int, height: int) -> Optional[str]:
        row = self.engine.execute("SELECT sha256 FROM picture_bases WHERE program = ? AND "
                                  "width = ? AND height = ?", (program, width, height)
                                  ).fetchone()
        return None if row is None else str(row[0])

    def has_picture(self, sha256: str) -> bool:
        return self.engine.execute("SELECT 1 FROM picture_deltas WHERE sha256 = ?",
                                   (sha256,)).fetchone() is not None \
            or self.engine.picture(sha256) is not None

    def pictures_in_memory(self, run: Run) -> "HeldPictures":
        """The run's pictures read now, for a run used after the store is closed."""
        shas = {s.picture_sha256 for s in run.sessions if s.picture_sha256}
        return HeldPictures({sha: data for sha in sorted(shas)
                             if (data := self.picture(sha)) is not None})

    def picture(self, sha256: str) -> Optional[bytes]:
        """A picture the store keeps, whole or restored from its difference; None where it
        keeps none by that digest (or no longer its base)."""
        data = self.engine.picture(sha256)
        if data is not None or self.version < 5:
            return data
        try:
            row = self.engine.execute("SELECT base, packed FROM picture_deltas WHERE "
                                      "sha256 = ?", (sha256,)).fetchone()
        except HistoryError:  # closed, or gone: a picture it cannot show
            return None
        base = self.engine.picture(row[0]) if row is not None else None
        return None if base is None else restore(bytes(row[1]), base)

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
        self.insert_sessions(run_id, run)

    def insert_sessions(self, run_id: int, run: Run) -> None:
        """Every session's record in one packed value, every session's frames in another;
        the pictures they show listed."""
        records = []
        for session in run.sessions:
            record = session_json(session)
            record.pop("samples")
            records.append(record)
        self.engine.execute("INSERT INTO run_sessions (run_id, packed) VALUES (?, ?)",
                            (run_id, pack_records(records)))
        self.engine.execute("INSERT INTO run_frames (run_id, packed) VALUES (?, ?)",
                            (run_id, pack_frames([s.samples for s in run.sessions])))
        shown = {s.picture_sha256 for s in run.sessions if s.picture_sha256}
        self.engine.executemany("INSERT INTO run_pictures (run_id, sha256) VALUES (?, ?)",
                                [(run_id, sha) for sha in sorted(shown)])

    def insert_figures(self, run_id: int, figures: list[Figures],
                       run: Optional[Run] = None) -> None:
        """The run's figures, each with its series (its run's machine and its
        configuration's driver) where the tables keep it."""
        rows = []
        for f in figures:
            head = f.headline
            rows.append((run_id, f.program, f.config, f.headline_name,
                         head.value if head else None, head.low if head else None,
                         head.high if head else None, f.sessions, f.frames,
                         json.dumps(figures_json(f))))
        if self.version < 5:  # a migration's, before figures knew their series
            self.engine.executemany(
                "INSERT INTO figures (run_id, program, config, headline_name, value, low, "
                "high, sessions, frames, record) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
            return
        hostname = run.machine.hostname if run is not None and run.machine else ""
        drivers = {c.name: driver_of(c.gl.renderer) for c in run.configurations} \
            if run is not None else {}
        self.engine.executemany(
            "INSERT INTO figures (run_id, program, config, headline_name, value, low, high, "
            "sessions, frames, record, hostname, driver) VALUES "
            "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            [(*row, hostname, drivers.get(row[2], "unknown")) for row in rows])

    # --- reading ----------------------------------------------------------------------------

    def session_ids(self, run_id: int) -> list[int]:  # of a version before 5
        return [int(r[0]) for r in self.engine.execute(
            "SELECT id FROM sessions WHERE run_id = ? ORDER BY id", (run_id,)).fetchall()]

    def run_ids(self) -> list[int]:
        return [int(r[0]) for r in self.engine.execute(
            "SELECT id FROM runs ORDER BY id").fetchall()]

    def header(self, run_id: int) -> Run:
        """A recorded run without its sessions: machine, build, configurations, options."""
        row = self.engine.execute("SELECT header FROM runs WHERE id = ?", (run_id,)).fetchone()
        if row is None:
            raise HistoryError(f"{self.where}: no run {run_id}")
        return run_from_header_json(json.loads(row[0]), f"{self.where}#{run_id}")

    def loaded(self, run_id: int) -> Optional[Run]:
        """The run with every session and frame; None where there is no such run."""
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
        run.pictures = self
        run.pruned = row.get("pruned")
        if self.version >= 5:
            self._load_packed(run_id, run)
            return run
        samples: dict[int, list[Sample]] = {}  # an older version's, while it is migrated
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

    def _load_packed(self, run_id: int, run: Run) -> None:
        """The run's sessions from their packed values; a pruned run's without frames, its
        figures as they were recorded."""
        found = self.engine.execute("SELECT packed FROM run_sessions WHERE run_id = ?",
                                    (run_id,)).fetchone()
        records = unpack_records(bytes(found[0])) if found else []
        frames_row = self.engine.execute("SELECT packed FROM run_frames WHERE run_id = ?",
                                         (run_id,)).fetchone()
        frames = unpack_frames(bytes(frames_row[0])) if frames_row else [[] for _ in records]
        run.sessions = [session_from_json({**record, "samples": []}) for record in records]
        for session, samples in zip(run.sessions, frames):
            session.samples = samples
        if frames_row is None:
            run.kept_figures = self.figures(run_id)

    def load(self, run_id: int) -> Run:
        run = self.loaded(run_id)
        if run is None:
            raise HistoryError(f"{self.where}: no run {run_id}")
        return run

    def figures(self, run_id: int) -> list[Figures]:
        """A run's figures as they were computed when it was recorded."""
        return [figures_from_json(json.loads(r[0])) for r in self.engine.execute(
            "SELECT record FROM figures WHERE run_id = ? ORDER BY config, program",
            (run_id,)).fetchall()]

    def source_of(self, run_id: int) -> str:
        row = self.engine.execute("SELECT source FROM runs WHERE id = ?",
                                  (run_id,)).fetchone()
        if row is None:
            raise HistoryError(f"{self.where}: no run {run_id}")
        return str(row[0])

    def entries(self) -> list[Entry]:
        """Every recorded run, oldest first, with its headline figures."""
        found, _ = self.listed(None, include_interrupted=True)
        return found[::-1]

    def listed(self, limit: Optional[int], machine: Optional[str] = None,
               label: Optional[str] = None, since: Optional[str] = None,
               include_interrupted: bool = False) -> tuple[list[Entry], int]:
        """The newest recorded runs first (by their start), at most limit of them (all
        with None), of a machine, a label, from a start on (since, as runs name their
        starts: 2026.12.01); and how many runs match in all. Found by index, whatever the
        store holds."""
        where, parameters = ["1 = 1"], []
        for column, wanted in (("hostname", machine), ("label", label)):
            if wanted is not None:
                where.append(f"{column} = ?")
                parameters.append(wanted)
        if since is not None:
            where.append("started >= ?")
            parameters.append(since)
        if not include_interrupted:
            where.append("interrupted IS NULL")
        condition = " AND ".join(where)
        total = int(self.engine.execute(f"SELECT count(*) FROM runs WHERE {condition}",
                                        parameters).fetchone()[0])
        rows = self.engine.execute(
            "SELECT id, uuid, started, hostname, renderer, interrupted, folder, label, "
            f"pruned FROM runs WHERE {condition} ORDER BY started DESC, id DESC"
            + (" LIMIT ?" if limit is not None else ""),
            [*parameters, *([limit] if limit is not None else [])]).fetchall()
        ids = [int(r[0]) for r in rows]
        headlines: dict[int, dict[tuple[str, str], Headline]] = {}
        configs: dict[int, list[str]] = {}
        baselines: set[int] = set()
        for chunk in range(0, len(ids), CHUNK):
            part = ids[chunk:chunk + CHUNK]
            marks = ", ".join("?" * len(part))
            for run_id, program, config, name, value, low, high in self.engine.execute(
                    "SELECT run_id, program, config, headline_name, value, low, high "
                    f"FROM figures WHERE run_id IN ({marks}) ORDER BY run_id, config, program",
                    part):
                headlines.setdefault(run_id, {})[(program, config)] = (value, low, high, name)
                names = configs.setdefault(run_id, [])
                if config not in names:
                    names.append(config)
            baselines |= {int(r[0]) for r in self.engine.execute(
                f"SELECT DISTINCT run_id FROM baselines WHERE run_id IN ({marks})", part)}
        return [Entry(int(run_id), uuid or "", started, hostname, renderer,
                      configs.get(run_id, []), interrupted, run_id in baselines,
                      headlines.get(run_id, {}), folder, labelled, pruned)
                for run_id, uuid, started, hostname, renderer, interrupted, folder, labelled,
                pruned in rows], total

    def _first_id(self, sql: str, parameters: tuple[Any, ...]) -> Optional[int]:
        row = self.engine.execute(sql, parameters).fetchone()
        return None if row is None else int(row[0])

    def exists(self, run_id: int) -> bool:
        return self._first_id("SELECT id FROM runs WHERE id = ?", (run_id,)) is not None

    def newest_of_machine(self, hostname: str, include_interrupted: bool = False
                          ) -> Optional[int]:
        return self._first_id(
            f"SELECT id FROM runs WHERE hostname = ?{whole_only(include_interrupted)} "
            "ORDER BY started DESC, id DESC", (hostname,))

    def newest_baseline(self, hostname: str, include_interrupted: bool = False
                        ) -> Optional[int]:
        """The newest run that is a baseline of one of this machine's series."""
        return self._first_id(
            "SELECT r.id FROM baselines b JOIN runs r ON r.id = b.run_id "
            f"WHERE b.hostname = ?{whole_only(include_interrupted, 'r.')} "
            "ORDER BY r.started DESC, r.id DESC", (hostname,))

    def newest_labelled(self, label: str, include_interrupted: bool = False
                        ) -> Optional[int]:
        return self._first_id(
            f"SELECT id FROM runs WHERE label = ?{whole_only(include_interrupted)} "
            "ORDER BY started DESC, id DESC", (label,))

    def points(self) -> list[Point]:
        """Every whole run's headline figures, each with what a series needs of its run:
        oldest first."""
        points = []
        headers: dict[int, Run] = {}
        baselines = {(int(r[0]), r[1], r[2]) for r in self.engine.execute(
            "SELECT run_id, config, program FROM baselines").fetchall()}
        for (run_id, uuid, started, hostname, label, header, folder, program, config, name,
             value, low, high) in self.engine.execute(
                "SELECT r.id, r.uuid, r.started, r.hostname, r.label, r.header, r.folder, "
                "f.program, f.config, f.headline_name, f.value, f.low, f.high "
                "FROM figures f JOIN runs r ON r.id = f.run_id WHERE r.interrupted IS NULL "
                "ORDER BY r.started, r.id, f.config, f.program"):
            if run_id not in headers:
                headers[run_id] = run_from_header_json(json.loads(header), "")
            facts = run_facts(headers[run_id], config)
            points.append(Point(int(run_id), uuid or "", started, hostname or "unknown",
                                driver_of(facts.get("renderer")), config, program, name,
                                value, low, high, label, folder, facts,
                                (int(run_id), config, program) in baselines))
        return points

    def series(self) -> list[tuple[Series, int, int]]:
        """Every series (machine, driver, configuration, program) of whole runs, with its
        runs counted and its newest run's id."""
        return [((hostname or "unknown", driver or "unknown", config, program), int(count),
                 int(newest))
                for hostname, driver, config, program, count, newest in self.engine.execute(
                    "SELECT f.hostname, f.driver, f.config, f.program, count(*), "
                    "max(f.run_id) FROM figures f JOIN runs r ON r.id = f.run_id "
                    "WHERE r.interrupted IS NULL "
                    "GROUP BY f.hostname, f.driver, f.config, f.program "
                    "ORDER BY f.hostname, f.driver, f.config, f.program")]

    def series_points(self, series: Series, newest: Optional[int] = None) -> list[Point]:
        """A series' whole runs, oldest first (only the newest, where given how many), by
        index; their facts are asked for where they are needed (facts)."""
        hostname, driver, config, program = series
        rows = self.engine.execute(
            "SELECT r.id, r.uuid, r.started, r.label, r.folder, f.headline_name, f.value, "
            "f.low, f.high FROM figures f JOIN runs r ON r.id = f.run_id "
            "WHERE f.hostname = ? AND f.driver = ? AND f.config = ? AND f.program = ? "
            "AND r.interrupted IS NULL ORDER BY r.started DESC, r.id DESC"
            + (" LIMIT ?" if newest is not None else ""),
            (hostname, driver, config, program, *([newest] if newest is not None else [])
             )).fetchall()
        baseline = self.engine.execute(
            "SELECT run_id FROM baselines WHERE hostname = ? AND driver = ? AND config = ? "
            "AND program = ?", (hostname, driver, config, program)).fetchone()
        return [Point(int(run_id), uuid or "", started, hostname, driver, config, program,
                      name, value, low, high, label, folder, {},
                      baseline is not None and int(baseline[0]) == int(run_id))
                for run_id, uuid, started, label, folder, name, value, low, high
                in reversed(rows)]

    def facts(self, run_id: int, config: str) -> dict[str, str]:
        """What a run's fingerprint says that a change of figure may come from."""
        return run_facts(self.header(run_id), config)

    def kept_steps(self, series: Series) -> Optional[tuple[int, int, str, list[Any]]]:
        """What --regressions found in a series when it last looked: the newest run it
        looked up to, the runs then, the suite's version that looked, the steps (JSON)."""
        row = self.engine.execute(
            "SELECT last_run_id, runs, suite_version, record FROM series_steps WHERE "
            "hostname = ? AND driver = ? AND config = ? AND program = ?", series).fetchone()
        return None if row is None else (int(row[0]), int(row[1]), row[2],
                                         list(json.loads(row[3])))

    def keep_steps(self, series: Series, last_run_id: int, runs: int, suite_version: str,
                   steps: list[Any]) -> None:
        """Kept for the next look; a store that cannot be written is simply not a cache."""
        try:
            with self.engine.transaction():
                self.engine.execute(
                    "INSERT INTO series_steps (hostname, driver, config, program, "
                    "last_run_id, runs, suite_version, record) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                    "ON CONFLICT (hostname, driver, config, program) DO UPDATE SET "
                    "last_run_id = excluded.last_run_id, runs = excluded.runs, "
                    "suite_version = excluded.suite_version, record = excluded.record",
                    (*series, last_run_id, runs, suite_version, json.dumps(steps)))
        except HistoryError:
            pass

    def recent_runs(self, hostname: str, runs: int = 3
                    ) -> list[tuple[int, Run, list[Figures]]]:
        """The newest whole runs of a machine: each one's id, its header (machine, build,
        configurations) and its figures, newest first."""
        return [(int(run_id), self.header(int(run_id)), self.figures(int(run_id)))
                for (run_id,) in self.engine.execute(
                    "SELECT id FROM runs WHERE hostname = ? AND interrupted IS NULL "
                    "ORDER BY started DESC, id DESC LIMIT ?", (hostname, runs)).fetchall()]

    def describe(self, run_id: int) -> str:
        """'run 7 (2026.12.12-14.05.09 on vm)': which run a name resolved to."""
        row = self.engine.execute("SELECT started, hostname FROM runs WHERE id = ?",
                                  (run_id,)).fetchone()
        return f"run {run_id} ({row[0] or 'no start time'} on {row[1] or 'an unknown machine'})"

    # --- changing ---------------------------------------------------------------------------

    def mark_baseline(self, run_id: int) -> list[Series]:
        """This run becomes the baseline of each of its series (its machine, driver,
        configurations and programs), and of no other; the series it marked."""
        self.load(run_id)
        with self.engine.transaction():
            return self.mark_series(run_id)

    def mark_series(self, run_id: int) -> list[Series]:
        run = self.header(run_id)
        hostname = run.machine.hostname if run.machine else ""
        renderers = {c.name: c.gl.renderer for c in run.configurations}
        series = [(hostname, driver_of(renderers.get(config)), config, program)
                  for program, config in self.engine.execute(
                      "SELECT program, config FROM figures WHERE run_id = ? "
                      "ORDER BY config, program", (run_id,))]
        for key in series:
            self.engine.execute(
                "INSERT INTO baselines (hostname, driver, config, program, run_id) VALUES "
                "(?, ?, ?, ?, ?) ON CONFLICT (hostname, driver, config, program) "
                "DO UPDATE SET run_id = excluded.run_id", (*key, run_id))
        return series

    def prune(self, cutoff: str) -> tuple[int, int]:
        """The runs started before cutoff (as runs name their starts), baselines and runs
        pruned already left alone, lose their frames and the pictures no other run shows;
        their figures, intervals, sessions and fingerprints stay. The runs and pictures
        pruned, counted."""
        with self.engine.transaction():
            ids = [int(r[0]) for r in self.engine.execute(
                "SELECT id FROM runs WHERE started < ? AND pruned IS NULL AND id NOT IN "
                "(SELECT run_id FROM baselines)", (cutoff,)).fetchall()]
            shown: set[str] = set()
            for chunk in range(0, len(ids), CHUNK):
                part = ids[chunk:chunk + CHUNK]
                marks = ", ".join("?" * len(part))
                shown |= {str(r[0]) for r in self.engine.execute(
                    f"SELECT sha256 FROM run_pictures WHERE run_id IN ({marks})", part)}
                for table in ("run_frames", "run_pictures"):
                    self.engine.execute(f"DELETE FROM {table} WHERE run_id IN ({marks})", part)
                self.engine.execute(f"UPDATE runs SET pruned = ? WHERE id IN ({marks})",
                                    [now(), *part])
            kept = {str(r[0]) for r in self.engine.execute(
                "SELECT sha256 FROM run_pictures UNION SELECT sha256 FROM picture_bases "
                "UNION SELECT base FROM picture_deltas WHERE sha256 IN "
                "(SELECT sha256 FROM run_pictures)")}
            dropped = sorted(shown - kept)
            for chunk in range(0, len(dropped), CHUNK):
                shas = dropped[chunk:chunk + CHUNK]
                self.engine.execute("DELETE FROM picture_deltas WHERE sha256 IN "
                                    f"({', '.join('?' * len(shas))})", shas)
        for sha in dropped:  # files outside the transaction: after it, an orphan at worst
            self.engine.delete_picture(sha)
        if ids:
            self.engine.compact()
        return len(ids), len(dropped)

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
