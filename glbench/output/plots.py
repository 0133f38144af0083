"""Charts of runs, with matplotlib (files only, no display), as SVG or PNG bytes: per
program the frame-time trace of every session, the histogram and the percentile curve; for
triangles, frame time against triangles drawn with the fitted line; for comparisons, traces
overlaid and the ratios with their intervals. Thousands of frames stay readable: traces are
thin lines, and frames beyond a few thousand are drawn as a band."""

from __future__ import annotations

import functools
import io
from typing import TYPE_CHECKING, Any, Optional

from glbench.record import Run, Session
from glbench.statistics.compare import FASTER, SLOWER, Comparison
from glbench.statistics.figures import TIMEABLE_SECONDS, Figures, warmup_excluded

if TYPE_CHECKING:  # matplotlib and numpy are imported when a chart is drawn, not for --help
    import numpy as np

WIDTH, HEIGHT = 7.5, 3.2  # inches, at 100 dots each
VERDICT_COLOURS = {FASTER: "#2a9d5c", SLOWER: "#c0392b"}
OTHER_COLOUR = "#888888"


@functools.cache
def _pyplot() -> Any:
    """matplotlib's pyplot on the file-only backend, imported once, when first needed. The
    same run always gives the same SVG: no date in it, ids from a fixed salt."""
    import matplotlib
    matplotlib.use("Agg")
    matplotlib.rcParams["svg.hashsalt"] = "glbench"
    import matplotlib.pyplot
    return matplotlib.pyplot


def _chart(rows: int = 1, columns: int = 1, height: float = HEIGHT) -> tuple[Any, Any]:
    plt = _pyplot()
    chart, axes = plt.subplots(rows, columns, figsize=(WIDTH, height), squeeze=False)
    for axis in axes.flat:
        axis.grid(True, alpha=0.3)
        axis.tick_params(labelsize=8)
    return chart, axes


def _legend(axis: Any, size: int) -> None:
    """A legend where something is labelled (an empty one is a library warning)."""
    if axis.get_legend_handles_labels()[0]:
        axis.legend(fontsize=size)


def _seconds(session: Session) -> np.ndarray:  # type: ignore[type-arg]
    import numpy as np
    return np.array([s.seconds for s in session.samples], dtype=np.float64)


def traces(run: Run, program: str, config: str, axis: Any, label_prefix: str = "") -> None:
    """Each session's frame times by position; a warm-up frame left out is ringed."""
    import numpy as np
    for session in run.sessions_of(program, config):
        if not session.used:
            continue
        seconds = _seconds(session)
        positions = np.arange(1, len(seconds) + 1)
        # A marker on each frame: a session of one frame is a line of one point, which
        # shows only as its marker.
        axis.plot(positions, seconds, linewidth=0.7, marker="." if len(seconds) < 10 else "",
                  label=f"{label_prefix}session {session.number}")
        if program != "triangles" and warmup_excluded(seconds):
            axis.plot(positions[:1], seconds[:1], "o", markerfacecolor="none",
                      markeredgecolor="red", markersize=8)
    axis.set_xlabel("reported frame", fontsize=8)
    axis.set_ylabel("frame time (s)", fontsize=8)
    if program == "triangles":
        axis.set_yscale("log")


def distribution_chart(run: Run, figures: Figures) -> Any:
    """cube and screens: the trace, the histogram and the percentile curve of the frames."""
    import numpy as np
    chart, axes = _chart(1, 3, height=HEIGHT)
    trace, histogram, percentiles = axes[0]
    traces(run, figures.program, figures.config, trace)
    trace.set_title("frame time, every session", fontsize=9)
    pooled = np.concatenate([_seconds(s)[1:] if warmup_excluded(_seconds(s)) else _seconds(s)
                             for s in run.sessions_of(figures.program, figures.config)
                             if s.used] or [np.array([])])
    if len(pooled):
        histogram.hist(pooled, bins=min(60, max(5, len(pooled) // 5)), color="#4c72b0")
        levels = np.linspace(0, 100, 201)
        percentiles.plot(levels, np.percentile(pooled, levels), color="#4c72b0")
        if figures.frame_times:
            median = figures.frame_times.median
            histogram.axvline(median.value, color="black", linewidth=1)
            if median.low is not None and median.high is not None:
                histogram.axvspan(median.low, median.high, color="black", alpha=0.15)
    histogram.set_title("histogram (median, its interval)", fontsize=9)
    histogram.set_xlabel("frame time (s)", fontsize=8)
    percentiles.set_title("percentile curve", fontsize=9)
    percentiles.set_xlabel("percentile", fontsize=8)
    percentiles.set_ylabel("frame time (s)", fontsize=8)
    chart.tight_layout()
    return chart


def scaling_chart(run: Run, figures: Figures) -> Any:
    """triangles: every frame's time against the triangles it drew, the median per step, and
    the fitted line; the trace beside it."""
    import numpy as np
    chart, axes = _chart(1, 2, height=HEIGHT + 0.4)
    scatter, trace = axes[0]
    for session in run.sessions_of(figures.program, figures.config):
        points = [(s.triangles, s.seconds) for s in session.samples
                  if session.used and s.triangles and s.seconds > 0]
        if points:
            scatter.plot(*zip(*points), ".", markersize=3, alpha=0.5,
                         label=f"session {session.number}")
    scaling = figures.scaling
    if scaling is not None:
        curve = np.array([(step.triangles, step.median) for step in scaling.curve
                          if step.median > 0], dtype=np.float64)
        if len(curve):
            scatter.plot(curve[:, 0], curve[:, 1], "k_", markersize=8, label="median")
        slope = scaling.seconds_per_triangle
        if slope and slope.value > 0 and scaling.fixed_seconds is not None and len(curve):
            line = scaling.fixed_seconds + slope.value * curve[:, 0]
            scatter.plot(curve[:, 0], line, "r-", linewidth=1,
                         label=f"fit: {1 / slope.value:.4g} triangles/s")
        scatter.axhline(TIMEABLE_SECONDS, color="grey", linestyle=":", linewidth=0.8)
    scatter.set_xscale("log")
    scatter.set_yscale("log")
    for axis in (scatter.xaxis, scatter.yaxis):
        axis.set_minor_formatter(_pyplot().NullFormatter())
    scatter.set_xlabel("triangles drawn", fontsize=8)
    scatter.set_ylabel("frame time (s)", fontsize=8)
    scatter.set_title("frame time against triangles drawn", fontsize=9)
    _legend(scatter, 6)
    traces(run, figures.program, figures.config, trace)
    trace.set_title("frame time, every session", fontsize=9)
    chart.tight_layout()
    return chart


def overlaid_traces(sides: list[tuple[str, Run, str]], program: str) -> Any:
    """Every side's sessions of one program on one chart, a colour per side."""
    import numpy as np
    plt = _pyplot()
    chart, axes = _chart()
    axis = axes[0][0]
    colours = plt.rcParams["axes.prop_cycle"].by_key()["color"]
    for index, (name, run, config) in enumerate(sides):
        first = True
        for session in run.sessions_of(program, config):
            if not session.used:
                continue
            seconds = _seconds(session)
            axis.plot(np.arange(1, len(seconds) + 1), seconds, linewidth=0.7,
                      color=colours[index % len(colours)], label=name if first else None)
            first = False
    axis.set_xlabel("reported frame", fontsize=8)
    axis.set_ylabel("frame time (s)", fontsize=8)
    axis.set_title(f"{program}: frame time, every session of every side", fontsize=9)
    if program == "triangles":
        axis.set_yscale("log")
    _legend(axis, 7)
    chart.tight_layout()
    return chart


def ratio_chart(comparison: Comparison) -> Optional[Any]:
    """Each program's ratio NEW/BASE with its interval, coloured by its verdict."""
    verdicts = [v for v in comparison.verdicts if v.ratio is not None]
    if not verdicts:
        return None
    chart, axes = _chart(height=0.5 + 0.45 * len(verdicts))
    axis = axes[0][0]
    for row, verdict in enumerate(verdicts):
        ratio = verdict.ratio
        assert ratio is not None
        colour = VERDICT_COLOURS.get(verdict.decision, OTHER_COLOUR)
        axis.barh(row, ratio.value - 1, left=1, color=colour, alpha=0.6, height=0.5)
        if ratio.low is not None and ratio.high is not None:
            axis.errorbar(ratio.value, row, xerr=[[ratio.value - ratio.low],
                                                  [ratio.high - ratio.value]],
                          color="black", capsize=4, linewidth=1)
        axis.text(1.0, row + 0.3, f" {verdict.decision}", fontsize=7, va="bottom")
    axis.axvline(1, color="black", linewidth=0.8)
    axis.set_yticks(range(len(verdicts)), [v.program for v in verdicts])
    axis.set_xlabel(f"{comparison.new.name} / {comparison.base.name} (above 1: faster)",
                    fontsize=8)
    chart.tight_layout()
    return chart


def svg(chart: Any) -> bytes:
    plt = _pyplot()
    out = io.BytesIO()
    chart.savefig(out, format="svg", metadata={"Date": None})
    plt.close(chart)
    return out.getvalue()


def png(chart: Any, dpi: int = 100) -> bytes:
    plt = _pyplot()
    out = io.BytesIO()
    chart.savefig(out, format="png", dpi=dpi)
    plt.close(chart)
    return out.getvalue()


TrendPoint = tuple[int, Optional[float], Optional[float], Optional[float], str]


TREND_TICKS = 12  # labelled runs on a trend's axis at most: a year's runs stay readable
TREND_CAPPED = 100  # runs a trend draws with capped error bars; more would blot together


def trend_chart(series: dict[str, list[TrendPoint]]) -> Any:
    """Each headline figure over recorded runs: (run id, value, low, high, change) points;
    a change judged significant is marked. The axis names at most TREND_TICKS runs, spread
    over the series, whatever its length."""
    import numpy as np
    from matplotlib.ticker import FixedFormatter, FixedLocator
    chart, axes = _chart(len(series), 1, height=1.2 + 2.0 * len(series))
    for axis, (title, points) in zip(axes[:, 0], series.items()):
        shown = [p for p in points if p[1] is not None]
        if not shown:
            continue
        ids = np.arange(len(shown))
        values = np.array([p[1] for p in shown], dtype=np.float64)
        lows = np.array([p[2] if p[2] is not None else p[1] for p in shown], dtype=np.float64)
        highs = np.array([p[3] if p[3] is not None else p[1] for p in shown],
                         dtype=np.float64)
        crowded = len(shown) > TREND_CAPPED  # error bars without caps, smaller points
        axis.errorbar(ids, values, yerr=[values - lows, highs - values], fmt="o-",
                      capsize=0 if crowded else 3, linewidth=1,
                      markersize=1.5 if crowded else 4)
        for verdict, colour in VERDICT_COLOURS.items():
            ringed = [x for x, point in zip(ids, shown) if verdict in point[4]]
            if ringed:
                axis.plot(ringed, values[ringed], "o", markersize=10, markerfacecolor="none",
                          markeredgecolor=colour, linestyle="none")
        ticks = np.unique(np.linspace(0, len(shown) - 1, min(len(shown), TREND_TICKS))
                          .round().astype(int))
        axis.xaxis.set_major_locator(FixedLocator(ticks))
        axis.xaxis.set_major_formatter(FixedFormatter([str(shown[t][0]) for t in ticks]))
        axis.tick_params(axis="x", labelsize=7)
        axis.set_title(title, fontsize=9)
    axes[-1, 0].set_xlabel("recorded run (ringed: a significant change from the one before)",
                           fontsize=8)
    chart.tight_layout()
    return chart
