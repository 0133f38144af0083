"""The lab's page: one self-contained HTML file (every chart inline, nothing fetched) with
a section for each machine and driver, and in it each program's series: every run's figure
with its interval, the steps found (their size, the runs either side, what changed), the
baseline starred, and links to the runs' own reports where they lie on this disk (relative
to the page, so the page and the runs can move together)."""

from __future__ import annotations

import datetime
import os
from pathlib import Path
from typing import Optional

from glbench.output import plots
from glbench.output.report import REPORT_FILE, chart_image, escape, page, table
from glbench.statistics import changepoints
from glbench.store import lab
from glbench.store.store import Point, Series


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


def series_section(series: Series, points: list[Point], found: list[lab.Finding],
                   page_folder: Path) -> str:
    machine, driver, config, program = series
    name = points[0].headline_name
    usable = [p for p in points if p.value]
    steps = [(usable.index(f.after), f.ratio) for f in found if f.after in usable]
    title = f"{program} ({config}), {name}"
    parts = [f"<h3>{escape(title)}</h3>",
             chart_image(plots.series_chart(title, [(p.run_id, p.value or 0.0, p.low, p.high,
                                                     p.baseline) for p in usable], steps),
                         f"{machine}, {driver}: {title}")]
    if found:
        rows = [[f"x{f.ratio:.3f} [{f.low:.3f}, {f.high:.3f}]",
                 "not clearly" if f.direction == lab.UNCLEAR else f.direction,
                 run_cell(f.before, page_folder), run_cell(f.after, page_folder),
                 "; ".join(f"{k} {a} -> {b}" for k, (a, b) in f.changes.items()) or "-"]
                for f in found]
        parts.append(table(["step", "direction", "last run before", "first run after",
                            "what changed"], rows, raw=(2, 3)))
    newest = usable[-1] if usable else points[-1]
    parts.append(f'<p class="note">{len(points)} runs; the newest: '
                 f"{run_cell(newest, page_folder)} ({escape(newest.started)}).</p>")
    return "\n".join(parts)


def dashboard(points: list[Point], where: str, page_folder: Path) -> str:
    """The page of every series in these points."""
    found = lab.findings(points)
    by_series = lab.series_of(points)
    body = [f"<h1>glbench lab: {escape(where)}</h1>",
            f'<p class="note">{len(by_series)} series, '
            f"{len({p.run_id for p in points})} runs; made "
            f"{escape(datetime.datetime.now().isoformat(timespec='seconds'))}. Steps: "
            f"{escape(changepoints.METHOD)}.</p>"]
    machines: dict[tuple[str, str], list[Series]] = {}
    for series in by_series:
        machines.setdefault(series[:2], []).append(series)
    for (machine, driver), members in sorted(machines.items()):
        body.append(f'<section><h2>{escape(machine)}, {escape(driver)}</h2>')
        for series in members:
            body.append(series_section(series, by_series[series],
                                       [f for f in found if f.series == series], page_folder))
        body.append("</section>")
    if not by_series:
        body.append("<p>No runs recorded yet.</p>")
    return page(f"glbench lab: {where}", body)
