"""The numbers behind every figure and comparison: a typical frame time of sessions whose
frames are timed in whole milliseconds, its uncertainty from resampling, the two parts of
the spread (sessions and frames), and the slope of triangles' frame time.

Sessions are the independent units: a fresh process differs from the next (memory layout,
the machine's drift), and the frames of one session share that. So:

- A figure weighs every session the same, whatever its number of frames: each of a
  session's m frames carries weight 1/m. The location of the weighted frame times is the
  median, or its smooth Harrell-Davis form (a weighted sum of the ordered times with Beta
  weights: it moves continuously where the plain median jumps by a whole millisecond).
  Weighted Harrell-Davis after Akinshin (2023): with cumulative weights t_i, the i-th
  ordered time has weight I(t_i; a, b) - I(t_{i-1}; a, b), a = p (n* + 1),
  b = (1 - p)(n* + 1), n* = (sum w)^2 / sum w^2 (Kish's effective size).
- Its standard error comes from resampling whole sessions with replacement, each with its
  frames (a cluster bootstrap; drawing frames again within them would count the frames'
  part twice). The interval is the figure times exp(+-q s), s the standard deviation of
  the log of the resampled figures and q = t(n-1) * sqrt(n / (n-1)) for n sessions (the
  bootstrap's spread is (n-1)/n of the truth, and so few units need Student's t). One
  session alone has only its frames to resample, and says so. Every bootstrap is seeded
  from the data, so the same frames always give the same interval. Each resampled frame
  moves by the clock's doubt (up to a millisecond, triangularly), so that frames the clock
  shows alike do not give an interval of nothing.
- The spread's two parts, on log frame times (a one-way random-effects estimate, by the
  method of moments made robust: medians instead of means): frames, sigma_w = 1.0483 times
  the median of |x_i - x_j| over all pairs of frames of one session (unbiased for any
  number of frames: each difference has the spread of two frames, 0.9539 sigma_w at its
  median); sessions, sigma_b^2 = var(session medians) - mean(k(m_i) sigma_w^2 / m_i), not
  below 0, k(m) the variance of a median of m frames in units of sigma^2 / m (1 for one
  frame, about pi/2 for many).
- triangles: each step's median time over sessions, a Theil-Sen line through those medians
  (the steps long enough to time), and its slope resampled by whole sessions, which keep
  their steps paired by the triangles drawn.
"""

from __future__ import annotations

import hashlib
import math
from typing import TYPE_CHECKING, Optional, Sequence

if TYPE_CHECKING:  # numpy and scipy are imported where figures are computed, not for --help
    import numpy as np
    from numpy.typing import NDArray

    Samples = NDArray[np.float64]
    Picks = NDArray[np.int64]  # which sessions each resample draws

RESAMPLES = 2000
ALPHA = 0.05  # a comparison's error rate, for the programs it compares together
CONFIDENCE = 1 - ALPHA  # 0.95 exactly, as stored and shown
POWER = 0.8  # the smallest difference a comparison can see is said at this power
# A slope whose resamples find a cost per triangle in fewer than this share of them has no
# interval: the data cannot tell it.
USABLE_SHARE = 0.9
MEDIAN, HARRELL_DAVIS = "median", "Harrell-Davis median"
# Frames are whole milliseconds, reported as the difference of two clock readings: a
# frame's true time is anywhere within a millisecond of it (triangularly: the difference of
# two roundings). Resamples carry that doubt, so that frames the clock shows alike do not
# make an interval of nothing.
CLOCK_STEP = 0.001
# A normal spread sigma from the median absolute difference of two draws: 0.9539 sigma.
PAIR_SCALE = 1 / (math.sqrt(2) * 0.6744897501960817)
# The variance of the median of m normal frames, in units of sigma^2 / m: exact for a few
# frames (simulated, 400,000 draws each); beyond, pi / 2 less what a finite count takes
# off it (fitted to simulations up to 100 frames, within 2%): an even count's median, the
# mean of two middle frames, is the steadier.
MEDIAN_VARIANCE = (1.0, 1.0, 1.347, 1.193, 1.434, 1.286, 1.467, 1.338, 1.485, 1.371, 1.51,
                   1.415)


def median_variance(frames: int) -> float:
    """The variance of a median of this many frames, in units of sigma^2 / frames."""
    if frames <= len(MEDIAN_VARIANCE):
        return MEDIAN_VARIANCE[max(frames, 1) - 1]
    return math.pi / 2 * (1 - (1.3 if frames % 2 == 0 else 0.45) / frames)


def seed_of(groups: Sequence[Samples]) -> int:
    """A seed made from the data itself: the same samples always give the same interval."""
    import numpy as np
    digest = hashlib.sha256()
    for group in groups:
        digest.update(np.ascontiguousarray(group, dtype=np.float64).tobytes())
        digest.update(b"|")
    return int.from_bytes(digest.digest()[:8], "little")


# --- locations of weighted frames ------------------------------------------------------------

def weighted_location(values: Samples, weights: Samples, kind: str) -> Samples:
    """The weighted median or Harrell-Davis median of each row of values (NaN where a row
    has no weight). values and weights are (rows, n); padding has weight 0."""
    import numpy as np
    values = np.atleast_2d(values)
    weights = np.atleast_2d(weights)
    order = np.argsort(np.where(weights > 0, values, np.inf), axis=1)
    ordered = np.take_along_axis(values, order, axis=1)
    w = np.take_along_axis(weights, order, axis=1)
    total = w.sum(axis=1, keepdims=True)
    safe_total = np.where(total > 0, total, 1.0)
    cumulative = np.cumsum(w, axis=1) / safe_total
    if kind == MEDIAN:
        # The value where the cumulative weight passes one half; the mean of the two around
        # it where it lands on one half exactly (as the plain median of an even count).
        eps = 1e-9
        low = np.argmax(cumulative >= 0.5 - eps, axis=1)
        high = np.argmax(cumulative > 0.5 + eps, axis=1)
        rows = np.arange(len(values))
        result: Samples = (ordered[rows, low] + ordered[rows, high]) / 2
    else:
        from scipy.special import betainc
        effective = total[:, 0] ** 2 / np.where(total[:, 0] > 0,
                                                (w ** 2).sum(axis=1), 1.0)
        # Resamples of sessions of one length all weigh their frames alike: their Beta
        # weights are then one row's, computed once (betainc is most of the cost).
        alike = bool(np.all(cumulative == cumulative[:1]))
        a = (0.5 * (effective + 1))[:1 if alike else None, None]
        edges = betainc(a, a, np.clip(cumulative[:1] if alike else cumulative, 0.0, 1.0))
        beta_weights = np.diff(np.concatenate([np.zeros((len(edges), 1)), edges], axis=1),
                               axis=1)
        result = np.nansum(np.where(w > 0, ordered * beta_weights, 0.0), axis=1)
    return np.where(total[:, 0] > 0, result, np.nan)


def padded(groups: Sequence[Samples]) -> tuple[Samples, Samples]:
    """Sessions of unequal length as one (sessions, longest) array, NaN-padded, and each
    session's frame count."""
    import numpy as np
    longest = max(len(g) for g in groups)
    table = np.full((len(groups), longest), np.nan)
    for row, group in enumerate(groups):
        table[row, :len(group)] = group
    return table, np.array([len(g) for g in groups], dtype=np.float64)


def location(groups: Sequence[Samples], kind: str) -> float:
    """The figure of these sessions' frames, every session weighing the same."""
    import numpy as np
    table, sizes = padded(groups)
    weights = np.where(np.isnan(table), 0.0, 1.0 / sizes[:, None])
    return float(weighted_location(np.nan_to_num(table).reshape(1, -1),
                                   weights.reshape(1, -1), kind)[0])


def clock_doubt(rng: np.random.Generator, shape: tuple[int, ...]) -> Samples:
    """Where a frame timed in whole milliseconds may truly lie, about its reading: the
    difference of two roundings, triangular on (-1, 1) ms."""
    doubt: Samples = (rng.random(shape) - rng.random(shape)) * CLOCK_STEP
    return doubt


def session_picks(rng: np.random.Generator, sessions: int, resamples: int) -> Picks:
    """Which sessions each resample draws: (resamples, sessions) indices, with replacement.
    Drawn once and given to both sides of a pair, they resample whole rounds."""
    picks: Picks = rng.integers(0, sessions, size=(resamples, sessions))
    return picks


def resampled_locations(groups: Sequence[Samples], rng: np.random.Generator,
                        resamples: int, kind: str, chunk: int = 500,
                        picks: Optional[Picks] = None) -> Samples:
    """The figure of resamples of whole sessions, drawn with replacement, each keeping its
    frames and weighing the same (a cluster bootstrap: sessions are the independent units,
    and their frames carry the frames' part of the spread with them). One session alone
    has only its frames to draw from. picks, where given, says which sessions each
    resample draws (session_picks), so that two sides paired by round draw alike."""
    import numpy as np
    table, sizes = padded(groups)
    n, longest = table.shape
    out = np.empty(resamples)
    for start in range(0, resamples, chunk):
        rows = min(chunk, resamples - start)
        if n == 1:
            drawn = np.zeros((rows, 1), dtype=int)
            frames = np.floor(rng.random((rows, 1, longest)) * sizes[0]).astype(int)
        else:
            drawn = (picks[start:start + rows] if picks is not None
                     else rng.integers(0, n, size=(rows, n)))
            frames = np.broadcast_to(np.arange(longest), (rows, n, longest))
        drawn_sizes = sizes[drawn]  # (rows, n)
        values = table[drawn[..., None], frames]
        values = values + clock_doubt(rng, values.shape)
        in_session = np.arange(longest)[None, None, :] < drawn_sizes[..., None]
        weights = np.where(in_session, 1.0 / drawn_sizes[..., None], 0.0)
        out[start:start + rows] = weighted_location(
            np.nan_to_num(values.reshape(rows, -1)), weights.reshape(rows, -1), kind)
    return out


def jittered_session_locations(groups: Sequence[Samples], rng: np.random.Generator,
                               resamples: int, kind: str, chunk: int = 200) -> Samples:
    """Each session's own figure, resamples times, each time its frames moved by the
    clock's doubt: (resamples, sessions). What a resample of rounds draws from, so that
    sessions whose frames the clock shows alike still give a spread."""
    import numpy as np
    table, sizes = padded(groups)
    n, longest = table.shape
    weights = np.where(np.isnan(table), 0.0, 1.0 / sizes[:, None])
    out = np.empty((resamples, n))
    for start in range(0, resamples, chunk):
        rows = min(chunk, resamples - start)
        values = np.nan_to_num(table)[None] + clock_doubt(rng, (rows, n, longest))
        out[start:start + rows] = weighted_location(
            values.reshape(rows * n, longest),
            np.broadcast_to(weights, (rows, n, longest)).reshape(rows * n, longest),
            kind).reshape(rows, n)
    return out


def jittered_session_slopes(counts: Samples, table: Samples, rng: np.random.Generator,
                            resamples: int) -> Samples:
    """Each session's own Theil-Sen slope through its steps (rows of table), resamples
    times, each time its frames moved by the clock's doubt: (resamples, sessions)."""
    n, steps = table.shape
    drawn = table[None] + clock_doubt(rng, (resamples, n, steps))
    slopes: Samples = theil_sen_rows(counts, drawn.reshape(resamples * n, steps)).reshape(
        resamples, n)
    return slopes


def mean_of_picks(values: Samples, picks: Picks) -> Samples:
    """The mean, for each resample r, of values[r, picks[r]]: the rounds it drew, each with
    the r-th of its own jittered values."""
    import numpy as np
    drawn: Samples = np.take_along_axis(values, picks, axis=1).mean(axis=1)
    return drawn


# --- intervals from resamples ------------------------------------------------------------------

def widening(sessions: int) -> float:
    """sqrt(n / (n - 1)): a bootstrap of n sessions spreads by (n - 1) / n of the truth's
    variance, so its standard error is widened by this much (1 for one session, whose
    frames are all there is to resample)."""
    return math.sqrt(sessions / (sessions - 1)) if sessions >= 2 else 1.0


def session_error(spread: float, sessions: int) -> float:
    """The standard error of a figure's log, from the spread of the logs of its resamples
    over this many sessions."""
    return spread * widening(sessions)


def t_quantile(sessions: int, confidence: float = CONFIDENCE) -> float:
    """The multiplier of a resampled standard error for an interval at this confidence from
    this many sessions: Student's t with sessions - 1 degrees of freedom, widened for the
    bootstrap's own narrowness."""
    from scipy.special import ndtri
    tail = 1 - (1 - confidence) / 2
    if sessions < 2:
        return float(ndtri(tail))
    return student_quantile(tail, sessions - 1) * widening(sessions)


# Student's t from scipy.special rather than scipy.stats: the same functions, and a
# command that compares does not spend a third of a second importing scipy.stats.
def student_quantile(share: float, degrees: float) -> float:
    """The value Student's t with these degrees of freedom (any positive, inf too) stays
    below with this probability."""
    from scipy.special import stdtrit
    return float(stdtrit(degrees, share))


def student_two_sided(statistic: float, degrees: float) -> float:
    """The probability that Student's t lies this far from 0 or further, either way."""
    from scipy.special import stdtr
    return float(2 * stdtr(degrees, -abs(statistic)))


def usable_share(resamples: Samples) -> float:
    """The share of resampled figures that are finite and positive (a slope's resample
    that finds no cost per triangle is neither)."""
    import numpy as np
    return float(np.mean(np.isfinite(resamples) & (resamples > 0)))


def detectable(log_error: float, degrees: float, level: float) -> float:
    """The smallest difference (relative: 0.04 is 4%) that a comparison whose log ratio has
    this standard error calls, POWER of the time, at this error rate: the interval at
    1 - level excludes 1 when the ratio is t(1 - level/2) errors from it, which a ratio
    t(POWER) errors further out does POWER of the time (Student's t on both sides)."""
    return math.expm1((student_quantile(1 - level / 2, degrees)
                       + student_quantile(POWER, degrees)) * log_error)


def log_spread(resamples: Samples) -> Optional[float]:
    """The standard deviation of the log of resampled positive figures; None when fewer
    than two are usable."""
    import numpy as np
    usable = resamples[np.isfinite(resamples) & (resamples > 0)]
    if len(usable) < 2:
        return None
    return float(np.std(np.log(usable), ddof=1))


def interval(value: float, spread: float, quantile: float) -> tuple[float, float]:
    """value times exp(-+ quantile * spread): symmetric on the log scale."""
    return value * math.exp(-quantile * spread), value * math.exp(quantile * spread)


def welch_degrees(spreads: Sequence[float], degrees: Sequence[float]) -> float:
    """Welch-Satterthwaite degrees of freedom of a sum of independent variances (spreads
    squared), each known to its own degrees of freedom."""
    numerator = sum(s ** 2 for s in spreads) ** 2
    denominator = sum(s ** 4 / max(d, 1) for s, d in zip(spreads, degrees))
    return numerator / denominator if denominator > 0 else float("inf")


# --- the spread's two parts ----------------------------------------------------------------

def spread_parts(log_groups: Sequence[Samples]) -> tuple[Optional[float], Optional[float]]:
    """Between sessions and within them (frames), as standard deviations of log frame
    time; None where the data cannot tell (fewer than two sessions; no session of two
    frames)."""
    import numpy as np
    groups = [g[np.isfinite(g)] for g in log_groups]
    groups = [g for g in groups if len(g)]
    pairs = [np.abs(g[j] - g[i]) for g in groups if len(g) >= 2
             for i, j in [np.triu_indices(len(g), k=1)]]
    within: Optional[float] = None
    if pairs:
        within = float(PAIR_SCALE * np.median(np.concatenate(pairs)))
    if len(groups) < 2:
        return None, within
    medians = np.array([np.median(g) for g in groups])
    noise = np.mean([median_variance(len(g)) * (within or 0.0) ** 2 / len(g) for g in groups])
    between = math.sqrt(max(0.0, float(np.var(medians, ddof=1)) - float(noise)))
    return between, within


# --- triangles -------------------------------------------------------------------------------

def nan_medians(values: Samples, axis: int) -> Samples:
    """The medians along an axis, NaNs left out; NaN where there are only NaNs (no
    warning: such a place is counted, not computed)."""
    import numpy as np
    ordered = np.sort(values, axis=axis)  # NaNs last
    counts = np.sum(~np.isnan(values), axis=axis, keepdims=True)
    low = np.take_along_axis(ordered, np.maximum(counts - 1, 0) // 2, axis=axis)
    high = np.take_along_axis(ordered, np.maximum(counts, 1) // 2 - (counts == 0), axis=axis)
    medians: Samples = np.squeeze(np.where(counts > 0, (low + high) / 2, np.nan), axis=axis)
    return medians


def row_medians(values: Samples) -> Samples:
    """The median of each row of a table, its NaNs left out."""
    return nan_medians(values, axis=1)


def theil_sen_rows(x: Samples, y: Samples) -> Samples:
    """Theil-Sen slopes of many rows at once (x shared by all rows, or one x per row); a
    row whose points all share one x, or whose y are all missing, gives NaN."""
    import numpy as np
    y = np.atleast_2d(y)
    x = np.broadcast_to(x, y.shape)
    i, j = np.triu_indices(y.shape[1], k=1)
    dx = x[:, j] - x[:, i]
    dy = y[:, j] - y[:, i]
    slopes = np.full(dx.shape, np.nan)
    np.divide(dy, dx, out=slopes, where=(dx != 0) & ~np.isnan(dy))
    return row_medians(slopes)


def step_medians(table: Samples) -> Samples:
    """Each step's median time over the sessions that reached it: the columns' medians of a
    (sessions, steps) table with NaN where a session did not reach a step."""
    return row_medians(table.T)


def session_slopes(counts: Samples, table: Samples, rng: np.random.Generator,
                   resamples: int, picks: Optional[Picks] = None) -> Samples:
    """The Theil-Sen slope through the step medians of resamples of whole sessions: rows
    of table are sessions, columns the steps (triangle counts) of counts; picks, where
    given, the sessions each resample draws (session_picks)."""
    n = table.shape[0]
    drawn = table[picks if picks is not None else session_picks(rng, n, resamples)]
    drawn = drawn + clock_doubt(rng, drawn.shape)
    return theil_sen_rows(counts, nan_medians(drawn, axis=1))  # each step's median
