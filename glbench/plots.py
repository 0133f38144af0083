"""PNG plots of the frames of results files, with matplotlib (files only, no display)."""

from __future__ import annotations

import math
from pathlib import Path
from typing import Any, Optional

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (after choosing the file-only backend)
import matplotlib.ticker  # noqa: E402

from glbench.formats import PROGRAMS  # noqa: E402
from glbench.results import ResultsFile  # noqa: E402


def _axes(title: str) -> tuple[Any, Any, Any]:
    figure, (time_axis, rate_axis) = plt.subplots(2, 1, figsize=(8, 6), sharex=True)
    figure.suptitle(title)
    time_axis.set_ylabel("frame time (s)")
    rate_axis.set_xlabel("reported frame")
    rate_axis.xaxis.set_major_locator(matplotlib.ticker.MaxNLocator(integer=True))
    time_axis.grid(True, alpha=0.3)
    rate_axis.grid(True, alpha=0.3)
    return figure, time_axis, rate_axis


def _draw(run: ResultsFile, time_axis: Any, rate_axis: Any,
          label: Optional[str] = None) -> None:
    numbers = list(range(1, len(run.frames) + 1))
    time_axis.plot(numbers, run.frame_seconds(), marker=".", label=label)
    # Infinite rates (frames under a millisecond) cannot be drawn; they are left out.
    finite = [(n, f.rate) for n, f in zip(numbers, run.frames) if math.isfinite(f.rate)]
    if finite:
        rate_axis.plot(*zip(*finite), marker=".", label=label)
    if run.program == "triangles" and any(r > 0 for _, r in finite):
        rate_axis.set_yscale("log")


def _rate_label(program: Optional[str]) -> str:
    return PROGRAMS[program].rate_unit if program in PROGRAMS else "rate"


def run_plot(run: ResultsFile, path: Path) -> Path:
    """Frame time and the program's per-frame rate over the frames of one results file."""
    figure, time_axis, rate_axis = _axes(f"{run.program}: {Path(run.source).name}")
    rate_axis.set_ylabel(_rate_label(run.program))
    _draw(run, time_axis, rate_axis)
    figure.tight_layout()
    figure.savefig(path, dpi=100)
    plt.close(figure)
    return path


def overlaid_frame_times(runs: list[ResultsFile], folder: Path) -> list[Path]:
    """One PNG per program with every run's frames drawn over each other."""
    folder.mkdir(parents=True, exist_ok=True)
    written = []
    for program in sorted({r.program for r in runs if r.program}):
        group = [r for r in runs if r.program == program]
        figure, time_axis, rate_axis = _axes(f"{program}: {len(group)} runs")
        rate_axis.set_ylabel(_rate_label(program))
        for index, run in enumerate(group, start=1):
            _draw(run, time_axis, rate_axis, label=f"run {index}")
        time_axis.legend()
        figure.tight_layout()
        path = folder / f"compare-{program}.png"
        figure.savefig(path, dpi=100)
        plt.close(figure)
        written.append(path)
    return written
