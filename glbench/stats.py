"""Statistics of the frames of results files."""

from __future__ import annotations

import dataclasses
from typing import Optional

import numpy as np

from glbench.results import ResultsFile


@dataclasses.dataclass(frozen=True)
class FileFigures:
    """The figures a user compares between runs, for one results file."""

    program: Optional[str]
    source: str
    init_seconds: Optional[float]
    frames: int
    frame_min: Optional[float]
    frame_median: Optional[float]
    frame_p95: Optional[float]
    frame_max: Optional[float]
    summary_kind: Optional[str]
    summary: dict[str, str]  # the program's own summary figures, as written
    plain: dict[str, float]  # screens' console phase


def percentile(values: list[float], percent: float) -> float:
    """Nearest-rank percentile: the smallest value with at least percent % at or below it."""
    return float(np.percentile(values, percent, method="inverted_cdf"))


def file_figures(results: ResultsFile) -> FileFigures:
    times = results.frame_seconds()
    return FileFigures(
        program=results.program, source=results.source, init_seconds=results.init_seconds,
        frames=len(times),
        frame_min=min(times) if times else None,
        frame_median=float(np.median(times)) if times else None,
        frame_p95=percentile(times, 95) if times else None,
        frame_max=max(times) if times else None,
        summary_kind=results.summary.kind if results.summary else None,
        summary=dict(results.summary.written) if results.summary else {},
        plain=({"seconds (Secs)": results.plain.seconds,
                "rate (Characters/sec)": results.plain.rate} if results.plain else {}))
