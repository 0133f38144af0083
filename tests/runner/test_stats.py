"""The statistics on frames with known answers: intervals that cover the true value at
about the stated rate, a fit that recovers a known cost per triangle, and each warning
exactly when its condition holds."""

import math
import re

import numpy as np
import pytest

from builders import frame_sessions, run_of, session, triangles_drawn, whole_ms
from glbench.output import console
from glbench.programs.results import PlainPhase
from glbench.statistics.figures import (WIDE_FIT, Estimate, bootstrap_location, figures_of,
                                        run_warnings)


@pytest.mark.parametrize("sessions,frames", [
    (5, 30),  # screens with many frames
    (5, 3),  # cube: few frames, the sessions decide
    (3, 30),
    (9, 1),  # cube planned to one frame a session
])
def test_the_interval_covers_the_true_figure_as_often_as_it_says(sessions, frames):
    # Made-up sessions with a known typical frame: 95% intervals that cover it about 95%
    # of the time (and not far more: an interval that always covers is needlessly wide).
    rng = np.random.default_rng(2026)
    hits, draws = 0, 200
    for _ in range(draws):
        groups = [np.array([s.seconds for s in made.samples]) for made in
                  frame_sessions("screens", rng, sessions, frames, base=0.05)]
        estimate, _, _, _ = bootstrap_location(groups)
        hits += estimate.low <= 0.05 <= estimate.high
    assert 0.90 <= hits / draws <= 0.995


@pytest.mark.parametrize("sessions", [3, 6])
def test_the_error_of_a_figure_is_its_spread_over_new_sessions(sessions):
    # The standard error a comparison weighs each figure by: on average (its square), the
    # variance of the figure's log over new runs of as many sessions. The bootstrap alone
    # sees (n - 1) / n of it.
    rng = np.random.default_rng(sessions)

    def groups():
        return [np.array([s.seconds for s in made.samples]) for made in
                frame_sessions("cube", rng, sessions, 3, base=5.0)]

    truth = np.var([math.log(bootstrap_location(groups())[0].value)
                    for _ in range(1500)])
    errors = [bootstrap_location(groups())[1] for _ in range(300)]
    ratio = np.mean(np.square(errors)) / truth
    assert 0.9 <= ratio <= 1.3  # never narrower than the truth; a median's bootstrap errs wide


def test_the_same_frames_always_give_the_same_interval():
    rng = np.random.default_rng(7)
    run = run_of(frame_sessions("cube", rng, 4, 3, base=5.0))
    first, second = figures_of(run, "cube", "default"), figures_of(run, "cube",
                                                                                "default")
    assert first.headline == second.headline
    assert first.headline.low < first.headline.value < first.headline.high


def test_rates_follow_from_the_median_frame():
    made = [session("screens", [0.05] * 20 + [0.06] * 5, n) for n in (1, 2, 3)]
    figures = figures_of(run_of(made), "screens", "default")
    assert figures.frame_times.median.value == pytest.approx(0.05)
    assert figures.headline.value == pytest.approx(6450 / 0.05)
    assert figures.sessions == 3 and figures.frames == 75
    cube = figures_of(run_of([session("cube", [4.0, 5.0, 6.0], n) for n in (1, 2)]),
                            "cube", "default")
    assert cube.headline.value == pytest.approx(2 ** 24 / 5.0)


def test_theil_sen_recovers_a_known_cost_per_triangle():
    rng = np.random.default_rng(3)
    counts = triangles_drawn(30)
    per_triangle, fixed = 5.9e-4, 0.012
    made = []
    for number in range(1, 6):
        noise = np.exp(rng.normal(0, 0.02, len(counts)))
        made.append(session("triangles", whole_ms((fixed + per_triangle * np.array(counts))
                                                  * noise), number, triangles=counts))
    figures = figures_of(run_of(made), "triangles", "default")
    fit = figures.scaling.seconds_per_triangle
    assert fit.low <= per_triangle <= fit.high
    assert fit.value == pytest.approx(per_triangle, rel=0.02)
    assert figures.headline.value == pytest.approx(1 / per_triangle, rel=0.02)
    assert figures.headline.low <= 1 / per_triangle <= figures.headline.high
    # Every count appears once per session on the curve, in order.
    assert [step.triangles for step in figures.scaling.curve] == sorted(set(counts))
    assert all(step.frames == 5 for step in figures.scaling.curve)


def warnings_of(run, program="screens"):
    return " | ".join(figures_of(run, program, "default").warnings
                      + tuple(run_warnings(run)))


STEADY = [0.05] * 30


@pytest.mark.parametrize("case,sessions,run_options,expected", [
    ("steady", [STEADY, STEADY, STEADY], {}, None),
    ("too few frames", [[0.05, 0.05]], {}, "too few frames (2)"),
    ("one session", [STEADY], {}, "one session only"),
    ("two sessions", [STEADY, STEADY], {}, "only 2 sessions"),
    ("spread", [[0.05] * 30, [0.06] * 30, [0.045] * 30], {}, "unstable: the sessions'"),
    ("clock resolution", [[0.003] * 30] * 3, {}, "near the clock's resolution"),
    # Frames the clock shows as 0 ms: no spread of sessions to tell, and no arithmetic
    # warning from dividing by their mean.
    ("under the clock's resolution", [[0.0] * 30] * 3, {}, "typical frame takes 0 ms"),
    ("vsync", [[0.0167] * 25 + [0.0168] * 5] * 3, {}, "cluster at 16.7 ms"),
    # a millisecond clock shows a 60 Hz cap as 16 and 17 ms, both within a millisecond
    ("vsync in whole ms", [[0.016, 0.017, 0.017] * 10] * 3, {}, "cluster at 16.7 ms"),
    ("warm-up", [[0.2] + STEADY] * 3, {}, "warm-up: the first frame of 3 of 3"),
    ("busy at the start", [STEADY] * 3, {"load": (1.5, 0.5)}, "busy machine: load average 1.50"),
    ("busy at the end", [STEADY] * 3, {"load": (0.1, 3.5)}, "load average 3.50 at the end"),
    ("governor", [STEADY] * 3, {"governor": "powersave"}, "governor 'powersave'"),
])
def test_each_warning_appears_exactly_when_its_condition_holds(case, sessions, run_options,
                                                               expected):
    run = run_of([session("screens", frames, n) for n, frames in enumerate(sessions, 1)],
                 **run_options)
    text = warnings_of(run)
    if expected is None:
        assert text == ""
    else:
        assert expected in text
        # and no other warning: each condition alone
        assert text.count("|") == 0, text


@pytest.mark.parametrize("rate", [60, 75, 120, 144])
def test_a_display_refresh_cap_is_recognised_at_each_common_rate(rate):
    frame = round(1000 / rate) / 1000  # as a millisecond clock shows it
    run = run_of([session("screens", [frame] * 30, n) for n in (1, 2, 3)])
    assert f"cluster at {1000 / rate:.1f} ms" in warnings_of(run)


def test_a_warm_up_frame_is_left_out_of_the_median():
    run = run_of([session("cube", [9.0, 5.0, 5.0, 5.0], n) for n in (1, 2, 3)])
    figures = figures_of(run, "cube", "default")
    assert figures.warmup_frames == 3
    assert figures.frame_times.max == 5.0


def test_failed_sessions_are_counted_and_left_out():
    made = [session("screens", STEADY, 1), session("screens", STEADY, 2),
            session("screens", [0.5] * 5, 3, status="failed"), session("screens", STEADY, 4)]
    figures = figures_of(run_of(made), "screens", "default")
    assert (figures.sessions, figures.sessions_failed, figures.frames) == (3, 1, 90)
    assert figures.warnings == ("1 of 4 sessions failed: its frames are left out",)


def test_triangles_without_timeable_steps_give_no_fit():
    counts = triangles_drawn(10)
    run = run_of([session("triangles", [0.002] * 10, n, triangles=counts) for n in (1, 2)])
    figures = figures_of(run, "triangles", "default")
    assert figures.headline is None
    assert any("too few steps long enough to time (0 of 10" in w for w in figures.warnings)


def test_a_rate_from_a_slope_reaching_zero_has_no_interval():
    # Few timeable steps: the slope's interval may include zero, so the rate has no upper
    # bound. The table, the report and --until-stable must all see "no interval".
    rate = Estimate(2.5e-4, -1e-5, 1.1e-2).scaled(1.0)
    assert rate.value == pytest.approx(4000) and rate.high == math.inf
    assert rate.relative_half_width() is None
    assert console.with_interval(rate) == "4.000 k (no interval)"
    bounded = Estimate(2.5e-4, 2e-4, 4e-4).scaled(1.0)
    assert bounded.relative_half_width() == pytest.approx(0.375)  # 2500 is the far side
    assert console.with_interval(bounded) == "4.000 k ±37.5%"


def test_a_fit_whose_time_barely_grows_says_how_little_it_knows():
    counts = triangles_drawn(12)
    # Only the last three steps take 10 ms or more, and their times do not grow beyond the
    # clock's millisecond: the resampled slopes say little, or nothing, of the cost.
    made = [session("triangles", [0.001] * 9 + tail, n, triangles=counts)
            for n, tail in ((1, [0.012, 0.011, 0.013]), (2, [0.011, 0.013, 0.012]))]
    figures = figures_of(run_of(made), "triangles", "default")
    width = figures.scaling.seconds_per_triangle.relative_half_width()
    assert width is None or width > WIDE_FIT
    assert len(figures.warnings) == 1
    assert re.match(r"the fit's interval spans ±\d+%: its steps say little|\d+% of the "
                    r"resamples of sessions find no cost per triangle", figures.warnings[0])


@pytest.mark.parametrize("sessions,expected", [
    (1, "one session only: its steps give a line but no interval"),
    # one session's frames grow with its triangles, the other's do not: the resamples
    # holding only the flat one find no cost
    (2, "% of the resamples of sessions find no cost per triangle: no interval"),
])
def test_a_triangles_fit_without_an_interval_says_why(sessions, expected):
    counts = triangles_drawn(14)
    growing = list(np.round(0.012 + 1e-3 * np.array(counts), 3))
    made = [session("triangles", times, n, triangles=counts)
            for n, times in enumerate([growing, [0.02] * 14][:sessions], start=1)]
    figures = figures_of(run_of(made), "triangles", "default")
    assert figures.scaling.seconds_per_triangle.low is None
    assert any(expected in w for w in figures.warnings), figures.warnings


def test_triangles_spread_is_told_apart_around_its_fit():
    # Each step's frames differ by about 4% around the step's time, sessions by about 3%.
    rng = np.random.default_rng(11)
    counts = np.array(triangles_drawn(30))
    made = []
    for number in range(1, 13):
        level = math.exp(rng.normal(0, 0.03))
        times = (0.012 + 6e-4 * counts) * level * np.exp(rng.normal(0, 0.04, len(counts)))
        made.append(session("triangles", list(np.round(times, 4)), number,
                            triangles=list(counts)))
    spread = figures_of(run_of(made), "triangles", "default").spread
    assert spread.frames == pytest.approx(0.04, rel=0.25)
    assert spread.sessions == pytest.approx(0.03, abs=0.015)


def test_only_steps_of_ten_ms_or_more_are_fitted():
    # A millisecond clock knows a 9 ms frame to about 10%: too coarse to fit a cost to.
    counts = [100, 200, 300, 400, 500, 600]
    times = [0.006, 0.008, 0.009, 0.010, 0.012, 0.014]
    made = [session("triangles", times, n, triangles=counts) for n in (1, 2, 3)]
    scaling = figures_of(run_of(made), "triangles", "default").scaling
    assert (scaling.threshold, scaling.fit_steps) == (0.010, 3)


@pytest.mark.parametrize("phases,rate", [
    ([0.0, 0.0, 0.0], None),
    ([0.0, 0.001], None),  # a median of 0.5 ms is under the clock's resolution too
    ([0.004, 0.004, 0.005], 131072 / 0.004),
])
def test_screens_console_phase_has_a_rate_only_when_the_clock_can_time_it(phases, rate):
    made = []
    for number, phase in enumerate(phases, start=1):
        made.append(session("screens", STEADY, number))
        made[-1].plain = PlainPhase(phase, 131072 / phase if phase else math.inf)
    figures = figures_of(run_of(made), "screens", "default")
    assert figures.plain_rate == (None if rate is None else pytest.approx(rate))
    expected = ("under 1 ms, the clock's resolution: too fast to time" if rate is None
                else "4.000 ms, 32.77 M characters/s")
    assert console.plain_phase_text(figures) == expected


def test_the_one_percent_low_needs_a_hundred_frames():
    few = figures_of(run_of([session("screens", STEADY, n) for n in (1, 2, 3)]),
                           "screens", "default")
    assert few.frame_times.low_1pct is None
    frames = [0.05] * 98 + [0.1, 0.2]
    many = figures_of(run_of([session("screens", frames, n) for n in (1, 2, 3)]),
                            "screens", "default")
    assert many.frame_times.low_1pct == pytest.approx(1 / 0.1)
    assert math.isclose(many.frame_times.p99, 0.1)
