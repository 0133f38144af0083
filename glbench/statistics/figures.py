"""Statistics of a run's frames: per program and configuration, the figures a user quotes,
each with a 95% confidence interval, the two parts of its spread and its costs, and the
warnings to read before trusting them.

cube and screens draw the same work in every frame: their figure is a typical frame time
(HEADLINE: every session weighing the same; see estimators for how, and for the interval),
and the rate it gives (vertices or characters per second). triangles draws more in every
step: its figure is a robust line (Theil-Sen) through each step's median frame time against
the triangles it drew, whose slope's inverse is triangles per second. Every bootstrap is
seeded from the data, so the same run always prints the same interval.

A run measured to a plan uses the same frames of every session: the first ones, as many as
the plan gives its sessions (a pilot session that reported more keeps the rest in its
record).
"""

from __future__ import annotations

import dataclasses
import math
from typing import TYPE_CHECKING, Optional

from glbench.programs.formats import (CHARACTERS_IN_CONSOLE_PHASE, CHARACTERS_PER_FRAME,
                                      cube_points)
from glbench.record import FAILED, Run, Session
from glbench.statistics import estimators
from glbench.statistics.estimators import RESAMPLES, seed_of
from glbench.statistics.triangles import (slope_spread, step_table, theil_sen,
                                          times_by_triangles)
from glbench.usage import plural

# The typical frame time of cube and screens, and its name wherever it is shown.
HEADLINE = estimators.HARRELL_DAVIS
# Frames are timed in whole milliseconds: a frame under this many seconds is known to worse
# than +-5%, too coarse for a rate (and 0 ms gives an infinite one).
TIMEABLE_SECONDS = 0.010
CLOCK_RESOLUTION = 0.001  # seconds: a span shorter than this reads as 0 or 1 ms
MIN_FRAMES_FOR_INTERVAL = 5
# Below this many sessions a bootstrap over sessions covers the true value less often than
# it says (two sessions: about 80% for a "95%" interval, measured in the tests' simulation).
FEW_SESSIONS = 3
SPREAD_LIMIT = 0.05  # coefficient of variation between sessions' medians
# A session's first frame is a warm-up when it is this much slower than the rest.
WARMUP_FACTOR = 1.5
WARMUP_MIN_EXCESS = 0.002  # seconds
LOW_MIN_FRAMES = 100  # frames needed before a "1% low" means anything
PRUNED = "its frames were pruned from the history: the figures are those recorded with it"
LOW_DEFINITION = ("1% low: the frame rate at the 99th percentile of frame time "
                  "(1 / p99), shown from 100 frames on")
# A driver that waits for vertical sync caps frames at the display's refresh interval.
# Multiples of it are left out: a steady 33 or 50 ms frame is common without any cap.
REFRESH_RATES = (60, 75, 90, 120, 144, 165, 240)  # Hz
VSYNC_SHARE = 0.75  # share of frames within VSYNC_TOLERANCE of one refresh interval
VSYNC_TOLERANCE = 0.001  # seconds
LOAD_AT_START = 0.5  # load average per core above which the machine was busy before
LOAD_AT_END = 1.5  # per core, with the run's own load in it
MIN_FIT_STEPS = 3  # distinct timeable triangle counts a fit needs
WIDE_FIT = 0.5  # a slope's interval wider than this either side says little
# The runner's own time for a session beyond its process (the wait for a fresh second to
# name its results file, reading them, the journal): what a plan adds to a session's cost.
RUNNER_SECONDS = 0.5

if TYPE_CHECKING:  # numpy and scipy are imported where figures are computed, not for --help
    import numpy as np
    from numpy.typing import NDArray

    Samples = NDArray[np.float64]  # frame times in seconds, or triangle counts


@dataclasses.dataclass(frozen=True)
class Estimate:
    """A figure with its interval; low and high are None where no interval can be given."""

    value: float
    low: Optional[float]
    high: Optional[float]

    def relative_half_width(self) -> Optional[float]:
        """The larger distance from the value to a bound, relative to the value; None where a
        bound is missing or unbounded (a rate from a slope whose interval reaches zero)."""
        if self.low is None or self.high is None or not self.value:
            return None
        if not (math.isfinite(self.low) and math.isfinite(self.high)):
            return None
        return max(self.high - self.value, self.value - self.low) / abs(self.value)

    def scaled(self, factor_over: float) -> "Estimate":
        """factor_over / this (a rate from a time): the bounds swap."""
        def inverse(x: Optional[float]) -> Optional[float]:
            return None if x is None else (math.inf if x <= 0 else factor_over / x)
        return Estimate(factor_over / self.value if self.value > 0 else math.inf,
                        inverse(self.high), inverse(self.low))


@dataclasses.dataclass(frozen=True)
class FrameTimes:
    """cube and screens: the distribution of frame times, warm-up frames left out."""

    median: Estimate  # seconds: the typical frame (HEADLINE), every session weighing alike
    method: str  # how the interval was found
    p5: float
    p95: float
    p99: float
    max: float
    low_1pct: Optional[float]  # frames per second; None below LOW_MIN_FRAMES
    session_cv: Optional[float]  # coefficient of variation of the sessions' medians
    # The standard error of the log of the typical frame, from resampling (widened for the
    # sessions' number): what a comparison combines; and its degrees of freedom.
    log_error: Optional[float] = None
    degrees: Optional[float] = None


@dataclasses.dataclass(frozen=True)
class Step:
    """triangles: the frames that drew the same number of triangles."""

    triangles: int
    median: float  # seconds
    frames: int


@dataclasses.dataclass(frozen=True)
class Scaling:
    """triangles: frame time against triangles drawn, and the line fitted through it."""

    curve: list[Step]
    threshold: float  # seconds: steps whose median frame is shorter are left out of the fit
    fit_steps: int
    fit_frames: int
    fixed_seconds: Optional[float]  # the line's intercept: the frame without triangles
    seconds_per_triangle: Optional[Estimate]
    log_error: Optional[float] = None  # of the slope's log, from resampling whole sessions


@dataclasses.dataclass(frozen=True)
class Figures:
    """One program under one configuration."""

    program: str
    config: str
    sessions: int  # sessions the figures rest on, those cut short among them
    sessions_failed: int
    frames: int  # frames the figures rest on
    warmup_frames: int  # first frames left out as warm-up
    headline_name: str  # "triangles/s", "vertices/s" or "characters/s"
    headline: Optional[Estimate]
    init_seconds: Optional[float]  # the median initialisation time
    frame_times: Optional[FrameTimes] = None
    scaling: Optional[Scaling] = None
    plain_seconds: Optional[float] = None  # screens' console phase, median over sessions
    plain_rate: Optional[float] = None  # characters per second; None: too fast to time
    warnings: tuple[str, ...] = ()
    sessions_cut: int = 0  # used, though cut short (interrupted, or no summary)
    spread: Optional[Spread] = None


@dataclasses.dataclass(frozen=True)
class Spread:
    """The two parts of a figure's spread, and what its sessions cost: what a plan needs.
    Parts are standard deviations of log frame time (triangles: over each step's median);
    None where the data cannot tell them."""

    sessions: Optional[float]
    frames: Optional[float]
    session_seconds: Optional[float]  # beyond its reported frames, the runner's own time in it
    frame_seconds: Optional[float]  # a reported frame (cube, screens)


# --- the building blocks ---------------------------------------------------------------

def bootstrap_location(groups: list[Samples], kind: str = HEADLINE
                       ) -> tuple[Estimate, Optional[float], str, Optional[float]]:
    """The figure of these sessions' frames with its 95% interval, the standard error of
    its log, how it was found, and the degrees of freedom of that error: whole sessions
    resampled and Student's t on the log scale; frames alone for one session.

    Sessions whose frames happen to agree still count as the few sessions they are: a
    session's frames come in bursts (25 ms, then 40, then 25), so agreeing frames do not
    show how the next session will differ. Pooling them (every frame, or blocks of ten,
    taken as one sample wherever an analysis of variance could not tell the sessions apart)
    covered the figure of real screens sessions in only 83-93% of runs of three or five
    sessions, against 97% for whole sessions."""
    import numpy as np
    value = estimators.location(groups, kind)
    rng = np.random.default_rng(seed_of(groups))
    resampled = estimators.resampled_locations(groups, rng, RESAMPLES, kind)
    spread = estimators.log_spread(resampled)
    if spread is None or value <= 0:
        return Estimate(value, None, None), None, "none: the resamples give no spread", None
    n = len(groups)
    error = estimators.session_error(spread, n)
    low, high = estimators.interval(value, spread, estimators.t_quantile(n))
    if n >= 2:
        method = (f"bootstrap of {n} whole sessions of the {kind}, Student's t with {n - 1} "
                  "degrees of freedom")
    else:
        method = "bootstrap of one session's frames: it cannot show how sessions differ"
    return Estimate(value, low, high), error, method, float(n - 1) if n > 1 else None


def warmup_excluded(seconds: Samples) -> bool:
    """Whether a session's first frame is a warm-up: much slower than the rest."""
    import numpy as np
    if len(seconds) < 3:
        return False
    rest = float(np.median(seconds[1:]))
    return bool(seconds[0] > WARMUP_FACTOR * rest and seconds[0] - rest >= WARMUP_MIN_EXCESS)


def vsync_interval(seconds: Samples) -> Optional[tuple[float, int]]:
    """The refresh interval (seconds, rate in Hz) that most frames sit at, if they do."""
    import numpy as np
    if len(seconds) < 10:
        return None
    for rate in REFRESH_RATES:
        near = np.abs(seconds - 1 / rate) <= VSYNC_TOLERANCE
        if near.mean() >= VSYNC_SHARE:
            return 1 / rate, rate
    return None


# --- per program -------------------------------------------------------------------------

def planned_frames(run: Run, program: str, config: str) -> Optional[int]:
    """The frames a run's plan gives each session of a program: the figures use that many
    of every session, the first ones. None for a run without a plan (all are used)."""
    planned = (run.plan or {}).get("programs", {}).get(f"{program}#{config}", {})
    frames = planned.get("frames") if isinstance(planned, dict) else None
    return frames if isinstance(frames, int) and frames > 0 else None


def frame_groups(sessions: list[Session], limit: Optional[int] = None
                 ) -> tuple[list[Samples], int]:
    """Each session's frame times (its first limit frames), its first frame left out
    where that is a warm-up; and the number of warm-up frames left out."""
    import numpy as np
    groups, warmups = [], 0
    for session in sessions:
        seconds = np.array([s.seconds for s in session.samples[:limit]], dtype=np.float64)
        if warmup_excluded(seconds):
            seconds, warmups = seconds[1:], warmups + 1
        groups.append(seconds)
    return groups, warmups


def _frame_times(groups: list[Samples], warmups: int, warnings: list[str],
                 kind: str = HEADLINE) -> Optional[FrameTimes]:
    """The frame-time figures of cube or screens from each session's frames."""
    import numpy as np
    if warmups:
        warnings.append(f"warm-up: the first frame of {warmups} of "
                        f"{plural(len(groups), 'session')} was over {WARMUP_FACTOR:g} times "
                        "slower than the rest; left out")
    groups = [g for g in groups if len(g)]
    pooled = np.concatenate(groups) if groups else np.array([])
    if len(pooled) == 0:
        return None
    if len(pooled) < MIN_FRAMES_FOR_INTERVAL:
        warnings.append(f"too few frames ({len(pooled)}) for an interval: at least "
                        f"{MIN_FRAMES_FOR_INTERVAL} are needed")
        estimate = Estimate(estimators.location(groups, kind), None, None)
        method, error, degrees = "none: too few frames", None, None
    else:
        estimate, error, method, degrees = bootstrap_location(groups, kind)
        if len(groups) == 1:
            warnings.append("one session only: the interval rests on its frames and cannot "
                            "show how sessions differ")
        elif len(groups) < FEW_SESSIONS:
            warnings.append(f"only {len(groups)} sessions: the interval is wide and rests on "
                            f"little (--repeat {FEW_SESSIONS} or more)")
    medians = np.array([np.median(g) for g in groups])
    # Sessions whose typical frame the clock shows as 0 ms have no spread it can tell.
    cv = (float(np.std(medians, ddof=1) / np.mean(medians))
          if len(medians) >= 2 and np.mean(medians) > 0 else None)
    if cv is not None and cv > SPREAD_LIMIT:
        warnings.append(f"unstable: the sessions' medians vary by {cv:.1%} (coefficient of "
                        f"variation, above {SPREAD_LIMIT:.0%}); more sessions narrow the "
                        "interval, a quieter machine the spread")
    if estimate.value < TIMEABLE_SECONDS:
        warnings.append(f"near the clock's resolution: the typical frame takes "
                        f"{estimate.value * 1000:.3g} ms, timed in whole milliseconds")
    vsync = vsync_interval(pooled)
    if vsync:
        warnings.append(f"frame times cluster at {vsync[0] * 1000:.1f} ms, a {vsync[1]} Hz "
                        "display's refresh: the driver may wait for vertical sync "
                        "(try vblank_mode=0)")
    p5, p95, p99 = (float(np.percentile(pooled, q, method="inverted_cdf"))
                    for q in (5, 95, 99))
    low_1pct = 1 / p99 if len(pooled) >= LOW_MIN_FRAMES and p99 > 0 else None
    return FrameTimes(estimate, method, p5, p95, p99, float(pooled.max()), low_1pct, cv,
                      error, degrees)


def scaling_of(sessions: list[Session], warnings: list[str], limit: Optional[int] = None
               ) -> Scaling:
    """triangles: the median frame time per triangle count, the line through the steps
    that are long enough to time, and its interval from resampling whole sessions."""
    import numpy as np
    by_count = times_by_triangles(sessions, limit)
    curve = [Step(count, float(np.median(times)), len(times))
             for count, times in sorted(by_count.items())]
    timeable = [step for step in curve if step.median >= TIMEABLE_SECONDS]
    fit_frames = sum(step.frames for step in timeable)
    if len(timeable) < MIN_FIT_STEPS:
        warnings.append(f"too few steps long enough to time ({len(timeable)} of "
                        f"{len(curve)} take {TIMEABLE_SECONDS * 1000:g} ms or more; "
                        f"{MIN_FIT_STEPS} are needed): no fit")
        return Scaling(curve, TIMEABLE_SECONDS, len(timeable), fit_frames, None, None)
    counts = np.array([step.triangles for step in timeable], dtype=np.float64)
    medians = np.array([step.median for step in timeable])
    slope, intercept = theil_sen(counts, medians)
    table = step_table(sessions, [step.triangles for step in timeable], limit)
    spread, usable = slope_spread(counts, table)
    estimate, error = Estimate(slope, None, None), None
    n = len(sessions)
    if n >= 2 and spread is not None and slope > 0 and usable >= estimators.USABLE_SHARE:
        low, high = estimators.interval(slope, spread, estimators.t_quantile(n))
        estimate, error = Estimate(slope, low, high), estimators.session_error(spread, n)
    elif len(sessions) >= 2 and slope > 0:
        warnings.append(f"{1 - usable:.0%} of the resamples of sessions find no cost per "
                        "triangle: no interval (more frames reach longer steps)")
    elif len(sessions) == 1:
        warnings.append("one session only: its steps give a line but no interval, which "
                        "only sessions can give")
    return Scaling(curve, TIMEABLE_SECONDS, len(timeable), fit_frames, intercept, estimate,
                   error)


def spread_of(sessions: list[Session], groups: list[Samples],
              residuals: Optional[list[Samples]] = None, mean_frame: bool = False) -> Spread:
    """The two parts of the spread (of log frame times, or of triangles' log times over
    its steps' medians) and what a session and a frame cost (the median frame; triangles'
    mean, whose frames grow: times its frames, what they cost)."""
    import numpy as np
    logs = residuals if residuals is not None else [np.log(g[g > 0]) for g in groups]
    between, within = estimators.spread_parts(logs)
    overheads = [s.wall_seconds - sum(f.seconds for f in s.samples) for s in sessions
                 if s.wall_seconds is not None and s.samples]
    frames = np.concatenate(groups) if groups else np.array([])
    frame = (None if not len(frames) else
             float(np.mean(frames)) if mean_frame else float(np.median(frames)))
    return Spread(between, within,
                  float(np.median(overheads)) + RUNNER_SECONDS if overheads else None, frame)


def step_residuals(sessions: list[Session], scaling: Scaling, limit: Optional[int]
                   ) -> list[Samples]:
    """triangles: each session's log frame times over its steps' medians (every session's),
    at the timeable steps: a session's part of the spread is what all its steps share, the
    frames' part what is left."""
    import numpy as np
    medians = {step.triangles: step.median for step in scaling.curve
               if step.median >= TIMEABLE_SECONDS}
    out = []
    for session in sessions:
        ratios = [f.seconds / medians[f.triangles] for f in session.samples[:limit]
                  if f.triangles in medians and f.seconds > 0]
        out.append(np.log(np.array(ratios, dtype=np.float64)))
    return out


def figures_of(run: Run, program: str, config: str, kind: str = HEADLINE) -> Figures:
    """One program's figures under one configuration; cube's and screens' typical frame by
    kind (HEADLINE, or the plain median to weigh one against the other). A run whose frames
    were pruned gives the figures recorded with it."""
    if run.kept_figures is not None:
        kept = next((f for f in run.kept_figures
                     if (f.program, f.config) == (program, config)), None)
        if isinstance(kept, Figures):
            return dataclasses.replace(kept, warnings=(*kept.warnings, PRUNED))
    import numpy as np
    sessions = run.sessions_of(program, config)
    used = [s for s in sessions if s.used]
    failed = [s for s in sessions if s.status == FAILED]
    cut = [s for s in used if s.cut_short]
    warnings: list[str] = []
    if failed:
        warnings.append(f"{len(failed)} of {plural(len(sessions), 'session')} failed: "
                        f"{'its' if len(failed) == 1 else 'their'} frames are left out")
    if cut:
        reasons = "; ".join(dict.fromkeys(s.reason or "cut short" for s in cut))
        frames_cut = sum(len(s.samples) for s in cut)
        warnings.append(f"{len(cut)} of {plural(len(sessions), 'session')} "
                        f"{'was' if len(cut) == 1 else 'were'} cut short ({reasons}): "
                        f"{'its' if len(cut) == 1 else 'their'} "
                        f"{plural(frames_cut, 'whole frame')} are used")
    inits = [s.init_seconds for s in used if s.init_seconds is not None]
    init = float(np.median(inits)) if inits else None
    limit = planned_frames(run, program, config)
    if program == "triangles":
        scaling = scaling_of(used, warnings, limit)
        per_triangle = scaling.seconds_per_triangle
        headline = None
        if per_triangle is not None and per_triangle.value > 0:
            headline = per_triangle.scaled(1.0)
            width = per_triangle.relative_half_width()
            if width is not None and width > WIDE_FIT:
                warnings.append(f"the fit's interval spans ±{width:.0%}: its steps say little "
                                "of the cost per triangle (more frames reach longer steps)")
        elif per_triangle is not None:
            warnings.append("the fit finds no cost per triangle: the steps measured draw too "
                            "little for their time to grow (more frames reach longer steps)")
        frames = sum(len(s.samples[:limit]) for s in used)
        spread = spread_of(used, [np.array([f.seconds for f in s.samples[:limit]])
                                  for s in used], step_residuals(used, scaling, limit),
                           mean_frame=True)
        return Figures(program, config, len(used), len(failed), frames, 0, "triangles/s",
                       headline, init, scaling=scaling, warnings=tuple(warnings),
                       sessions_cut=len(cut), spread=spread)
    groups, warmups = frame_groups(used, limit)
    times = _frame_times(groups, warmups, warnings, kind)
    frames = sum(len(g) for g in groups)
    work = CHARACTERS_PER_FRAME if program == "screens" else cube_work(used)
    headline = times.median.scaled(float(work)) if times and times.median.value > 0 else None
    plain_seconds = plain_rate = None
    if program == "screens":
        plains = [s.plain.seconds for s in used if s.plain is not None]
        if plains:
            plain_seconds = float(np.median(plains))
            plain_rate = (CHARACTERS_IN_CONSOLE_PHASE / plain_seconds
                          if plain_seconds >= CLOCK_RESOLUTION else None)
    return Figures(program, config, len(used), len(failed), frames, warmups,
                   "characters/s" if program == "screens" else "vertices/s", headline, init,
                   frame_times=times, plain_seconds=plain_seconds, plain_rate=plain_rate,
                   warnings=tuple(warnings), sessions_cut=len(cut),
                   spread=spread_of(used, groups))


def cube_work(sessions: list[Session]) -> int:
    """cube's points per frame: as its rate lines show them, else from the window's depth,
    else the 8 bits per channel of a depth-24 screen."""
    for session in sessions:
        if session.points:
            return session.points
    for session in sessions:
        if session.window and session.window.colour_bits:
            return cube_points(session.window.colour_bits[0])
    return cube_points(8)


def run_warnings(run: Run) -> list[str]:
    """Warnings about the machine, for every figure of the run."""
    warnings = []
    cores = run.machine.cores if run.machine else 1
    start, end = run.load_average.get("start"), run.load_average.get("end")
    if start is not None and start > LOAD_AT_START * cores:
        warnings.append(f"busy machine: load average {start:.2f} at the start ({cores} cores)")
    if end is not None and end > LOAD_AT_END * cores:
        warnings.append(f"busy machine: load average {end:.2f} at the end ({cores} cores)")
    if run.machine and run.machine.governor not in ("performance", "unknown"):
        warnings.append(f"CPU frequency governor {run.machine.governor!r}, not 'performance':"
                        " clock speeds may vary during the run")
    return warnings


def all_figures(run: Run) -> list[Figures]:
    return [figures_of(run, program, config.name) for config in run.configurations
            for program in run.programs() if run.sessions_of(program, config.name)]


def run_figures(run: Run) -> list[Figures]:
    """A finished run's figures, the machine's warnings added to the run's own (once)."""
    run.warnings += [w for w in run_warnings(run) if w not in run.warnings]
    return all_figures(run)
