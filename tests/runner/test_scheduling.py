"""Scheduling without a display: sessions are drawn from a known spread and cost a known
time on a made-up clock. A plan is made from a pilot (or earlier runs), said and kept;
sessions come in rounds, interleaved; the budget is kept; --until-stable stops each program
at its target and says what could not settle."""

import math
from pathlib import Path

import numpy as np
import pytest

from builders import run_of, session, triangles_drawn, whole_ms
from glbench.measuring import scheduling
from glbench.measuring.configurations import ConfigChoice
from glbench.measuring.settings import Settings
from glbench.record import FAILED
from glbench.statistics import plan
from glbench.statistics.figures import figures_of

# Made up: each program's level, its sessions' and its frames' spread (log), what a
# session costs beyond its frames, and a frame.
NOISE = {"cube": (6.0, 0.045, 0.04, 13.0), "screens": (0.035, 0.03, 0.15, 3.0),
         "triangles": (None, 0.03, 0.03, 5.0)}
COUNTS = triangles_drawn(34)


class Clock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


class MadeUpSessions:
    """Sessions drawn from NOISE, each advancing the clock by what it would cost: what a
    schedule needs of a measurement."""

    def __init__(self, settings, clock, seed=11):
        self.settings = settings
        self.run = run_of([])
        self.journal = None
        self.clock = clock
        self.rng = np.random.default_rng(seed)
        self.order = []
        self.labels = []
        self.failing = set()

    def measure_session(self, program, choice, number, label, frames, picture=False,
                        suffix=str):
        level, between, within, overhead = NOISE[program]
        # Animated to `frames`: the frame drawn when Esc arrives is reported too, unless
        # Esc falls between two frames.
        reported = frames if frames == 1 else frames + int(self.rng.random() < 0.5)
        shift = math.exp(self.rng.normal(0, between))
        if program == "triangles":
            counts = np.array(COUNTS[:reported])
            seconds = whole_ms((0.015 + 7e-4 * counts) * shift
                               * np.exp(self.rng.normal(0, within, reported)))
            made = session(program, seconds, number, triangles=list(counts))
        else:
            seconds = whole_ms(level * shift * np.exp(self.rng.normal(0, within, reported)))
            made = session(program, seconds, number)
        made.wall_seconds = overhead + float(np.sum(seconds))
        made.picture = "p.png" if picture else None
        self.clock.now += made.wall_seconds
        self.run.sessions.append(made)
        self.order.append((program, number, reported, picture))
        self.labels.append(label)
        if program in self.failing:
            made.status = FAILED
        return made


def settings(minutes=5.0, until_stable=False, repeat=None, frames=None, max_sessions=40,
             programs=("triangles", "cube", "screens")):
    return Settings(programs=list(programs), configs=[ConfigChoice("default")], repeat=repeat,
                    frames=frames, run_seconds=60 * minutes, seconds=60, hang_seconds=60,
                    session_seconds=120, until_stable=until_stable, stable_target=0.02,
                    stable_max_sessions=max_sessions, pictures=True, folder=Path("."),
                    build=Path("."), windows_build=None)


@pytest.fixture
def clock():
    return Clock()


def schedule(measurement, prior, source, say):
    return scheduling.Schedule(measurement, prior, source, say, clock=measurement.clock)


def run_schedule(measurement, prior=None, source=""):
    said = []
    schedule(measurement, prior or {}, source, said.append).execute()
    return said


def test_a_budget_is_spent_in_rounds_after_a_pilot_and_the_plan_is_kept(clock):
    measurement = MadeUpSessions(settings(), clock)
    said = run_schedule(measurement)
    order = measurement.order
    # The pilot: two sessions of each program, interleaved, with the pilot's frames.
    assert [(p, n) for p, n, _, _ in order[:6]] == [
        (p, n) for n in (1, 2) for p in ("triangles", "cube", "screens")]
    for program, _, reported, _ in order[:6]:
        assert reported - plan.PILOT_FRAMES[program] in (0, 1)
    assert said[0].startswith("plan: 5:00 in all; first a pilot of 2 sessions")
    assert said[1] == "plan from the 2 sessions of the pilot (5:00 in all):"
    # The budget is kept, with room for the run's files.
    assert clock.now <= 300 - scheduling.END_SECONDS
    # Then every session of a program reports the frames of the plan, kept in the run.
    kept = measurement.run.plan["programs"]
    for program in ("triangles", "cube", "screens"):
        later = [f for p, n, f, _ in order if p == program and n > 2]
        planned = kept[f"{program}#default"]["frames"]
        assert later and set(later) <= ({planned} if planned == 1 else {planned, planned + 1})
    # The plan's frames are what the pilot's parts, drawn toward alike, make the best.
    for program in ("cube", "screens"):
        entry = kept[f"{program}#default"]
        assert entry["frames"] in plan.allowed_frames(program)
    # A picture once for each program.
    assert [p for p, _, _, picture in order if picture] == ["triangles", "cube", "screens"]
    # Rounds: a program's n-th session comes after the (n-1)-th of every program that gets
    # one; and every program gets several.
    last = {p: n for p, n, _, _ in order}
    counts = {}
    for program, number, _, _ in order:
        counts[program] = number
        assert all(counts.get(q, 0) >= number - 1 for q in last if last[q] >= number - 1)
    assert min(last.values()) >= 3
    # The figures use the plan's frames of every session: the pilot's first ones.
    figures = figures_of(measurement.run, "cube", "default")
    planned = kept["cube#default"]["frames"]
    assert figures.frames == sum(min(f, planned) for p, _, f, _ in order if p == "cube")


def test_a_program_whose_pilot_failed_keeps_the_pilots_frames_and_the_others_go_on(clock):
    measurement = MadeUpSessions(settings(), clock)
    measurement.failing = {"cube"}
    run_schedule(measurement)
    kept = measurement.run.plan["programs"]
    assert kept["cube#default"]["frames"] == plan.PILOT_FRAMES["cube"]
    assert max(n for p, n, _, _ in measurement.order if p == "screens") > 2
    # One configuration: the progress says the program and its session, not the config.
    assert measurement.labels[:2] == ["[round 1] triangles session 1",
                                      "[round 1] cube session 1"]


def test_earlier_runs_of_this_machine_replace_the_pilot(clock):
    first = MadeUpSessions(settings(), clock, seed=1)
    run_schedule(first)
    prior = {(p, "default"): plan.parts_from(figures_of(first.run, p, "default"))
             for p in ("triangles", "cube", "screens")}
    clock.now = 0.0
    second = MadeUpSessions(settings(), clock, seed=2)
    said = run_schedule(second, prior, "earlier runs (runs 1 of the history)")
    assert said[0] == "plan from earlier runs (runs 1 of the history) (5:00 in all):"
    assert {f for p, _, f, _ in second.order if p == "cube"} == {
        second.run.plan["programs"]["cube#default"]["frames"]}


def test_a_fixed_plan_is_as_given(clock):
    measurement = MadeUpSessions(settings(repeat=3, frames={"triangles": 10, "cube": 2,
                                                            "screens": 20}), clock)
    run_schedule(measurement)
    asked = {"triangles": 10, "cube": 2, "screens": 20}
    assert [(p, n) for p, n, _, _ in measurement.order] == [
        (p, n) for n in (1, 2, 3) for p in asked]
    assert all(f - asked[p] in (0, 1) for p, _, f, _ in measurement.order)
    assert measurement.run.plan is None


@pytest.mark.parametrize("minutes,max_sessions,said", [
    (60, 40, None),
    (60, 4, "screens (default): not stable after 4 sessions; ±2% would need about"),
    (0.5, 40, "screens (default): not stable within the time allowed (0.5 minutes); ±2% "
              "would need about"),
])
def test_until_stable_stops_each_program_at_its_target_or_says_why(clock, minutes,
                                                                  max_sessions, said):
    measurement = MadeUpSessions(settings(minutes=minutes, until_stable=True,
                                          max_sessions=max_sessions, programs=("screens",)),
                                 clock)
    run_schedule(measurement)
    figures = figures_of(measurement.run, "screens", "default")
    width = figures.headline.relative_half_width()
    warnings = measurement.run.warnings
    if said is None:
        assert width <= 0.02 and warnings == []
    else:
        assert width > 0.02
        assert len(warnings) == 1 and warnings[0].startswith(said), warnings
    assert clock.now <= 60 * minutes


def test_a_plan_can_be_shown_without_measuring(clock):
    first = MadeUpSessions(settings(), clock)
    run_schedule(first)
    prior = {(p, "default"): plan.parts_from(figures_of(first.run, p, "default"))
             for p in ("triangles", "cube", "screens")}
    fresh = MadeUpSessions(settings(), clock)
    said = []
    schedule(fresh, prior, "earlier runs", said.append).preview()
    assert fresh.order == []
    assert said[0] == "plan from earlier runs (5:00 in all):"
    assert len(said) == 4 and all(line.startswith("  ") and "predicted ±" in line
                                  for line in said[1:])
    said.clear()
    schedule(fresh, {}, "", said.append).preview()
    assert said[0].startswith("plan: 5:00 in all; no earlier run of this machine, driver and "
                              "build tells the spread of triangles, cube, screens")
