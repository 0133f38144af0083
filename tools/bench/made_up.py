"""A made-up run the size of a default one, for the benchmarks of the runner's own work:
five sessions of each program (triangles to step 31, cube 4 frames, screens 301), frame
times that vary from session to session and from run to run, of this machine."""

from __future__ import annotations

import math
import socket
import uuid

from glbench.programs.fingerprint import Machine
from glbench.record import Configuration, Run, Sample, Session


def made_up_run(seed: int, frames_scale: float = 1.0) -> Run:
    import numpy as np
    rng = np.random.default_rng(seed)
    s = math.sqrt(5.0)
    counts = [int((((1 + s) / 2) ** n - ((1 - s) / 2) ** n) / s / n + 6 * n) // 6
              for n in range(1, 32)]
    shapes = {"triangles": [0.012 + 5.9e-4 * c for c in counts], "cube": [5.0] * 4,
              "screens": [0.028] * int(301 * frames_scale)}
    run_level = math.exp(rng.normal(0, 0.03))
    sessions = []
    for number in range(1, 6):
        level = run_level * math.exp(rng.normal(0, 0.02))
        for program, base in shapes.items():
            seconds = np.round(np.array(base) * level * np.exp(rng.normal(0, 0.05, len(base))),
                               3)
            sessions.append(Session(program, "default", number, "ok", wall_seconds=20.0,
                                    samples=[
                Sample(i, float(t), counts[i - 1] if program == "triangles" else None)
                for i, t in enumerate(seconds, start=1)],
                points=2 ** 24 if program == "cube" else None))
    return Run(started=f"2026.{1 + seed // 28 % 12:02d}.{1 + seed % 28:02d}-10.00.00",
               sessions=sessions, configurations=[Configuration("default")],
               uuid=str(uuid.UUID(int=seed + 1)),
               machine=Machine(socket.gethostname(), "cpu", 2, "unknown", "6.1", "Debian",
                               "private Xvfb"))
