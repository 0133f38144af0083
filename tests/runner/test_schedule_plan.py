"""The plan a schedule makes, and remakes as its sessions come: what a round of a program is
taken to narrow, the rounds a target needs and no more, what earlier runs' parts are
believed, a program left out of a round staying out."""

import dataclasses

import numpy as np
import pytest

from builders import run_of, session
from glbench.statistics import plan
from glbench.statistics.figures import figures_of
from scheduled import MadeUpSessions, prior_from, run_schedule, schedule, settings


def earlier(clock, configs=("default",)):
    """Each program's parts under each of configs, as a first run of the made-up machine
    left them."""
    first = MadeUpSessions(settings(), clock, seed=1)
    run_schedule(first)
    clock.now = 0.0
    return {key: parts for config in configs
            for key, parts in prior_from(first.run, config).items()}


def previewed(clock, prior, **asked):
    """The plan a run of these settings would make from prior, measuring nothing."""
    fresh = MadeUpSessions(settings(**asked), clock)
    schedule(fresh, prior, "earlier runs", lambda line: None).preview()
    return fresh.run.plan["programs"]


def session_variance(parts, frames):
    """What a plan takes one session of these parts to vary by (log), their sessions' part
    believed as far as the sessions that measured it allow."""
    return plan.per_session(plan.believed(parts), frames)[0]


@pytest.mark.parametrize("configs,until_stable,detect", [
    (("default",), True, None),
    (("a", "b"), True, None),
    (("a", "b"), False, 0.05),
    (("a", "b"), True, 0.05),
])
def test_a_plan_with_a_target_gives_each_program_the_rounds_it_needs_and_no_more(
        clock, configs, until_stable, detect):
    prior = earlier(clock, configs)
    programs = previewed(clock, prior, minutes=180, configs=configs,
                         until_stable=until_stable, detect=detect)
    for program in ("triangles", "cube", "screens"):
        entries = [programs[f"{program}#{c}"] for c in configs]
        rounds = entries[0]["sessions"]
        assert rounds >= 2 and all(e["sessions"] == rounds for e in entries)
        missed = []  # what one round fewer would miss
        if until_stable:
            # Every figure within the target: the noisiest configuration's too.
            widths = [e["model_half_width"] for e in entries]
            assert max(widths) <= 0.02
            missed.append(max(plan.half_width_at(w, rounds, rounds - 1) for w in widths) > 0.02)
        if detect is not None:
            # Before rounds tell it, a round's log ratio varies as its sessions' added.
            variance = sum(session_variance(prior[program, c], e["frames"])
                           for c, e in zip(configs, entries))
            seen = entries[0]["predicted_detectable"]
            assert seen == pytest.approx(plan.detectable_difference(variance, rounds, 3))
            assert seen <= detect
            missed.append(plan.detectable_difference(variance, rounds - 1, 3) > detect)
        assert any(missed), program


def test_a_plan_without_a_target_spends_the_time_as_the_planner_would(clock):
    # One configuration: each session goes where it narrows a program's interval most per
    # second, the parts as believed from the sessions that measured them.
    prior = earlier(clock)
    fresh = MadeUpSessions(settings(), clock)
    planning = schedule(fresh, prior, "earlier runs", lambda line: None)
    planning.preview()
    kept = fresh.run.plan["programs"]
    frames = {key: kept[f"{key[0]}#{key[1]}"]["frames"] for key in prior}
    expected = plan.allocate([plan.believed(parts) for parts in prior.values()], frames, {},
                             planning.seconds_left())
    assert {key: kept[f"{key[0]}#{key[1]}"]["sessions"] for key in prior} == expected
    assert len(set(expected.values())) > 1  # the programs differ: the split says something


@pytest.mark.parametrize("configs", [("default",), ("a", "b")])
def test_a_round_of_a_program_costs_its_sessions_and_narrows_one_figure_or_their_ratio(
        clock, configs):
    prior = earlier(clock, configs)
    planning = schedule(MadeUpSessions(settings(configs=configs), clock), prior, "",
                        lambda line: None)
    frames = {("cube", c): 4 for c in configs}
    unit = planning.unit("cube", frames, {key: prior[key] for key in frames})
    sessions = [plan.per_session(plan.believed(prior["cube", c]), 4) for c in configs]
    assert unit.key == "cube"
    assert unit.seconds == pytest.approx(sum(cost for _, cost in sessions))
    variances = [variance for variance, _ in sessions]
    if len(configs) == 1:  # one session's figure
        assert (unit.variance, unit.figure_variance) == (pytest.approx(variances[0]), None)
    else:  # before rounds tell it, the ratio of two sessions that share nothing
        assert unit.variance == pytest.approx(sum(variances))
        assert unit.figure_variance == pytest.approx(max(variances))
    # A configuration the plan knows nothing of yet: no round to plan.
    assert planning.unit("cube", frames, {key: None for key in frames}) is None


@pytest.mark.parametrize("configs", [("default",), ("a", "b")])
def test_without_a_target_rounds_go_where_they_narrow_what_the_run_will_say(clock, configs):
    # One configuration: its interval; several: the smallest difference their comparison
    # sees (Holm's level for three programs).
    planning = schedule(MadeUpSessions(settings(configs=configs), clock), {}, "",
                        lambda line: None)
    several = len(configs) > 1
    unit = plan.Unit("screens", 0.004, 5.0, figure_variance=0.003 if several else None)
    for rounds in (2, 5, 30):
        said = (plan.detectable_difference(0.004, rounds, 3) if several
                else plan.half_width(0.004, rounds))
        assert planning.width(unit, rounds) == pytest.approx(said)


def test_two_earlier_sessions_that_agree_do_not_promise_a_narrow_interval(clock):
    prior = earlier(clock)
    widths = {}
    for sessions in (2, 400):
        agreeing = {key: dataclasses.replace(parts, sessions=sessions, sessions_part=0.001)
                    for key, parts in prior.items()}
        entry = previewed(clock, agreeing)["screens#default"]
        widths[sessions] = plan.half_width_at(entry["model_half_width"], entry["sessions"], 10)
    # Two sessions barely tell how far sessions differ: a typical spread is believed instead.
    assert widths[2] > 2 * widths[400]


def paired_run(ratios):
    """A run of configurations a and b in rounds, screens only: in round i, every frame of
    b takes ratios[i] times a's."""
    sessions = []
    for number, ratio in enumerate(ratios, start=1):
        for config, seconds in (("a", 0.5), ("b", 0.5 * ratio)):
            made = session("screens", [round(seconds, 3)] * 20, number, config=config)
            made.round, made.wall_seconds = number, 12.0
            sessions.append(made)
    run = run_of(sessions)
    run.uuid = "00000000-0000-0000-0000-000000000030"
    return run


@pytest.mark.parametrize("rounds", [2, 3, 6])
def test_a_rounds_log_ratio_is_planned_by_the_spread_of_the_runs_own_rounds(clock, rounds):
    ratios = np.exp(np.random.default_rng(rounds).normal(0, 0.05, rounds))
    measurement = MadeUpSessions(settings(programs=("screens",), configs=("a", "b")), clock)
    measurement.run = paired_run(ratios)
    variance = schedule(measurement, {}, "", lambda line: None).round_variance("screens")
    if rounds < 3:
        assert variance is None  # two rounds barely tell it
    else:
        assert variance == pytest.approx(np.var(np.log(ratios)), rel=0.15)


def test_sessions_of_one_frame_keep_the_frames_part_earlier_runs_measured(clock):
    prior = earlier(clock)
    measurement = MadeUpSessions(settings(repeat=3, frames={"cube": 1}, until_stable=True,
                                          programs=("cube",)), clock)
    run_schedule(measurement, prior, "earlier runs")
    entry = measurement.run.plan["programs"]["cube#default"]
    # The three sessions asked for tell how far sessions differ; one frame each cannot
    # tell how far frames do, so the earlier runs' frames' part stands for it.
    assert entry["source"] == "this run's sessions"
    asked = dataclasses.replace(measurement.run, sessions=measurement.run.sessions[:3])
    spread = figures_of(asked, "cube", "default").spread
    assert entry["sessions_part"] == pytest.approx(spread.sessions)
    assert entry["sessions_part"] != pytest.approx(prior["cube", "default"].sessions_part)
    assert entry["frames_part"] == prior["cube", "default"].frames_part


def test_a_program_noisier_than_its_pilot_showed_gets_more_rounds_than_first_planned(clock):
    rounds = {}
    for later in ({}, {"screens": (0.035, 0.12, 0.15, 3.0)}):
        measurement = MadeUpSessions(settings(minutes=8), clock, seed=5)
        measurement.later_noise = later
        clock.now = 0.0
        run_schedule(measurement)
        planned = measurement.run.plan["programs"]["screens#default"]["sessions"]
        used = len([s for s in measurement.run.sessions_of("screens", "default") if s.used])
        rounds["noisier" if later else "as planned"] = (planned, used)
    # The pilots were alike, and so were the plans; the run that found screens noisier
    # replanned from its own sessions and gave them more of its time.
    assert rounds["noisier"][0] == rounds["as planned"][0]
    assert rounds["noisier"][1] >= rounds["noisier"][0] + 5
    assert rounds["noisier"][1] >= rounds["as planned"][1] + 5


def test_a_program_left_out_of_a_round_stays_out(clock, monkeypatch):
    allocate = plan.allocate_units
    calls = []

    def scripted(units, have, seconds, target=None, width=plan.unit_half_width):
        """The plan as kept, then: a round without cube, a round with every program, no
        more."""
        calls.append(sorted(u.key for u in units))
        if len(calls) == 1:
            return allocate(units, have, seconds, target, width)
        if len(calls) == 2:
            return {u.key: int(u.key != "cube") for u in units}
        return {u.key: 1 for u in units} if len(calls) == 3 else {}

    monkeypatch.setattr(plan, "allocate_units", scripted)
    measurement = MadeUpSessions(settings(), clock)
    run_schedule(measurement)
    after_pilot = [(r, p) for r, p, _ in measurement.rounds if r > plan.PILOT_SESSIONS]
    assert after_pilot == [(3, "triangles"), (3, "screens"), (4, "triangles"), (4, "screens")]
    assert calls[2] == ["screens", "triangles"]  # cube is not asked about again


def test_each_programs_line_says_where_its_own_configurations_were_planned_from(clock):
    # The history knows triangles under both configurations, cube and screens under a only.
    prior = {key: parts for key, parts in earlier(clock, ("a", "b")).items()
             if key[1] == "a" or key[0] == "triangles"}
    measurement = MadeUpSessions(settings(minutes=10, configs=("a", "b")), clock, seed=2)
    said = [" ".join(line.split()) for line in run_schedule(measurement, prior, "earlier runs")]
    lines = {line.partition(":")[0]: line for line in said if "predicted ±" in line}
    assert lines["triangles"].endswith("(from earlier runs)")
    for program in ("cube", "screens"):
        assert lines[program].endswith("(a: from earlier runs; b: from the 2 sessions of the "
                                       "pilot)"), lines[program]


def test_a_program_that_never_measures_is_said_short_of_the_difference_without_a_guess(clock):
    measurement = MadeUpSessions(settings(minutes=10, configs=("a", "b"), detect=0.05,
                                          programs=("cube", "screens")), clock)
    measurement.failing = {"cube"}
    run_schedule(measurement)
    cube = [w for w in measurement.run.warnings if w.startswith("cube")]
    assert cube == ["cube: cannot see 5% within the time allowed"]
