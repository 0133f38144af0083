"""Which sessions a measuring run measures, and how many frames each reports: a fixed plan
(--repeat, --frames, as given), or a plan made from this machine's own noise (plan) that
spends a budget of time where it narrows the intervals most: a short pilot, or earlier
runs of this machine, driver and build; then rounds, each one session of every program
that still needs one, so that the machine's drift spreads over all of them. The plan and
why are said before measuring and kept in the run's record.

Every session of a program runs the same script (the step, then animation); the picture is
taken once for each program and configuration."""

from __future__ import annotations

import math
import time
from typing import Any, Callable, Optional, Protocol

from glbench.files.journal import Journal
from glbench.measuring.configurations import ConfigChoice
from glbench.measuring.settings import Settings
from glbench.output.text import wrapped
from glbench.programs.formats import ORDER
from glbench.record import Run, Session
from glbench.statistics import plan
from glbench.statistics.figures import figures_of
from glbench.statistics.plan import Parts
from glbench.usage import plural

Key = tuple[str, str]  # a program and a configuration's name
# Seconds kept for what a run does after its last session: its figures, run.json, the
# report and the history (a default run's take 2 to 5 s here).
END_SECONDS = 15.0


def clock(seconds: float) -> str:
    """'4:05' for 245 seconds."""
    seconds = max(0, int(round(seconds)))
    return f"{seconds // 60}:{seconds % 60:02d}"


def script_frames(frames: int) -> int:
    """The frames a script animates to, for a session to report at least this many (the
    step's frame among them). The frame being drawn when Esc arrives is reported too, but
    not when Esc falls between two frames: so the script waits for all of them, and the
    figures use the first `frames` of a session that reports one more."""
    return max(1, frames)


def no_suffix() -> str:
    return ""


class Sessions(Protocol):
    """What a schedule needs of a measurement: its settings, the run it records into, its
    journal, and one session measured (Measurement.measure_session)."""

    settings: Settings
    run: Run
    journal: Optional[Journal]

    def measure_session(self, program: str, choice: ConfigChoice, number: int, label: str,
                        frames: int, picture: bool = False,
                        suffix: Callable[[], str] = str) -> Session: ...


class Schedule:
    """Measures a run's sessions: fixed rounds, or a plan within the run's time. clock
    gives seconds (time.monotonic), so that a test can make time up."""

    def __init__(self, measurement: Sessions, prior: dict[Key, Parts], prior_source: str,
                 say: Callable[[str], None], clock: Callable[[], float] = time.monotonic):
        self.measurement = measurement
        self.settings = measurement.settings
        self.run = measurement.run
        self.prior, self.prior_source = prior, prior_source
        self.say = say
        self.clock = clock
        self.started = clock()
        self.numbers: dict[Key, int] = {}
        self.pictured: set[Key] = set()
        self.round = 0
        keys = [(p, c.name) for p in self.settings.programs for c in self.settings.configs]
        self.keys = sorted(keys, key=lambda k: ORDER.index(k[0]))  # interleaved order
        self.choices = {c.name: c for c in self.settings.configs}

    # --- time -------------------------------------------------------------------------------

    def seconds_left(self) -> float:
        """Seconds of the run's time left for sessions."""
        return self.settings.run_seconds - END_SECONDS - (self.clock() - self.started)

    def time_left(self) -> str:
        return f"{clock(self.seconds_left() + END_SECONDS)} left"

    # --- sessions ---------------------------------------------------------------------------

    def measure(self, keys: list[Key], frames: dict[Key, int]) -> None:
        """One round: a session of each of keys, in the run's order."""
        self.round += 1
        for key in keys:
            program, config = key
            number = self.numbers.get(key, 0) + 1
            self.numbers[key] = number
            under = f" ({config})" if len(self.settings.configs) > 1 else ""
            label = f"[round {self.round}] {program}{under} session {number}"
            picture = self.settings.pictures and key not in self.pictured
            session = self.measurement.measure_session(
                program, self.choices[config], number, label, script_frames(frames[key]),
                picture=picture, suffix=self.time_left if not self.settings.fixed else no_suffix)
            if session.picture:
                self.pictured.add(key)

    def sessions_used(self, key: Key) -> int:
        return len([s for s in self.run.sessions_of(*key) if s.used])

    def parts(self, key: Key) -> Optional[Parts]:
        """What the run's own sessions say of a program, else what earlier runs said."""
        measured = (plan.parts_from(figures_of(self.run, *key))
                    if self.sessions_used(key) >= 2 else None)
        return measured or self.prior.get(key)

    # --- the run ----------------------------------------------------------------------------

    def execute(self) -> None:
        if self.settings.fixed:
            assert self.settings.frames is not None and self.settings.repeat is not None
            # A fixed plan animates to its frames (with the one drawn at Esc, often one more).
            frames = {k: self.settings.frames[k[0]] for k in self.keys}
            for _ in range(self.settings.repeat):
                self.measure(self.keys, frames)
            if self.settings.until_stable:
                self.planned(frames, pilot_done=True)
            return
        self.planned({}, pilot_done=False)

    def planned(self, frames: dict[Key, int], pilot_done: bool) -> None:
        """The pilot where earlier runs say nothing, then rounds while the budget lasts
        (and, until stable, while an interval is wider than the target)."""
        target = self.settings.stable_target if self.settings.until_stable else None
        unknown = [k for k in self.keys if k not in self.prior and k not in frames]
        if unknown and not pilot_done:
            pilot = {k: plan.PILOT_FRAMES[k[0]] for k in unknown}
            self.say(wrapped(
                f"plan: {self.time_text()}; first a pilot of "
                f"{plural(plan.PILOT_SESSIONS, 'session')} of each program ("
                + ", ".join(f"{k[0]} {plural(pilot[k], 'frame')}" for k in unknown)
                + ") to learn this machine's spread and costs"))
            for _ in range(plan.PILOT_SESSIONS):
                self.measure(unknown, pilot)
        parts = {k: self.parts(k) for k in self.keys}
        for key, found in parts.items():
            if key not in frames:
                frames[key] = plan.best_frames(found) if found else plan.PILOT_FRAMES[key[0]]
        self.record_plan(frames, parts, target)
        # A program left out of a round stays out, so that rounds stay rounds: its n-th
        # session never comes after another program's (n+1)-th.
        left_out: set[Key] = set()
        while True:
            parts = {k: self.parts(k) for k in self.keys}
            wanting = [k for k in self.keys if parts[k] is not None
                       and not self.reached_target(k, target) and k not in left_out]
            known = [p for k, p in parts.items() if p is not None and k in wanting]
            added = plan.allocate(known, frames, {k: self.sessions_used(k) for k in wanting},
                                  self.seconds_left(), target)
            # Until stable, the measured interval outranks the predicted one: a figure not
            # yet within the target gets another session while one fits in the time left.
            keys = [k for k in wanting if added.get(k, 0) > 0 or (
                target is not None and (found := parts[k]) is not None
                and plan.per_session(found, frames[k])[1] <= self.seconds_left())]
            if not keys:
                break
            left_out.update(k for k in wanting if k not in keys)
            self.measure(keys, frames)
        if target is not None:
            self.unsettled(target, frames)

    def preview(self) -> None:
        """The plan said without measuring: from earlier runs where they tell it, and the
        pilot that the rest would begin with."""
        target = self.settings.stable_target if self.settings.until_stable else None
        unknown = [k for k in self.keys if k not in self.prior]
        if unknown:
            self.say(wrapped(
                f"plan: {self.time_text()}; no earlier run of this machine, driver and build "
                f"tells the spread of {', '.join(k[0] for k in unknown)}: a pilot of "
                f"{plural(plan.PILOT_SESSIONS, 'session')} of each would measure it first, "
                "and the rest be planned from what it finds"))
            return
        frames = {k: plan.best_frames(self.prior[k]) for k in self.keys}
        self.record_plan(frames, {k: self.prior.get(k) for k in self.keys}, target)

    def reached_target(self, key: Key, target: Optional[float]) -> bool:
        """Until stable: the figure's interval is within the target, or its sessions are at
        their most."""
        if target is None:
            return False
        if self.sessions_used(key) >= self.settings.stable_max_sessions:
            return True
        headline = figures_of(self.run, *key).headline
        width = headline.relative_half_width() if headline else None
        return width is not None and width <= target

    def unsettled(self, target: float, frames: dict[Key, int]) -> None:
        """Said of every figure that did not reach the target: why, and what it would take."""
        for key in self.keys:
            headline = figures_of(self.run, *key).headline
            width = headline.relative_half_width() if headline else None
            if width is not None and width <= target:
                continue
            program, config = key
            reason = (f"not stable after {self.sessions_used(key)} sessions"
                      if self.sessions_used(key) >= self.settings.stable_max_sessions
                      else f"not stable within the time allowed "
                           f"({self.settings.run_seconds / 60:g} minutes)")
            parts = self.parts(key)
            need = (f"; ±{target:.0%} would need about "
                    f"{math.ceil(plan.seconds_for(parts, frames[key], target) / 60)} minutes "
                    "here" if parts else "")
            self.run.warnings.append(f"{program} ({config}): {reason}" + need)

    # --- what the plan is, said and kept ---------------------------------------------------

    def time_text(self) -> str:
        if self.settings.until_stable:
            return (f"sessions until every interval is within "
                    f"±{self.settings.stable_target:.0%}, for "
                    f"{clock(self.settings.run_seconds)} at most")
        return f"{clock(self.settings.run_seconds)} in all"

    def record_plan(self, frames: dict[Key, int], parts: dict[Key, Optional[Parts]],
                    target: Optional[float]) -> None:
        """The plan from here on: kept in the run for run.json and for the figures (each
        session's frames the plan gives), journalled, and said."""
        have = {k: self.sessions_used(k) for k in self.keys}
        source = (f"the {plural(plan.PILOT_SESSIONS, 'session')} of the pilot"
                  if not self.prior else self.prior_source)
        self.run.plan = {"budget_seconds": self.settings.run_seconds,
                         "until_stable": self.settings.until_stable, "target": target,
                         "source": source,
                         "programs": planned(self.keys, frames, parts, have,
                                             self.seconds_left(), target)}
        if self.measurement.journal is not None:
            self.measurement.journal.plan(self.run.plan)
        self.say(wrapped(f"plan from {source} ({self.time_text()}):"))
        for line in plan_lines(self.run.plan["programs"], len(self.settings.configs) > 1):
            self.say(line)


def planned(keys: list[Key], frames: dict[Key, int], parts: dict[Key, Optional[Parts]],
            have: dict[Key, int], seconds: float, target: Optional[float]
            ) -> dict[str, dict[str, Any]]:
    """Each program's plan from here on, by "program#config": its frames a session, its
    sessions in all, and where its parts are known the half-width they predict and why."""
    added = plan.allocate([p for p in parts.values() if p is not None], frames, have,
                          seconds, target)
    programs: dict[str, dict[str, Any]] = {}
    for key in keys:
        program, config = key
        sessions = have[key] + added.get(key, 0)
        entry: dict[str, Any] = {"frames": frames[key], "sessions": sessions}
        known = parts[key]
        if known is not None:
            variance, cost = plan.per_session(known, frames[key])
            entry.update(predicted_half_width=plan.half_width(variance, sessions),
                         session_seconds=cost, why=plan.why(known, frames[key]),
                         sessions_part=known.sessions_part, frames_part=known.frames_part)
        programs[f"{program}#{config}"] = entry
    return programs


def plan_lines(programs: dict[str, dict[str, Any]], several_configs: bool) -> list[str]:
    """The plan as it is said: a line for each program whose parts are known."""
    lines = []
    for name, entry in programs.items():
        if "why" not in entry:
            continue
        program, _, config = name.partition("#")
        width = entry["predicted_half_width"]
        lines.append(wrapped(
            f"{program}{f' ({config})' if several_configs else ''}: "
            f"{plural(entry['sessions'], 'session')} of {plural(entry['frames'], 'frame')}, "
            + (f"predicted ±{width:.1%}" if width else "no interval predicted")
            + f": {entry['why']}", "  "))
    return lines
