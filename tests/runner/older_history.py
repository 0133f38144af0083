"""Histories as older versions of glbench wrote them, for the tests of their migration."""

import hashlib
import json
import sqlite3
from pathlib import Path

from glbench.files.run_json import run_header_json, session_json
from glbench.statistics.figures import all_figures
from glbench.store import history, migrations
from glbench.store.engine import statements
from glbench.store.postgres import PostgresEngine


def write_version(where, version, runs):
    """A history as glbench wrote it at an older schema version, with these runs in it
    (each with its folder as that version kept it), in a file or on a server."""
    engine = (PostgresEngine(where) if isinstance(where, str)
              else history.SQLiteEngine(where, create=True))
    path = Path(where) if not isinstance(where, str) else Path("/nonexistent/h")
    for statement in statements(migrations.CREATE_VERSION_1, engine.types):
        engine.execute(statement)
    engine.execute("INSERT INTO meta VALUES ('kind', ?), ('schema_version', '1')",
                   (migrations.KIND,))
    for step in range(1, version):
        for statement in statements(migrations.MIGRATIONS[step], engine.types):
            engine.execute(statement)
    engine.execute("UPDATE meta SET value = ? WHERE key = 'schema_version'", (str(version),))
    for run_id, (run, folder) in enumerate(runs, start=1):
        header = run_header_json(run)
        header.pop("uuid")
        engine.execute("INSERT INTO runs (id, started, recorded, source, folder, hostname, "
                       "header) VALUES (?, ?, '', '', ?, ?, ?)",
                       (run_id, run.started, folder, run.machine.hostname,
                        json.dumps({**header, "warnings": []})))
        if version >= 3:  # known by uuid, pictures kept by digest, the last id in meta
            run.folder = migrations.older_folder(str(path), folder)
            engine.execute("UPDATE runs SET uuid = ?, folder = ? WHERE id = ?",
                           (run.uuid, str(run.folder) if run.folder else None, run_id))
            for s in run.sessions:
                data = run.picture_bytes(s)
                if data is not None:
                    s.picture_sha256 = hashlib.sha256(data).hexdigest()
                    engine.put_picture(s.picture_sha256, data)
            engine.execute("INSERT INTO meta VALUES ('last_run_id', ?) ON CONFLICT (key) DO "
                           "UPDATE SET value = excluded.value", (str(run_id),))
        for s in run.sessions:
            record = session_json(s)
            samples = record.pop("samples")
            if version < 3:
                record.pop("picture_sha256")
            session_id = engine.execute(
                "INSERT INTO sessions (id, run_id, program, config, number, status, record) "
                "VALUES ((SELECT coalesce(max(id), 0) + 1 FROM sessions), ?, ?, ?, ?, ?, ?) "
                "RETURNING id",
                (run_id, s.program, s.config, s.number, s.status, json.dumps(record))
            ).fetchone()[0]
            engine.executemany("INSERT INTO samples VALUES (?, ?, ?, ?)",
                               [(session_id, f["position"], f["seconds"], f.get("triangles"))
                                for f in samples])
        for f in all_figures(run) if version >= 2 else []:  # kept from version 2 on
            engine.execute("INSERT INTO figures VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                           (run_id, f.program, f.config, f.headline_name, f.headline.value,
                            f.headline.low, f.headline.high, f.sessions, f.frames, "{}"))
    engine.close()


def foreign_database(path):
    """An SQLite file of another program's: a database, but no glbench history."""
    other = sqlite3.connect(path)
    other.execute("CREATE TABLE songs (title TEXT)")
    other.commit()
    other.close()
