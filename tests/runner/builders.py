"""Runs built from frame times, for the runner's tests: what a measured run would record."""

from __future__ import annotations

import math
from typing import Optional, Sequence

import numpy as np

from glbench.programs.fingerprint import Machine
from glbench.record import DEFAULT_CONFIG, OK, Configuration, Run, Sample, Session


def triangles_drawn(steps: int) -> list[int]:
    """The triangles each frame draws when the counter steps once per reported frame."""
    s = math.sqrt(5.0)
    counts = []
    for n in range(1, steps + 1):
        v = (math.pow((s + 1) * 0.5, n) - math.pow((1 - s) * 0.5, n)) * (1 / s) / n + 6 * n
        counts.append(int(v) // 6)
    return counts


def whole_ms(seconds: np.ndarray) -> np.ndarray:
    """Frame times as the programs time them: whole milliseconds."""
    return np.round(np.asarray(seconds) * 1000) / 1000


def session(program: str, seconds: Sequence[float], number: int = 1,
            triangles: Optional[Sequence[int]] = None, config: str = DEFAULT_CONFIG,
            status: str = OK) -> Session:
    counts = list(triangles) if triangles is not None else [None] * len(seconds)
    return Session(program=program, config=config, number=number, status=status,
                   init_seconds=1.0, points=2 ** 24 if program == "cube" else None,
                   samples=[Sample(i, float(t), c)
                            for i, (t, c) in enumerate(zip(seconds, counts), start=1)])


def run_of(sessions: list[Session], cores: int = 2, governor: str = "unknown",
           load: tuple[Optional[float], Optional[float]] = (0.1, 0.5)) -> Run:
    configs = list(dict.fromkeys(s.config for s in sessions)) or [DEFAULT_CONFIG]
    return Run(started="2026.12.12-10.00.00",
               machine=Machine("host", "cpu", cores, governor, "6.1", "Debian", "private Xvfb"),
               configurations=[Configuration(name) for name in configs], sessions=sessions,
               load_average={"start": load[0], "end": load[1]})


def frame_sessions(program: str, rng: np.random.Generator, sessions: int, frames: int,
                   base: float, session_spread: float = 0.03,
                   frame_spread: float = 0.05) -> list[Session]:
    """Sessions whose frames vary around base: each session by a factor of its own, each
    frame by another (log-normal), timed in whole milliseconds."""
    made = []
    for number in range(1, sessions + 1):
        level = base * math.exp(rng.normal(0, session_spread))
        made.append(session(program, whole_ms(level * np.exp(rng.normal(0, frame_spread,
                                                                         frames))), number))
    return made
