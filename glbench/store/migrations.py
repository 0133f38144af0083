"""A history's schema, and a store opened for use: checked (a store that is not a glbench
history is refused and never written to), created where that is asked for, and migrated in
place from an older version, every engine through the same steps. The store says what it is
in its meta table (kind, schema_version)."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Optional

from glbench.files.run_json import run_from_header_json, run_header_json, session_json
from glbench.programs.fingerprint import driver_of
from glbench.record import content_uuid
from glbench.statistics.figures import all_figures
from glbench.store.engine import Engine, HistoryError, statements
from glbench.store.store import SCHEMA_VERSION, Store
from glbench.usage import PROG

KIND = "glbench history"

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
    # 4 -> 5: a lab's year. A run's sessions in one packed value and its frames in
    # another, not a row a session and a row a frame (store.compact); each figure knows
    # its series (machine, driver), found by index, as runs are by their start and label;
    # a run's frames and pictures may be pruned, its figures kept (run_pictures says which
    # run shows which picture); --regressions keeps what it found in each series and the
    # last run it examined there; a picture may be kept as its difference from another of
    # the same program and size.
    4: """
CREATE TABLE run_sessions (
    run_id {id} PRIMARY KEY REFERENCES runs(id) ON DELETE CASCADE,
    packed {blob} NOT NULL          -- every session's record (store.compact)
);
CREATE TABLE run_frames (
    run_id {id} PRIMARY KEY REFERENCES runs(id) ON DELETE CASCADE,
    packed {blob} NOT NULL          -- every session's frames, in order (store.compact)
);
CREATE TABLE run_pictures (
    run_id {id} NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    sha256 TEXT NOT NULL,
    PRIMARY KEY (run_id, sha256)
);
ALTER TABLE figures ADD COLUMN hostname TEXT;
ALTER TABLE figures ADD COLUMN driver TEXT;
CREATE INDEX figures_by_series ON figures(hostname, driver, config, program, run_id);
CREATE INDEX runs_by_start ON runs(started, id);
CREATE INDEX runs_by_label ON runs(label, started);
ALTER TABLE runs ADD COLUMN pruned TEXT;
CREATE TABLE picture_bases (      -- a program's picture of a size, kept whole
    program TEXT NOT NULL, width INTEGER NOT NULL, height INTEGER NOT NULL,
    sha256 TEXT NOT NULL,
    PRIMARY KEY (program, width, height)
);
CREATE TABLE picture_deltas (     -- a picture kept as its difference from a base
    sha256 TEXT PRIMARY KEY, base TEXT NOT NULL,
    packed {blob} NOT NULL          -- the pixels XORed with the base's (store.picture_deltas)
);
CREATE TABLE series_steps (
    hostname TEXT NOT NULL, driver TEXT NOT NULL, config TEXT NOT NULL, program TEXT NOT NULL,
    last_run_id {id} NOT NULL,      -- the newest run the steps were looked for up to
    runs INTEGER NOT NULL,          -- the runs of the series then
    suite_version TEXT NOT NULL,    -- of the runner that looked: another may find otherwise
    record TEXT NOT NULL,           -- the steps found (JSON)
    PRIMARY KEY (hostname, driver, config, program)
);
""",
}


def version_of(engine: Engine) -> Optional[int]:
    """A store's schema version; None when it holds no table at all. Refuses (never
    writing) a store that is not a glbench history, or one of a newer glbench."""
    tables = engine.tables()
    if not tables:
        return None
    row = (engine.execute("SELECT value FROM meta WHERE key = 'kind'").fetchone()
           if "meta" in tables else None)
    if row is None or row[0] != KIND:
        raise HistoryError(f"{engine.where}: {engine.description}, but not a glbench "
                           f"history (tables: {', '.join(sorted(tables))}); it is left "
                           "as it is")
    version = engine.execute("SELECT value FROM meta WHERE key = 'schema_version'").fetchone()
    if version is None or not str(version[0]).isdigit():
        raise HistoryError(f"{engine.where}: a glbench history without a schema version: "
                           "damaged; it is left as it is")
    if int(version[0]) > SCHEMA_VERSION:
        raise HistoryError(f"{engine.where}: upgraded by a newer glbench (schema "
                           f"{version[0]}); this one reads up to {SCHEMA_VERSION}: update "
                           "this machine's glbench to use it")
    return int(version[0])


def open_store(engine: Engine, create: bool, upgrade: bool = True) -> Store:
    """The store the engine holds, at this version: created where it holds nothing and
    create is set (else refused), migrated where it is older and upgrade is set (a shared
    store is upgraded only when asked: see history.open_store)."""
    found = version_of(engine)
    if found == SCHEMA_VERSION:
        return Store(engine)
    if found is not None and not upgrade:
        raise HistoryError(
            f"{engine.where} is a history of schema {found}, and this glbench uses "
            f"{SCHEMA_VERSION}. A shared history is upgraded once, for every machine: "
            f"`{PROG} history --upgrade` says what it does and does it; then every "
            "machine's runner must be this version or newer. Until then, use a runner of "
            "the version the lab has.")
    store = Store(engine, found or 1)
    migrated = False
    # Created or migrated under the engine's lock, looking again inside it: another writer
    # may have done it meanwhile.
    with engine.creation_lock():
        version = version_of(engine)
        if version is None:
            if not create:
                raise HistoryError(f"no history at {engine.where}")
            for statement in statements(CREATE_VERSION_1, engine.types):
                engine.execute(statement)
            engine.execute("INSERT INTO meta (key, value) VALUES ('kind', ?), "
                           "('schema_version', '1')", (KIND,))
            version = 1
        while version < SCHEMA_VERSION:
            for statement in statements(MIGRATIONS[version], engine.types):
                engine.execute(statement)
            after_migration(store, version)
            version += 1
            migrated = True
            store.version = version
            engine.execute("UPDATE meta SET value = ? WHERE key = 'schema_version'",
                           (str(version),))
    # An older store's migrations drop or rewrite rows (4 to 5: every frame's own row); a new
    # store's have nothing to give back.
    if migrated and found is not None:
        engine.compact()
    return store


def after_migration(store: Store, version: int) -> None:
    """What a migration from version fills in that SQL alone cannot."""
    engine = store.engine
    if version == 4:
        pack_sessions(store)
        series_of_figures(store)
    if version == 1:  # the figures of the runs recorded before figures were kept
        for run_id in store.run_ids():
            run = store.loaded(run_id)
            if run is not None:
                store.insert_figures(run_id, all_figures(run))
    if version == 2:
        identify_older_runs(store)
    if version == 3:  # the one baseline of before marks each series of its run
        for (run_id,) in engine.execute("SELECT id FROM runs WHERE baseline = 1").fetchall():
            store.mark_series(int(run_id))
        for run_id, header in engine.execute("SELECT id, header FROM runs").fetchall():
            label = json.loads(header).get("options", {}).get("label")
            if label:
                engine.execute("UPDATE runs SET label = ? WHERE id = ?", (label, run_id))


def pack_sessions(store: Store) -> None:
    """Each run's rows of sessions and of frames packed, run by run (a year's store holds
    tens of millions of rows of frames), the pictures its sessions show listed; the tables
    of rows dropped."""
    engine = store.engine
    for run_id in store.run_ids():
        run = store.loaded(run_id)  # read as version 4 keeps it
        if run is None:
            continue
        store.version = SCHEMA_VERSION
        store.insert_sessions(run_id, run)
        store.version = 4
    engine.execute("DROP TABLE samples")
    engine.execute("DROP TABLE sessions")


def series_of_figures(store: Store) -> None:
    """Each figure's machine and driver, from its run's header."""
    engine = store.engine
    rows = []
    for run_id, header in engine.execute("SELECT id, header FROM runs").fetchall():
        run = run_from_header_json(json.loads(header), "")
        hostname = run.machine.hostname if run.machine else ""
        for config in run.configurations:
            rows.append((hostname, driver_of(config.gl.renderer), run_id, config.name))
    engine.executemany("UPDATE figures SET hostname = ?, driver = ? WHERE run_id = ? AND "
                       "config = ?", rows)


def identify_older_runs(store: Store) -> None:
    """Runs recorded before they carried a uuid get the one their content gives (as their
    run.json or journal would); their folders are made absolute where they can be found;
    their pictures kept by digest; the last id given is kept in meta."""
    engine = store.engine
    rows = engine.execute("SELECT id, folder FROM runs ORDER BY id").fetchall()
    for run_id, folder in rows:
        run = store.loaded(run_id)
        if run is None:
            continue
        run.uuid = content_uuid(run.started, run_header_json(run)["machine"],
                                [session_json(s) for s in run.sessions])
        absolute = older_folder(store.where, folder)
        run.folder = absolute
        store.keep_pictures(run)
        engine.execute("UPDATE runs SET uuid = ?, folder = ? WHERE id = ?",
                       (run.uuid, str(absolute) if absolute else folder, run_id))
        for session_id, session in zip(store.session_ids(run_id), run.sessions):
            record = session_json(session)
            record.pop("samples")
            engine.execute("UPDATE sessions SET record = ? WHERE id = ?",
                           (json.dumps(record), session_id))
    last = engine.execute("SELECT max(id) FROM runs").fetchone()[0]
    engine.execute("INSERT INTO meta (key, value) VALUES ('last_run_id', ?)",
                   (str(last or 0),))


def older_folder(where: str, folder: Optional[str]) -> Optional[Path]:
    """An older record's folder, relative to where its runner started: found from the
    history's own place (results/history.sqlite beside results/run-...)."""
    if not folder:
        return None
    path = Path(folder)
    if path.is_absolute():
        return path
    here = Path(where)
    for base in (here.parent.parent, here.parent):
        if (base / path).is_dir():
            return (base / path).resolve()
    return None
