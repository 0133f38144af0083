"""Comparison of runs: per program and figure, each run's value and its ratio to the first."""

from __future__ import annotations

import dataclasses
import math
from typing import Optional

from glbench.results import ResultsFile
from glbench.stats import FileFigures, file_figures

COMPARED = ["init_seconds", "frames", "frame_min", "frame_median", "frame_p95", "frame_max"]


@dataclasses.dataclass(frozen=True)
class FigureComparison:
    figure: str
    values: list[Optional[float]]
    ratios: list[Optional[float]]  # each value over the first run's


def _number(value: object) -> Optional[float]:
    try:
        return float(value)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        return None


def _figure_values(figures: FileFigures) -> dict[str, Optional[float]]:
    values = {name: _number(getattr(figures, name)) for name in COMPARED}
    values.update({f"summary: {k}": _number(v) for k, v in figures.summary.items()})
    values.update({f"plain: {k}": v for k, v in figures.plain.items()})
    return values


def compare_runs(runs: list[ResultsFile]) -> dict[str, tuple[list[str], list[FigureComparison]]]:
    """Per program: the sources compared and, per figure, values and ratios."""
    by_program: dict[str, list[ResultsFile]] = {}
    for run in runs:
        if run.program:
            by_program.setdefault(run.program, []).append(run)
    report = {}
    for program, group in by_program.items():
        values = [_figure_values(file_figures(run)) for run in group]
        names = list(dict.fromkeys(name for v in values for name in v))
        entries = []
        for name in names:
            row = [v.get(name) for v in values]
            first = row[0]
            ratios = [(v / first if first is not None and first != 0 and v is not None
                       and math.isfinite(first) else None) for v in row]
            entries.append(FigureComparison(name, row, ratios))
        report[program] = ([run.source for run in group], entries)
    return report
