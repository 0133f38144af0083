"""A run's JSON (run.json, the journal's records, the history's rows): every part of a Run
written as JSON and read back, this schema's and older ones, and an older suite's JSON read
as a run. JSON has no infinities: what would be one is written as null."""

from __future__ import annotations

import dataclasses
import json
import math
from typing import Any, Optional

from glbench.locations import schema_path
from glbench.programs.fingerprint import Build, GLInfo, Machine, WindowInfo
from glbench.programs.results import PlainPhase, Summary
from glbench.record import (DEFAULT_CONFIG, FAILED, OK, SCHEMA_VERSION, Configuration, Run,
                            Sample, Session, content_uuid)
from glbench.statistics.figures import (LOW_DEFINITION, Estimate, Figures, FrameTimes, Scaling,
                                        Spread, Step)

KIND = "glbench run"
RUN_JSON = "run.json"
SCHEMA_FILE = "run.schema.json"


class SideError(ValueError):
    """What a user named holds no run; the message says what is wrong with it."""


def finite_dict(value: dict[str, Any]) -> dict[str, Any]:
    cleaned: dict[str, Any] = finite(value)
    return cleaned


def finite(value: Any) -> Any:
    """JSON has no infinities: a rate of an untimeable frame is written as null."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {k: finite(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [finite(v) for v in value]
    return value


def window_json(window: Optional[WindowInfo]) -> Optional[dict[str, Any]]:
    if window is None:
        return None
    return {"width": window.width, "height": window.height, "depth": window.depth,
            "colour_bits": list(window.colour_bits) if window.colour_bits else None}


def session_json(session: Session) -> dict[str, Any]:
    return finite_dict({
        "program": session.program, "config": session.config, "number": session.number,
        "status": session.status, "reason": session.reason, "exit_code": session.exit_code,
        "results_file": session.results_file, "started": session.started,
        "wall_seconds": session.wall_seconds, "init_seconds": session.init_seconds,
        "window": window_json(session.window), "picture": session.picture,
        "picture_sha256": session.picture_sha256,
        "points": session.points, "problems": session.problems, "round": session.round,
        "summary": ({"kind": session.summary.kind, "written": session.summary.written}
                    if session.summary else None),
        "plain": dataclasses.asdict(session.plain) if session.plain else None,
        "samples": [{k: v for k, v in dataclasses.asdict(s).items() if v is not None}
                    for s in session.samples]})


def configuration_json(config: Configuration,
                       window: Optional[WindowInfo]) -> dict[str, Any]:
    return {"name": config.name, "environment": config.environment, "wine": config.wine,
            "gl": dataclasses.asdict(config.gl), "gl_environment": config.gl_environment,
            "window": window_json(window), "warnings": config.warnings}


def configuration_from_json(data: dict[str, Any]) -> Configuration:
    return Configuration(name=data["name"], environment=dict(data["environment"]),
                         wine=data["wine"], gl=GLInfo(**data["gl"]),
                         gl_environment=dict(data["gl_environment"]),
                         warnings=list(data["warnings"]))


def estimate_json(estimate: Optional[Estimate]) -> Optional[dict[str, Any]]:
    if estimate is None or not math.isfinite(estimate.value):
        return None
    return finite_dict(dataclasses.asdict(estimate))


def figures_json(figures: Figures) -> dict[str, Any]:
    times = figures.frame_times
    scaling = figures.scaling
    return finite_dict({
        "program": figures.program, "config": figures.config, "sessions": figures.sessions,
        "sessions_failed": figures.sessions_failed, "sessions_cut": figures.sessions_cut,
        "frames": figures.frames,
        "warmup_frames": figures.warmup_frames, "headline_name": figures.headline_name,
        "headline": estimate_json(figures.headline), "init_seconds": figures.init_seconds,
        "frame_times": None if times is None else {
            "median": estimate_json(times.median), "method": times.method, "p5": times.p5,
            "p95": times.p95, "p99": times.p99, "max": times.max, "low_1pct": times.low_1pct,
            "low_1pct_definition": LOW_DEFINITION, "session_cv": times.session_cv,
            "log_error": times.log_error, "degrees": times.degrees},
        "scaling": None if scaling is None else {
            "curve": [dataclasses.asdict(step) for step in scaling.curve],
            "threshold": scaling.threshold, "fit_steps": scaling.fit_steps,
            "fit_frames": scaling.fit_frames, "fixed_seconds": scaling.fixed_seconds,
            "seconds_per_triangle": estimate_json(scaling.seconds_per_triangle),
            "log_error": scaling.log_error},
        "plain_seconds": figures.plain_seconds, "plain_rate": figures.plain_rate,
        "spread": None if figures.spread is None else dataclasses.asdict(figures.spread),
        "warnings": list(figures.warnings)})


def estimate_from_json(data: Optional[dict[str, Any]]) -> Optional[Estimate]:
    return None if data is None else Estimate(data["value"], data["low"], data["high"])


def figures_from_json(data: dict[str, Any]) -> Figures:
    """A program's figures as run.json and the history keep them (the inverse of
    figures_json; what JSON cannot hold, an infinite rate, comes back as None)."""
    times = data.get("frame_times")
    scaling = data.get("scaling")
    spread = data.get("spread")
    median = estimate_from_json(times.get("median")) if times else None
    return Figures(
        program=data["program"], config=data["config"], sessions=data.get("sessions", 0),
        sessions_failed=data.get("sessions_failed", 0), frames=data.get("frames", 0),
        warmup_frames=data.get("warmup_frames", 0), headline_name=data["headline_name"],
        headline=estimate_from_json(data.get("headline")),
        init_seconds=data.get("init_seconds"),
        frame_times=None if times is None or median is None else FrameTimes(
            median, times["method"], times["p5"], times["p95"], times["p99"], times["max"],
            times.get("low_1pct"), times.get("session_cv"), times.get("log_error"),
            times.get("degrees")),
        scaling=None if scaling is None else Scaling(
            [Step(**step) for step in scaling["curve"]], scaling["threshold"],
            scaling["fit_steps"], scaling["fit_frames"], scaling.get("fixed_seconds"),
            estimate_from_json(scaling.get("seconds_per_triangle")),
            scaling.get("log_error")),
        plain_seconds=data.get("plain_seconds"), plain_rate=data.get("plain_rate"),
        warnings=tuple(data.get("warnings", ())), sessions_cut=data.get("sessions_cut", 0),
        spread=None if spread is None else Spread(**spread))


def first_window(run: Run, config: str) -> Optional[WindowInfo]:
    return next((s.window for s in run.sessions if s.config == config and s.window), None)


def run_header_json(run: Run) -> dict[str, Any]:
    return {"kind": KIND, "schema_version": SCHEMA_VERSION, "uuid": run.uuid,
            "suite_version": run.build.suite_version if run.build else "unknown",
            "started": run.started, "started_at": run.started_at, "options": run.options,
            "plan": finite(run.plan),
            "machine": machine_json(run),
            "build": dataclasses.asdict(run.build) if run.build else None,
            "load_average": dict(run.load_average),  # os.getloadavg(): finite
            "configurations": [configuration_json(c, first_window(run, c.name))
                               for c in run.configurations]}


def run_json(run: Run, figures: list[Figures]) -> dict[str, Any]:
    return {**run_header_json(run), "interrupted": run.interrupted,
            "sessions": [session_json(s) for s in run.sessions],
            "figures": [figures_json(f) for f in figures], "warnings": run.warnings}


def window_from_json(data: Optional[dict[str, Any]]) -> Optional[WindowInfo]:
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
        window=window_from_json(data.get("window")), picture=data.get("picture"),
        picture_sha256=data.get("picture_sha256"), points=data.get("points"),
        problems=list(data.get("problems", [])), round=data.get("round"))


def run_from_header_json(data: dict[str, Any], source: str) -> Run:
    machine = data.get("machine")
    build = data.get("build")
    return Run(
        started=data["started"], started_at=data.get("started_at"), source=source,
        options=dict(data.get("options", {})),
        uuid=data.get("uuid") or "", plan=data.get("plan"),
        machine=Machine(**machine) if machine else None,
        build=Build(**build) if build else None,
        load_average=dict(data.get("load_average", {})),
        configurations=[configuration_from_json(c) for c in data["configurations"]])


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
    1 and 2 had no plan, no spread of the figures and no error of their log; versions 1 to
    3 no start with its offset from UTC; versions 1 to 4 no rounds; versions 1 to 5 no
    calibration of the plan's predictions (none was made: their predictions are the
    model's)."""
    version = data.get("schema_version")
    if version == 5:
        return {**data, "schema_version": SCHEMA_VERSION}
    if version not in (1, 2, 3, 4) or not isinstance(data.get("sessions"), list):
        return data
    rounds = [{**s, "round": None} if isinstance(s, dict) else s for s in data["sessions"]]
    if version in (3, 4):
        return {**data, "schema_version": SCHEMA_VERSION, "sessions": rounds,
                "started_at": data.get("started_at")}
    data = {**data, "sessions": rounds}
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
                "figures": figures, "plan": None, "started_at": None}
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


def machine_json(run: Run) -> Optional[dict[str, Any]]:
    return dataclasses.asdict(run.machine) if run.machine else None
