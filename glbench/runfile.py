"""A run's files: the journal written as sessions finish, the run's JSON written from it at
the end, its CSV; and reading back any side a user names (a run's folder, its JSON or
journal, a folder of results files, one results file, an older suite JSON) into a Run.

The journal is one JSON line per record, each flushed to the disk as it is written: a run
killed outright still leaves every finished session. run.json is written through a
temporary file and a rename, so it is whole or absent."""

from __future__ import annotations

import csv
import dataclasses
import io
import json
import math
import os
import tempfile
from pathlib import Path
from typing import IO, Any, Optional

from glbench.compare import ALPHA, Comparison, Verdict
from glbench.fingerprint import Build, GLInfo, Machine, WindowInfo
from glbench.formats import is_results_file_name
from glbench.locations import schema_path
from glbench.pictures import METRIC
from glbench.plan import Parts
from glbench.record import (DEFAULT_CONFIG, FAILED, OK, SCHEMA_VERSION, Configuration, Run,
                            Sample, Session, content_uuid, run_from_results)
from glbench.results import PlainPhase, Summary, parse
from glbench.stats import LOW_DEFINITION, Estimate, Figures
from glbench.usage import plural

KIND = "glbench run"
KILLED = "killed"  # what stopped a run whose journal has no end record
RUN_JSON = "run.json"
RUN_CSV = "run.csv"
JOURNAL = "journal.jsonl"
SCHEMA_FILE = "run.schema.json"


class SideError(ValueError):
    """A side a user named holds no run; the message says what is wrong with it."""


def write_atomically(path: Path, text: str) -> None:
    """Writes text to path through a temporary file in the same folder, so a reader sees
    the old file or the new one, never a part."""
    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.")
    try:
        umask = os.umask(0)
        os.umask(umask)
        os.fchmod(handle, 0o666 & ~umask)  # as a file made by open() would be
        with os.fdopen(handle, "w") as out:
            out.write(text)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def _finite_dict(value: dict[str, Any]) -> dict[str, Any]:
    cleaned: dict[str, Any] = _finite(value)
    return cleaned


def _finite(value: Any) -> Any:
    """JSON has no infinities: a rate of an untimeable frame is written as null."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {k: _finite(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [_finite(v) for v in value]
    return value


# --- Run to JSON and back ------------------------------------------------------------------

def _window_json(window: Optional[WindowInfo]) -> Optional[dict[str, Any]]:
    if window is None:
        return None
    return {"width": window.width, "height": window.height, "depth": window.depth,
            "colour_bits": list(window.colour_bits) if window.colour_bits else None}


def session_json(session: Session) -> dict[str, Any]:
    return _finite_dict({
        "program": session.program, "config": session.config, "number": session.number,
        "status": session.status, "reason": session.reason, "exit_code": session.exit_code,
        "results_file": session.results_file, "started": session.started,
        "wall_seconds": session.wall_seconds, "init_seconds": session.init_seconds,
        "window": _window_json(session.window), "picture": session.picture,
        "picture_sha256": session.picture_sha256,
        "points": session.points, "problems": session.problems,
        "summary": ({"kind": session.summary.kind, "written": session.summary.written}
                    if session.summary else None),
        "plain": dataclasses.asdict(session.plain) if session.plain else None,
        "samples": [{k: v for k, v in dataclasses.asdict(s).items() if v is not None}
                    for s in session.samples]})


def configuration_json(config: Configuration,
                       window: Optional[WindowInfo]) -> dict[str, Any]:
    return {"name": config.name, "environment": config.environment, "wine": config.wine,
            "gl": dataclasses.asdict(config.gl), "gl_environment": config.gl_environment,
            "window": _window_json(window), "warnings": config.warnings}


def _estimate_json(estimate: Optional[Estimate]) -> Optional[dict[str, Any]]:
    if estimate is None or not math.isfinite(estimate.value):
        return None
    return _finite_dict(dataclasses.asdict(estimate))


def figures_json(figures: Figures) -> dict[str, Any]:
    times = figures.frame_times
    scaling = figures.scaling
    return _finite_dict({
        "program": figures.program, "config": figures.config, "sessions": figures.sessions,
        "sessions_failed": figures.sessions_failed, "sessions_cut": figures.sessions_cut,
        "frames": figures.frames,
        "warmup_frames": figures.warmup_frames, "headline_name": figures.headline_name,
        "headline": _estimate_json(figures.headline), "init_seconds": figures.init_seconds,
        "frame_times": None if times is None else {
            "median": _estimate_json(times.median), "method": times.method, "p5": times.p5,
            "p95": times.p95, "p99": times.p99, "max": times.max, "low_1pct": times.low_1pct,
            "low_1pct_definition": LOW_DEFINITION, "session_cv": times.session_cv,
            "log_error": times.log_error},
        "scaling": None if scaling is None else {
            "curve": [dataclasses.asdict(step) for step in scaling.curve],
            "threshold": scaling.threshold, "fit_steps": scaling.fit_steps,
            "fit_frames": scaling.fit_frames, "fixed_seconds": scaling.fixed_seconds,
            "seconds_per_triangle": _estimate_json(scaling.seconds_per_triangle),
            "log_error": scaling.log_error},
        "plain_seconds": figures.plain_seconds, "plain_rate": figures.plain_rate,
        "spread": None if figures.spread is None else dataclasses.asdict(figures.spread),
        "warnings": list(figures.warnings)})


def parts_of_record(record: dict[str, Any]) -> Optional[Parts]:
    """What a plan needs of a program, from its figures as run.json and the history keep
    them; None where they do not tell it (an older record, too few sessions)."""
    spread = record.get("spread")
    sessions = record.get("sessions", 0)
    if not isinstance(spread, dict) or spread.get("sessions") is None \
            or spread.get("session_seconds") is None or sessions < 2:
        return None
    scaling = record.get("scaling")
    if isinstance(scaling, dict):  # triangles: one session's slope varies by so much
        if scaling.get("log_error") is None:
            return None
        return Parts(record["program"], record["config"],
                     scaling["log_error"] * math.sqrt(sessions), 0.0,
                     spread["session_seconds"], spread.get("frame_seconds") or 0.0, sessions)
    return Parts(record["program"], record["config"], spread["sessions"],
                 spread.get("frames") or 0.0, spread["session_seconds"],
                 spread.get("frame_seconds") or 0.0, sessions)


def first_window(run: Run, config: str) -> Optional[WindowInfo]:
    return next((s.window for s in run.sessions if s.config == config and s.window), None)


def run_header_json(run: Run) -> dict[str, Any]:
    return {"kind": KIND, "schema_version": SCHEMA_VERSION, "uuid": run.uuid,
            "suite_version": run.build.suite_version if run.build else "unknown",
            "started": run.started, "options": run.options, "plan": _finite(run.plan),
            "machine": _machine_json(run),
            "build": dataclasses.asdict(run.build) if run.build else None,
            "load_average": _finite(dict(run.load_average)),
            "configurations": [configuration_json(c, first_window(run, c.name))
                               for c in run.configurations]}


def run_json(run: Run, figures: list[Figures]) -> dict[str, Any]:
    return {**run_header_json(run), "interrupted": run.interrupted,
            "sessions": [session_json(s) for s in run.sessions],
            "figures": [figures_json(f) for f in figures], "warnings": run.warnings}


def _window(data: Optional[dict[str, Any]]) -> Optional[WindowInfo]:
    return None if data is None else WindowInfo(data["width"], data["height"], data["depth"])


def session_from_json(data: dict[str, Any]) -> Session:
    summary = data.get("summary")
    plain = data.get("plain")
    return Session(
        program=data["program"], config=data["config"], number=data["number"],
        status=data["status"], reason=data.get("reason"), exit_code=data.get("exit_code"),
        results_file=data.get("results_file"), started=data.get("started"),
        wall_seconds=data.get("wall_seconds"), init_seconds=data.get("init_seconds"),
        samples=[Sample(s["position"], s["seconds"], s.get("triangles"))
                 for s in data.get("samples", [])],
        summary=Summary(summary["kind"], dict(summary["written"])) if summary else None,
        plain=(PlainPhase(plain["seconds"], math.inf if plain["rate"] is None
                          else plain["rate"]) if plain else None),
        window=_window(data.get("window")), picture=data.get("picture"),
        picture_sha256=data.get("picture_sha256"), points=data.get("points"),
        problems=list(data.get("problems", [])))


def run_from_header_json(data: dict[str, Any], source: str) -> Run:
    machine = data.get("machine")
    build = data.get("build")
    return Run(
        started=data["started"], source=source, options=dict(data.get("options", {})),
        uuid=data.get("uuid") or "", plan=data.get("plan"),
        machine=Machine(**machine) if machine else None,
        build=Build(**build) if build else None,
        load_average=dict(data.get("load_average", {})),
        configurations=[Configuration(
            name=c["name"], environment=dict(c["environment"]), wine=c["wine"],
            gl=GLInfo(**c["gl"]), gl_environment=dict(c["gl_environment"]),
            warnings=list(c["warnings"])) for c in data["configurations"]])


def schema() -> dict[str, Any]:
    return dict(json.loads(schema_path().read_text()))


def run_from_json(data: Any, source: str) -> Run:
    """A run from its JSON: this schema's, or an older suite's (read unpaired)."""
    import jsonschema  # here, not at the top: most commands never validate
    if isinstance(data, dict) and data.get("kind") == KIND:
        data = upgraded(data)
        try:
            jsonschema.validate(data, schema())
        except jsonschema.ValidationError as error:
            path = "/".join(str(p) for p in error.absolute_path) or "the top"
            raise SideError(f"not a valid run: at {path}: {error.message}") from None
        run = run_from_header_json(data, source)
        run.interrupted = data["interrupted"]
        run.sessions = [session_from_json(s) for s in data["sessions"]]
        run.warnings = list(data["warnings"])
        return run
    if isinstance(data, dict) and isinstance(data.get("runs"), list):
        return _legacy_suite(data, source)
    raise SideError("not a run's JSON: neither this suite's run nor an older suite's")


def upgraded(data: dict[str, Any]) -> dict[str, Any]:
    """A run's JSON of an older schema brought to this one; anything else as it is (the
    schema then says what is wrong). Version 1 had no uuid (one is made from the content),
    no picture digests and no count of sessions cut short (none were used then); versions
    1 and 2 had no plan, no spread of the figures and no error of their log."""
    version = data.get("schema_version")
    if version not in (1, 2) or not isinstance(data.get("sessions"), list):
        return data
    sessions = [s if version == 2 or not isinstance(s, dict) else {**s, "picture_sha256": None}
                for s in data["sessions"]]
    figures = []
    for f in data.get("figures", []):
        if isinstance(f, dict):
            times = f.get("frame_times")
            scaling = f.get("scaling")
            f = {**f, "spread": None, "frame_times": {**times, "log_error": None}
                 if isinstance(times, dict) else times,
                 "scaling": {**scaling, "log_error": None}
                 if isinstance(scaling, dict) else scaling}
            if version == 1:
                f["sessions_cut"] = 0
        figures.append(f)
    upgraded = {**data, "schema_version": SCHEMA_VERSION, "sessions": sessions,
                "figures": figures, "plan": None}
    if version == 1:
        upgraded["uuid"] = content_uuid(str(data.get("started")), data.get("machine"),
                                        [s for s in sessions if isinstance(s, dict)])
    return upgraded


def _legacy_suite(data: dict[str, Any], source: str) -> Run:
    """A suite JSON written before the schema: one session a program, frames without the
    triangles they drew where they are missing, so triangles cannot be paired."""
    run = Run(started=str(data.get("started", "")), source=source, paired=False,
              configurations=[Configuration(DEFAULT_CONFIG)])
    run.warnings.append(f"{source}: written before the schema: read unpaired")
    counts: dict[str, int] = {}
    for entry in data["runs"]:
        program = entry.get("program")
        if program not in ("triangles", "cube", "screens"):
            continue
        counts[program] = counts.get(program, 0) + 1
        figures = entry.get("figures") or {}
        row = entry.get("row") or {}
        ok = entry.get("status") == "ok"
        run.sessions.append(Session(
            program=program, config=DEFAULT_CONFIG, number=counts[program],
            status=OK if ok else FAILED, reason=None if ok else entry.get("status"),
            results_file=entry.get("results_file"),
            init_seconds=figures.get("init_seconds", row.get("initialisation_seconds")),
            samples=[Sample(i, f["seconds"], f.get("triangles"))
                     for i, f in enumerate(entry.get("frames", []), start=1)]))
    run.uuid = content_uuid(run.started, None, [session_json(s) for s in run.sessions])
    return run


# --- the journal ---------------------------------------------------------------------------

class Journal:
    """One JSON line per record, each on the disk before the next session starts."""

    def __init__(self, path: Path):
        self.path = path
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
        self._write({"record": "plan", "plan": _finite(plan)})

    def end(self, run: Run) -> None:
        self._write({"record": "end", "interrupted": run.interrupted,
                     "load_average": _finite(dict(run.load_average)),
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
                run.configurations.append(Configuration(
                    name=record["name"], environment=dict(record["environment"]),
                    wine=record["wine"], gl=GLInfo(**record["gl"]),
                    gl_environment=dict(record["gl_environment"]),
                    warnings=list(record["warnings"])))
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
        run.uuid = content_uuid(run.started, _machine_json(run),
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


def _machine_json(run: Run) -> Optional[dict[str, Any]]:
    return dataclasses.asdict(run.machine) if run.machine else None


# --- the CSV -------------------------------------------------------------------------------

def csv_text(run: Run, figures: list[Figures]) -> str:
    """One summary row per program and configuration."""
    out = io.StringIO()
    writer = csv.writer(out)
    writer.writerow(["suite_version", "started", "config", "program", "sessions",
                     "sessions_failed", "frames", "headline", "value", "low", "high",
                     "median_frame_seconds", "p95_frame_seconds", "init_seconds",
                     "warnings"])
    version = run.build.suite_version if run.build else ""
    for f in figures:
        head = f.headline
        median = f.frame_times.median.value if f.frame_times else None
        p95 = f.frame_times.p95 if f.frame_times else None
        writer.writerow(_finite([version, run.started, f.config, f.program, f.sessions,
                                 f.sessions_failed, f.frames, f.headline_name,
                                 head.value if head else None, head.low if head else None,
                                 head.high if head else None, median, p95, f.init_seconds,
                                 len(f.warnings)]))
    return out.getvalue()


# --- sides -----------------------------------------------------------------------------------

def load_side(path: Path) -> Run:
    """Everything a user may name as a side, as a Run; SideError says what is wrong."""
    run = _load(path)
    run.folder = path if path.is_dir() else path.parent
    return run


def _load(path: Path) -> Run:
    try:
        if path.is_dir():
            if (path / RUN_JSON).is_file():
                try:
                    return _load(path / RUN_JSON)
                except SideError as damaged:
                    if not (path / JOURNAL).is_file():
                        raise SideError(f"{RUN_JSON}: {damaged}") from None
                    run = read_journal(path / JOURNAL)
                    run.problems.insert(0, f"{path / RUN_JSON}: {damaged}; read from its "
                                           f"{JOURNAL} instead")
                    return run
            if (path / JOURNAL).is_file():
                return read_journal(path / JOURNAL)
            files = sorted(p for p in path.iterdir() if is_results_file_name(p.name))
            if not files:
                raise SideError("holds no run and no results files")
            return _checked(run_from_results([parse(p) for p in files], str(path)))
        if path.suffix == ".jsonl":
            return read_journal(path)
        if path.suffix == ".json":
            try:
                data = json.loads(path.read_text())
            except ValueError as error:
                raise SideError(f"not JSON: {error}") from None
            return run_from_json(data, str(path))
        return _checked(run_from_results([parse(path)], str(path)))
    except OSError as error:
        raise SideError(f"cannot be read: {error.strerror or error}") from None


def _checked(run: Run) -> Run:
    if not run.sessions:
        raise SideError("holds no results of triangles, cube or screens: "
                        + "; ".join(run.problems[:3]))
    return run


# --- comparisons ---------------------------------------------------------------------------

def verdict_json(verdict: Verdict) -> dict[str, Any]:
    picture = verdict.picture
    return _finite_dict({
        "program": verdict.program, "headline_name": verdict.headline_name,
        "base": _estimate_json(verdict.base), "new": _estimate_json(verdict.new),
        "ratio": _estimate_json(verdict.ratio), "level": verdict.level,
        "decision": verdict.decision, "why": verdict.why, "method": verdict.method,
        "sessions": list(verdict.sessions), "frames": list(verdict.frames),
        "picture": None if picture is None else {
            "share_differing": picture.share, "different": picture.different,
            "not_compared": picture.reason, "metric": METRIC}})


def comparison_json(comparisons: list[Comparison], problems: list[str]) -> dict[str, Any]:
    """Comparisons for machines to read: values, intervals, verdicts, method, sample sizes."""
    return {"kind": "glbench comparison", "alpha": ALPHA, "correction": "Holm",
            "comparisons": [{
                "base": {"name": c.base.name, "source": c.base.run.source,
                         "config": c.base.config, "uuid": c.base.run.uuid,
                         "interrupted": c.base.run.interrupted},
                "new": {"name": c.new.name, "source": c.new.run.source,
                        "config": c.new.config, "uuid": c.new.run.uuid,
                        "interrupted": c.new.run.interrupted},
                "verdicts": [verdict_json(v) for v in c.verdicts],
                "geometric_mean": _estimate_json(c.geometric_mean),
                "only_in_base": c.only_base, "only_in_new": c.only_new,
                "warnings": c.warnings} for c in comparisons],
            "problems": problems}
