"""Steps in a series of runs: where a headline figure moved, and by how much.

A series is the runs of one machine, driver, configuration and program, in the order they
were made. Each run gives y_i = log(figure), known to its own standard error s_i (its 95%
interval's half-width on the log scale over 1.96). Runs differ by more than their own
intervals say: an interval speaks of its run's sessions, and the machine drifts from one
run to the next. So each run weighs w_i = 1 / (s_i^2 + tau^2), tau^2 the variance between
runs beyond their intervals, taken from the series itself where it does not move: from
successive differences d_i = y_{i+1} - y_i, the largest tenth of them (at least one) left
out, since a step moves only the difference across it,
    tau^2 = max(0, mean(kept d_i^2) / (2 c) - median(s_i^2)),
c the mean of a chi-square of one degree of freedom cut at the same share (a trimmed mean:
steadier than a median of so few differences, whose low draws made flat series step), and
at least TAU_FLOOR.

The fit is a penalised piecewise-constant one, as airspeed velocity's step detection
(asv/step_detect.py): the segments that minimise
    sum over segments of sum_i w_i (y_i - m_seg)^2  +  beta * (segments - 1),
m_seg the weighted mean of a segment, found exactly by optimal partitioning (dynamic
programming over where each segment ends, O(n^2)). Weighted so, each run's term is about
chi-square(1) in a flat series, and beta = PENALTY * log(n) is a Bayesian-information-like
price of a step, chosen (with this machine's spread between runs, and where runs differ
twice as much as their intervals say) so that flat series show a step at most once in
twenty.

Chosen over a windowed test (conbench's z-score over a lookback window): it finds every
step of a series at once, where it lies, with no window to choose, and a step just before
the newest run is found as well as one in the middle.

A step between neighbouring segments A and B is kept only where it is significant on its
own: d = m_B - m_A, with standard error sqrt(1 / sum w_A + 1 / sum w_B), |d| above
Z_KEPT of them. Its size is reported as the ratio exp(d) with its 95% interval.
"""

from __future__ import annotations

import dataclasses
import math
from typing import Optional, Sequence

METHOD = ("a penalised piecewise-constant fit of each series' log figures, each run weighed "
          "by its own interval and the spread between runs; a step kept where its size is "
          "at least 3 of its standard errors")
Z_95 = 1.959964
TRIMMED = 0.1  # the share of the largest successive differences left out of tau
PENALTY = 4.0  # beta = PENALTY * log(n)
Z_KEPT = 3.0  # a step's size in standard errors, at least
# Two runs are a comparison, not a series: how much runs differ beyond their intervals
# needs a third.
MIN_RUNS = 3
TAU_FLOOR = 0.005  # runs differ by at least this much beyond their intervals (log scale)


@dataclasses.dataclass(frozen=True)
class Point:
    """One run's figure in a series: the value and its 95% interval (None: unknown)."""

    value: float
    low: Optional[float]
    high: Optional[float]


@dataclasses.dataclass(frozen=True)
class Step:
    """Where a series moved: the index of the first run after the step, and the ratio of
    the figure after it to before it, with its 95% interval."""

    index: int
    ratio: float
    low: float
    high: float


def own_errors(points: Sequence[Point]) -> list[Optional[float]]:
    """Each run's standard error of log(figure), from its interval; None where it has
    none."""
    errors: list[Optional[float]] = []
    for p in points:
        if p.low is None or p.high is None or p.low <= 0 or p.high <= p.low or p.value <= 0:
            errors.append(None)
        else:
            errors.append(math.log(p.high / p.low) / (2 * Z_95))
    return errors


def logs_and_errors(points: Sequence[Point]) -> tuple[list[float], list[float]]:
    """Each run's log figure, and its standard error (a run without an interval taken as
    the series' typical one)."""
    own = own_errors(points)
    known = [e for e in own if e is not None]
    typical = sorted(known)[len(known) // 2] if known else 0.0
    return ([math.log(p.value) for p in points],
            [e if e is not None else typical for e in own])


def drift(points: Sequence[Point]) -> Optional[float]:
    """tau of a series (points of runs with a figure), for comparing two runs made at
    different times: how far any two of its runs differ beyond their intervals, each pair
    counted, not only neighbours; None below MIN_RUNS.

    Not the step finder's estimate: that one reads neighbours alone, its largest tenth
    left out, so a step does not hide in it; it misses a machine that slows for a while
    and recovers, or climbs steadily, which distant pairs show. Six default runs over an
    hour on a two-core VM that was slow for its first twenty minutes: every pair
    compared, the neighbours' tau called 4 of 45 program comparisons different, this one
    none; eleven quiet runs of a day: none of 52 either way; six fresh runs: 1 of 45.
    A step in the series widens it: a comparison across runs then says less, never more."""
    import numpy as np
    usable = [p for p in points if p.value > 0 and math.isfinite(p.value)]
    if len(usable) < MIN_RUNS:
        return None
    logs, errors = logs_and_errors(usable)
    # The mean square of all pairwise differences is twice the sample variance; each
    # pair's own part is s_i^2 + s_j^2, twice the mean own variance on average.
    spread = float(np.var(logs, ddof=1)) - float(np.mean(np.square(errors)))
    return max(TAU_FLOOR, math.sqrt(max(0.0, spread)))


def between_runs(logs: Sequence[float], errors: Sequence[float]) -> float:
    """tau: how much runs differ beyond their own intervals, from successive
    differences (a step moves only one of them)."""
    import numpy as np
    from scipy.special import gammainc, gammaincinv
    if len(logs) < 3:
        return TAU_FLOOR
    squares = np.sort(np.diff(np.asarray(logs)) ** 2)
    kept = len(squares) - math.ceil(TRIMMED * len(squares))  # one at least
    share = kept / len(squares)
    # A chi-square(1)'s mean below its share-quantile q: F_3(q) / share; F_k(x) = P(k/2, x/2)
    trimmed_mean = float(gammainc(1.5, gammaincinv(0.5, share))) / share
    spread = float(np.mean(squares[:kept])) / (2 * trimmed_mean)
    own = float(np.median(np.asarray(errors) ** 2))
    return max(TAU_FLOOR, math.sqrt(max(0.0, spread - own)))


def segments(logs: Sequence[float], weights: Sequence[float], penalty: float) -> list[int]:
    """Where each segment begins (0 first), minimising the weighted squares within the
    segments plus penalty for each step: optimal partitioning, its candidates pruned
    (Killick et al., PELT, 2012), so a year of runs is searched in about linear time."""
    n = len(logs)
    sum_w = [0.0] * (n + 1)
    sum_wy = [0.0] * (n + 1)
    sum_wyy = [0.0] * (n + 1)
    for i, (y, w) in enumerate(zip(logs, weights)):
        sum_w[i + 1] = sum_w[i] + w
        sum_wy[i + 1] = sum_wy[i] + w * y
        sum_wyy[i + 1] = sum_wyy[i] + w * y * y

    def cost(start: int, end: int) -> float:
        w = sum_w[end] - sum_w[start]
        wy = sum_wy[end] - sum_wy[start]
        return sum_wyy[end] - sum_wyy[start] - wy * wy / w

    best = [0.0] + [math.inf] * n
    begins = [0] * (n + 1)
    candidates = [0]
    for end in range(1, n + 1):
        totals = [best[start] + cost(start, end) + (penalty if start else 0.0)
                  for start in candidates]
        for start, total in zip(candidates, totals):
            if total < best[end]:
                best[end], begins[end] = total, start
        # Pruned (PELT): a start this far above the best can never begin the best last
        # segment of a longer series, since splitting a segment never costs more.
        candidates = [start for start, total in zip(candidates, totals)
                      if total < best[end] + penalty] + [end]
    starts, end = [], n
    while end > 0:
        starts.append(begins[end])
        end = begins[end]
    return sorted(starts)


def find_steps(points: Sequence[Point], penalty: float = PENALTY,
               kept: float = Z_KEPT) -> list[Step]:
    """The significant steps of a series (points in the order of their runs). Runs without
    a figure are left out; indices count the points given."""
    usable = [i for i, p in enumerate(points) if p.value > 0 and math.isfinite(p.value)]
    if len(usable) < MIN_RUNS:
        return []
    logs, errors = logs_and_errors([points[i] for i in usable])
    tau = between_runs(logs, errors)
    weights = [1 / (e * e + tau * tau) for e in errors]
    starts = segments(logs, weights, penalty * math.log(len(logs)))
    bounds = [*starts, len(logs)]
    means, sums = [], []
    for start, end in zip(bounds, bounds[1:]):
        w = sum(weights[start:end])
        sums.append(w)
        means.append(sum(weights[i] * logs[i] for i in range(start, end)) / w)
    steps = []
    for k in range(1, len(means)):
        size = means[k] - means[k - 1]
        error = math.sqrt(1 / sums[k] + 1 / sums[k - 1])
        if abs(size) >= kept * error:
            steps.append(Step(usable[bounds[k]], math.exp(size),
                              math.exp(size - Z_95 * error), math.exp(size + Z_95 * error)))
    return steps
