"""triangles' steps: its frames draw more at every step, and the triangles a frame drew name
its work in every session, whatever the frame's position. Frame times by triangle count,
a table of sessions by steps, the Theil-Sen line through the steps, and the spread of that
line's slope from resampling whole sessions, each keeping its steps."""

from __future__ import annotations

from typing import TYPE_CHECKING, Optional

from glbench.record import Session
from glbench.statistics import estimators
from glbench.statistics.estimators import RESAMPLES, seed_of

if TYPE_CHECKING:
    from glbench.statistics.estimators import Samples


def times_by_triangles(sessions: list[Session], limit: Optional[int] = None
                       ) -> dict[int, list[float]]:
    """Frame times by the triangles each frame drew (each session's first limit frames)."""
    by_count: dict[int, list[float]] = {}
    for session in sessions:
        for sample in session.samples[:limit]:
            if sample.triangles is not None:
                by_count.setdefault(sample.triangles, []).append(sample.seconds)
    return by_count


def step_table(sessions: list[Session], counts: list[int], limit: Optional[int] = None
               ) -> Samples:
    """(sessions, steps) of frame times at these triangle counts, NaN where a session has
    no frame of a count (a session repeating a count keeps its median)."""
    import numpy as np
    table = np.full((len(sessions), len(counts)), np.nan)
    column = {count: c for c, count in enumerate(counts)}
    for row, session in enumerate(sessions):
        for count, times in times_by_triangles([session], limit).items():
            if count in column:
                table[row, column[count]] = float(np.median(times))
    return table


def theil_sen(triangles: Samples, seconds: Samples) -> tuple[float, float]:
    """Slope (seconds per triangle) and intercept of the Theil-Sen line: the median of the
    slopes between every two steps, and the line through the medians of both (distinct
    triangle counts, no missing time)."""
    import numpy as np
    slope = float(estimators.theil_sen_rows(triangles, seconds)[0])
    return slope, float(np.median(seconds) - slope * np.median(triangles))


def slope_spread(counts: Samples, table: Samples) -> tuple[Optional[float], float]:
    """The spread of the log of the slope through the steps (counts, the columns of table)
    over resamples of whole sessions (its rows), seeded from the data; and the share of
    resamples that found a cost per triangle at all."""
    import numpy as np
    resampled = estimators.session_slopes(counts, table,
                                          np.random.default_rng(seed_of([counts, *table])),
                                          RESAMPLES)
    return estimators.log_spread(resampled), estimators.usable_share(resampled)
