"""A lab's view of its history: the series (one machine, one driver, one configuration, one
program, in the order its runs were made), the steps found in each (changepoints), and what
changed between the runs around a step (Mesa, the kernel, the suite's build).

A series follows the driver, not its version: a Mesa update shows as a step inside the
series rather than starting another. Interrupted runs are left out."""

from __future__ import annotations

import dataclasses
from typing import Any, Callable, Optional

from glbench.programs.fingerprint import driver_of
from glbench.record import Run
from glbench.statistics import changepoints
from glbench.statistics.compare import Drift
from glbench.store.store import Point, Series, Store

# Which way a step went: its interval above 1, below 1, or reaching across 1.
FASTER, SLOWER, UNCLEAR = "faster", "slower", "unclear"
# The newest runs of a series that tell how far its runs differ, for comparisons across
# runs: four working weeks of daily runs.
DRIFT_RUNS = 20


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
    """Every significant step of every series (of points that carry their facts)."""
    return [f for series, members in series_of(points).items()
            for f in series_findings(series, members, lambda point: point.facts)]


def series_findings(series: Series, members: list[Point],
                    facts: Callable[[Point], dict[str, str]]) -> list[Finding]:
    """The significant steps of one series (its points in the order of their runs); the
    facts of the runs either side of a step asked of facts."""
    usable = [p for p in members if p.value is not None and p.value > 0]
    steps = changepoints.find_steps(
        [changepoints.Point(p.value or 0.0, p.low, p.high) for p in usable])
    found = []
    for number, step in enumerate(steps):
        before, after = (dataclasses.replace(p, facts=facts(p))
                         for p in (usable[step.index - 1], usable[step.index]))
        found.append(Finding(series, before.headline_name, before, after, step.ratio,
                             step.low, step.high, changes(before, after),
                             newest=number == len(steps) - 1))
    return found


def kept_regressions(store: Store, suite_version: str, machine: Optional[str] = None
                     ) -> tuple[list[Finding], dict[Series, int]]:
    """Every step of every series (of one machine, where given), and each series' runs
    counted: what was found when the store was last looked at, where no run came since
    (kept in it by series); looked for again, and kept, where one did."""
    found: list[Finding] = []
    counted: dict[Series, int] = {}
    for series, runs, newest in store.series():
        if machine is not None and series[0] != machine:
            continue
        counted[series] = runs
        kept = store.kept_steps(series)
        if kept is not None and kept[:3] == (newest, runs, suite_version):
            found += [finding_from_json(series, data) for data in kept[3]]
            continue
        fresh = series_findings(series, store.series_points(series),
                                lambda point: store.facts(point.run_id, point.config))
        store.keep_steps(series, newest, runs, suite_version, [finding_json(f) for f in fresh])
        found += fresh
    return found, counted


def point_json(point: Point) -> dict[str, Any]:
    return {"run": point.run_id, "uuid": point.uuid, "started": point.started,
            "label": point.label, "value": point.value, "low": point.low,
            "high": point.high}


def point_from_json(series: Series, name: str, data: dict[str, Any],
                    facts: dict[str, str]) -> Point:
    machine, driver, config, program = series
    return Point(data["run"], data["uuid"], data["started"], machine, driver, config, program,
                 name, data["value"], data["low"], data["high"], data["label"], None, facts,
                 False)


def finding_from_json(series: Series, data: dict[str, Any]) -> Finding:
    """A finding as finding_json kept it."""
    changed = {k: (v["before"], v["after"]) for k, v in data["changed"].items()}
    name = data["headline_name"]
    return Finding(series, name,
                   point_from_json(series, name, data["before"],
                                   {k: a for k, (a, _) in changed.items()}),
                   point_from_json(series, name, data["after"],
                                   {k: b for k, (_, b) in changed.items()}),
                   data["ratio"], data["low"], data["high"], changed,
                   data["newest_run_after_it"])


def finding_json(finding: Finding) -> dict[str, Any]:
    machine, driver, config, program = finding.series
    return {"machine": machine, "driver": driver, "config": config, "program": program,
            "headline_name": finding.headline_name, "ratio": finding.ratio,
            "low": finding.low, "high": finding.high,
            "direction": finding.direction,
            "before": point_json(finding.before), "after": point_json(finding.after),
            "changed": {k: {"before": a, "after": b} for k, (a, b) in finding.changes.items()},
            "newest_run_after_it": finding.newest}


def series_of_side(run: Run, config: str, program: str) -> Optional[Series]:
    """The series a run's figure of a program belongs to: its machine, driver and
    configuration."""
    if run.machine is None:
        return None
    gl = next((c.gl for c in run.configurations if c.name == config), None)
    return (run.machine.hostname, driver_of(gl.renderer if gl else None), config, program)


def drift_of(store: Store, series: Optional[Series]) -> Optional[Drift]:
    """How much the series' newest DRIFT_RUNS runs differ from each other beyond their
    intervals; None where the history holds fewer than three of its runs. The newest: a
    year-old machine's spread says little of today's."""
    members = ([p for p in store.series_points(series, newest=DRIFT_RUNS) if p.value]
               if series else [])
    tau = changepoints.drift([changepoints.Point(p.value or 0.0, p.low, p.high)
                              for p in members])
    return None if tau is None else Drift(tau, len(members))
