"""Steps in series of runs, on made-up series with this machine's spread between default
runs: flat series rarely show a step, a real 5% step is found where it is and sized, and
history --regressions says it with the runs either side and what changed, exiting 1 when
the newest run of a series comes after a step to slower."""

import dataclasses
import json
import math
import uuid

import numpy as np
import pytest

from builders import frame_sessions, run_of
from glbench import cli
from glbench.programs.fingerprint import GLInfo
from glbench.statistics import changepoints
from glbench.store import history, lab
from glbench.store.store import Point

# How much default runs' headlines differ from run to run, and their own intervals'
# half-widths, measured on this machine (tools/bench/pool.py series: default runs drawn
# from real sessions): screens' (the steadiest program); cube's; and a machine whose runs
# differ twice as much as their intervals say (drift between runs), the hardest case for
# a finder that trusts intervals; and a quieter machine.
SCREENS, CUBE, DRIFTING, QUIET = (0.029, 0.062), (0.040, 0.118), (0.03, 0.03), (0.015, 0.03)


def made_up_series(rng, noise, runs=20, step_at=None, step=1.0):
    run_to_run, half_width = noise
    points = []
    for i in range(runs):
        level = step if step_at is not None and i >= step_at else 1.0
        value = level * math.exp(rng.normal(0, run_to_run))
        width = half_width * math.exp(rng.normal(0, 0.2))  # each run's own, itself noisy
        points.append(changepoints.Point(value, value / (1 + width), value * (1 + width)))
    return points


def every_partition_cost(logs, weights, penalty):
    """The least cost over every segmentation (each cut in or out): what pruning must
    still find."""
    import itertools
    n, best = len(logs), math.inf
    for cuts in itertools.product([False, True], repeat=n - 1):
        starts = [0] + [i + 1 for i, cut in enumerate(cuts) if cut]
        total = penalty * (len(starts) - 1)
        for start, end in zip(starts, [*starts[1:], n]):
            w = np.asarray(weights[start:end])
            y = np.asarray(logs[start:end])
            total += float(np.sum(w * y * y) - np.sum(w * y) ** 2 / np.sum(w))
        best = min(best, total)
    return best


@pytest.mark.parametrize("seed", range(6))
def test_the_pruned_search_finds_the_best_segmentation(seed):
    rng = np.random.default_rng(seed)
    logs = list(np.concatenate([rng.normal(level, 0.03, size)
                                for level, size in ((0, 4), (0.08, 5), (0.02, 3))]))
    weights = list(rng.uniform(200, 2000, len(logs)))
    penalty = 3 * math.log(len(logs))
    starts = changepoints.segments(logs, weights, penalty)
    found = penalty * (len(starts) - 1) + sum(
        float(np.sum(np.asarray(weights[a:b]) * np.asarray(logs[a:b]) ** 2)
              - np.sum(np.asarray(weights[a:b]) * np.asarray(logs[a:b])) ** 2
              / np.sum(weights[a:b]))
        for a, b in zip(starts, [*starts[1:], len(logs)]))
    assert found == pytest.approx(every_partition_cost(logs, weights, penalty), rel=1e-9)


@pytest.mark.parametrize("noise", [SCREENS, CUBE, DRIFTING, QUIET])
def test_flat_series_rarely_show_a_step(noise):
    rng = np.random.default_rng(1)
    stepped = sum(bool(changepoints.find_steps(made_up_series(rng, noise)))
                  for _ in range(400))
    assert stepped / 400 <= 1 / 20


@pytest.mark.parametrize("noise,step", [
    (SCREENS, 0.90),  # this machine: a 10% step in screens is found
    (QUIET, 0.95),  # a quieter one: a 5% step (this machine finds about half of those)
])
def test_a_step_is_found_where_it_is_and_sized(noise, step):
    rng = np.random.default_rng(2)
    found, placed, covered = 0, 0, 0
    for _ in range(100):
        steps = changepoints.find_steps(made_up_series(rng, noise, step_at=10, step=step))
        if steps:
            found += 1
            best = min(steps, key=lambda s: abs(s.index - 10))
            placed += abs(best.index - 10) <= 1
            covered += best.low <= step <= best.high
    assert found >= 90 and placed >= 0.9 * found and covered >= 0.85 * found


def test_a_step_just_before_the_newest_run_is_found_too():
    rng = np.random.default_rng(3)
    found = sum(any(s.index >= 17 for s in changepoints.find_steps(
        made_up_series(rng, QUIET, step_at=17, step=0.9))) for _ in range(50))
    assert found >= 45


@pytest.mark.parametrize("value,low,high,error", [
    (1.0, 0.9, 1.1, math.log(1.1 / 0.9) / (2 * 1.959964)),
    (1.0, None, 1.1, None), (1.0, 0.9, None, None),
    (1.0, 0.0, 2.0, None),  # an interval down to nothing says nothing of its log
    (1.0, 1.0, 1.0, None),  # nor one of no width: its resamples did not spread
])
def test_a_runs_own_error_comes_from_its_interval_where_it_has_one(value, low, high, error):
    (found,) = changepoints.own_errors([changepoints.Point(value, low, high)])
    assert found == (None if error is None else pytest.approx(error))


@pytest.mark.parametrize("values,index", [
    ([0.5, 1.0, 1.0, 1.0, 1.0], 1),  # the first run alone
    ([1.0] * 5 + [0.8] * 5, 5),
])
def test_series_without_intervals_step_where_their_runs_do(values, index):
    (step,) = changepoints.find_steps([changepoints.Point(v, None, None) for v in values])
    assert step.index == index and step.ratio == pytest.approx(values[index] / values[0])


def test_two_runs_are_no_series_and_three_may_step():
    two = [interval_of(1.0, 0.01), interval_of(0.5, 0.01)]
    assert changepoints.find_steps(two) == []
    (step,) = changepoints.find_steps([interval_of(1.0, 0.01), *two])
    assert step.index == 2 and step.ratio == pytest.approx(0.5)


def test_runs_without_an_interval_or_a_figure_are_borne():
    points = [changepoints.Point(1.0, None, None)] * 5 + [changepoints.Point(0.8, 0.79, 0.81)] * 5
    (step,) = changepoints.find_steps(points)
    assert step.index == 5 and step.ratio == pytest.approx(0.8)
    assert changepoints.find_steps([changepoints.Point(1.0, 0.9, 1.1)]) == []


def interval_of(value, error):
    """A run's point with this standard error of its log figure."""
    return changepoints.Point(value, value * math.exp(-1.959964 * error),
                              value * math.exp(1.959964 * error))


@pytest.mark.parametrize("runs,tau", [(400, 0.03), (400, 0.0), (3, None), (2, None)])
def test_the_spread_between_runs_is_what_their_intervals_do_not_say(runs, tau):
    rng = np.random.default_rng(8)
    if tau is None:  # three runs far apart are not taken as alike; two cannot tell
        logs, errors = [0.0, 0.2, 0.0][:runs], [0.01] * runs
        found = changepoints.between_runs(logs, errors)
        assert found > 0.1 if runs == 3 else found == changepoints.TAU_FLOOR
        return
    errors = [0.01] * runs
    logs = list(rng.normal(0, math.sqrt(0.01 ** 2 + tau ** 2), runs))
    found = changepoints.between_runs(logs, errors)
    assert found == pytest.approx(max(tau, changepoints.TAU_FLOOR), rel=0.15, abs=0.004)


@pytest.mark.parametrize("shape,at_least,at_most", [
    # Runs alike but for their own 1%: the floor.
    ("flat", changepoints.TAU_FLOOR, changepoints.TAU_FLOOR),
    # 400 runs drifting independently by 3%: that.
    ("independent 3%", 0.03 * 0.9, 0.03 * 1.1),
    # A machine speeding up by 5% a run: neighbours differ by 5% each, the first and last
    # by 30%: a comparison across the series must allow for the distant pairs. The step
    # finder's neighbours-only estimate stays near the 5% between neighbours (below).
    ("climbing", 0.09, 0.11),
    # Five quiet runs and one made during an hour when the machine was 40% slower.
    ("one disturbed run", 0.17, 0.23),
])
def test_a_comparison_across_runs_allows_for_how_far_any_two_runs_differ(
        shape, at_least, at_most):
    rng = np.random.default_rng(4)
    logs = {"flat": [0.0] * 8, "climbing": [0.05 * i for i in range(7)],
            "independent 3%": list(rng.normal(0, math.sqrt(0.01 ** 2 + 0.03 ** 2), 400)),
            "one disturbed run": [0.0, 0.0, math.log(0.6), 0.0, 0.0, 0.0]}[shape]
    points = [interval_of(math.exp(y), 0.01) for y in logs]
    assert at_least <= changepoints.drift(points) <= at_most
    if shape == "climbing":
        assert changepoints.between_runs(logs, [0.01] * len(logs)) < 0.06
    assert changepoints.drift(points[:2]) is None  # two runs are a comparison, not a series


@pytest.mark.parametrize("after,kept", [
    (math.exp(-0.04), True),  # 3.6 standard errors: a step
    (math.exp(-0.03), False),  # 2.7: worth a segment of its own, not a step to report
])
def test_a_hand_worked_step_and_its_interval(after, kept):
    # Four runs known to 1% each, alike either side of the step: between runs, only the
    # floor; each side weighs 2 / (0.01^2 + TAU_FLOOR^2), the step's standard error is
    # sqrt(2 / that).
    points = [interval_of(1.0, 0.01)] * 2 + [interval_of(after, 0.01)] * 2
    steps = changepoints.find_steps(points)
    if not kept:
        assert steps == []
        return
    (step,) = steps
    error = math.sqrt(2 / (2 / (0.01 ** 2 + changepoints.TAU_FLOOR ** 2)))
    assert (step.index, step.ratio) == (2, pytest.approx(after))
    assert step.low == pytest.approx(after * math.exp(-1.959964 * error))
    assert step.high == pytest.approx(after * math.exp(1.959964 * error))


def lab_run(seed, started, screens, mesa):
    rng = np.random.default_rng(seed)
    run = run_of(frame_sessions("screens", rng, 4, 40, screens, 0.005, 0.02))
    run.started, run.uuid = started, str(uuid.UUID(int=seed + 1))
    run.configurations[0].gl = GLInfo("Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)",
                                      f"4.5 Mesa {mesa}", mesa)
    run.machine = dataclasses.replace(run.machine, hostname="pc-1")
    return run


def test_regressions_are_listed_with_what_changed_and_gate_the_newest_run(tmp_path, capsys):
    where = tmp_path / "history.sqlite"
    kept = history.open_store(where, create=True)
    for n in range(12):  # Mesa 23.0 makes screens 8% slower from run 7 on
        slower = n >= 6
        kept.record(lab_run(n, f"2026.12.{n + 1:02d}-10.00.00", 0.035 * (1.08 if slower else 1),
                            "23.0.1" if slower else "22.3.6"))
    kept.close()
    assert cli.main(["history", "--regressions", "--history", str(where)]) == 1
    out, err = capsys.readouterr()
    assert "1 step in 1 series" in out
    (line,) = [l for l in out.splitlines() if l.startswith("pc-1, llvmpipe, default, screens")]
    assert "slower, between run 6 (2026.12.06-10.00.00) and run 7 (2026.12.07-10.00.00)" \
        in line
    assert "changed: GL version 4.5 Mesa 22.3.6 -> 4.5 Mesa 23.0.1, Mesa 22.3.6 -> 23.0.1" \
        in line
    assert "the newest run of pc-1, llvmpipe, default, screens (run 7 on) comes after a " \
           "step to slower" in err
    assert cli.main(["history", "--regressions", "--json", "--history", str(where)]) == 1
    (step,) = json.loads(capsys.readouterr().out)["steps"]
    assert (step["before"]["run"], step["after"]["run"], step["direction"]) == (6, 7, "slower")
    assert step["high"] < 1 and step["newest_run_after_it"]
    assert step["changed"]["Mesa"] == {"before": "22.3.6", "after": "23.0.1"}


def lab_point(run_id, value, facts=None):
    high = None if value is None else value * 1.01
    return Point(run_id, str(run_id), f"2026.12.{run_id:02d}-10.00.00", "pc-1", "llvmpipe",
                 "default", "screens", "frames per second", value,
                 None if value is None else value / 1.01, high, None, None, facts or {},
                 False)


def test_a_step_names_the_runs_either_side_past_runs_without_a_figure():
    # Runs 4 (no figure) and 9 (a figure of nothing: it failed) are no part of the series.
    values = [30.0, 30.2, 29.9, None, 30.1, 30.0, 27.0, 27.1, 0.0, 26.9, 27.2, 27.0]
    points = [lab_point(n, v, {"Mesa": "22.3.6" if n < 7 else "23.0.1"})
              for n, v in enumerate(values, start=1)]
    (found,) = lab.findings(points)
    assert (found.before.run_id, found.after.run_id) == (6, 7)
    assert found.changes == {"Mesa": ("22.3.6", "23.0.1")} and found.newest
    assert lab.finding_json(found)["direction"] == "slower"


@pytest.mark.parametrize("before,after,changed", [
    ({"Mesa": "22.3.6", "kernel": "6.1"}, {"Mesa": "23.0.1", "kernel": "6.1"},
     {"Mesa": ("22.3.6", "23.0.1")}),
    ({"kernel": "6.1"}, {"kernel": "6.1", "build": "4f2c"}, {"build": ("-", "4f2c")}),
    ({"renderer": "llvmpipe (LLVM 15)", "kernel": "6.1"},
     {"renderer": "llvmpipe (LLVM 16)", "kernel": "6.2"},
     {"kernel": ("6.1", "6.2"), "renderer": ("llvmpipe (LLVM 15)", "llvmpipe (LLVM 16)")}),
    ({"renderer": "llvmpipe (LLVM 15)"}, {"renderer": "llvmpipe (LLVM 15)"}, {}),
])
def test_what_changed_between_the_runs_either_side(before, after, changed):
    found = lab.changes(lab_point(1, 30.0, before), lab_point(2, 27.0, after))
    assert found == changed
    assert list(found)[-1:] == (["renderer"] if "renderer" in changed else list(changed)[-1:])


@pytest.mark.parametrize("low,high,direction", [
    (0.90, 0.95, "slower"), (1.05, 1.10, "faster"), (0.98, 1.02, "unclear"),
    (0.95, 1.0, "unclear"), (1.0, 1.05, "unclear"),  # an interval that reaches 1 says nothing
])
def test_a_steps_direction_is_what_its_interval_excludes(low, high, direction):
    step = lab.Finding(("pc-1", "llvmpipe", "default", "screens"), "fps", lab_point(1, 30.0),
                       lab_point(2, 29.0), (low + high) / 2, low, high, {}, True)
    assert lab.finding_json(step)["direction"] == direction
    assert step.slower == (direction == "slower")
