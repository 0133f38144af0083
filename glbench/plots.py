"""Charts of a run's frames, with matplotlib (files only, no display): per program, the
frame time of every session; for triangles, frame time against triangles drawn with the
fitted line."""

from __future__ import annotations

from pathlib import Path
from typing import Any

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after choosing the file-only backend)
import numpy as np  # noqa: E402

from glbench.record import Run  # noqa: E402
from glbench.stats import Figures, warmup_excluded  # noqa: E402


def _traces(axis: Any, run: Run, program: str, config: str) -> None:
    """Each session's frame times by position; a warm-up frame left out is ringed."""
    for session in run.sessions_of(program, config):
        if not session.samples:
            continue
        positions = [s.position for s in session.samples]
        seconds = np.array([s.seconds for s in session.samples])
        axis.plot(positions, seconds, marker=".", linewidth=0.8,
                  label=f"session {session.number}")
        if program != "triangles" and warmup_excluded(seconds):
            axis.plot(positions[:1], seconds[:1], "o", markerfacecolor="none",
                      markeredgecolor="red", markersize=10)
    axis.set_xlabel("reported frame")
    axis.set_ylabel("frame time (s)")
    axis.grid(True, alpha=0.3)


def _scaling(axis: Any, run: Run, figures: Figures) -> None:
    """triangles: every frame's time against the triangles it drew, and the fitted line."""
    for session in run.sessions_of(figures.program, figures.config):
        points = [(s.triangles, s.seconds) for s in session.samples
                  if s.triangles and s.seconds > 0]
        if points:
            axis.plot(*zip(*points), ".", alpha=0.6, label=f"session {session.number}")
    scaling = figures.scaling
    if scaling and scaling.seconds_per_triangle and scaling.fixed_seconds is not None:
        counts = np.array([step.triangles for step in scaling.curve], dtype=float)
        line = scaling.fixed_seconds + scaling.seconds_per_triangle.value * counts
        axis.plot(counts, line, "k-", linewidth=1, label="fit (Theil-Sen)")
    axis.axhline(scaling.threshold if scaling else 0.01, color="grey", linestyle=":",
                 linewidth=0.8)
    axis.set_xscale("log")
    axis.set_yscale("log")
    axis.set_xlabel("triangles drawn")
    axis.set_ylabel("frame time (s)")
    axis.grid(True, which="both", alpha=0.3)


def program_chart(run: Run, figures: Figures) -> Any:
    """The chart of one program under one configuration, as a matplotlib figure."""
    chart, axis = plt.subplots(figsize=(8, 4.5))
    if figures.program == "triangles":
        _scaling(axis, run, figures)
    else:
        _traces(axis, run, figures.program, figures.config)
    axis.set_title(f"{figures.program} ({figures.config})")
    if axis.get_legend_handles_labels()[0]:
        axis.legend(fontsize="small")
    chart.tight_layout()
    return chart


def save(chart: Any, path: Path) -> Path:
    chart.savefig(path, dpi=100)
    plt.close(chart)
    return path
