"""Comparison of runs: per program and configuration, each side's headline figure with its
interval, and its ratio to the first side's."""

from __future__ import annotations

import dataclasses
from typing import Optional

from glbench.record import Run
from glbench.stats import Estimate, all_figures


@dataclasses.dataclass(frozen=True)
class Row:
    program: str
    config: str
    headline_name: str
    values: list[Optional[Estimate]]  # one per side
    ratios: list[Optional[float]]  # each side's value over the first side's


def compare_runs(runs: list[Run]) -> list[Row]:
    """One row per program and configuration that the first side measured."""
    figures = [{(f.program, f.config): f for f in all_figures(run)} for run in runs]
    rows = []
    for key, base in figures[0].items():
        values = [side.get(key) for side in figures]
        estimates = [f.headline if f else None for f in values]
        first = base.headline
        ratios = [e.value / first.value if e and first and first.value else None
                  for e in estimates]
        rows.append(Row(key[0], key[1], base.headline_name, estimates, ratios))
    return rows

