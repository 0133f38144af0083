"""A run's journal (journal.jsonl): one JSON line per record, each flushed to the disk as it
is written, so a run killed outright still leaves every finished session; and the run a
journal records, read back as far as it goes."""

from __future__ import annotations

import json
import os
from pathlib import Path
from typing import IO, Any, Optional

from glbench.files.run_json import (KIND, SideError, configuration_from_json,
                                    configuration_json, finite, machine_json,
                                    run_from_header_json, run_header_json, session_from_json,
                                    session_json)
from glbench.programs.fingerprint import WindowInfo
from glbench.record import Configuration, Run, Session, content_uuid
from glbench.usage import plural

JOURNAL = "journal.jsonl"
KILLED = "killed"  # what stopped a run whose journal has no end record


class Journal:
    """One JSON line per record, each on the disk before the next session starts."""

    def __init__(self, path: Path):
        self._out: IO[str] = path.open("a")

    def _write(self, record: dict[str, Any]) -> None:
        self._out.write(json.dumps(record) + "\n")
        self._out.flush()
        os.fsync(self._out.fileno())

    def header(self, run: Run) -> None:
        self._write({"record": "run", **run_header_json(run)})

    def configuration(self, config: Configuration, window: Optional[WindowInfo]) -> None:
        """A configuration whose GL was found after the header was written."""
        self._write({"record": "configuration", **configuration_json(config, window)})

    def session(self, session: Session) -> None:
        self._write({"record": "session", **session_json(session)})

    def plan(self, plan: dict[str, Any]) -> None:
        """The plan, once the pilot has made it: the figures use the frames it gives."""
        self._write({"record": "plan", "plan": finite(plan)})

    def end(self, run: Run) -> None:
        self._write({"record": "end", "interrupted": run.interrupted,
                     "load_average": dict(run.load_average),  # os.getloadavg(): finite
                     "warnings": run.warnings})

    def close(self) -> None:
        self._out.close()


def read_journal(path: Path) -> Run:
    """The run a journal records, as far as it goes. A damaged line is skipped with a
    warning naming it and every good line is kept; a last line cut off mid-write is left
    out; a journal without its end record says its runner was killed."""
    run: Optional[Run] = None
    ended = False
    raw = path.read_bytes()
    lines = raw.decode("utf-8", errors="replace").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines, start=1):
        last_cut = number == len(lines) and not raw.endswith(b"\n")
        try:
            record = json.loads(line)
            kind = record.pop("record", None) if isinstance(record, dict) else None
            if run is None:
                if kind != "run" or record.get("kind") != KIND:
                    raise SideError(f"{path}:{number}: not a run's journal: it does not "
                                    "begin with a run record")
                run = run_from_header_json(record, str(path))
            elif kind == "configuration":
                run.configurations = [c for c in run.configurations
                                      if c.name != record["name"]]
                run.configurations.append(configuration_from_json(record))
            elif kind == "session":
                run.sessions.append(session_from_json(record))
            elif kind == "plan":
                run.plan = dict(record["plan"])
            elif kind == "end":
                run.interrupted = record.get("interrupted")
                run.load_average.update(record.get("load_average", {}))
                run.warnings += record.get("warnings", [])
                ended = True
            else:
                raise ValueError(f"no record kind {kind!r}")
        except SideError:
            raise
        except (ValueError, KeyError, TypeError, AttributeError) as error:
            if run is None:
                raise SideError(f"{path}:{number}: not a run's journal: its first line is "
                                "not a run record") from None
            what = ("the last line is cut short (the runner was killed while writing it)"
                    if last_cut else f"a damaged line ({_short(error)})")
            run.problems.append(f"{path}:{number}: {what}; skipped")
    if run is None:
        raise SideError(f"{path}: the journal is empty")
    if not run.uuid:  # a journal written before runs carried one
        run.uuid = content_uuid(run.started, machine_json(run),
                                [session_json(s) for s in run.sessions])
    if not ended:
        run.interrupted = run.interrupted or KILLED
        run.warnings.append(f"{path}: the run did not end (its runner was killed: no end "
                            f"record); {plural(len(run.sessions), 'finished session')} "
                            "kept")
    return run


def _short(error: BaseException) -> str:
    text = str(error)
    return text if len(text) <= 80 else text[:77] + "..."

