"""The numbers behind the figures, against known answers: the weighted locations agree
with the plain ones where every session has the same frames, weigh sessions alike where
they have not; the spread's two parts are recovered from made-up sessions of known spread;
the slope through sessions' steps is found, and resampling never warns."""

import math

import numpy as np
import pytest
from scipy.stats import t
from scipy.stats.mstats import hdquantiles

from glbench.statistics import estimators


@pytest.mark.parametrize("n", [1, 2, 5, 6, 31, 300])
def test_with_equal_weights_the_locations_are_the_plain_ones(n):
    values = np.round(np.random.default_rng(n).normal(35, 3, n)) / 1000
    weights = np.ones(n)
    assert estimators.weighted_location(values, weights, estimators.MEDIAN)[0] == \
        pytest.approx(np.median(values))
    plain_hd = values[0] if n == 1 else float(hdquantiles(values, [0.5])[0])
    assert estimators.weighted_location(values, weights, estimators.HARRELL_DAVIS)[0] == \
        pytest.approx(plain_hd)


@pytest.mark.parametrize("kind", [estimators.MEDIAN, estimators.HARRELL_DAVIS])
def test_every_session_weighs_the_same_whatever_its_frames(kind):
    short, long = np.array([0.010]), np.full(99, 0.020)
    # Pooled, the long session's frames would outvote the short one's 99 to 1.
    both = estimators.location([short, long], kind)
    assert 0.010 <= both <= 0.020
    assert both == pytest.approx(estimators.location([long, short], kind))
    if kind == estimators.MEDIAN:
        assert both == pytest.approx(0.015)  # half the weight on each side
    # A session repeated is the same figure.
    assert estimators.location([long, long], kind) == pytest.approx(0.020)


def test_a_row_without_weight_is_nothing_and_says_nothing():
    values = np.array([[1.0, 2.0], [0.0, 0.0]])
    weights = np.array([[1.0, 1.0], [0.0, 0.0]])
    for kind in (estimators.MEDIAN, estimators.HARRELL_DAVIS):
        found = estimators.weighted_location(values, weights, kind)
        assert found[0] == pytest.approx(1.5) and math.isnan(found[1])


@pytest.mark.parametrize("between,within,sessions,frames", [
    (0.045, 0.04, 40, 4),   # cube-like: sessions differ more than frames
    (0.03, 0.15, 40, 60),   # screens-like: frames differ far more
    (0.0, 0.05, 40, 20),    # sessions that do not differ at all
])
def test_the_spread_s_two_parts_are_recovered(between, within, sessions, frames):
    rng = np.random.default_rng(5)
    groups = [rng.normal(rng.normal(0, between), within, frames) for _ in range(sessions)]
    found_between, found_within = estimators.spread_parts(groups)
    assert found_within == pytest.approx(within, rel=0.15)
    assert found_between == pytest.approx(between, abs=0.012)


def test_parts_need_two_sessions_and_two_frames():
    assert estimators.spread_parts([np.array([0.1, 0.2, 0.3])])[0] is None
    between, within = estimators.spread_parts([np.array([0.1]), np.array([0.3])])
    assert within is None and between == pytest.approx(math.sqrt(0.02))


def test_t_quantile_widens_for_few_sessions():
    assert estimators.t_quantile(5) == pytest.approx(t.ppf(0.975, 4) * math.sqrt(5 / 4))
    assert estimators.t_quantile(1) == pytest.approx(1.959964, rel=1e-5)
    assert estimators.t_quantile(3) > estimators.t_quantile(30) > 1.96


@pytest.mark.parametrize("log_error,degrees,level", [(0.02, 4, 0.05), (0.05, 30, 0.025),
                                                     (0.01, math.inf, 0.05)])
def test_the_smallest_difference_said_is_called_four_times_in_five(log_error, degrees, level):
    # A log ratio that many errors from 1, its error known to these degrees of freedom:
    # Student's t at 1 - level excludes 1 in 80% of draws.
    size = estimators.detectable(log_error, degrees, level)
    rng = np.random.default_rng(3)
    draws = 40_000
    noise = (rng.standard_t(degrees, draws) if math.isfinite(degrees)
             else rng.standard_normal(draws))
    measured = -math.log1p(size) + log_error * noise  # the log of a slower new side's ratio
    called = np.mean(measured + t.ppf(1 - level / 2, degrees) * log_error < 0)
    assert called == pytest.approx(0.8, abs=0.03)


def test_welch_degrees_of_freedom_against_a_hand_worked_case():
    # Errors 0.02 (5 sessions: 4 degrees) and 0.01 (9: 8 degrees):
    # (0.0005)^2 / (0.02^4/4 + 0.01^4/8)
    assert estimators.welch_degrees((0.02, 0.01), (4, 8)) == pytest.approx(
        0.0005 ** 2 / (0.02 ** 4 / 4 + 0.01 ** 4 / 8))


def test_the_slope_through_sessions_steps_is_found_and_resampled_quietly():
    rng = np.random.default_rng(3)
    counts = np.array([100.0, 200, 400, 800, 1600])
    table = np.array([(0.01 + 1e-3 * counts) * math.exp(rng.normal(0, 0.02))
                      for _ in range(6)])
    table[0, -1] = np.nan  # one session did not reach the last step
    slopes = estimators.session_slopes(counts, table, rng, 500)
    assert np.median(slopes) == pytest.approx(1e-3, rel=0.03)
    # Sessions that all miss a step, or steps that share one count: NaN, no warning.
    assert np.isnan(estimators.theil_sen_rows(np.array([5.0, 5.0]), np.array([[1.0, 2.0]])))
    assert np.isnan(estimators.row_medians(np.full((1, 3), np.nan)))
    # A step that one session alone reached has that session's time for its median.
    medians = estimators.row_medians(np.array([[0.02, np.nan, np.nan], [0.03, 0.01, 0.02],
                                               [0.04, 0.01, np.nan]]))
    assert list(medians) == pytest.approx([0.02, 0.02, 0.025])


@pytest.mark.parametrize("frames", [*range(1, 14), 20, 41, 100])
def test_the_variance_of_a_median_of_few_frames_is_the_tables(frames):
    # The table behind the sessions' part: the variance of the median of m normal frames,
    # in units of sigma^2 / m, against a simulation of its own.
    medians = np.median(np.random.default_rng(frames).normal(0, 1, (200_000, frames)), axis=1)
    assert estimators.median_variance(frames) == pytest.approx(np.var(medians) * frames,
                                                               rel=0.03)


def location_spread(groups, kind, draws=400):
    """The standard deviation of the log of resampled figures of these sessions."""
    resampled = estimators.resampled_locations(groups, np.random.default_rng(1), draws, kind)
    assert np.all(np.isfinite(resampled))
    return float(np.std(np.log(resampled)))


@pytest.mark.parametrize("kind", [estimators.MEDIAN, estimators.HARRELL_DAVIS])
@pytest.mark.parametrize("sessions,frames,between,within", [
    (12, 1, 0.05, 0.0),  # a frame a session: the sessions' spread alone
    (8, 20, 0.04, 0.02),  # sessions differ more than frames
    (6, 9, 0.0, 0.08),  # frames differ, sessions do not
    (1, 300, 0.0, 0.05),  # one session: its frames alone
])
def test_resampling_sessions_spreads_the_figure_as_new_sessions_would(kind, sessions, frames,
                                                                      between, within):
    # Made-up cube-like sessions (a second a frame: the clock's doubt is nothing): the
    # resampled figures spread as the figures of new sessions of the same machine, but for
    # the bootstrap's own narrowness, (n - 1) / n of the variance.
    rng = np.random.default_rng(sessions * 100 + frames)

    def made():
        return [np.exp(rng.normal(rng.normal(0, between), within, frames))
                for _ in range(sessions)]

    truth = np.std([math.log(estimators.location(made(), kind)) for _ in range(2000)])
    expected = truth * math.sqrt((sessions - 1) / sessions) if sessions > 1 else truth
    found = np.median([location_spread(made(), kind) for _ in range(40)])
    assert found == pytest.approx(expected, rel=0.2)


@pytest.mark.parametrize("kind", [estimators.MEDIAN, estimators.HARRELL_DAVIS])
def test_frames_the_clock_shows_alike_still_have_the_clocks_doubt(kind):
    # Every frame read 35 ms: the figure is known only to the millisecond clock's doubt (the
    # difference of two roundings: triangular, a millisecond either way).
    groups = [np.full(10, 0.035) for _ in range(5)]
    rng = np.random.default_rng(4)
    doubt = (rng.random((4000, 50)) - rng.random((4000, 50))) * 0.001
    truth = np.std(np.log(estimators.weighted_location(0.035 + doubt, np.ones((4000, 50)),
                                                       kind)))
    assert location_spread(groups, kind, draws=2000) == pytest.approx(truth, rel=0.2)
