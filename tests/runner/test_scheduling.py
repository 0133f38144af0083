"""Scheduling without a display: sessions are drawn from a known spread and cost a known
time on a made-up clock. A plan is made from a pilot (or earlier runs), said and kept;
sessions come in rounds, interleaved; the budget is kept; --until-stable stops each program
at its target and says what could not settle."""

import dataclasses
import re

import pytest

from glbench.measuring import scheduling
from glbench.statistics import compare, plan
from glbench.statistics.figures import figures_of
from scheduled import MadeUpSessions, prior_from, run_schedule, schedule, settings


def test_a_budget_is_spent_in_rounds_after_a_pilot_and_the_plan_is_kept(clock, monkeypatch):
    monkeypatch.setenv("COLUMNS", "80")
    measurement = MadeUpSessions(settings(), clock)
    said = run_schedule(measurement)
    order = measurement.order
    # The pilot: two sessions of each program, interleaved, with the pilot's frames.
    assert [(p, n) for p, n, _, _ in order[:6]] == [
        (p, n) for n in (1, 2) for p in ("triangles", "cube", "screens")]
    for program, _, reported, _ in order[:6]:
        assert reported - plan.PILOT_FRAMES[program] in (0, 1)
    assert re.fullmatch(r"plan: 5:00 in all; first a pilot of 2 sessions of each program "
                        r"\(triangles \d+ frames, cube \d+ frames?, screens \d+ frames\) to "
                        r"learn this machine's spread and costs", " ".join(said[0].split()))
    assert all(len(line) <= 80 for line in said[0].split("\n"))  # wrapped to the terminal
    assert said[1] == "plan (5:00 in all):"
    assert all(" ".join(line.split()).endswith("(from the 2 sessions of the pilot)")
               for line in said[2:5])
    # The budget is spent, but for the 15 s kept for the run's files (a default run's take
    # 2 to 5 s here) and less than a screens session (about 4 s here) that would not fit.
    assert 300 - 15 - 5 <= clock.now <= 300 - 15
    # Then every session of a program reports the frames of the plan, kept in the run.
    kept = measurement.run.plan["programs"]
    assert measurement.run.plan["source"] == "the 2 sessions of the pilot"
    for program in ("triangles", "cube", "screens"):
        entry = kept[f"{program}#default"]
        # What the next run's plan and the calibration read: the parts and their cost.
        assert entry["session_seconds"] > 0 and entry["sessions_part"] >= 0
        later = [f for p, n, f, _ in order if p == program and n > 2]
        planned = kept[f"{program}#default"]["frames"]
        assert later and set(later) <= ({planned} if planned == 1 else {planned, planned + 1})
    # The plan's frames are what the pilot's parts, drawn toward alike, make the best.
    for program in ("cube", "screens"):
        entry = kept[f"{program}#default"]
        assert entry["frames"] in plan.allowed_frames(program)
    # A picture once for each program.
    assert [p for p, _, _, picture in order if picture] == ["triangles", "cube", "screens"]
    # Each session's progress says the run's time left when it ended, down to the end.
    first = measurement.run.sessions[0].wall_seconds
    assert measurement.suffixes[0] == scheduling.clock(300 - first) + " left"
    left = [int(m) * 60 + int(s) for m, s in (x.split(" ")[0].split(":")
                                              for x in measurement.suffixes)]
    assert left == sorted(left, reverse=True) and left[-1] < 60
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
    assert kept["cube#default"]["sessions"] == 0  # none used, none more planned
    assert max(n for p, n, _, _ in measurement.order if p == "screens") > 2
    # One configuration: the progress says the program and its session, not the config.
    assert measurement.labels[:2] == ["[round 1] triangles session 1",
                                      "[round 1] cube session 1"]


def test_earlier_runs_of_this_machine_replace_the_pilot(clock):
    first = MadeUpSessions(settings(), clock, seed=1)
    run_schedule(first)
    prior = prior_from(first.run)
    assert all(prior.values())
    clock.now = 0.0
    second = MadeUpSessions(settings(), clock, seed=2)
    said = run_schedule(second, prior, "earlier runs (run 1 of the history)")
    assert said[0] == "plan (5:00 in all):"
    assert all(line.endswith("(from earlier runs (run 1 of the history))")
               for line in said[1:4])
    assert {f for p, _, f, _ in second.order if p == "cube"} == {
        second.run.plan["programs"]["cube#default"]["frames"]}


def test_a_configuration_the_history_does_not_know_is_piloted_and_said_apart(clock):
    first = MadeUpSessions(settings(), clock, seed=1)
    run_schedule(first)
    prior = prior_from(first.run, "a")
    clock.now = 0.0
    second = MadeUpSessions(settings(minutes=10, configs=("a", "b")), clock, seed=2)
    said = run_schedule(second, prior, "earlier runs (run 1 of the history)")
    # Only b's sessions are a pilot, and the pilot says so.
    assert {c for _, _, c in second.rounds[:6]} == {"b"}
    flat = [" ".join(line.split()) for line in said]
    assert flat[0].startswith("plan: 10:00 in all; first a pilot of 2 sessions of each "
                              "program under b (the history knows the rest)")
    assert second.run.plan["source"] == ("earlier runs (run 1 of the history); the 2 sessions "
                                         "of the pilot")
    lines = [line for line in flat if "predicted ±" in line and "rounds" in line]
    assert len(lines) == 3 and all(
        line.endswith("(a: from earlier runs (run 1 of the history); b: from the 2 "
                      "sessions of the pilot)") for line in lines), lines


def test_a_fixed_plan_is_as_given(clock):
    measurement = MadeUpSessions(settings(repeat=3, frames={"triangles": 10, "cube": 2,
                                                            "screens": 20}), clock)
    run_schedule(measurement)
    asked = {"triangles": 10, "cube": 2, "screens": 20}
    assert [(p, n) for p, n, _, _ in measurement.order] == [
        (p, n) for n in (1, 2, 3) for p in asked]
    assert all(f - asked[p] in (0, 1) for p, _, f, _ in measurement.order)
    assert measurement.run.plan is None
    assert set(measurement.suffixes) == {""}  # no budget, no time left to say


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
        # What the target would take here, as a plan of the made-up machine's screens
        # reckons it (2 to 3 minutes of sessions), not what no plan could reach.
        need = re.search(r"would need about (\d+) minutes? here$", warnings[0])
        assert need and 1 <= int(need.group(1)) <= 10, warnings[0]
    assert clock.now <= 60 * minutes


def test_a_plan_can_be_shown_without_measuring(clock, monkeypatch):
    first = MadeUpSessions(settings(), clock)
    run_schedule(first)
    prior = prior_from(first.run)
    assert all(prior.values())
    fresh = MadeUpSessions(settings(), clock)
    said = []
    schedule(fresh, prior, "earlier runs", said.append).preview()
    assert fresh.order == []
    assert said[0] == "plan (5:00 in all):"
    assert len(said) == 4 and all(line.startswith("  ") and "predicted ±" in line
                                  and line.endswith("(from earlier runs)") for line in said[1:])
    said.clear()
    monkeypatch.setenv("COLUMNS", "60")
    schedule(fresh, {}, "", said.append).preview()
    assert " ".join(said[0].split()).startswith(
        "plan: 5:00 in all; no earlier run of this machine, driver and build tells the "
        "spread of triangles, cube, screens")
    assert all(len(line) <= 60 for line in said[0].split("\n"))


def test_a_calibrated_prediction_is_said_beside_the_models_and_moves_no_session(clock):
    first = MadeUpSessions(settings(), clock)
    run_schedule(first)
    prior = prior_from(first.run)
    plans = []
    for factor in (1.0, 1.5):
        calibrated = {**prior, ("screens", "default"): dataclasses.replace(
            prior["screens", "default"], calibration=factor)}
        fresh = MadeUpSessions(settings(), clock)
        said = []
        schedule(fresh, calibrated, "earlier runs", said.append).preview()
        plans.append((fresh.run.plan["programs"], [" ".join(s.split()) for s in said]))
    (plain, plain_said), (corrected, corrected_said) = plans
    screens = corrected["screens#default"]
    assert screens["predicted_half_width"] == pytest.approx(
        1.5 * plain["screens#default"]["predicted_half_width"])
    assert screens["model_half_width"] == plain["screens#default"]["predicted_half_width"]
    assert {k: e["sessions"] for k, e in corrected.items()} == {
        k: e["sessions"] for k, e in plain.items()}
    line = next(s for s in corrected_said if s.startswith("screens:"))
    assert (f"predicted ±{1.5 * screens['model_half_width']:.1%} (its parts say "
            f"±{screens['model_half_width']:.1%}; earlier runs here reached 1.5 times what "
            "their plans predicted)") in line
    assert "its parts say" not in " ".join(plain_said)


def test_a_runs_configurations_come_in_rounds_in_an_order_of_each_rounds_own(clock):
    measurement = MadeUpSessions(settings(repeat=8, frames={"triangles": 10, "cube": 2,
                                                            "screens": 20},
                                          configs=("a", "b")), clock)
    run_schedule(measurement)
    rounds = measurement.rounds
    # Every round: each program's configurations back to back, the programs in order.
    for number in range(1, 9):
        mine = [(p, c) for r, p, c in rounds if r == number]
        assert [p for p, _ in mine] == ["triangles"] * 2 + ["cube"] * 2 + ["screens"] * 2
        assert all({c for q, c in mine if q == p} == {"a", "b"} for p in ("cube", "screens"))
    orders = {tuple(c for r, q, c in rounds if r == n and q == "screens") for n in range(1, 9)}
    assert orders == {("a", "b"), ("b", "a")}  # neither always follows the other
    assert all(s.round is not None for s in measurement.run.sessions)
    # The order is the run's own: drawn again from its uuid, the same.
    again = MadeUpSessions(settings(repeat=8, frames={"triangles": 10, "cube": 2,
                                                      "screens": 20},
                                    configs=("a", "b")), clock)
    run_schedule(again)
    assert again.rounds == rounds


def test_the_plan_gives_a_programs_configurations_the_same_rounds(clock):
    measurement = MadeUpSessions(settings(configs=("a", "b")), clock)
    said = run_schedule(measurement)
    kept = measurement.run.plan["programs"]
    for program in ("triangles", "cube", "screens"):
        assert kept[f"{program}#a"]["sessions"] == kept[f"{program}#b"]["sessions"]
        used = [len([s for s in measurement.run.sessions_of(program, c) if s.used])
                for c in ("a", "b")]
        assert used[0] == used[1]
        assert kept[f"{program}#a"]["predicted_detectable"] > 0
    # Both configurations are new here: one pilot, each program named once.
    frames = plan.PILOT_FRAMES
    assert " ".join(said[0].split()) == (
        "plan: 5:00 in all; first a pilot of 2 sessions of each program (triangles "
        f"{frames['triangles']} frames, cube {frames['cube']} frames, screens "
        f"{frames['screens']} frames) to learn this machine's spread and costs")
    assert any(re.fullmatch(r"  this run can see differences of about \d+\.\d% in triangles, "
                            r"\d+\.\d% in cube, \d+\.\d% in screens \(80% power, predicted\)",
                            line) for line in said), said
    # One line a program for both configurations, in rounds, from the one place both
    # were planned from.
    lines = [" ".join(line.split()) for line in said if "predicted ±" in line]
    assert len(lines) == 3 and all(re.match(r"\w+: \d+ rounds of \d+ frames?, predicted ±", line)
                                   and line.endswith("(from the 2 sessions of the pilot)")
                                   for line in lines), lines


# screens, its sessions three times as far apart as the made-up machine's: it needs many
# more rounds than cube to see the target.
NOISY_SCREENS = {"screens": (0.035, 0.09, 0.15, 3.0)}


@pytest.mark.parametrize("minutes,seen,configs,noise", [
    (60, True, ("a", "b"), {}),
    (60, True, ("a", "b"), NOISY_SCREENS),  # each program stops at its own comparison
    (60, True, ("a", "b", "c"), {}),  # the first two configurations are compared
    (4, False, ("a", "b"), {}),
    (1, False, ("a", "b"), {}),  # the pilot's two rounds, and what they see
])
def test_detect_measures_each_program_until_its_comparison_can_see_the_target(
        clock, monkeypatch, minutes, seen, configs, noise):
    monkeypatch.setenv("COLUMNS", "60")
    measurement = MadeUpSessions(settings(minutes=minutes, configs=configs, detect=0.05,
                                          programs=("cube", "screens")), clock,
                                 slower={"b": 1.05})
    measurement.noise.update(noise)
    said = run_schedule(measurement)
    flat = [" ".join(line.split()) for line in said]
    assert flat[0].startswith("plan: rounds until differences of 5% seen, for")
    assert f"plan (rounds until differences of 5% seen, for {minutes}:00 at most):" in flat
    assert all(len(line) <= 60 for text in said for line in text.split("\n"))
    assert measurement.run.plan["detect"] == 0.05
    comparison = compare.compare_sides(compare.Side("a", measurement.run, "a"),
                                       compare.Side("b", measurement.run, "b"))
    short = [v.program for v in comparison.verdicts if v.detectable > 0.05]
    warnings = measurement.run.warnings
    if seen:
        assert short == [] and warnings == []
        # Each program stops once it sees the target, stable or not: the hour is not spent.
        assert clock.now < 60 * minutes / 2
    else:
        # One warning for each program short of the target, saying what it does see.
        assert short and sorted(w.partition(":")[0] for w in warnings) == sorted(short)
        assert all(w.startswith(f"{w.partition(':')[0]}: cannot see 5% within the time "
                                "allowed (it sees about") for w in warnings), warnings
    assert clock.now <= 60 * minutes or minutes == 1  # the pilot is measured whatever it costs


def test_a_runs_record_keeps_its_options_as_asked():
    kept = settings(minutes=7.5, configs=("a", "b"), detect=0.03).options_record("nightly")
    assert {k: kept[k] for k in ("minutes", "label", "detect", "configs", "repeat")} == {
        "minutes": 7.5, "label": "nightly", "detect": 0.03, "configs": {"a": {}, "b": {}},
        "repeat": None}


@pytest.mark.parametrize("seconds,said", [(245, "4:05"), (245.6, "4:06"), (0.4, "0:00"),
                                          (-3, "0:00"), (3600, "60:00")])
def test_times_are_said_in_minutes_and_seconds(seconds, said):
    assert scheduling.clock(seconds) == said


@pytest.mark.parametrize("seconds,said", [(60, "1 minute"), (30, "0.5 minutes"),
                                          (600, "10 minutes")])
def test_a_budget_is_said_in_minutes(seconds, said):
    assert scheduling.minutes_text(seconds) == said


@pytest.mark.parametrize("repeat,source", [
    (1, "earlier runs"),  # one session cannot tell sessions from frames
    (2, "this run's sessions"),  # not a pilot: the sessions asked for
    (3, "this run's sessions"),
])
def test_a_fixed_plan_carried_on_until_stable_plans_from_its_own_sessions(clock, repeat,
                                                                           source):
    first = MadeUpSessions(settings(), clock)
    run_schedule(first)
    prior = prior_from(first.run)
    prior["screens", "default"] = dataclasses.replace(prior["screens", "default"],
                                                      calibration=1.5)
    clock.now = 0.0
    measurement = MadeUpSessions(settings(repeat=repeat, frames={"screens": 20},
                                          until_stable=True, programs=("screens",)), clock)
    journal = JournalKept()
    measurement.journal = journal
    said = run_schedule(measurement, prior, "earlier runs")
    assert said[0] == "plan (rounds until every interval within ±2%, for 5:00 at most):"
    entry = measurement.run.plan["programs"]["screens#default"]
    # Two sessions or more tell the parts; how far earlier plans missed still counts.
    assert entry["source"] == source
    assert entry["predicted_half_width"] == pytest.approx(1.5 * entry["model_half_width"])
    assert journal.plans == [measurement.run.plan]


class JournalKept:
    def __init__(self):
        self.plans = []

    def plan(self, kept):
        self.plans.append(kept)


def test_a_program_that_never_measures_is_said_unsettled_without_a_guess(clock):
    measurement = MadeUpSessions(settings(minutes=0.5, until_stable=True,
                                          programs=("screens",)), clock)
    measurement.failing = {"screens"}
    run_schedule(measurement)
    assert measurement.run.warnings == [
        "screens (default): not stable within the time allowed (0.5 minutes)"]
