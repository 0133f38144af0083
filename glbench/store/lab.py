"""A lab's view of its history: the series (one machine, one driver, one configuration, one
program, in the order its runs were made), the steps found in each (changepoints), and what
changed between the runs around a step (Mesa, the kernel, the suite's build).

A series follows the driver, not its version: a Mesa update shows as a step inside the
series rather than starting another. Interrupted runs are left out."""

from __future__ import annotations

import dataclasses
from typing import Any

from glbench.statistics import changepoints
from glbench.store.store import Point, Series

# Which way a step went: its interval above 1, below 1, or reaching across 1.
FASTER, SLOWER, UNCLEAR = "faster", "slower", "unclear"


@dataclasses.dataclass(frozen=True)
class Finding:
    """A step in a series: the runs either side of it, its size, what changed."""

    series: Series
    headline_name: str
    before: Point  # the last run before the step
    after: Point  # the first run after it
    ratio: float  # the figure after over before (above 1: faster)
    low: float
    high: float
    changes: dict[str, tuple[str, str]]  # fact: (before, after)
    newest: bool  # the newest run of the series comes after this step, and no other

    @property
    def slower(self) -> bool:
        return self.high < 1

    @property
    def direction(self) -> str:
        return SLOWER if self.slower else FASTER if self.low > 1 else UNCLEAR


def series_of(points: list[Point]) -> dict[Series, list[Point]]:
    """Each series' points, in the order of their runs."""
    found: dict[Series, list[Point]] = {}
    for point in points:
        found.setdefault(point.series, []).append(point)
    return found


def changes(before: Point, after: Point) -> dict[str, tuple[str, str]]:
    """The facts of the two runs' fingerprints that differ."""
    keys = [k for k in dict.fromkeys([*before.facts, *after.facts]) if k != "renderer"]
    found = {k: (before.facts.get(k, "-"), after.facts.get(k, "-")) for k in keys
             if before.facts.get(k) != after.facts.get(k)}
    if before.facts.get("renderer") != after.facts.get("renderer"):
        found["renderer"] = (before.facts.get("renderer", "-"), after.facts.get("renderer", "-"))
    return found


def findings(points: list[Point]) -> list[Finding]:
    """Every significant step of every series."""
    found = []
    for series, members in series_of(points).items():
        usable = [p for p in members if p.value is not None and p.value > 0]
        steps = changepoints.find_steps(
            [changepoints.Point(p.value or 0.0, p.low, p.high) for p in usable])
        for number, step in enumerate(steps):
            before, after = usable[step.index - 1], usable[step.index]
            found.append(Finding(series, before.headline_name, before, after, step.ratio,
                                 step.low, step.high, changes(before, after),
                                 newest=number == len(steps) - 1))
    return found


def point_json(point: Point) -> dict[str, Any]:
    return {"run": point.run_id, "uuid": point.uuid, "started": point.started,
            "label": point.label, "value": point.value, "low": point.low,
            "high": point.high}


def finding_json(finding: Finding) -> dict[str, Any]:
    machine, driver, config, program = finding.series
    return {"machine": machine, "driver": driver, "config": config, "program": program,
            "headline_name": finding.headline_name, "ratio": finding.ratio,
            "low": finding.low, "high": finding.high,
            "direction": finding.direction,
            "before": point_json(finding.before), "after": point_json(finding.after),
            "changed": {k: {"before": a, "after": b} for k, (a, b) in finding.changes.items()},
            "newest_run_after_it": finding.newest}
