"""The measuring plan against hand-worked cases: frames per session where the allocation
formula puts them, sessions where they narrow the intervals most per second, the budget
kept, and a predicted width that the figures then reach on made-up runs of that noise."""

import dataclasses
import math

import numpy as np
import pytest

from builders import run_of, session, triangles_drawn, whole_ms
from glbench.statistics import estimators, plan
from glbench.statistics.figures import Estimate, Figures, figures_of


def parts(program="screens", between=0.03, within=0.15, overhead=3.0, frame=0.035,
          sessions=1000):
    return plan.Parts(program, "default", between, within, overhead, frame, sessions)


@pytest.mark.parametrize("between,within,overhead,frame", [
    (0.03, 0.15, 3.0, 0.035),   # screens here: frames cheap and noisy, sessions dear
    (0.045, 0.04, 13.0, 6.0),   # cube here: a frame nearly half a session
    (0.01, 0.10, 5.0, 0.5),
    (0.05, 0.01, 5.0, 0.5),     # sessions differ far more: as few frames as allowed
])
def test_frames_per_session_follow_the_allocation(between, within, overhead, frame):
    found = parts(between=between, within=within, overhead=overhead, frame=frame)
    best = plan.best_frames(found)
    # The classic allocation, with a median of many frames (variance pi/2 sigma^2 / m); a
    # median of fewer frames, and of an even count, is a little steadier than that, so the
    # best count may lie a little below.
    ideal = math.sqrt(overhead / frame * (math.pi / 2) * within ** 2 / between ** 2)
    allowed = plan.allowed_frames("screens")
    nearest = min(max(ideal, min(allowed)), max(allowed))
    assert nearest * 0.88 - 1 <= best <= nearest + 1


def test_cube_here_gets_one_frame_a_session():
    cube = plan.Parts("cube", "default", 0.045, 0.04, 13.0, 6.0, 1000)
    assert plan.allowed_frames("cube")[:2] == [1, 3]  # never 2: Esc adds a frame
    assert plan.best_frames(cube) == 1


def test_a_ratio_from_a_pilot_of_two_sessions_is_drawn_toward_one():
    # Two sessions that happen to agree: the sessions' part looks like naught, and taken
    # at its word it would buy the most frames allowed.
    agreeing = parts(between=0.0005, within=0.15, sessions=2)
    assert plan.best_frames(dataclasses.replace(agreeing, sessions=10 ** 6)) == 300
    assert plan.best_frames(agreeing) < 60
    believed = plan.shrunk(agreeing)
    assert agreeing.sessions_part < believed.sessions_part < agreeing.frames_part
    # Many sessions: believed as measured.
    many = parts(between=0.03, within=0.15, sessions=10 ** 6)
    assert plan.shrunk(many).sessions_part == pytest.approx(0.03, rel=1e-3)


@pytest.mark.parametrize("sessions,doubt", [(2, 0.8), (5, 0.5), (21, 1 / 6)])
def test_the_doubt_in_a_ratio_of_parts_follows_its_sessions_degrees(sessions, doubt):
    # n sessions hold n - 1 degrees of freedom against the prior's PRIOR_DEGREES (4): the
    # log of the frames' part over the sessions' is kept at 1 - doubt of itself.
    measured = parts(between=0.04, within=0.16, sessions=sessions)
    believed = plan.shrunk(measured)
    assert math.log(believed.frames_part / believed.sessions_part) == pytest.approx(
        (1 - doubt) * math.log(4.0))


def test_screens_keeps_three_frames_a_session_at_least():
    # Its first frame may be a warm-up: three tell it apart, and a frame costs little beside
    # starting a session. (cube's frames cost too much for that: it may take one.)
    screens = parts(between=0.05, within=0.01, overhead=5.0, frame=0.035)
    assert plan.best_frames(screens) == 3
    assert plan.allowed_frames("screens")[0] == 3


def test_an_interval_is_predicted_from_two_sessions_on():
    assert plan.half_width(0.01, 1) is None
    assert plan.half_width(0.01, 2) == pytest.approx(estimators.t_quantile(2)
                                                     * math.sqrt(0.01 / 2))


def test_triangles_steps_to_the_same_frames_whatever_its_spread():
    # Its figure depends on the steps it rests on: a plan may not change them.
    for between in (0.005, 0.05, 0.5):
        triangles = plan.Parts("triangles", "default", between, 0.0, 5.0, 0.12, 1000)
        assert plan.best_frames(triangles) == plan.TRIANGLES_FRAMES
    assert plan.PILOT_FRAMES["triangles"] == plan.TRIANGLES_FRAMES


def test_a_triangles_session_varies_by_its_resampled_slope():
    # triangles' sessions' part is one session's slope spread: its figure's error times the
    # root of its sessions; the frames' part is in it.
    rng = np.random.default_rng(4)
    counts = triangles_drawn(28)
    made = []
    for number in range(1, 9):
        shift = math.exp(rng.normal(0, 0.05))
        made.append(session("triangles", whole_ms((0.015 + 7e-4 * np.array(counts)) * shift),
                            number, triangles=counts))
        made[-1].wall_seconds = 5.0 + sum(s.seconds for s in made[-1].samples)
    figures = figures_of(run_of(made), "triangles", "default")
    found = plan.parts_from(figures)
    assert found.frames_part == 0.0
    assert found.sessions_part == pytest.approx(figures.scaling.log_error * math.sqrt(8))
    assert found.sessions_part == pytest.approx(0.05, rel=0.5)
    # A session costs its start and its frames: the frames' mean times their number.
    assert plan.per_session(found, 28)[1] == pytest.approx(
        found.session_seconds + sum(s.seconds for s in made[0].samples), rel=0.05)


def test_sessions_go_where_they_narrow_most_per_second_within_the_budget():
    cheap = parts("screens", 0.03, 0.15, 3.0, 0.035)
    dear = plan.Parts("cube", "default", 0.045, 0.04, 13.0, 6.0, 1000)
    frames = {("screens", "default"): 20, ("cube", "default"): 1}
    added = plan.allocate([cheap, dear], frames, {}, 300.0)
    spent = sum(n * plan.per_session(p, frames[(p.program, p.config)])[1]
                for p, n in zip((cheap, dear), added.values()))
    assert spent <= 300.0
    assert added[("screens", "default")] > added[("cube", "default")] >= 3
    # Nothing left to spend on another session of either.
    assert 300.0 - spent < min(plan.per_session(p, frames[(p.program, p.config)])[1]
                               for p in (cheap, dear))
    # With a target, a program predicted within it gets no more.
    targeted = plan.allocate([cheap, dear], frames, {}, 3000.0, target=0.05)
    for p, n in zip((cheap, dear), targeted.values()):
        variance, _ = plan.per_session(p, frames[(p.program, p.config)])
        assert plan.half_width(variance, n) <= 0.05 < plan.half_width(variance, n - 1)


def test_the_predicted_width_is_what_the_figures_reach():
    # Made-up runs of screens with the noise the plan knows: the intervals the figures
    # give have, on the median, the width the plan predicts.
    known = parts("screens", 0.03, 0.08, 3.0, 0.035)
    frames, sessions = 12, 8
    variance, _ = plan.per_session(known, frames)
    predicted = plan.half_width(variance, sessions)
    rng = np.random.default_rng(9)
    widths = []
    for _ in range(25):
        made = [session("screens", whole_ms(0.035 * math.exp(rng.normal(0, 0.03))
                                            * np.exp(rng.normal(0, 0.08, frames))), n)
                for n in range(1, sessions + 1)]
        figures = figures_of(run_of(made), "screens", "default")
        widths.append(figures.headline.relative_half_width())
    assert float(np.median(widths)) == pytest.approx(predicted, rel=0.25)


def test_time_for_a_target_grows_as_the_target_narrows():
    known = parts()
    assert plan.seconds_for(known, 20, 0.01) > plan.seconds_for(known, 20, 0.02) > \
        plan.seconds_for(known, 20, 0.04)
    assert plan.sessions_for(known, 20, 0.02) >= 3


def test_earlier_runs_parts_are_pooled_by_their_sessions():
    # Two earlier runs: the newer of 4 sessions, the older of 12. Variances weigh by
    # sessions; the costs are the newer run's (this build, this machine's state).
    newer = plan.Parts("screens", "default", 0.02, 0.10, 3.0, 0.035, 4)
    older = plan.Parts("screens", "default", 0.04, 0.20, 5.0, 0.050, 12)
    pooled = plan.pooled([newer, older])
    assert pooled.sessions_part == pytest.approx(math.sqrt((4 * 0.02 ** 2 + 12 * 0.04 ** 2) / 16))
    assert pooled.frames_part == pytest.approx(math.sqrt((4 * 0.10 ** 2 + 12 * 0.20 ** 2) / 16))
    assert (pooled.session_seconds, pooled.frame_seconds, pooled.sessions) == (3.0, 0.035, 16)


@pytest.mark.parametrize("misses,factor", [
    ([], 1.0),
    ([1.5], math.sqrt(1.5)),  # one run is weighed against one run's worth of belief
    ([1.5, 1.5, 1.5], 1.5 ** 0.75),
    ([2.0, 0.5], 1.0),  # misses both ways cancel
])
def test_a_plans_calibration_is_its_misses_drawn_toward_one(misses, factor):
    assert plan.calibration(misses) == pytest.approx(factor)


def screens_figures(sessions, low=97.0, high=103.0):
    return Figures("screens", "default", sessions, 0, 10 * sessions, 0, "characters/s",
                   Estimate(100.0, low, high), None)


@pytest.mark.parametrize("entry,figures,missed", [
    ({"predicted_half_width": 0.02, "sessions": 12}, screens_figures(12), 1.5),
    # A calibrated run's miss is its model's: the correction is not learned twice.
    ({"predicted_half_width": 0.045, "model_half_width": 0.03, "calibration": 1.5,
      "sessions": 12}, screens_figures(12), 1.0),
    ({"sessions": 12}, screens_figures(12), None),  # no prediction kept
    ({"predicted_half_width": 0.02, "sessions": 12}, screens_figures(1, None, None), None),
])
def test_a_runs_miss_is_its_width_over_its_prediction(entry, figures, missed):
    header = run_of([])
    header.plan = {"programs": {"screens#default": entry}}
    assert plan.missed_by(header, figures) == (None if missed is None
                                               else pytest.approx(missed))


def test_a_program_that_got_fewer_sessions_is_held_to_the_prediction_for_those():
    header = run_of([])
    header.plan = {"programs": {"screens#default": {"predicted_half_width": 0.03,
                                                    "sessions": 20}}}
    assert plan.missed_by(header, screens_figures(20)) == pytest.approx(1.0)
    assert plan.missed_by(header, screens_figures(5)) < 0.8
