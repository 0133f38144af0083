"""Comparison of runs with significance: per program, each side's headline figure with its
interval, the ratio NEW/BASE with its interval, and a verdict.

One method gives the runs' own intervals, the ratio's interval and the verdict, so they
never disagree: each side's figure with the standard error of its log from resampling its
whole sessions (estimators). cube and screens: as the run's own figure. triangles: each
session keeping its steps, and on both sides the line
through the steps drawn on both (paired by the triangles drawn). The log of the ratio has
the two errors combined, and Student's t with Welch's degrees of freedom gives its interval
and p-value. A verdict is "faster" or "slower" when the interval excludes 1, at a level
corrected for the number of figures compared (Holm), and "cannot tell" (with the reason)
when the data cannot decide: one session on a side, too few frames or steps, resamples
that find no cost."""

from __future__ import annotations

import dataclasses
import math
from typing import Optional

from glbench.programs import pictures
from glbench.programs.formats import PROGRAMS
from glbench.record import Run, Session
from glbench.statistics import estimators
from glbench.statistics.figures import (Estimate, Figures, HEADLINE, MIN_FIT_STEPS,
                                        MIN_FRAMES_FOR_INTERVAL, TIMEABLE_SECONDS, figures_of,
                                        planned_frames)
from glbench.statistics.triangles import (slope_spread, step_table, theil_sen,
                                          times_by_triangles)

ALPHA = 0.05  # for the whole family of figures compared
FASTER, SLOWER, SAME, CANNOT_TELL = ("faster", "slower", "no significant difference",
                                     "cannot tell")
MIN_SESSIONS = 2  # per side: frames of one session alone say nothing of the next session
METHOD = {
    "triangles": ("whole sessions resampled on each side, the Theil-Sen line through the "
                  "steps drawn on both; the log ratio of the slopes with Student's t (Welch)"),
    "frames": (f"whole sessions resampled on each side, the {HEADLINE} of their frames; "
               "the log ratio with Student's t (Welch)"),
}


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


# --- one program ---------------------------------------------------------------------------

@dataclasses.dataclass
class _Pending:
    """A program's figures before the correction for the number of programs compared."""

    program: str
    headline_name: str
    base: Optional[Estimate]
    new: Optional[Estimate]
    point: Optional[float]  # NEW's rate over BASE's
    log_error: Optional[float]  # the standard error of the ratio's log
    degrees: float  # of freedom, for Student's t
    why: str
    method: str
    sessions: tuple[int, int]
    frames: tuple[int, int]
    decidable: bool = True  # False: an interval can be shown, but no verdict

    def p_value(self) -> float:
        """Two-sided: the level at which the ratio's interval just reaches 1."""
        from scipy.stats import t
        if self.log_error is None or self.point is None:
            return 1.0
        if self.log_error == 0:
            return 1.0 if self.point == 1 else 0.0
        return float(2 * t.sf(abs(math.log(self.point)) / self.log_error, self.degrees))

    def combine(self, errors: tuple[float, float]) -> None:
        self.log_error = math.sqrt(errors[0] ** 2 + errors[1] ** 2)
        self.degrees = estimators.welch_degrees(errors, self.sessions)


def _pending(program: str, base: Side, new: Side, kind: str) -> _Pending:
    base_figures = figures_of(base.run, program, base.config, kind)
    new_figures = figures_of(new.run, program, new.config, kind)
    point = (new_figures.headline.value / base_figures.headline.value
             if base_figures.headline and new_figures.headline else None)
    triangles = program == "triangles"
    pending = _Pending(
        program=program, headline_name=base_figures.headline_name,
        base=base_figures.headline, new=new_figures.headline, point=point, log_error=None,
        degrees=math.inf, why="", method=METHOD["triangles" if triangles else "frames"],
        sessions=(base_figures.sessions, new_figures.sessions),
        frames=(base_figures.frames, new_figures.frames))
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
        _triangles_pending(pending, base, new)
    else:
        _frames_pending(pending, base_figures, new_figures)
    few = [name for name, n in zip(("base", "new"), pending.sessions) if n < MIN_SESSIONS]
    if few and pending.log_error is not None:
        pending.why = (f"one session on the {' and '.join(few)} side: frames of one session "
                       "cannot tell a difference of runs from one of sessions")
        pending.decidable = False
    return pending


def _frames_pending(pending: _Pending, base: Figures, new: Figures) -> None:
    """cube and screens: each side's figure and its error, as the runs' own figures."""
    short = [name for name, figures in (("base", base), ("new", new))
             if figures.frames < MIN_FRAMES_FOR_INTERVAL or figures.frame_times is None
             or figures.frame_times.log_error is None]
    if short:
        pending.why = (f"too few frames on the {' and '.join(short)} side (fewer than "
                       f"{MIN_FRAMES_FOR_INTERVAL})")
        return
    assert base.frame_times is not None and new.frame_times is not None
    assert base.frame_times.log_error is not None and new.frame_times.log_error is not None
    pending.combine((base.frame_times.log_error, new.frame_times.log_error))
    pending.why = f"{base.sessions} and {new.sessions} sessions"


def shared_steps(base: list[Session], new: list[Session], base_limit: Optional[int],
                 new_limit: Optional[int]) -> list[int]:
    """The triangle counts both sides drew, with median frames long enough to time on
    both."""
    import numpy as np
    a = {c: float(np.median(t)) for c, t in times_by_triangles(base, base_limit).items()}
    b = {c: float(np.median(t)) for c, t in times_by_triangles(new, new_limit).items()}
    return sorted(c for c in set(a) & set(b)
                  if a[c] >= TIMEABLE_SECONDS and b[c] >= TIMEABLE_SECONDS)


def _side_slope(side: Side, counts: list[int], limit: Optional[int]
                ) -> tuple[float, Optional[float], float]:
    """One side's slope through the shared steps, the error of its log from resampling
    whole sessions, and the share of resamples that found a cost."""
    import numpy as np
    sessions = side.sessions("triangles")
    table = step_table(sessions, counts, limit)
    x = np.array(counts, dtype=np.float64)
    slope, _ = theil_sen(x, estimators.step_medians(table))
    spread, usable = slope_spread(x, table)
    n = len(sessions)
    error = None if spread is None or n < 2 else estimators.session_error(spread, n)
    return slope, error, usable


def _triangles_pending(pending: _Pending, base: Side, new: Side) -> None:
    limits = (planned_frames(base.run, "triangles", base.config),
              planned_frames(new.run, "triangles", new.config))
    counts = shared_steps(base.sessions("triangles"), new.sessions("triangles"), *limits)
    if len(counts) < MIN_FIT_STEPS:
        pending.why = (f"too few timeable steps on both sides ({len(counts)}; "
                       f"{MIN_FIT_STEPS} are needed)")
        return
    (a, error_a, usable_a), (b, error_b, usable_b) = (
        _side_slope(base, counts, limits[0]), _side_slope(new, counts, limits[1]))
    if min(usable_a, usable_b) < estimators.USABLE_SHARE or a <= 0 or b <= 0:
        pending.why = (f"{1 - min(usable_a, usable_b):.0%} of the resamples find no cost per "
                       "triangle on a side (no growth with the triangles drawn): too few "
                       "to decide")
        return
    pending.point = a / b  # NEW's triangles per second over BASE's
    if error_a is not None and error_b is not None:
        pending.combine((error_a, error_b))
    pending.why = f"{len(counts)} steps drawn on both sides"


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


def _decide(pending: _Pending, level: float) -> Verdict:
    from scipy.stats import t
    ratio = None
    decision, why = CANNOT_TELL, pending.why
    if pending.log_error is not None and pending.point is not None:
        quantile = float(t.ppf(1 - level / 2, pending.degrees))
        low, high = estimators.interval(pending.point, pending.log_error, quantile)
        ratio = Estimate(pending.point, low, high)
        if pending.decidable:
            decision = FASTER if low > 1 else SLOWER if high < 1 else SAME
    elif pending.point is not None:
        ratio = Estimate(pending.point, None, None)
    return Verdict(pending.program, pending.headline_name, pending.base, pending.new, ratio,
                   1 - level if ratio and ratio.low is not None else None, decision, why,
                   pending.method, pending.sessions, pending.frames)


def geometric_mean(pendings: list[_Pending]) -> Optional[Estimate]:
    """The geometric mean of the headline ratios over the programs, its log's error from
    theirs (independent programs), with Student's t (Welch)."""
    from scipy.stats import t
    usable = [p for p in pendings if p.point]
    if not usable:
        return None
    point = math.exp(sum(math.log(p.point) for p in usable if p.point) / len(usable))
    if any(p.log_error is None for p in usable):
        return Estimate(point, None, None)
    errors = [p.log_error / len(usable) for p in usable if p.log_error is not None]
    error = math.sqrt(sum(e ** 2 for e in errors))
    degrees = (error ** 4 / sum((e ** 4 / p.degrees) for e, p in zip(errors, usable))
               if error > 0 else math.inf)
    low, high = estimators.interval(point, error, float(t.ppf(1 - ALPHA / 2, degrees)))
    return Estimate(point, low, high)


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


def compare_sides(base: Side, new: Side, kind: str = HEADLINE) -> Comparison:
    """NEW against BASE for every program both measured (cube's and screens' typical frame
    by kind); Refused when they measured different work."""
    warnings = check_same_work(base, new)
    if base.run.uuid and base.run.uuid == new.run.uuid and base.config == new.config:
        warnings.append(f"{base.name} and {new.name} are the same run ({base.run.uuid}): "
                        "every ratio is 1 by construction")
    if not (base.run.paired and new.run.paired):
        warnings.append("an older suite JSON: triangles cannot be paired by step")
    measured = [[p for p in side.run.programs() if side.sessions(p)] for side in (base, new)]
    programs = [p for p in measured[0] if p in measured[1]]
    pendings = [_pending(program, base, new, kind) for program in programs]
    levels = holm_levels([p.p_value() if p.log_error is not None and p.decidable else None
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
