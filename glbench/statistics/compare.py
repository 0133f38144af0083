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
from typing import TYPE_CHECKING, Mapping, Optional

from glbench.programs import pictures
from glbench.programs.formats import PROGRAMS
from glbench.record import Run, Session
from glbench.statistics import estimators
from glbench.statistics.estimators import ALPHA, RESAMPLES, seed_of
from glbench.statistics.figures import (HEADLINE, MIN_FIT_STEPS, MIN_FRAMES_FOR_INTERVAL,
                                        TIMEABLE_SECONDS, Estimate, Figures, figures_of,
                                        frame_groups, planned_frames)
from glbench.statistics.triangles import (slope_spread, step_table, theil_sen,
                                          times_by_triangles)
from glbench.usage import plural

if TYPE_CHECKING:
    import numpy as np

    from glbench.statistics.estimators import Samples

FASTER, SLOWER, SAME, CANNOT_TELL = ("faster", "slower", "no significant difference",
                                     "cannot tell")
MIN_SESSIONS = 2  # per side: frames of one session alone say nothing of the next session
METHOD = {
    "triangles": ("whole sessions resampled on each side, the Theil-Sen line through the "
                  "steps drawn on both; the log ratio of the slopes with Student's t (Welch)"),
    "frames": (f"whole sessions resampled on each side, the {HEADLINE} of their frames; "
               "the log ratio with Student's t (Welch)"),
    "triangles paired": ("paired by round: each round's log ratio of its two sessions' "
                         "slopes (Theil-Sen, through the steps drawn on both), their mean, "
                         "whole rounds resampled; Student's t, rounds - 1 degrees of "
                         "freedom"),
    "frames paired": (f"paired by round: each round's log ratio of its two sessions' "
                      f"figures (the {HEADLINE} of each one's frames), their mean, whole "
                      "rounds resampled; Student's t, rounds - 1 degrees of freedom"),
}


class Refused(ValueError):
    """The sides measured different work: comparing them would mislead."""


@dataclasses.dataclass(frozen=True)
class Drift:
    """How much a machine's runs of one series differ beyond their own intervals (the
    standard deviation of a run's log figure, tau), and the runs that tell it: what a
    comparison of two runs made at different times adds to their errors, twice."""

    tau: float
    runs: int


DRIFT_UNKNOWN = ("two runs made at different times: their difference cannot be told from "
                 "how this machine drifts from run to run, and the history holds no series of "
                 "this machine, driver and configuration to tell it (three runs or more); to "
                 "compare two drivers or builds, measure them in one run (--config)")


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
    # The smallest difference this comparison would call at POWER: relative (0.04: 4%).
    detectable: Optional[float] = None
    rounds: Optional[int] = None  # the rounds it paired, where it paired them
    log_error: Optional[float] = None  # the standard error of the ratio's log
    degrees: Optional[float] = None  # of freedom of that error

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
    only_base: list[str]  # programs on one side
    only_new: list[str]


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
    rounds: Optional[int] = None  # paired by round: how many

    def p_value(self) -> float:
        """Two-sided: the level at which the ratio's interval just reaches 1."""
        if self.log_error is None or self.point is None:
            return 1.0
        if self.log_error == 0:
            return 1.0 if self.point == 1 else 0.0
        return estimators.student_two_sided(math.log(self.point) / self.log_error,
                                            self.degrees)

    def combine(self, errors: tuple[float, float], degrees: tuple[float, float]) -> None:
        self.log_error = math.sqrt(errors[0] ** 2 + errors[1] ** 2)
        self.degrees = estimators.welch_degrees(errors, degrees)

    def add_drift(self, drift: Drift) -> None:
        """Two runs' figures differ by the machine's drift too: 2 tau^2 more variance of the
        log ratio, known to runs - 2 degrees of freedom (Satterthwaite)."""
        assert self.log_error is not None
        own, added = self.log_error ** 2, 2 * drift.tau ** 2
        self.log_error = math.sqrt(own + added)
        self.degrees = (own + added) ** 2 / (own ** 2 / self.degrees
                                             + added ** 2 / max(drift.runs - 2, 1))
        self.why += (f"; the machine's drift between runs counted (±{drift.tau:.1%} a run, "
                     f"from {drift.runs} runs)")

    def detectable(self, level: float) -> Optional[float]:
        """The smallest difference (relative) it would call POWER of the time at level."""
        if self.log_error is None or not self.decidable:
            return None
        return estimators.detectable(self.log_error, self.degrees, level)


def _pending(program: str, base: Side, new: Side, kind: str,
             drift: Optional[Mapping[str, Optional[Drift]]]) -> _Pending:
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
    pairs = paired_rounds(base, new, program)
    limits = (planned_frames(base.run, program, base.config),
              planned_frames(new.run, program, new.config))
    if base.run.kept_figures is not None or new.run.kept_figures is not None:
        _recorded_pending(pending, base_figures, new_figures)
    elif pairs is not None and len(pairs) >= MIN_SESSIONS:
        pending.method = METHOD["triangles paired" if triangles else "frames paired"]
        if triangles:
            _triangles_paired(pending, pairs, limits)
        else:
            _frames_paired(pending, pairs, limits, kind)
    elif triangles:
        _triangles_pending(pending, base, new)
    else:
        _frames_pending(pending, base_figures, new_figures)
    few = [name for name, n in zip(("base", "new"), pending.sessions) if n < MIN_SESSIONS]
    if few and pending.log_error is not None:
        pending.why = (f"one session on the {' and '.join(few)} side: frames of one session "
                       "cannot tell a difference of runs from one of sessions")
        pending.decidable = False
    elif drift is not None and pending.log_error is not None:
        known = drift.get(program)
        if known is None:
            pending.why = DRIFT_UNKNOWN
            pending.decidable = False
            pending.log_error = None  # no interval that leaves the drift out
        else:
            pending.add_drift(known)
    return pending


def paired_rounds(base: Side, new: Side, program: str
                  ) -> Optional[list[tuple[Session, Session]]]:
    """The rounds in which both sides measured a used session of program, in round order,
    where the sides are two configurations of one run measured in rounds; None where they
    are not (two runs, one configuration, sessions without rounds)."""
    if base.run.uuid != new.run.uuid or not base.run.uuid or base.config == new.config:
        return None
    sides = [base.sessions(program), new.sessions(program)]
    if not all(sides) or any(s.round is None for side in sides for s in side):
        return None
    a, b = ({int(s.round or 0): s for s in side} for side in sides)
    return [(a[r], b[r]) for r in sorted(set(a) & set(b))]


def _frames_paired(pending: _Pending, pairs: list[tuple[Session, Session]],
                   limits: tuple[Optional[int], Optional[int]], kind: str) -> None:
    """cube and screens, paired by round: each round's log ratio of its two sessions'
    figures; their mean, and its error from resampling whole rounds."""
    import numpy as np
    # A used session always has a frame within its plan, so every group has one.
    sides = [frame_groups([pair[i] for pair in pairs], limits[i])[0] for i in (0, 1)]
    own = [np.array([estimators.location([g], kind) for g in groups]) for groups in sides]
    rng = np.random.default_rng(seed_of([*sides[0], *sides[1]]))
    jittered = [estimators.jittered_session_locations(groups, rng, RESAMPLES, kind)
                for groups in sides]
    # Rates over rates: NEW's figure over BASE's is BASE's frame time over NEW's.
    _paired_error(pending, (own[0], own[1]), (jittered[0], jittered[1]), rng)


def _paired_error(pending: _Pending, own: tuple[Samples, Samples],
                  jittered: tuple[Samples, Samples], rng: np.random.Generator) -> None:
    """The ratio from each round's log ratio of BASE's cost over NEW's (own: one cost a
    round and side; jittered: resamples of each, with the clock's doubt), and the error of
    its log from resampling whole rounds: Student's t with rounds - 1 degrees of freedom.
    A cost of 0 or below (a session the clock showed as 0 ms, a resampled slope without a
    cost) has no finite log: too many such and there is no ratio."""
    import numpy as np
    rounds = len(own[0])
    pending.rounds = rounds
    picks = estimators.session_picks(rng, rounds, RESAMPLES)
    with np.errstate(divide="ignore", invalid="ignore"):
        logs = np.log(own[0]) - np.log(own[1])
        means = estimators.mean_of_picks(np.log(jittered[0]) - np.log(jittered[1]), picks)
    finite = means[np.isfinite(means)]
    if not np.all(np.isfinite(logs)) or len(finite) < estimators.USABLE_SHARE * len(means):
        pending.why = "too few of the resampled rounds give a ratio"
        return
    pending.point = float(np.exp(np.mean(logs)))
    pending.log_error = estimators.session_error(float(np.std(finite, ddof=1)), rounds)
    pending.degrees = max(rounds - 1, 1)
    pending.why = f"{plural(rounds, 'round')} paired"


def _triangles_paired(pending: _Pending, pairs: list[tuple[Session, Session]],
                      limits: tuple[Optional[int], Optional[int]]) -> None:
    """triangles, paired by round: each round's log ratio of its two sessions' slopes
    through the steps both sides drew; their mean, and its error from resampling whole
    rounds."""
    import numpy as np
    sides = [[pair[i] for pair in pairs] for i in (0, 1)]
    counts = shared_steps(sides[0], sides[1], *limits)
    if len(counts) < MIN_FIT_STEPS:
        pending.why = (f"too few timeable steps on both sides ({len(counts)}; "
                       f"{MIN_FIT_STEPS} are needed)")
        return
    x = np.array(counts, dtype=np.float64)
    tables = [step_table(sides[i], counts, limits[i]) for i in (0, 1)]
    own = [estimators.theil_sen_rows(x, table) for table in tables]
    # A round whose sessions' steps find no cost per triangle tells nothing of the ratio.
    kept = np.isfinite(own[0]) & np.isfinite(own[1]) & (own[0] > 0) & (own[1] > 0)
    if int(kept.sum()) < MIN_SESSIONS:
        pending.why = ("too few paired rounds whose steps find a cost per triangle on both "
                       f"sides ({int(kept.sum())} of {len(pairs)})")
        return
    tables = [table[kept] for table in tables]
    rng = np.random.default_rng(seed_of([x, *tables[0], *tables[1]]))
    jittered = [estimators.jittered_session_slopes(x, table, rng, RESAMPLES)
                for table in tables]
    # NEW's triangles per second over BASE's: BASE's slope over NEW's.
    _paired_error(pending, (own[0][kept], own[1][kept]), (jittered[0], jittered[1]), rng)
    if pending.log_error is not None:
        pending.why += f", {len(counts)} steps drawn on both sides"
        if not kept.all():
            pending.why += f" ({plural(int((~kept).sum()), 'round')} without a cost left out)"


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
    pending.combine((base.frame_times.log_error, new.frame_times.log_error),
                    (base.frame_times.degrees or base.sessions - 1,
                     new.frame_times.degrees or new.sessions - 1))
    pending.why = f"{base.sessions} and {new.sessions} sessions"


def _recorded_pending(pending: _Pending, base: Figures, new: Figures) -> None:
    """A side whose frames were pruned: each side's figure and the error of its log as
    recorded, combined (triangles unpaired: the steps are gone)."""
    errors = [f.scaling.log_error if f.scaling is not None else
              f.frame_times.log_error if f.frame_times is not None else None
              for f in (base, new)]
    if errors[0] is None or errors[1] is None:
        pending.why = "a side's recorded figures hold no error to compare with"
        return
    degrees = [f.frame_times.degrees if f.frame_times is not None and f.frame_times.degrees
               else f.sessions - 1 for f in (base, new)]
    pending.combine((errors[0], errors[1]), (degrees[0], degrees[1]))
    pending.method = "the figures and errors recorded with the runs (a run's frames pruned)"
    pending.why = f"{base.sessions} and {new.sessions} sessions, as recorded"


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
        pending.combine((error_a, error_b), (pending.sessions[0] - 1, pending.sessions[1] - 1))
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
    ratio = None
    decision, why = CANNOT_TELL, pending.why
    if pending.log_error is not None and pending.point is not None:
        quantile = estimators.student_quantile(1 - level / 2, pending.degrees)
        low, high = estimators.interval(pending.point, pending.log_error, quantile)
        ratio = Estimate(pending.point, low, high)
        if pending.decidable:
            decision = FASTER if low > 1 else SLOWER if high < 1 else SAME
    elif pending.point is not None:
        ratio = Estimate(pending.point, None, None)
    return Verdict(pending.program, pending.headline_name, pending.base, pending.new, ratio,
                   1 - level if ratio and ratio.low is not None else None, decision, why,
                   pending.method, pending.sessions, pending.frames, rounds=pending.rounds,
                   log_error=pending.log_error,
                   degrees=pending.degrees if pending.log_error is not None else None)


def geometric_mean(pendings: list[_Pending]) -> Optional[Estimate]:
    """The geometric mean of the headline ratios over the programs, its log's error from
    theirs (independent programs), with Student's t (Welch)."""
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
    low, high = estimators.interval(point, error,
                                   estimators.student_quantile(1 - ALPHA / 2, degrees))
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
    if a == b:  # the same bytes: the same pixels (cube's picture is the same run after run)
        return pictures.PictureDifference(0.0)
    return pictures.difference(pictures.decode_png(a), pictures.decode_png(b),
                               PROGRAMS[program].steady_rows)


def compare_sides(base: Side, new: Side, kind: str = HEADLINE,
                  drift: Optional[Mapping[str, Optional[Drift]]] = None) -> Comparison:
    """NEW against BASE for every program both measured (cube's and screens' typical frame
    by kind); Refused when they measured different work. drift, for two runs made at
    different times, the machine's drift by program (None: not known, and the comparison
    cannot tell); not given, none is counted (one run's configurations)."""
    warnings = check_same_work(base, new)
    if base.run.uuid and base.run.uuid == new.run.uuid and base.config == new.config:
        warnings.append(f"{base.name} and {new.name} are the same run ({base.run.uuid}): "
                        "every ratio is 1 by construction")
    if not (base.run.paired and new.run.paired):
        warnings.append("an older suite JSON: triangles cannot be paired by step")
    measured = [measured_programs(side) for side in (base, new)]
    programs = [p for p in measured[0] if p in measured[1]]
    pendings = [_pending(program, base, new, kind, drift) for program in programs]
    levels = holm_levels([p.p_value() if p.log_error is not None and p.decidable else None
                          for p in pendings])
    verdicts = []
    strictest = ALPHA / max(len(pendings), 1)  # Holm's level for a difference the others lack
    for pending, level in zip(pendings, levels):
        verdict = _decide(pending, level)
        verdicts.append(dataclasses.replace(
            verdict, picture=picture_difference(base, new, pending.program),
            detectable=pending.detectable(strictest)))
    return Comparison(base, new, verdicts, geometric_mean(pendings), warnings,
                      only_base=[p for p in measured[0] if p not in programs],
                      only_new=[p for p in measured[1] if p not in programs])


def measured_programs(side: Side) -> list[str]:
    """The programs a side measured: with frames, or with the figures a pruned run kept."""
    if side.run.kept_figures is not None:
        return [f.program for f in side.run.kept_figures if f.config == side.config]
    return [p for p in side.run.programs() if side.sessions(p)]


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
