"""Helpers the end-to-end tests share: where the programs are, how long to wait, and what a
reported triangle count says about the frame counter."""

from __future__ import annotations

import math
import os
import re
import shlex
from pathlib import Path

from glbench import session
from expected import FRAME_PATTERNS, PATH_PREFIX, PROMPT

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("BENCH_BUILD_DIR", ROOT / "build"))
LAUNCHER = shlex.split(os.environ.get("BENCH_LAUNCHER", ""))
EXE_SUFFIX = os.environ.get("BENCH_EXE_SUFFIX", "")
# Start-up under a launcher (Wine's first start, valgrind) takes far longer.
SLOW = float(os.environ.get("BENCH_SLOW_FACTOR", "1"))


def program_path(name: str) -> Path:
    return BUILD / (name + EXE_SUFFIX)


def wait_initialised(run: session.ProgramRun, timeout: float = 120.0) -> int:
    return session.wait_initialised(run, timeout * SLOW)


SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "SUMMARY: AddressSanitizer", "SUMMARY: UndefinedBehaviorSanitizer")


def sanitizer_reports(stderr_lines: list[str]) -> list[str]:
    """The lines of standard error that a sanitizer wrote."""
    return [line for line in stderr_lines if any(m in line for m in SANITIZER_MARKERS)]


def triangle_count(counter: int, frames_reported: int) -> int:
    """The triangles a frame at this counter reports after this many reported frames: the
    Fibonacci number by Binet's formula in doubles, over the reports so far plus one, plus
    six per step, truncated, then a sixth of the indices."""
    s = math.sqrt(5.0)
    x = float(counter)
    v = (math.pow((s + 1.0) * 0.5, x) - math.pow((1.0 - s) * 0.5, x)) * (1.0 / s)
    v = v / float(frames_reported + 1) + float(6 * counter)
    return int(v) // 6


def counters_from_reports(counts: list[int]) -> list[int]:
    """The frame counter behind each reported triangle count. A report may repeat the last
    counter (a redraw) or follow it by any number of steps; it can never go back, so a
    count that no counter from the last one on explains fails."""
    counters, counter = [], 0
    for reported, count in enumerate(counts):
        for candidate in range(counter, counter + 200):
            if triangle_count(candidate, reported) == count:
                counter = candidate
                break
        else:
            raise AssertionError(f"no counter from {counter} on gives {count} triangles at "
                                 f"report {reported}: the counter went back or jumped")
        counters.append(counter)
    return counters


def check_report(program: str, lines: list[str]) -> int:
    """Every console line after the initialisation is part of a frame block, the summary or
    the close-out; returns the number of frame blocks."""
    at = next(i for i, l in enumerate(lines) if l.endswith(" Secs to Initialize.")) + 3
    pattern = FRAME_PATTERNS[program]
    blocks = 0
    while at < len(lines) and re.match(pattern[0], lines[at]) and not lines[at].startswith(
            ("Total ", "It reaches")):
        for offset, line_pattern in enumerate(pattern):
            assert re.match(line_pattern, lines[at + offset]), (at + offset, lines[at + offset])
        at += len(pattern)
        blocks += 1
    tail = lines[at:]
    assert tail[0].startswith(("Total running time:  ", "Total machine time:  ",
                               "It reaches limits")), tail[:3]
    paths = [l for l in tail if l.startswith(PATH_PREFIX)]
    assert len(paths) == 1 and tail[-1] == PROMPT
    return blocks
