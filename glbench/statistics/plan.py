"""The measuring plan: how many frames each session of a program reports and how many
sessions each program gets, so that a budget of time buys the narrowest intervals. It is
built from each program's spread (its sessions' part and its frames' part) and its costs,
as a short pilot or earlier runs of this machine, driver and build measured them.

The allocation (Kalibera and Jones, "Rigorous benchmarking in reasonable time", 2013; the
same reasoning as a two-stage sample design):

- A session of m reported frames gives a figure whose log varies by
      v(m) = sigma_b^2 + k(m) sigma_w^2 / m
  (the median of m frames varies by k(m) sigma_w^2 / m: 1 for one frame, about pi/2 for
  many; estimators.median_variance), and costs
      s(m) = c_s + m c_f
  seconds: c_s starts and ends the session (the program's initialisation, its first frame,
  the step), c_f is one frame. n sessions give a 95% half-width (relative) of
      h(n, m) = q(n) sqrt(v(m) / n),   q(n) = t(0.975; n - 1) sqrt(n / (n - 1)),
  the figures' own interval. For a time T spent on n = T / s(m) sessions, h^2 is
  proportional to v(m) s(m) / T: the best m minimises v(m) s(m), which falls near
      m* = sqrt((c_s / c_f) k sigma_w^2 / sigma_b^2),
  taken among the frame counts the program's script allows (below).
- triangles draws more at every step, and what its figure measures depends on the steps it
  rests on: the cost of a triangle grows with the steps (on a two-core VM drawing with
  llvmpipe, the line through steps to 20 gives about 3,400 triangles/s, to 23 about 2,400,
  from 28 on about 1,700). So every session steps to the same TRIANGLES_FRAMES, where the figure has
  settled and, measured there, a session's slope varies least per second (its spread over
  sessions, times a session's cost: 0.069 at 28 frames, 0.083 at 30, 0.10 at 26, 0.14 at
  23, 0.18 at 33); its sessions' part is the spread of one session's slope, resampled.
- The ratio of the parts comes from few sessions in a pilot (two): it is drawn toward 1,
  geometrically, as far as its degrees of freedom leave it in doubt (plan.shrunk), so that
  a pilot whose two sessions happen to agree does not buy dozens of frames a session.
- Sessions: each one goes to the program whose sum of squared half-widths it lowers most
  per second, until the budget is spent (the figures are weighed alike: the widest, the
  noisiest per second, gets the most). They are measured in rounds, one session of every
  program that still needs one, so that the machine's drift spreads over all of them.
- Frame counts a script allows: the step (C) reports one frame; animating (R) until m - 1
  frames are in reports one more, drawn while Esc waits: so 1, or 3 and more. screens at
  least 3 (its frames cost next to nothing beside starting a session, and its first one is
  often slow: three tell it apart), cube at least 1, triangles its steps (FRAME_BOUNDS).
"""

from __future__ import annotations

import dataclasses
import math
from typing import Callable, Hashable, Mapping, Optional, Sequence

from glbench.record import Run
from glbench.statistics.estimators import (ALPHA, detectable, median_variance, t_quantile,
                                           widening)
from glbench.statistics.figures import Figures

# The frames a session reports in the pilot, and the bounds of a plan's frames per session.
TRIANGLES_FRAMES = 28
PILOT_FRAMES = {"triangles": TRIANGLES_FRAMES, "cube": 3, "screens": 30}
FRAME_BOUNDS = {"triangles": (TRIANGLES_FRAMES, TRIANGLES_FRAMES), "cube": (1, 12),
                "screens": (3, 300)}
PILOT_SESSIONS = 2  # the fewest that tell sessions from frames
MOST_UNITS = 10_000  # what a plan counts to at most: a target beyond it is out of reach
PRIOR_DEGREES = 4  # how much a plan doubts a ratio of parts measured on few sessions
CALIBRATION_PRIOR_RUNS = 1  # how many runs' worth a plan believes its model's predictions
# Sessions that differ by less than this are not believed from a few: fresh processes on a
# shared machine differ by more (5 to 10% on a two-core VM drawing with llvmpipe).
SESSIONS_FLOOR = 0.01
# How much sessions differ on a machine a plan knows nothing of yet: fresh processes drawing
# with llvmpipe on a shared two-core VM differ by 5 to 11%.
TYPICAL_SESSIONS = 0.06


@dataclasses.dataclass(frozen=True)
class Parts:
    """What a plan needs of one program under one configuration: the two parts of its
    spread (standard deviations of log frame time; for triangles, whose frames are fixed,
    the spread of one session's log slope and none for its frames) and its costs in
    seconds."""

    program: str
    config: str
    sessions_part: float
    frames_part: float
    session_seconds: float  # a session's cost beyond its frames
    frame_seconds: float  # one frame (cube, screens)
    sessions: int  # the sessions they were measured on
    # What the widths these parts predict are multiplied by: how far earlier runs of this
    # machine reached from their plans' predictions (calibration), 1 where none tells.
    calibration: float = 1.0


def allowed_frames(program: str) -> list[int]:
    low, high = FRAME_BOUNDS[program]
    return [m for m in range(low, high + 1) if m == 1 or m >= 3]


def per_session(parts: Parts, frames: int) -> tuple[float, float]:
    """The variance of one session's log figure, and the session's cost in seconds."""
    return (parts.sessions_part ** 2
            + median_variance(frames) * parts.frames_part ** 2 / frames,
            parts.session_seconds + frames * parts.frame_seconds)


def shrunk(parts: Parts) -> Parts:
    """The parts with their ratio (frames' part over sessions') drawn toward 1 as far as
    the sessions they rest on leave it in doubt: geometrically, with the weight of
    PRIOR_DEGREES degrees of freedom for 1 against the sessions' n - 1. A pilot of two
    sessions barely knows the sessions' part (two that happen to agree say it is naught),
    so neither is believed from few sessions: the sessions' part is taken as at least
    SESSIONS_FLOOR, less so the more sessions tell it."""
    degrees = max(parts.sessions - 1, 0)
    doubt = PRIOR_DEGREES / (degrees + PRIOR_DEGREES)
    between = max(parts.sessions_part, SESSIONS_FLOOR * doubt)
    if parts.frames_part <= 0:
        return dataclasses.replace(parts, sessions_part=between)
    ratio = (parts.frames_part / between) ** (1 - doubt)
    return dataclasses.replace(parts, sessions_part=parts.frames_part / ratio)


def believed(parts: Parts) -> Parts:
    """The parts a prediction takes: the sessions' part as its variance is believed from
    the sessions that measured it and a prior of TYPICAL_SESSIONS worth PRIOR_DEGREES
    degrees of freedom ((d s^2 + k t^2) / (d + k): a scaled inverse chi-square prior's
    mean). Two sessions of a pilot that happen to agree do not promise a run whose sessions
    agree; a history of many sessions speaks for itself."""
    degrees = max(parts.sessions - 1, 0)
    variance = ((degrees * parts.sessions_part ** 2 + PRIOR_DEGREES * TYPICAL_SESSIONS ** 2)
                / (degrees + PRIOR_DEGREES))
    return dataclasses.replace(parts, sessions_part=math.sqrt(variance))


def best_frames(parts: Parts) -> int:
    """The frames per session that buy the most precision per second (with the ratio of
    the parts shrunk where few sessions tell it)."""
    believed = shrunk(parts)
    return min(allowed_frames(parts.program),
               key=lambda m: math.prod(per_session(believed, m)))


def half_width(variance: float, sessions: int) -> Optional[float]:
    """The relative half-width of a 95% interval from this many sessions."""
    if sessions < 2:
        return None
    return t_quantile(sessions) * math.sqrt(variance / sessions)


def half_width_at(predicted: float, planned: int, sessions: int) -> Optional[float]:
    """A predicted half-width from planned sessions, said of another number of sessions
    (the same per-session variance)."""
    if planned < 2:
        return None
    variance = (predicted / t_quantile(planned)) ** 2 * planned
    return half_width(variance, sessions)


def sessions_for(parts: Parts, frames: int, target: float, most: int = 10_000) -> int:
    """The fewest sessions whose interval is predicted within +-target."""
    variance, _ = per_session(parts, frames)
    for n in range(2, most):
        width = half_width(variance, n)
        if width is not None and width <= target:
            return n
    return most


def seconds_for(parts: Parts, frames: int, target: float) -> float:
    """The seconds of sessions that +-target would take on this machine."""
    return sessions_for(parts, frames, target) * per_session(parts, frames)[1]


def why(parts: Parts, frames: int) -> str:
    """One sentence: why this many frames."""
    if parts.program == "triangles":
        return ("steps to the same frames in every session: its figure depends on the steps "
                "it rests on")
    if parts.sessions_part > parts.frames_part:
        return "its sessions differ more than its frames"
    if parts.sessions_part * 2 < parts.frames_part:
        return "its frames differ more than its sessions"
    return "its sessions and its frames differ alike"


@dataclasses.dataclass(frozen=True)
class Unit:
    """What a plan gives sessions to: one program under one configuration, or in a run of
    several configurations a round of a program (a session of each, back to back). variance
    is what one more unit adds to the variance of the log figure it narrows (times its
    number: a session's, or a round's log ratio), seconds what it costs."""

    key: Hashable
    variance: float
    seconds: float
    # Where a unit is a round of several configurations: the variance of the noisiest of
    # their figures (a session's), for a target that each figure must reach.
    figure_variance: Optional[float] = None


def unit_half_width(unit: Unit, count: int) -> Optional[float]:
    return half_width(unit.variance, count)


def allocate_units(units: Sequence[Unit], have: Mapping[Hashable, int], seconds: float,
                   target: Optional[float] = None,
                   width: Callable[[Unit, int], Optional[float]] = unit_half_width
                   ) -> dict[Hashable, int]:
    """Units to add within seconds, one at a time to the one whose squared width it lowers
    most per second. With a target, a unit whose width is predicted within it needs no
    more. width(unit, n) is a half-width, or a smallest detectable difference."""
    added = {u.key: 0 for u in units}
    left = seconds
    while sum(added.values()) < MOST_UNITS:
        best: Optional[Unit] = None
        best_gain = 0.0
        for unit in units:
            n = have.get(unit.key, 0) + added[unit.key]
            now = width(unit, n)
            if target is not None and now is not None and now <= target:
                continue
            if unit.seconds > left:
                continue
            after = width(unit, n + 1)
            # Below two there is no interval at all: any unit gains most.
            gain = (math.inf if now is None or after is None
                    else (now ** 2 - after ** 2) / unit.seconds)
            if best is None or gain > best_gain:
                best, best_gain = unit, gain
        if best is None:
            return added
        added[best.key] += 1
        left -= best.seconds
    return added


def allocate(parts: Sequence[Parts], frames: dict[tuple[str, str], int],
             have: dict[tuple[str, str], int], seconds: float,
             target: Optional[float] = None) -> dict[tuple[str, str], int]:
    """Sessions to add to each program (and configuration) within seconds: one at a time
    to the program whose squared half-width it lowers most per second. With a target, a
    program predicted within it needs no more."""
    units = [Unit((p.program, p.config), *per_session(p, frames[(p.program, p.config)]))
             for p in parts]
    added = allocate_units(units, {key: n for key, n in have.items()}, seconds, target)
    return {(p.program, p.config): added[(p.program, p.config)] for p in parts}


def detectable_difference(variance: float, rounds: int, programs: int = 1) -> Optional[float]:
    """The smallest difference a run's comparison of two configurations is predicted to
    call POWER of the time after this many rounds, a round's log ratio varying by variance,
    at the level Holm's correction holds the first of programs to."""
    if rounds < 2:
        return None
    error = math.sqrt(variance / rounds) * widening(rounds)
    return detectable(error, rounds - 1, ALPHA / programs)


def parts_from(figures: Figures, frames_part: Optional[float] = None) -> Optional[Parts]:
    """What a plan needs, from a program's figures; None where they cannot tell the
    sessions' part or the costs (fewer than two sessions, no session's wall time), or the
    frames' part of cube or screens (sessions of one frame) and frames_part does not
    stand in for it: a run too small to tell a program's parts is no prior for it."""
    spread = figures.spread
    if (spread is None or spread.sessions is None or spread.session_seconds is None
            or figures.sessions < 2):
        return None
    if figures.scaling is not None:  # triangles: one session's slope varies by so much
        error = figures.scaling.log_error
        if error is None:
            return None
        return Parts(figures.program, figures.config, error * math.sqrt(figures.sessions),
                     0.0, spread.session_seconds, spread.frame_seconds or 0.0,
                     figures.sessions)
    frames = spread.frames if spread.frames is not None else frames_part
    if frames is None:
        return None
    return Parts(figures.program, figures.config, spread.sessions, frames,
                 spread.session_seconds, spread.frame_seconds or 0.0, figures.sessions)


def pooled(parts: Sequence[Parts]) -> Parts:
    """Several runs' parts of one program taken together: variances weighted by sessions,
    the costs and the line of the newest (the first)."""
    weights = [p.sessions for p in parts]
    total = sum(weights)

    def mean_square(values: list[float]) -> float:
        return math.sqrt(sum(w * v ** 2 for w, v in zip(weights, values)) / total)

    return dataclasses.replace(parts[0],
                               sessions_part=mean_square([p.sessions_part for p in parts]),
                               frames_part=mean_square([p.frames_part for p in parts]),
                               sessions=total)


def planned_frames_part(run: Run, program: str, config: str) -> Optional[float]:
    """The frames' part a run's plan was made with (its pilot's, or its own priors'),
    where the run kept its plan: what stands for the frames' part of sessions of one
    frame, which cannot tell it."""
    entry = ((run.plan or {}).get("programs") or {}).get(f"{program}#{config}") or {}
    value = entry.get("frames_part")
    return float(value) if isinstance(value, (int, float)) and value > 0 else None


def missed_by(header: Run, figures: Figures) -> Optional[float]:
    """How far a run's figure reached from its plan's prediction: the half-width reached
    over the predicted one (before any calibration), restated for the sessions the figure
    got. None where the run kept no prediction or the figure has no interval."""
    entry = ((header.plan or {}).get("programs") or {}).get(
        f"{figures.program}#{figures.config}") or {}
    predicted = entry.get("model_half_width", entry.get("predicted_half_width"))
    planned = entry.get("sessions")
    width = figures.headline.relative_half_width() if figures.headline else None
    if not isinstance(predicted, (int, float)) or predicted <= 0 \
            or not isinstance(planned, int) or not width:
        return None
    restated = half_width_at(predicted, planned, figures.sessions)
    return width / restated if restated else None


def calibration(misses: Sequence[float]) -> float:
    """What a prediction is multiplied by, from earlier runs' misses (missed_by): their
    geometric mean, drawn toward 1 as if CALIBRATION_PRIOR_RUNS more runs had reached
    just what they predicted. A plan's parts tell one run's sessions; the machine's noise
    comes and goes between runs, and its bursts make a session's median vary more than its
    frames' spread says (screens, on a two-core VM: 1.2 times with its own parts, 1.5 times
    with earlier runs'), which the parts cannot show and earlier runs' misses do."""
    if not misses:
        return 1.0
    logs = [math.log(m) for m in misses]
    return math.exp(sum(logs) / (len(logs) + CALIBRATION_PRIOR_RUNS))


def prior_parts(run: Run, earlier: Sequence[tuple[Run, list[Figures]]]
                ) -> tuple[dict[tuple[str, str], Parts], list[int]]:
    """What earlier runs (newest first: each one's header and figures) say of each program
    of this run, taken together: only runs of the same build, and of each configuration
    only where an earlier one set the same variables (or ran Wine alike) and ran the same
    renderer, whatever either is called, with the calibration their misses give. Also
    which of the earlier runs were used (their places in the sequence)."""
    found: dict[tuple[str, str], list[Parts]] = {}
    misses: dict[tuple[str, str], list[float]] = {}
    used: list[int] = []
    for index, (header, figures) in enumerate(earlier):
        if run.build is None or header.build is None or (
                header.build.suite_version, header.build.build_type) != (
                run.build.suite_version, run.build.build_type):
            continue
        then = {c.name: c for c in header.configurations}
        for f in figures:
            was = then.get(f.config)
            alike = [c for c in run.configurations if was is not None
                     and (c.environment, c.wine) == (was.environment, was.wine)
                     and c.gl.renderer and c.gl.renderer == was.gl.renderer]
            parts = parts_from(f, planned_frames_part(header, f.program, f.config)) \
                if alike else None
            if parts is None:
                continue
            missed = missed_by(header, f)
            for now in alike:  # two alike configurations (an A/A run) learn alike
                found.setdefault((parts.program, now.name), []).append(
                    dataclasses.replace(parts, config=now.name))
                if missed is not None:
                    misses.setdefault((parts.program, now.name), []).append(missed)
            if index not in used:
                used.append(index)
    return {key: dataclasses.replace(pooled(parts), calibration=calibration(
        misses.get(key, []))) for key, parts in found.items()}, used
