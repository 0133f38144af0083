"""The lab's page: one self-contained HTML file (every chart inline, nothing fetched). It
opens with what needs attention: a row per series (machine, driver, configuration,
program) with a small trend line of its newest runs, its newest figure and its change
against the baseline, the series whose newest run comes after a step to slower first.
Below, each series in full: a chart of its newest runs with their intervals, the steps
found (their size, the runs either side, what changed), the baseline starred, links to the
runs' own reports where they lie on this disk (relative to the page, so the page and the
runs can move together), and its older runs summarised in a line.

What it holds grows with the series, not with the runs: a year of a lab's runs makes a
page that opens at once."""

from __future__ import annotations

import dataclasses
import datetime
import os
from pathlib import Path
from typing import Optional

from glbench.output import plots
from glbench.output.report import REPORT_FILE, data_url, escape, page, table
from glbench.output.text import number
from glbench.statistics import changepoints
from glbench.statistics.compare import FASTER, SLOWER
from glbench.store import lab
from glbench.store.store import Point, Series

SHOWN_RUNS = 100  # the newest runs of a series drawn and linked one by one
SPARK_WIDTH, SPARK_HEIGHT = 120, 24  # the trend line's box, in pixels


@dataclasses.dataclass(frozen=True)
class SeriesView:
    """One series as the page shows it: its runs (oldest first) and the steps found."""

    series: Series
    points: list[Point]
    found: list[lab.Finding]

    @property
    def usable(self) -> list[Point]:
        return [p for p in self.points if p.value]

    @property
    def after_slower_step(self) -> bool:
        return any(f.newest and f.slower for f in self.found)

    @property
    def baseline(self) -> Optional[Point]:
        return next((p for p in self.points if p.baseline), None)


def report_link(point: Point, page_folder: Path) -> Optional[str]:
    """The run's report, relative to the page's folder, where it is on this disk."""
    if not point.folder:
        return None
    report = Path(point.folder) / REPORT_FILE
    if not report.is_file():
        return None
    return os.path.relpath(report, page_folder)


def run_cell(point: Point, page_folder: Path) -> str:
    text = f"run {point.run_id}" + (f" ({point.label})" if point.label else "")
    link = report_link(point, page_folder)
    return f'<a href="{escape(link)}">{escape(text)}</a>' if link else escape(text)


def sparkline(values: list[float]) -> str:
    """A trend line of values, oldest on the left, as inline SVG (a few hundred bytes)."""
    if not values:
        return ""
    low, high = min(values), max(values)
    span = (high - low) or 1.0
    step = SPARK_WIDTH / max(1, len(values) - 1)
    coordinates = " ".join(
        f"{i * step:.1f},{SPARK_HEIGHT - 2 - (v - low) / span * (SPARK_HEIGHT - 4):.1f}"
        for i, v in enumerate(values))
    last_x, last_y = coordinates.split(" ")[-1].split(",")
    return (f'<svg width="{SPARK_WIDTH}" height="{SPARK_HEIGHT}" role="img" '
            f'aria-label="trend of the newest {len(values)} runs">'
            f'<polyline fill="none" stroke="#3060a0" stroke-width="1" '
            f'points="{coordinates}"/><circle cx="{last_x}" cy="{last_y}" r="2" '
            'fill="#3060a0"/></svg>')


CHART_WIDTH, CHART_HEIGHT, MARGIN = 900, 170, 56  # a series' chart, in pixels


def series_svg(title: str, points: list[Point], steps: list[tuple[int, float]]) -> bytes:
    """A series' chart as a small SVG of its own: each run's figure (a dot) with its
    interval (a line), in the order of the runs; each step a dashed line with its ratio
    (red to slower, green to faster); the baseline a gold ring. A few kilobytes whatever
    the machine: no plotting library, and nothing but the points drawn."""
    values = [p.value or 0.0 for p in points]
    lows = [p.low if p.low is not None else v for p, v in zip(points, values)]
    highs = [p.high if p.high is not None else v for p, v in zip(points, values)]
    bottom, top = min(lows), max(highs)
    span = (top - bottom) or abs(top) or 1.0
    inner_w, inner_h = CHART_WIDTH - MARGIN - 10, CHART_HEIGHT - 44
    step_x = inner_w / max(1, len(points) - 1)

    def x(i: float) -> float:
        return MARGIN + i * step_x

    def y(v: float) -> float:
        return 22 + inner_h * (1 - (v - bottom) / span)

    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{CHART_WIDTH}" '
             f'height="{CHART_HEIGHT}" font-family="sans-serif" font-size="11">',
             f'<text x="{MARGIN}" y="14" font-size="12">{escape(title)}</text>',
             f'<line x1="{MARGIN}" y1="{y(bottom):.1f}" x2="{MARGIN}" y2="{y(top):.1f}" '
             'stroke="#999"/>',
             f'<text x="{MARGIN - 4}" y="{y(top) + 4:.1f}" text-anchor="end">'
             f"{escape(number(top))}</text>",
             f'<text x="{MARGIN - 4}" y="{y(bottom) + 4:.1f}" text-anchor="end">'
             f"{escape(number(bottom))}</text>"]
    for index, ratio in steps:
        colour = plots.VERDICT_COLOURS[SLOWER if ratio < 1 else FASTER]
        at = x(index - 0.5)
        parts.append(f'<line x1="{at:.1f}" y1="20" x2="{at:.1f}" y2="{y(bottom):.1f}" '
                     f'stroke="{colour}" stroke-dasharray="4 3"/><text x="{at + 3:.1f}" '
                     f'y="30" fill="{colour}">x{ratio:.3f}</text>')
    for i, (point, low, high) in enumerate(zip(points, lows, highs)):
        parts.append(f'<line x1="{x(i):.1f}" y1="{y(low):.1f}" x2="{x(i):.1f}" '
                     f'y2="{y(high):.1f}" stroke="#8aa8d0"/><circle cx="{x(i):.1f}" '
                     f'cy="{y(values[i]):.1f}" r="2.2" fill="#3060a0"/>')
        if point.baseline:
            parts.append(f'<circle cx="{x(i):.1f}" cy="{y(values[i]):.1f}" r="6" '
                         'fill="none" stroke="#e0a800" stroke-width="2"/>')
    for i in sorted({0, len(points) - 1}):
        parts.append(f'<text x="{x(i):.1f}" y="{CHART_HEIGHT - 6}" text-anchor="middle">'
                     f"run {points[i].run_id}</text>")
    parts.append("</svg>")
    return "".join(parts).encode()


def status_text(view: SeriesView) -> str:
    if view.after_slower_step:
        step = next(f for f in view.found if f.newest and f.slower)
        return f"slower since run {step.after.run_id} (x{step.ratio:.3f})"
    if view.found:
        last = view.found[-1]
        return f"last step at run {last.after.run_id}: {last.direction} (x{last.ratio:.3f})"
    return "no step"


def baseline_change(view: SeriesView) -> str:
    """The newest figure over the baseline's, where the series has one."""
    baseline, usable = view.baseline, view.usable
    if baseline is None or not baseline.value or not usable:
        return "no baseline"
    newest = usable[-1]
    if newest.run_id == baseline.run_id:
        return "is the baseline"
    return f"x{(newest.value or 0.0) / baseline.value:.3f} on run {baseline.run_id}"


def attention_order(view: SeriesView) -> tuple[bool, bool, Series]:
    """The series after a step to slower first, then those with any step, then the rest."""
    return (not view.after_slower_step, not view.found, view.series)


def anchor(series: Series) -> str:
    return "series-" + "-".join(part.replace(" ", "_") for part in series)


def attention_table(views: list[SeriesView]) -> str:
    rows = []
    for view in sorted(views, key=attention_order):
        machine, driver, config, program = view.series
        usable = view.usable
        newest = usable[-1] if usable else None
        shown = "-" if newest is None else f"{number(newest.value)} {newest.headline_name}"
        css = ' class="slower"' if view.after_slower_step else ""
        rows.append([f'<a href="#{anchor(view.series)}">{escape(machine)}</a>',
                     escape(driver), escape(config), escape(program),
                     sparkline([p.value or 0.0 for p in usable[-SHOWN_RUNS:]]),
                     escape(shown), escape(baseline_change(view)), str(len(view.points)),
                     f"<span{css}>{escape(status_text(view))}</span>"])
    return table(["machine", "driver", "config", "program", f"newest {SHOWN_RUNS} runs",
                  "newest figure", "against the baseline", "runs", "steps"], rows,
                 numbers=(7,), raw=(0, 1, 2, 3, 4, 5, 6, 8))


def older_summary(older: list[Point]) -> str:
    """The runs before the newest SHOWN_RUNS, in a line."""
    import numpy as np
    values = [p.value for p in older if p.value]
    if not values:
        return f"{len(older)} older runs, without a figure."
    return (f"{len(older)} older runs, {older[0].started} to {older[-1].started}: median "
            f"{number(float(np.median(values)))}, from {number(min(values))} to "
            f"{number(max(values))} {older[0].headline_name}.")


def series_section(view: SeriesView, page_folder: Path) -> str:
    machine, driver, config, program = view.series
    usable = view.usable
    shown = usable[-SHOWN_RUNS:]
    name = view.points[0].headline_name
    ids = [p.run_id for p in shown]
    steps = [(ids.index(f.after.run_id), f.ratio) for f in view.found if f.after.run_id in ids]
    title = f"{program} ({config}), {name}"
    parts = [f'<h3 id="{escape(anchor(view.series))}">{escape(title)}</h3>']
    if shown:
        svg = series_svg(f"{title}: the newest {len(shown)} runs", shown, steps)
        parts.append(f'<img class="chart" alt="{escape(f"{machine}, {driver}: {title}")}" '
                     f'src="{data_url("image/svg+xml", svg)}">')
    if len(usable) > len(shown):
        parts.append(f'<p class="note">{escape(older_summary(usable[:-len(shown)]))}</p>')
    if view.found:
        by_id = {p.run_id: p for p in view.points}  # with their folders, for the links
        rows = [[f"x{f.ratio:.3f} [{f.low:.3f}, {f.high:.3f}]",
                 "not clearly" if f.direction == lab.UNCLEAR else f.direction,
                 run_cell(by_id.get(f.before.run_id, f.before), page_folder),
                 run_cell(by_id.get(f.after.run_id, f.after), page_folder),
                 "; ".join(f"{k} {a} -> {b}" for k, (a, b) in f.changes.items()) or "-"]
                for f in view.found]
        parts.append(table(["step", "direction", "last run before", "first run after",
                            "what changed"], rows, raw=(2, 3)))
    newest = usable[-1] if usable else view.points[-1]
    parts.append(f'<p class="note">{len(view.points)} runs; the newest: '
                 f"{run_cell(newest, page_folder)} ({escape(newest.started)}).</p>")
    return "\n".join(parts)


def dashboard(views: list[SeriesView], where: str, page_folder: Path) -> str:
    """The page of these series."""
    runs = {p.run_id for view in views for p in view.points}
    body = [f"<h1>glbench lab: {escape(where)}</h1>",
            f'<p class="note">{len(views)} series, {len(runs)} runs; made '
            f"{escape(datetime.datetime.now().isoformat(timespec='seconds'))}. Steps: "
            f"{escape(changepoints.METHOD)}.</p>"]
    if not views:
        body.append("<p>No runs recorded yet.</p>")
        return page(f"glbench lab: {where}", body)
    slower = sum(view.after_slower_step for view in views)
    body.append(f"<h2>Attention: {slower} of {len(views)} series slower after a step</h2>"
                if slower else "<h2>Every series: none slower after a step</h2>")
    body.append(attention_table(views))
    machines: dict[tuple[str, str], list[SeriesView]] = {}
    for view in views:
        machines.setdefault(view.series[:2], []).append(view)
    for (machine, driver), members in sorted(machines.items()):
        body.append(f"<section><h2>{escape(machine)}, {escape(driver)}</h2>")
        body += [series_section(view, page_folder) for view in members]
        body.append("</section>")
    return page(f"glbench lab: {where}", body)
