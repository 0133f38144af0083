"""Comparison of runs with significance: per program, each side's headline figure with its
interval, the ratio NEW/BASE with its interval, and a verdict.

One method gives both the interval and the verdict, so they never disagree: a bootstrap of
the ratio. cube and screens: both sides resampled on two levels (sessions, then frames) and
the ratio of their median frame times taken. triangles: the same steps (triangle counts) on
both sides, resampled together (a paired bootstrap), and the ratio of the two Theil-Sen
slopes through their median frame times. A verdict is "faster" or "slower" when the
interval excludes 1, at a level corrected for the number of figures compared (Holm), and
"cannot tell" (with the reason) when the data cannot decide."""

from __future__ import annotations

import dataclasses
import math
from typing import TYPE_CHECKING, Optional

from glbench import pictures
from glbench.formats import PROGRAMS
from glbench.record import Run, Session
from glbench.stats import (MIN_FIT_STEPS, MIN_FRAMES_FOR_INTERVAL, RESAMPLES, TIMEABLE_SECONDS,
                           Estimate, figures_of, frame_groups, seed_of, times_by_triangles,
                           two_level_medians)

if TYPE_CHECKING:  # numpy is imported where the comparison is computed, not for --help
    import numpy as np
    from numpy.typing import NDArray

    from glbench.stats import Samples

ALPHA = 0.05  # for the whole family of figures compared
FASTER, SLOWER, SAME, CANNOT_TELL = ("faster", "slower", "no significant difference",
                                     "cannot tell")
MIN_SESSIONS = 2  # per side: frames of one session alone say nothing of the next session
# A resample that finds no cost on a side (a flat fit, a frame of 0 ms) gives no ratio; when
# fewer than this share of the resamples give one, the data cannot tell.
DEGENERATE_LIMIT = 0.9


class Refused(ValueError):
    """The sides measured different work: comparing them would mislead."""


@dataclasses.dataclass(frozen=True)
class Side:
    """One side of a comparison: a run under one of its configurations."""

    name: str
    run: Run
    config: str

    def sessions(self, program: str) -> list[Session]:
        return [s for s in self.run.sessions_of(program, self.config) if s.used]


@dataclasses.dataclass(frozen=True)
class Verdict:
    """One program's headline figure on both sides, the ratio NEW/BASE and the decision."""

    program: str
    headline_name: str
    base: Optional[Estimate]
    new: Optional[Estimate]
    ratio: Optional[Estimate]  # NEW/BASE of the headline figure (above 1: NEW is faster)
    level: Optional[float]  # the confidence level of the ratio's interval, after Holm
    decision: str
    why: str  # what the decision rests on, or why it cannot tell
    method: str
    sessions: tuple[int, int]  # base, new
    frames: tuple[int, int]
    picture: Optional[pictures.PictureDifference] = None

    @property
    def frame_time_ratio(self) -> Optional[float]:
        """NEW's frame time over BASE's, for the same work: 1 / the headline ratio."""
        return 1 / self.ratio.value if self.ratio and self.ratio.value else None


@dataclasses.dataclass
class Comparison:
    base: Side
    new: Side
    verdicts: list[Verdict]
    geometric_mean: Optional[Estimate]  # of the headline ratios over the programs
    warnings: list[str]
    only_base: list[str] = dataclasses.field(default_factory=list)  # programs on one side
    only_new: list[str] = dataclasses.field(default_factory=list)


# --- resampling ----------------------------------------------------------------------------

def paired_steps(base: list[Session], new: list[Session]
                 ) -> tuple[NDArray[np.float64], Samples, Samples]:
    """The triangle counts both sides drew, with frames long enough to time on both, and
    each side's median frame time at each count."""
    import numpy as np
    def medians(sessions: list[Session]) -> dict[int, float]:
        return {count: float(np.median(times))
                for count, times in times_by_triangles(sessions).items()}

    a, b = medians(base), medians(new)
    counts = sorted(c for c in set(a) & set(b)
                    if a[c] >= TIMEABLE_SECONDS and b[c] >= TIMEABLE_SECONDS)
    return (np.array(counts, dtype=np.float64), np.array([a[c] for c in counts]),
            np.array([b[c] for c in counts]))


def row_medians(values: NDArray[np.float64]) -> NDArray[np.float64]:
    """The median of each row, its NaNs left out; NaN for a row of NaNs alone (no
    warning: such a row is counted, not computed)."""
    import numpy as np
    ordered = np.sort(values, axis=1)  # NaNs last
    counts = np.sum(~np.isnan(values), axis=1)
    rows = np.arange(len(values))
    low = ordered[rows, np.maximum(counts - 1, 0) // 2]
    high = ordered[rows, np.maximum(counts, 1) // 2 - (counts == 0)]
    medians: NDArray[np.float64] = np.where(counts > 0, (low + high) / 2, np.nan)
    return medians


def theil_sen_slopes(x: NDArray[np.float64], y: NDArray[np.float64]) -> NDArray[np.float64]:
    """Theil-Sen slopes of many resamples at once: rows of x and y are the resamples; the
    slope of a row whose points all share one x is NaN."""
    import numpy as np
    i, j = np.triu_indices(x.shape[1], k=1)
    dx = x[:, j] - x[:, i]
    dy = y[:, j] - y[:, i]
    slopes = np.full(dx.shape, np.nan)
    np.divide(dy, dx, out=slopes, where=dx != 0)
    return row_medians(slopes)


def rate_ratios(base_cost: Samples, new_cost: Samples) -> Samples:
    """NEW's rate over BASE's from resampled costs per unit of work (a frame's time, a
    slope): BASE's cost over NEW's; NaN where a cost is not above zero (a resample that
    finds no cost has no rate)."""
    import numpy as np
    usable = (base_cost > 0) & (new_cost > 0)
    ratios = np.full(base_cost.shape, np.nan)
    np.divide(base_cost, new_cost, out=ratios, where=usable)
    return ratios


def slope_ratio_resamples(counts: NDArray[np.float64], base: Samples, new: Samples,
                          rng: np.random.Generator, resamples: int) -> Samples:
    """BASE's slope over NEW's (NEW's triangles per second over BASE's) for resamples of
    the shared steps, the same steps on both sides in each."""
    picks = rng.integers(0, len(counts), size=(resamples, len(counts)))
    x = counts[picks]
    return rate_ratios(theil_sen_slopes(x, base[picks]), theil_sen_slopes(x, new[picks]))


# --- one program ---------------------------------------------------------------------------

@dataclasses.dataclass
class _Pending:
    """A program's figures before the correction for the number of programs compared."""

    program: str
    headline_name: str
    base: Optional[Estimate]
    new: Optional[Estimate]
    point: Optional[float]
    resamples: Optional[Samples]  # of the headline ratio NEW/BASE
    why: str
    method: str
    sessions: tuple[int, int]
    frames: tuple[int, int]
    decidable: bool = True  # False: an interval can be shown, but no verdict

    def p_value(self) -> float:
        """Twice the smaller share of resamples on one side of 1: the interval at level
        1 - p just reaches 1."""
        import numpy as np
        if self.resamples is None:
            return 1.0
        usable = self.resamples[~np.isnan(self.resamples)]
        below = float(np.mean(usable <= 1))
        above = float(np.mean(usable >= 1))
        return min(1.0, 2 * min(below, above))


def _pending(program: str, base: Side, new: Side) -> _Pending:
    import numpy as np
    base_figures = figures_of(base.run, program, base.config)
    new_figures = figures_of(new.run, program, new.config)
    base_sessions, new_sessions = base.sessions(program), new.sessions(program)
    point = (new_figures.headline.value / base_figures.headline.value
             if base_figures.headline and new_figures.headline else None)
    triangles = program == "triangles"
    pending = _Pending(
        program=program, headline_name=base_figures.headline_name,
        base=base_figures.headline, new=new_figures.headline, point=point, resamples=None,
        why="", method=("paired bootstrap over the shared steps of the ratio of Theil-Sen "
                        "slopes" if triangles else "two-level bootstrap (sessions, then "
                        "frames) of the ratio of median frame times"),
        sessions=(len(base_sessions), len(new_sessions)),
        frames=(sum(len(s.samples) for s in base_sessions),
                sum(len(s.samples) for s in new_sessions)))
    if triangles and not (base.run.paired and new.run.paired):
        pending.why = "an older suite JSON holds no triangle counts to pair the steps by"
        return pending
    missing = [name for name, figures in (("base", base_figures), ("new", new_figures))
               if figures.headline is None]
    if missing:
        pending.why = (f"no {pending.headline_name} on the {' and '.join(missing)} side "
                       "(see its warnings)")
        return pending
    if triangles:
        return _triangles_pending(pending, base, new, base_sessions, new_sessions)
    (base_groups, _), (new_groups, _) = frame_groups(base_sessions), frame_groups(new_sessions)
    short = [name for name, groups in (("base", base_groups), ("new", new_groups))
             if sum(len(g) for g in groups) < MIN_FRAMES_FOR_INTERVAL]
    if short:
        pending.why = (f"too few frames on the {' and '.join(short)} side (fewer than "
                       f"{MIN_FRAMES_FOR_INTERVAL})")
        return pending
    rng = np.random.default_rng(seed_of([*base_groups, np.array([-1.0]), *new_groups]))
    base_medians = two_level_medians(base_groups, rng, RESAMPLES)
    new_medians = two_level_medians(new_groups, rng, RESAMPLES)
    pending.resamples = rate_ratios(base_medians, new_medians)  # times inverted
    if _degenerate(pending):
        return pending
    few = [name for name, groups in (("base", base_groups), ("new", new_groups))
           if len(groups) < MIN_SESSIONS]
    if few:
        pending.why = (f"one session on the {' and '.join(few)} side: frames of one session "
                       "cannot tell a difference of runs from one of sessions")
        pending.decidable = False
    else:
        pending.why = f"{len(base_groups)} and {len(new_groups)} sessions"
    return pending


def _triangles_pending(pending: _Pending, base: Side, new: Side,
                       base_sessions: list[Session], new_sessions: list[Session]) -> _Pending:
    import numpy as np
    counts, base_medians, new_medians = paired_steps(base_sessions, new_sessions)
    if len(counts) < MIN_FIT_STEPS:
        pending.why = (f"too few timeable steps on both sides ({len(counts)}; "
                       f"{MIN_FIT_STEPS} are needed)")
        return pending
    rng = np.random.default_rng(seed_of([counts, base_medians, new_medians]))
    pending.resamples = slope_ratio_resamples(counts, base_medians, new_medians, rng,
                                              RESAMPLES)
    if not _degenerate(pending):
        pending.why = f"{len(counts)} steps drawn on both sides"
    return pending


def _degenerate(pending: _Pending) -> bool:
    """Too few resamples give a ratio (a side's cost not above zero in the rest): the data
    cannot tell, and the resamples are dropped. Said in pending.why."""
    import numpy as np
    assert pending.resamples is not None
    usable = float(np.mean(~np.isnan(pending.resamples)))
    if usable >= DEGENERATE_LIMIT:
        return False
    pending.why = (f"{1 - usable:.0%} of the resamples find no cost on a side (a frame of 0 "
                   f"ms, or no growth with the triangles drawn): too few to decide")
    pending.resamples = None
    return True


def holm_levels(p_values: list[Optional[float]], alpha: float = ALPHA) -> list[float]:
    """The error rate at which each figure is decided, by Holm's step-down: the smallest p
    against alpha/m, the next against alpha/(m-1), ...; once one fails, every later one is
    held to that same rate, so none of them can pass either."""
    tested = sorted((p, i) for i, p in enumerate(p_values) if p is not None)
    levels = [alpha] * len(p_values)
    m = len(tested)
    stopped: Optional[float] = None
    for rank, (p, index) in enumerate(tested):
        level = alpha / (m - rank)
        if stopped is None and p > level:
            stopped = level
        levels[index] = stopped if stopped is not None else level
    return levels


def _interval(resamples: Samples, level: float) -> tuple[float, float]:
    import numpy as np
    usable = resamples[~np.isnan(resamples)]
    low, high = np.percentile(usable, [100 * level / 2, 100 * (1 - level / 2)])
    return float(low), float(high)


def _decide(pending: _Pending, level: float) -> Verdict:
    ratio = None
    decision, why = CANNOT_TELL, pending.why
    if pending.resamples is not None and pending.point is not None:
        low, high = _interval(pending.resamples, level)
        ratio = Estimate(pending.point, low, high)
        if pending.decidable:
            decision = FASTER if low > 1 else SLOWER if high < 1 else SAME
    elif pending.point is not None:
        ratio = Estimate(pending.point, None, None)
    return Verdict(pending.program, pending.headline_name, pending.base, pending.new, ratio,
                   1 - level if ratio and ratio.low is not None else None, decision, why,
                   pending.method, pending.sessions, pending.frames)


def geometric_mean(pendings: list[_Pending]) -> Optional[Estimate]:
    """The geometric mean of the headline ratios over the programs, with the interval of
    their resamples taken together."""
    import numpy as np
    usable = [p for p in pendings if p.resamples is not None and p.point]
    if not usable:
        return None
    point = math.exp(float(np.mean([math.log(p.point) for p in usable if p.point])))
    rows = np.array([p.resamples for p in usable if p.resamples is not None])
    whole = rows[:, ~np.isnan(rows).any(axis=0)]  # resamples usable for every program
    if whole.shape[1] < DEGENERATE_LIMIT * rows.shape[1]:
        return Estimate(point, None, None)
    low, high = np.percentile(np.exp(np.log(whole).mean(axis=0)),
                              [100 * ALPHA / 2, 100 * (1 - ALPHA / 2)])
    return Estimate(point, float(low), float(high))


# --- sides ---------------------------------------------------------------------------------

def _window(side: Side) -> Optional[tuple[int, int, int]]:
    window = next((s.window for s in side.run.sessions
                   if s.config == side.config and s.window), None)
    return (window.width, window.height, window.depth) if window else None


def check_same_work(base: Side, new: Side) -> list[str]:
    """Refuses sides that measured different work (another window size or colour depth:
    cube draws another number of points); warns when machine, driver or build differ."""
    a, b = _window(base), _window(new)
    if a and b and a != b:
        raise Refused(f"{new.name} ran in a {b[0]} x {b[1]} window at {b[2]} bits, {base.name} "
                      f"in {a[0]} x {a[1]} at {a[2]}: different work, not compared")
    cube_points = [next((s.points for s in side.sessions("cube") if s.points), None)
                   for side in (base, new)]
    if None not in cube_points and cube_points[0] != cube_points[1]:
        raise Refused(f"cube drew {cube_points[1]} points on {new.name}, {cube_points[0]} on "
                      f"{base.name}: a different colour depth, not compared")
    warnings = []
    ma, mb = base.run.machine, new.run.machine
    if ma and mb and (ma.hostname, ma.cpu_model) != (mb.hostname, mb.cpu_model):
        warnings.append(f"different machines: {ma.hostname} ({ma.cpu_model}) and "
                        f"{mb.hostname} ({mb.cpu_model})")
    ga, gb = base.run.config(base.config).gl, new.run.config(new.config).gl
    if (ga.renderer, ga.version) != (gb.renderer, gb.version) and ga.renderer and gb.renderer:
        warnings.append(f"different drivers: {ga.renderer}, {ga.version} and "
                        f"{gb.renderer}, {gb.version}")
    ba, bb = base.run.build, new.run.build
    if ba and bb and ba != bb:
        warnings.append(f"different builds: {ba.suite_version} {ba.build_type} "
                        f"{ba.git_revision[:12]} and {bb.suite_version} {bb.build_type} "
                        f"{bb.git_revision[:12]}")
    return warnings


def picture_of(side: Side, program: str) -> Optional[bytes]:
    """The PNG of the first of a side's sessions of program whose picture can be found."""
    for session in side.sessions(program):
        data = side.run.picture_bytes(session)
        if data is not None:
            return data
    return None


def missing_pictures(run: Run) -> list[str]:
    """Said when a run names pictures that are neither in its folder nor in a history."""
    missing = [s for s in run.sessions if s.picture and run.picture_bytes(s) is None]
    if not missing:
        return []
    places = [str(run.folder) if run.folder else "no folder"]
    if run.pictures is not None:
        places.append("the history's pictures")
    return [f"{len(missing)} of the run's pictures are missing ({missing[0].picture} among "
            f"them): neither in {' nor in '.join(places)}"]


def picture_difference(base: Side, new: Side,
                       program: str) -> Optional[pictures.PictureDifference]:
    a, b = picture_of(base, program), picture_of(new, program)
    if a is None or b is None:
        return None
    return pictures.difference(pictures.decode_png(a), pictures.decode_png(b),
                               PROGRAMS[program].steady_rows)


def compare_sides(base: Side, new: Side) -> Comparison:
    """NEW against BASE for every program both measured; Refused when they measured
    different work."""
    warnings = check_same_work(base, new)
    if base.run.uuid and base.run.uuid == new.run.uuid and base.config == new.config:
        warnings.append(f"{base.name} and {new.name} are the same run ({base.run.uuid}): "
                        "every ratio is 1 by construction")
    if not (base.run.paired and new.run.paired):
        warnings.append("an older suite JSON: triangles cannot be paired by step")
    measured = [[p for p in side.run.programs() if side.sessions(p)] for side in (base, new)]
    programs = [p for p in measured[0] if p in measured[1]]
    pendings = [_pending(program, base, new) for program in programs]
    levels = holm_levels([p.p_value() if p.resamples is not None and p.decidable else None
                          for p in pendings])
    verdicts = []
    for pending, level in zip(pendings, levels):
        verdict = _decide(pending, level)
        verdicts.append(dataclasses.replace(
            verdict, picture=picture_difference(base, new, pending.program)))
    return Comparison(base, new, verdicts, geometric_mean(pendings), warnings,
                      only_base=[p for p in measured[0] if p not in programs],
                      only_new=[p for p in measured[1] if p not in programs])


def gate_tripped(comparison: Comparison, percent: float) -> list[Verdict]:
    """The programs significantly slower whose frame time grew by more than percent."""
    return [v for v in comparison.verdicts if v.decision == SLOWER
            and v.frame_time_ratio is not None and v.frame_time_ratio > 1 + percent / 100]


def configuration_comparisons(run: Run) -> list[Comparison]:
    """Every configuration of a run against the first; one that measured different work is
    said among the run's warnings instead."""
    names = [c.name for c in run.configurations]
    comparisons = []
    for name in names[1:]:
        try:
            comparisons.append(compare_sides(Side(names[0], run, names[0]),
                                             Side(name, run, name)))
        except Refused as refused:
            run.warnings.append(str(refused))
    return comparisons
