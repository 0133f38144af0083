"""Which sessions a measuring run measures, and how many frames each reports: a fixed plan
(--repeat, --frames, as given), or a plan made from this machine's own noise (plan) that
spends a budget of time where it narrows the intervals most: a short pilot, or earlier
runs of this machine, driver and build; then rounds, each one session of every program
that still needs one, so that the machine's drift spreads over all of them. The plan and
why are said before measuring and kept in the run's record.

Every session of a program runs the same script (the step, then animation); the picture is
taken once for each program and configuration."""

from __future__ import annotations

import dataclasses
import math
import random
import time
from typing import Any, Callable, Hashable, Iterable, Optional, Protocol

from glbench.files.journal import Journal
from glbench.measuring.configurations import ConfigChoice
from glbench.measuring.settings import Settings
from glbench.output.text import wrapped
from glbench.programs.formats import ORDER
from glbench.record import Run, Session
from glbench.statistics import plan
from glbench.statistics.compare import Refused, Side, Verdict, compare_sides
from glbench.statistics.estimators import POWER, widening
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
                        frames: int, picture: bool = False, suffix: Callable[[], str] = str,
                        round_number: Optional[int] = None) -> Session: ...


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
        self.frames_parts: dict[Key, float] = {}  # the frames' part, once sessions told it
        self.compared: tuple[int, list[Verdict]] = (-1, [])  # the round it was made in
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

    def round_order(self, keys: list[Key]) -> list[Key]:
        """A round's sessions: the programs in the run's order, and each program's
        configurations back to back, in an order drawn at random for the round (seeded by
        the run's uuid, so the run's record says it and the same run draws it again): no
        configuration always follows another, and a program's are measured close together
        in time, where the machine's drift hits them alike."""
        ordered = []
        for program in dict.fromkeys(k[0] for k in keys):
            mine = [k for k in keys if k[0] == program]
            random.Random(f"{self.run.uuid}:{self.round}:{program}").shuffle(mine)
            ordered += mine
        return ordered

    def measure(self, keys: list[Key], frames: dict[Key, int]) -> None:
        """One round: a session of each of keys, each program's configurations in an order
        of the round's own."""
        self.round += 1
        for key in self.round_order(keys):
            program, config = key
            number = self.numbers.get(key, 0) + 1
            self.numbers[key] = number
            under = f" ({config})" if len(self.settings.configs) > 1 else ""
            label = f"[round {self.round}] {program}{under} session {number}"
            picture = self.settings.pictures and key not in self.pictured
            session = self.measurement.measure_session(
                program, self.choices[config], number, label, script_frames(frames[key]),
                picture=picture, suffix=self.time_left if not self.settings.fixed else no_suffix,
                round_number=self.round)
            if session.picture:
                self.pictured.add(key)

    def sessions_used(self, key: Key) -> int:
        return len([s for s in self.run.sessions_of(*key) if s.used])

    def parts(self, key: Key) -> Optional[Parts]:
        """What the run's own sessions say of a program, else what earlier runs said. The
        frames' part of sessions of one frame is unknown: the part measured before (the
        pilot's, the earlier runs') stands for it."""
        known = self.frames_parts.get(key)
        if known is None and key in self.prior:
            known = self.prior[key].frames_part
        measured = (plan.parts_from(figures_of(self.run, *key), known)
                    if self.sessions_used(key) >= 2 else None)
        if measured is not None and measured.frames_part and key not in self.frames_parts:
            self.frames_parts[key] = measured.frames_part
        if measured is not None and key in self.prior:  # the model misses alike here
            measured = dataclasses.replace(measured, calibration=self.prior[key].calibration)
        return measured or self.prior.get(key)

    def source_of(self, key: Key) -> str:
        """Where a program's plan comes from: its own sessions (the pilot's, or the run's
        so far), or earlier runs of the history."""
        if key in self.prior and self.sessions_used(key) < 2:
            return self.prior_source
        pilot = not self.settings.fixed and self.round <= plan.PILOT_SESSIONS
        return (f"the {plural(plan.PILOT_SESSIONS, 'session')} of the pilot" if pilot
                else "this run's sessions")

    def keys_of(self, program: str) -> list[Key]:
        return [k for k in self.keys if k[0] == program]

    def programs(self) -> list[str]:
        return list(dict.fromkeys(k[0] for k in self.keys))

    # --- what a round of a program buys ---------------------------------------------------

    def unit(self, program: str, frames: dict[Key, int], parts: dict[Key, Optional[Parts]]
             ) -> Optional[plan.Unit]:
        """A round of a program: its configurations' sessions, their cost added; the
        variance of what it narrows: one figure's, or with several configurations the
        log ratio of a round's two sessions (measured, once rounds tell it; else their
        variances added, which is what rounds that share nothing would give)."""
        keys = self.keys_of(program)
        known = [parts[k] for k in keys]
        if any(p is None for p in known):
            return None
        per = [plan.per_session(plan.believed(p), frames[k])
               for k, p in zip(keys, known) if p is not None]
        seconds = sum(cost for _, cost in per)
        if len(keys) == 1:
            return plan.Unit(program, per[0][0], seconds)
        return plan.Unit(program, self.round_variance(program) or sum(v for v, _ in per),
                         seconds, figure_variance=max(v for v, _ in per))

    def comparison(self, program: str) -> Optional[Verdict]:
        """The run's comparison of its first two configurations in this program so far
        (made once a round)."""
        keys = self.keys_of(program)
        if len(keys) < 2 or min(self.sessions_used(k) for k in keys) < 2:
            return None
        if self.compared[0] != self.round:
            base, new = (Side(k[1], self.run, k[1]) for k in keys[:2])
            try:
                self.compared = (self.round, compare_sides(base, new).verdicts)
            except Refused:
                self.compared = (self.round, [])
        return next((v for v in self.compared[1] if v.program == program), None)

    def round_variance(self, program: str) -> Optional[float]:
        """The variance of a round's log ratio, from the run's own paired rounds (three at
        least: two barely tell it)."""
        verdict = self.comparison(program)
        if verdict is None or verdict.rounds is None or verdict.rounds < 3 \
                or verdict.log_error is None:
            return None
        return (verdict.log_error / widening(verdict.rounds)) ** 2 * verdict.rounds

    def width(self, unit: plan.Unit, rounds: int) -> Optional[float]:
        """How far a program is from its targets after this many rounds: the largest of its
        figures' predicted half-width over --until-stable's target and its smallest
        detectable difference over --detect's, 1 or less where both hold. Without a
        target, the half-width (one configuration) or the detectable difference
        (several)."""
        several = unit.figure_variance is not None
        programs = len(self.programs())
        found = []
        if self.settings.until_stable:
            width = plan.half_width(unit.figure_variance or unit.variance, rounds)
            found.append(None if width is None else width / self.settings.stable_target)
        if self.settings.detect is not None:
            seen = plan.detectable_difference(unit.variance, rounds, programs)
            found.append(None if seen is None else seen / self.settings.detect)
        if not found:
            return (plan.detectable_difference(unit.variance, rounds, programs) if several
                    else plan.half_width(unit.variance, rounds))
        return None if None in found else max(f for f in found if f is not None)

    def target(self) -> Optional[float]:
        """1 where the widths are measured against targets (width): a program within them
        needs no more."""
        return 1.0 if self.settings.until_stable or self.settings.detect is not None else None

    def reached(self, program: str) -> bool:
        """The run's own figures (and comparison) are within the targets, or the program
        has its most sessions: it needs no more."""
        keys = self.keys_of(program)
        if self.target() is None:
            return False
        return (min(self.sessions_used(k) for k in keys) >= self.settings.stable_max_sessions
                or self.within_targets(program))

    def within_targets(self, program: str) -> bool:
        """The run's own figures (and comparison) are within the targets. The measured
        outranks the predicted."""
        keys = self.keys_of(program)
        if self.settings.until_stable and not all(self.stable(k) for k in keys):
            return False
        if self.settings.detect is not None:
            verdict = self.comparison(program)
            if verdict is None or verdict.detectable is None \
                    or verdict.detectable > self.settings.detect:
                return False
        return True

    def stable(self, key: Key) -> bool:
        headline = figures_of(self.run, *key).headline
        width = headline.relative_half_width() if headline else None
        return width is not None and width <= self.settings.stable_target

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
        """The pilot where earlier runs say nothing, then rounds while the run's time lasts
        (and, with a target, while a program is short of it)."""
        unknown = [k for k in self.keys if k not in self.prior and k not in frames]
        if unknown and not pilot_done:
            pilot = {k: plan.PILOT_FRAMES[k[0]] for k in unknown}
            configs = list(dict.fromkeys(k[1] for k in unknown))
            under = ("" if len(configs) == len(self.settings.configs) else
                     " under " + ", ".join(configs) + " (the history knows the rest)")
            self.say(wrapped(
                f"plan: {self.time_text()}; first a pilot of "
                f"{plural(plan.PILOT_SESSIONS, 'session')} of each program{under} ("
                + ", ".join(f"{p} {plural(plan.PILOT_FRAMES[p], 'frame')}"
                            for p in dict.fromkeys(k[0] for k in unknown))
                + ") to learn this machine's spread and costs"))
            for _ in range(plan.PILOT_SESSIONS):
                self.measure(unknown, pilot)
        parts = {k: self.parts(k) for k in self.keys}
        for program in self.programs():
            # A program's configurations draw alike: sessions of other lengths would differ
            # by their warm-up and drift, not by the configuration.
            keys = [k for k in self.keys_of(program) if k not in frames]
            known = [found for k in keys if (found := parts[k]) is not None]
            for key in keys:
                frames[key] = (plan.best_frames(plan.pooled(known)) if known
                               else plan.PILOT_FRAMES[program])
        self.record_plan(frames, parts)
        # A program left out of a round stays out, so that rounds stay rounds: its n-th
        # session never comes after another program's (n+1)-th.
        left_out: set[str] = set()
        while True:
            parts = {k: self.parts(k) for k in self.keys}
            units = {program: unit for program in self.programs()
                     if program not in left_out and not self.reached(program)
                     and (unit := self.unit(program, frames, parts)) is not None}
            added = plan.allocate_units(list(units.values()), self.rounds_done(units),
                                        self.seconds_left(), self.target(), self.width)
            # With a target, the measured outranks the predicted: a program short of it
            # gets another round while one fits in the time left.
            chosen = [p for p, unit in units.items() if added.get(p, 0) > 0 or (
                self.target() is not None and unit.seconds <= self.seconds_left())]
            if not chosen:
                break
            left_out.update(p for p in units if p not in chosen)
            self.measure([k for p in chosen for k in self.keys_of(p)], frames)
        if self.target() is not None:
            self.unsettled(frames)

    def rounds_done(self, programs: Iterable[str]) -> dict[Hashable, int]:
        """Each program's rounds so far: the fewest sessions any of its configurations has
        used."""
        return {p: min(self.sessions_used(k) for k in self.keys_of(p)) for p in programs}

    def preview(self) -> None:
        """The plan said without measuring: from earlier runs where they tell it, and the
        pilot that the rest would begin with."""
        unknown = [k for k in self.keys if k not in self.prior]
        if unknown:
            self.say(wrapped(
                f"plan: {self.time_text()}; no earlier run of this machine, driver and build "
                f"tells the spread of {', '.join(dict.fromkeys(k[0] for k in unknown))}: a "
                f"pilot of {plural(plan.PILOT_SESSIONS, 'session')} of each would measure "
                "it first, and the rest be planned from what it finds"))
            return
        frames = {k: plan.best_frames(self.prior[k]) for k in self.keys}
        self.record_plan(frames, {k: self.prior.get(k) for k in self.keys})

    def unsettled(self, frames: dict[Key, int]) -> None:
        """Said of every program that did not reach its targets: why, and what it would
        take here."""
        parts = {k: self.parts(k) for k in self.keys}
        for program in self.programs():
            if self.within_targets(program):
                continue
            keys = self.keys_of(program)
            used = min(self.sessions_used(k) for k in keys)
            at_most = used >= self.settings.stable_max_sessions
            unit = self.unit(program, frames, parts)
            need = ""
            if unit is not None:
                rounds = plan.allocate_units([unit], {}, math.inf, 1.0, self.width).get(
                    program, 0)
                need = (f"; it would need about {plural(math.ceil(rounds * unit.seconds / 60), 'minute')} "
                        "here")
            if self.settings.until_stable:
                for key in keys:
                    if not self.stable(key):
                        where = f"{program} ({key[1]})"
                        said = (f"{where}: not stable after {self.sessions_used(key)} "
                                "sessions" if at_most else
                                f"{where}: not stable within the time allowed "
                                f"({minutes_text(self.settings.run_seconds)})")
                        self.run.warnings.append(said + (need.replace(
                            "it would", f"±{self.settings.stable_target:.0%} would")
                            if len(keys) == 1 else ""))
            if self.settings.detect is not None:
                verdict = self.comparison(program)
                seen = verdict.detectable if verdict is not None else None
                if seen is None or seen > self.settings.detect:
                    self.run.warnings.append(
                        f"{program}: cannot see {self.settings.detect:.0%} "
                        + (f"after {plural(used, 'round')}" if at_most else
                           "within the time allowed")
                        + (f" (it sees about {seen:.1%})" if seen is not None else "")
                        + need)

    # --- what the plan is, said and kept ---------------------------------------------------

    def time_text(self) -> str:
        targets = []
        if self.settings.until_stable:
            targets.append(f"every interval within ±{self.settings.stable_target:.0%}")
        if self.settings.detect is not None:
            targets.append(f"differences of {self.settings.detect:.0%} seen")
        if targets:
            return (f"rounds until {' and '.join(targets)}, for "
                    f"{clock(self.settings.run_seconds)} at most")
        return f"{clock(self.settings.run_seconds)} in all"

    def record_plan(self, frames: dict[Key, int], parts: dict[Key, Optional[Parts]]) -> None:
        """The plan from here on: kept in the run for run.json and for the figures (each
        session's frames the plan gives), journalled, and said."""
        units = {p: unit for p in self.programs()
                 if (unit := self.unit(p, frames, parts)) is not None}
        have = self.rounds_done(self.programs())
        added = plan.allocate_units(list(units.values()), have, self.seconds_left(),
                                    self.target(), self.width)
        several = len(self.settings.configs) > 1
        programs: dict[str, dict[str, Any]] = {}
        for key in self.keys:
            program, config = key
            rounds = have[program] + added.get(program, 0)
            entry: dict[str, Any] = {"frames": frames[key], "sessions": rounds,
                                     "source": self.source_of(key)}
            known = parts[key]
            if known is not None:
                variance, cost = plan.per_session(plan.believed(known), frames[key])
                model = plan.half_width(variance, rounds)
                entry.update(predicted_half_width=model and model * known.calibration,
                             model_half_width=model, calibration=known.calibration,
                             session_seconds=cost, why=plan.why(known, frames[key]),
                             sessions_part=known.sessions_part,
                             frames_part=known.frames_part)
                if several and program in units:
                    entry["predicted_detectable"] = plan.detectable_difference(
                        units[program].variance, rounds, len(self.programs()))
            programs[f"{program}#{config}"] = entry
        sources = list(dict.fromkeys(e["source"] for e in programs.values()))
        self.run.plan = {"budget_seconds": self.settings.run_seconds,
                         "until_stable": self.settings.until_stable,
                         "target": (self.settings.stable_target
                                    if self.settings.until_stable else None),
                         "detect": self.settings.detect, "source": "; ".join(sources),
                         "programs": programs}
        if self.measurement.journal is not None:
            self.measurement.journal.plan(self.run.plan)
        self.say(wrapped(f"plan ({self.time_text()}):"))
        for line in plan_lines(programs, several):
            self.say(line)
        seen = [(p, e["predicted_detectable"]) for p, e in (
            (name.partition("#")[0], entry) for name, entry in programs.items())
            if e.get("predicted_detectable") is not None]
        if seen:
            self.say(wrapped("this run can see differences of about " + ", ".join(
                f"{d:.1%} in {p}" for p, d in dict(seen).items())
                + f" ({POWER:.0%} power, predicted)", "  "))


def minutes_text(seconds: float) -> str:
    """'1 minute', '0.5 minutes', '10 minutes'."""
    minutes = seconds / 60
    return f"{minutes:g} minute" + ("" if minutes == 1 else "s")


def plan_lines(programs: dict[str, dict[str, Any]], several_configs: bool) -> list[str]:
    """The plan as it is said: a line for each program whose parts are known (with several
    configurations, one for all of them: they are measured alike, in rounds), and where
    its plan comes from."""
    lines = []
    said: set[str] = set()
    for name, entry in programs.items():
        program, _, config = name.partition("#")
        if "why" not in entry or program in said:
            continue
        said.add(program)
        width = entry["predicted_half_width"]
        model, factor = entry.get("model_half_width"), entry.get("calibration", 1.0)
        unit = "round" if several_configs else "session"
        # Configurations of a program may be planned from different places: earlier runs
        # of one, the pilot of another that the history does not know.
        sources = {n.partition("#")[2]: e["source"] for n, e in programs.items()
                   if n.partition("#")[0] == program}
        source = (f"from {entry['source']}" if len(set(sources.values())) == 1 else
                  "; ".join(f"{c}: from {s}" for c, s in sources.items()))
        lines.append(wrapped(
            f"{program}: {plural(entry['sessions'], unit)} of "
            f"{plural(entry['frames'], 'frame')}, "
            + (f"predicted ±{width:.1%}" if width else "no interval predicted")
            + (f" (its parts say ±{model:.1%}; earlier runs here reached {factor:.2g} times "
               "what their plans predicted)" if width and model and factor != 1.0 else "")
            + f": {entry['why']} ({source})", "  "))
    return lines
