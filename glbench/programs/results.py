"""Results files, as triangles, cube and screens write them, read into typed data.

A file is read line by line against the program's format. A file cut short (a run killed
mid-frame), an empty file or foreign text gives problems that name the file and the line,
and the figures that could be read all the same.
"""

from __future__ import annotations

import dataclasses
from pathlib import Path
from typing import Optional, Union

from glbench.programs.formats import (PROGRAMS, Block, init_seconds, program_of_banner,
                                      program_of_file_name)


@dataclasses.dataclass(frozen=True)
class Frame:
    """One reported frame: its time in seconds and the rate the program wrote for it."""

    seconds: float
    rate: float
    window: int = 1
    triangles: Optional[int] = None  # triangles only: the triangles it drew
    angles_per_second: Optional[float] = None


@dataclasses.dataclass(frozen=True)
class Summary:
    """The totals a program writes when its run ends: by Esc ("esc") or, in triangles, by its
    index-count limit ("limit"). Each figure by its label, as written."""

    kind: str
    written: dict[str, str]

    def value(self, label: str) -> float:
        return float(self.written[label])


@dataclasses.dataclass(frozen=True)
class PlainPhase:
    """screens' console phase: its time in seconds and its characters per second."""

    seconds: float
    rate: float


@dataclasses.dataclass
class ResultsFile:
    """What one results file holds, and what was wrong with it."""

    source: str
    program: Optional[str] = None
    init_seconds: Optional[float] = None
    frames: list[Frame] = dataclasses.field(default_factory=list)
    summary: Optional[Summary] = None
    plain: Optional[PlainPhase] = None
    problems: list[str] = dataclasses.field(default_factory=list)
    lines: int = 0  # whole lines read

    @property
    def cut_short(self) -> Optional[str]:
        """Where and how a file that ends before its summary ends, naming the file and its
        last line; None for a whole file."""
        if self.summary is not None or self.program is None:
            return None
        return (f"{self.source}:{self.lines}: the file ends before the summary (the program "
                f"never reached Esc or its limit); its {len(self.frames)} whole frames are "
                "used")

    def problem(self, line: Optional[int], message: str) -> None:
        where = f"{self.source}:{line}" if line else self.source
        self.problems.append(f"{where}: {message}")


def _read_lines(path: Path, results: ResultsFile) -> list[str]:
    data = path.read_bytes()
    if not data:
        results.problem(None, "the file is empty")
        return []
    lines = data.decode("latin-1").replace("\r\n", "\n").split("\n")
    if lines[-1] == "":
        lines.pop()
    else:
        results.problem(len(lines), "the last line is cut short (no end of line); it is "
                                    "left out")
        lines.pop()
    return lines


def _identify(path: Path, lines: list[str], results: ResultsFile) -> Optional[str]:
    by_banner = program_of_banner(lines[0]) if lines else None
    by_name = program_of_file_name(path.name)
    if by_banner and by_name and by_banner != by_name:
        results.problem(1, f"the banner names {by_banner} but the file name {by_name}")
    if lines and not by_banner:
        results.problem(1, "the first line is not a banner of triangles, cube or screens")
    return by_banner or by_name


_CUT = "cut"


def _match_block(lines: list[str], at: int,
                 block: Block) -> Union[None, str, dict[str, str]]:
    """The fields of block matched at line index at; None when it does not match there,
    _CUT when the lines end inside it."""
    fields = {}
    for offset, line_format in enumerate(block):
        if at + offset >= len(lines):
            return _CUT if offset else None
        match = line_format.match(lines[at + offset])
        if not match:
            return None
        if line_format.field:
            fields[line_format.field] = match.group(1)
    return fields


def _frame(fields: dict[str, str]) -> Frame:
    return Frame(seconds=float(fields["seconds"]), rate=float(fields["rate"]),
                 window=int(fields["window"]),
                 triangles=int(fields["triangles"]) if "triangles" in fields else None,
                 angles_per_second=(float(fields["angles_per_second"])
                                    if "angles_per_second" in fields else None))


def parse(path: Union[Path, str]) -> ResultsFile:
    """Reads one results file; never raises for what a file holds."""
    path = Path(path)
    results = ResultsFile(source=str(path))
    try:
        lines = _read_lines(path, results)
    except OSError as error:
        results.problem(None, f"cannot be read: {error.strerror or error}")
        return results
    results.lines = len(lines)
    if not lines:
        return results  # empty: no session at all, whatever its name says
    program = _identify(path, lines, results)
    results.program = program
    if program is None:
        if lines:
            results.problem(None, "not a results file of triangles, cube or screens")
        return results

    fmt = PROGRAMS[program]
    at = 1
    while at < len(lines):
        line = lines[at]
        if line == "":
            at += 1
            continue
        if fmt.plain_phase and results.plain is None:
            fields = _match_block(lines, at, fmt.plain_phase)
            if isinstance(fields, dict):
                results.plain = PlainPhase(float(fields["seconds"]), float(fields["rate"]))
                at += len(fmt.plain_phase)
                continue
        seconds = init_seconds(line)
        if seconds is not None:
            results.init_seconds = seconds
            at += 1
            continue
        fields = _match_block(lines, at, fmt.frame_file)
        if fields == _CUT:
            results.problem(at + 1, "the file ends inside a frame block; that frame is "
                                    "left out")
            break
        if isinstance(fields, dict):
            results.frames.append(_frame(fields))
            at += len(fmt.frame_file)
            continue
        for kind, block in fmt.summaries.items():
            fields = _match_block(lines, at, block)
            if fields is None:
                continue
            if fields == _CUT:
                results.problem(at + 1, "the file ends inside the summary")
                at = len(lines)
            elif isinstance(fields, dict):
                results.summary = Summary(kind, fields)
                at += len(block)
            break
        else:
            results.problem(at + 1, f"unexpected text {line[:60]!r}; skipped")
            at += 1
    if program_of_banner(lines[0]) is None and not (
            results.frames or results.init_seconds is not None or results.summary):
        # Named like a results file, but nothing in it is one: not a session at all.
        results.program = None
        results.problem(None, "not a results file of triangles, cube or screens: no line of "
                              "one was found")
        return results
    if results.init_seconds is None:
        results.problem(None, "no initialisation line")
    if results.summary is None:
        results.problem(results.lines, "no summary: the run did not end by Esc or by its "
                                       "limit")
    return results
