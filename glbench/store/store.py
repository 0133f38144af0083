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
from glbench.store.engine import Engine, HistoryError

Series = tuple[str, str, str, str]  # machine, driver, configuration, program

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
    def series(self) -> Series:
        return (self.hostname, self.driver, self.config, self.program)


@dataclasses.dataclass(frozen=True)
class Recorded:
    """What recording a run did: its id, and whether it was there already."""

    id: int
    already: bool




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
    migrates it first)."""

    def __init__(self, engine: Engine):
        self.engine = engine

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
        self.keep_pictures(run)
        with self.engine.transaction():
            known = self.find(run.uuid)  # recorded by another writer meanwhile
            if known is not None:
                return Recorded(known, already=True)
            run_id = self._next_id()
            self._insert_run(run_id, run)
            self.insert_figures(run_id, figures)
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

    def keep_pictures(self, run: Run) -> None:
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

    def insert_figures(self, run_id: int, figures: list[Figures]) -> None:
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

    def session_ids(self, run_id: int) -> list[int]:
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
