"""A run's record: its configurations, its sessions and every frame they reported, the
machine and build it ran on. The same typed record whether it was just measured, read back
from a run's JSON or journal, made from a folder of results files, or taken from the
history."""

from __future__ import annotations

import dataclasses
import json
import math
import uuid
from pathlib import Path
from typing import Any, Optional, Protocol

from glbench.programs.fingerprint import Build, GLInfo, Machine, WindowInfo
from glbench.programs.results import PlainPhase, ResultsFile, Summary

# Of run.json and the journal: 2 added the run's uuid and cut sessions; 3 the plan, the
# figures' spread and the error of their log; 4 the start with its offset from UTC; 5 each
# session's round.
SCHEMA_VERSION = 6
DEFAULT_CONFIG = "default"
# A configuration that sets no variable: the environment as it is, beside the others.
PLAIN_CONFIGURATION = "no variables: the environment as it is"

# How a session ended. The whole frames of a session cut short count like any other; a
# failed program's do not.
OK = "ok"  # ended by the runner's Esc or by the program's own limit, exit status 0
FAILED = "failed"  # the program failed, exited early or hung
INTERRUPTED = "interrupted"  # the runner was told to stop during it: cut short
INCOMPLETE = "incomplete"  # its results file ends before the summary: cut short
CUT_SHORT = (INTERRUPTED, INCOMPLETE)
# Runs written before they carried a uuid get one made from their content, in this space.
CONTENT_NAMESPACE = uuid.UUID("6f1d3c1e-5b55-4c1e-9a57-0c0a6e2b1b7d")


@dataclasses.dataclass(frozen=True)
class Sample:
    """One reported frame: its position among the session's frames (1 for the first), its
    time in seconds (whole milliseconds), and for triangles the triangles it drew, which
    names its work."""

    position: int
    seconds: float
    triangles: Optional[int] = None


@dataclasses.dataclass
class Session:
    """One program run as a fresh process under one configuration."""

    program: str
    config: str
    number: int  # 1 for the first session of this program under this configuration
    status: str  # OK, FAILED, INTERRUPTED or INCOMPLETE
    reason: Optional[str] = None  # why it failed, or what ended it early
    exit_code: Optional[int] = None
    results_file: Optional[str] = None
    started: Optional[str] = None  # ISO 8601, with the offset from UTC since schema 4
    wall_seconds: Optional[float] = None  # from the start of the process to its end
    init_seconds: Optional[float] = None
    samples: list[Sample] = dataclasses.field(default_factory=list)
    summary: Optional[Summary] = None
    plain: Optional[PlainPhase] = None
    window: Optional[WindowInfo] = None
    picture: Optional[str] = None  # the window's content at the picture step, a PNG
    picture_sha256: Optional[str] = None  # of the PNG's bytes: finds it in a history
    points: Optional[int] = None  # cube only: the points of its list, from its rate lines
    problems: list[str] = dataclasses.field(default_factory=list)
    # The round it was measured in: in a run of several configurations, each round
    # measures every configuration of a program back to back, so a round's sessions are
    # compared as a pair. None for sessions measured outside rounds (results files).
    round: Optional[int] = None

    @property
    def ok(self) -> bool:
        return self.status == OK

    @property
    def cut_short(self) -> bool:
        return self.status in CUT_SHORT

    @property
    def used(self) -> bool:
        """Whether its frames count: it did not fail, and reported frames."""
        return self.status != FAILED and bool(self.samples)


class PictureSource(Protocol):
    """Where the pictures of a recorded run are kept, by the SHA-256 of their bytes."""

    def picture(self, sha256: str) -> Optional[bytes]: ...


@dataclasses.dataclass
class Configuration:
    """What the programs ran under: the variables set for them (the GL driver, its
    threads), or Wine; and the GL that this gave, as glxinfo saw it."""

    name: str
    environment: dict[str, str] = dataclasses.field(default_factory=dict)
    wine: bool = False
    gl: GLInfo = dataclasses.field(default_factory=GLInfo)
    gl_environment: dict[str, str] = dataclasses.field(default_factory=dict)
    warnings: list[str] = dataclasses.field(default_factory=list)


@dataclasses.dataclass
class Run:
    """A measuring run, or what a folder of results files or an older JSON gives."""

    started: str  # local time as the run's folder names it (2026.12.13-05.13.08)
    machine: Optional[Machine] = None
    build: Optional[Build] = None
    configurations: list[Configuration] = dataclasses.field(default_factory=list)
    sessions: list[Session] = dataclasses.field(default_factory=list)
    options: dict[str, object] = dataclasses.field(default_factory=dict)
    load_average: dict[str, Optional[float]] = dataclasses.field(default_factory=dict)
    interrupted: Optional[str] = None  # the signal that stopped the run
    warnings: list[str] = dataclasses.field(default_factory=list)
    source: str = ""  # where it was read from
    folder: Optional[Path] = None  # the run's folder, where its pictures lie
    schema_version: int = SCHEMA_VERSION
    paired: bool = True  # False for records too old to pair triangles' steps
    uuid: str = ""  # its identity wherever it is copied, read or recorded
    # What was wrong with what it was read from (damaged lines, files that are not
    # results), each naming the file and line: said, and then exit status 1.
    problems: list[str] = dataclasses.field(default_factory=list)
    pictures: Optional[PictureSource] = None  # a history keeping its pictures
    # The measuring plan it followed, as run.json keeps it: for each "program#config" the
    # frames of every session ("frames"), the sessions, the predicted width and why.
    plan: Optional[dict[str, Any]] = None
    # The start in ISO 8601 with its offset from UTC; None where it was not kept.
    started_at: Optional[str] = None
    # A recorded run whose frames a history pruned: when, and the figures recorded with it
    # (statistics.figures.Figures), which stand for the frames it no longer has.
    pruned: Optional[str] = None
    kept_figures: Optional[list[Any]] = None

    @property
    def label(self) -> Optional[str]:
        """What the user called the run (--label: a driver build, say), kept with its
        options."""
        label = self.options.get("label")
        return label if isinstance(label, str) and label else None

    def config(self, name: str) -> Configuration:
        return next(c for c in self.configurations if c.name == name)

    def programs(self) -> list[str]:
        return list(dict.fromkeys(s.program for s in self.sessions))

    def sessions_of(self, program: str, config: str) -> list[Session]:
        return [s for s in self.sessions if s.program == program and s.config == config]

    def picture_bytes(self, session: Session) -> Optional[bytes]:
        """A session's picture: in the run's folder, else in the history that keeps it."""
        if session.picture is None:
            return None
        if self.folder is not None:
            try:
                return (self.folder / session.picture).read_bytes()
            except OSError:
                pass
        if self.pictures is not None and session.picture_sha256:
            return self.pictures.picture(session.picture_sha256)
        return None


def content_uuid(started: str, machine: Optional[dict[str, Any]],
                 sessions: list[dict[str, Any]]) -> str:
    """The identity of a run written before runs carried one, from what every copy of it
    holds (its run.json, its journal, its record): the start, the machine, each session's
    frames. The same run always gets the same uuid, so it is recognised when imported
    again."""
    content = {"started": started, "machine": machine, "sessions": [
        [s.get("program"), s.get("config"), s.get("number"),
         [[f.get("position"), f.get("seconds"), f.get("triangles")]
          for f in s.get("samples", [])]] for s in sessions]}
    return str(uuid.uuid5(CONTENT_NAMESPACE, json.dumps(content, sort_keys=True)))


def samples_of(results: ResultsFile) -> list[Sample]:
    return [Sample(position, frame.seconds, frame.triangles)
            for position, frame in enumerate(results.frames, start=1)]


def points_of(results: ResultsFile) -> Optional[int]:
    """cube's points per frame, read back from a frame's rate and time: the rate is points
    over seconds to six digits, and the points are a power of two."""
    for frame in results.frames:
        if frame.seconds > 0 and math.isfinite(frame.rate) and frame.rate > 0:
            return int(2 ** round(math.log2(frame.rate * frame.seconds)))
    return None


def take_results(session: Session, results: ResultsFile) -> None:
    """Gives a session what its results file tells: the initialisation time, the frames,
    the summary, screens' console phase and cube's points. Its problems are the caller's to
    weigh."""
    session.init_seconds = results.init_seconds
    session.samples = samples_of(results)
    session.summary, session.plain = results.summary, results.plain
    session.points = points_of(results) if results.program == "cube" else None


def session_from_results(results: ResultsFile, config: str, number: int, status: str,
                         reason: Optional[str] = None) -> Session:
    """A session made from what its results file holds."""
    assert results.program is not None
    session = Session(program=results.program, config=config, number=number, status=status,
                      reason=reason, results_file=results.source,
                      problems=list(results.problems))
    take_results(session, results)
    return session


def run_from_results(files: list[ResultsFile], source: str) -> Run:
    """A run made of results files alone: no machine, build or GL known; each readable
    file one session of the default configuration, cut short where it ends before its
    summary. Its uuid comes from its frames."""
    run = Run(started="", configurations=[Configuration(DEFAULT_CONFIG)], source=source)
    counts: dict[str, int] = {}
    for results in files:
        if results.program is None:
            run.problems += results.problems
            continue
        counts[results.program] = counts.get(results.program, 0) + 1
        status = OK if results.cut_short is None else INCOMPLETE
        run.sessions.append(session_from_results(results, DEFAULT_CONFIG,
                                                 counts[results.program], status,
                                                 results.cut_short))
    run.uuid = content_uuid(run.started, None, [
        {"program": s.program, "config": s.config, "number": s.number,
         "samples": [dataclasses.asdict(f) for f in s.samples]} for s in run.sessions])
    return run
