"""The HTML report: one self-contained file that opens offline anywhere. Every chart and
picture is inline (data: URLs), the style too; nothing is fetched from a network.

A run's report: its fingerprint and every warning at the top; the figures with their
intervals; per program the frame-time trace of every session (warm-up frames ringed), the
histogram and the percentile curve, or for triangles frame time against triangles drawn with
the fitted line; screens' console phase beside its graphical one; the pictures; and with
several configurations, overlaid traces, ratio bars with their intervals and verdicts, and
the pictures side by side with a map of where they differ. A comparison's report has the
comparison part alone."""

from __future__ import annotations

import base64
import html
from typing import Iterable

from glbench.output import plots
from glbench.output.console import (FIGURES_LEGEND, SPREAD_DEFINITION, WIDE_HEADER,
                                    comparison_method, decision_text, figures_row,
                                    fingerprint_facts, interrupted_text, one_sided,
                                    plain_phase_text, ratio_text, with_interval)
from glbench.programs import pictures
from glbench.programs.formats import (CHARACTERS_IN_CONSOLE_PHASE, CHARACTERS_PER_FRAME,
                                      PROGRAMS)
from glbench.record import Run
from glbench.statistics.compare import Comparison, Side, missing_pictures, picture_of
from glbench.statistics.figures import LOW_DEFINITION, Figures

REPORT_FILE = "report.html"  # in a run's folder

STYLE = """
body { font: 14px/1.45 system-ui, sans-serif; margin: 2em auto; max-width: 80em;
       color: #222; padding: 0 1em; }
h1 { font-size: 1.6em; } h2 { font-size: 1.25em; border-bottom: 1px solid #ccc; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { padding: 0.25em 0.7em; border-bottom: 1px solid #e4e4e4; text-align: left;
         vertical-align: top; }
th { background: #f3f3f3; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
.warnings li { color: #8a4b00; }
.interrupted { background: #fde2e1; padding: 0.5em 1em; border-left: 4px solid #c0392b; }
img.chart { width: 100%; max-width: 75em; display: block; }
.pictures { display: flex; flex-wrap: wrap; gap: 1em; }
figure { margin: 0; } figure img { width: 22em; height: auto; border: 1px solid #ccc; }
figcaption { font-size: 0.85em; color: #555; max-width: 22em; }
.faster { color: #1e7a46; } .slower { color: #b03020; }
p.note { color: #555; font-size: 0.9em; }
"""


def escape(text: object) -> str:
    return html.escape(str(text), quote=True)


def data_url(kind: str, data: bytes) -> str:
    return f"data:{kind};base64,{base64.b64encode(data).decode('ascii')}"


def chart_image(chart: object, alt: str) -> str:
    return (f'<img class="chart" alt="{escape(alt)}" '
            f'src="{data_url("image/svg+xml", plots.svg(chart))}">')


def figure_image(png: bytes, caption: str) -> str:
    return (f'<figure><img alt="{escape(caption)}" src="{data_url("image/png", png)}">'
            f"<figcaption>{escape(caption)}</figcaption></figure>")




def warnings_list(items: Iterable[str]) -> str:
    return '<ul class="warnings">' + "".join(f"<li>{escape(w)}</li>" for w in items) + "</ul>"


def table(header: list[str], rows: Iterable[list[str]], numbers: Iterable[int] = (),
          raw: Iterable[int] = ()) -> str:
    """Rows of cells, escaped (but the columns in raw, which hold markup already made);
    the columns in numbers set right."""
    right, markup = set(numbers), set(raw)
    head = "".join(f"<th>{escape(h)}</th>" for h in header)

    def cell(i: int, c: str) -> str:
        text = c if i in markup else escape(c)
        return f'<td class="number">{text}</td>' if i in right else f"<td>{text}</td>"

    body = "".join("<tr>" + "".join(cell(i, c) for i, c in enumerate(row)) + "</tr>"
                   for row in rows)
    return f"<table><tr>{head}</tr>{body}</table>"


def page(title: str, body: list[str]) -> str:
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            f"<title>{escape(title)}</title><style>{STYLE}</style></head><body>"
            + "\n".join(body) + "</body></html>\n")


def _program_section(run: Run, figures: Figures) -> str:
    title = f"{figures.program} ({figures.config})"
    parts = [f'<section id="{escape(figures.program)}-{escape(figures.config)}"><h2>{escape(title)}</h2>']
    if figures.program == "triangles":
        parts.append(chart_image(plots.scaling_chart(run, figures), f"{title}: scaling"))
        scaling = figures.scaling
        if scaling and figures.headline:
            parts.append(f"<p>{escape(with_interval(figures.headline))} triangles/s: the inverse "
                         f"of the slope through {scaling.fit_steps} steps "
                         f"({scaling.fit_frames} frames) whose median frame takes "
                         f"{scaling.threshold * 1000:g} ms or more.</p>")
    elif figures.frames:
        parts.append(chart_image(plots.distribution_chart(run, figures), f"{title}: frame times"))
    if figures.program == "screens" and figures.frame_times:
        graphical = figures.headline
        plain = plain_phase_text(figures) if figures.plain_seconds is not None else "-"
        parts.append(table(["phase", "what it measures", "figure"], [
            ["console", f"{CHARACTERS_IN_CONSOLE_PHASE} characters written to the console",
             plain],
            ["graphical", f"{CHARACTERS_PER_FRAME} bitmap characters drawn per frame",
             f"{with_interval(graphical)} characters/s"]]))
    if figures.warnings:
        parts.append(warnings_list(figures.warnings))
    return "\n".join(parts) + "</section>"


def _pictures_section(run: Run) -> str:
    shown = []
    for config in run.configurations:
        for program in run.programs():
            data = picture_of(Side(config.name, run, config.name), program)
            if data is not None:
                shown.append(figure_image(data, f"{program} ({config.name}) at its picture step"))
    if not shown:
        return ""
    return ('<section id="pictures"><h2>Pictures</h2><div class="pictures">'
            + "".join(shown) + "</div></section>")


def comparison_section(comparison: Comparison) -> str:
    title = f"{comparison.new.name} against {comparison.base.name}"
    parts = [f'<section class="comparison"><h2>{escape(title)}</h2>']
    rows = [[v.program, f"{with_interval(v.base)} {v.headline_name}", with_interval(v.new),
             ratio_text(v), decision_text(v)] for v in comparison.verdicts]
    parts.append(table(["program", comparison.base.name, comparison.new.name,
                         "new/base (interval)", "verdict"], rows))
    mean = comparison.geometric_mean
    if mean is not None and mean.low is not None and mean.high is not None:
        parts.append(f"<p>Geometric mean of the ratios: {mean.value:.3f} "
                     f"[{mean.low:.3f}, {mean.high:.3f}] at 95%.</p>")
    bars = plots.ratio_chart(comparison)
    if bars is not None:
        parts.append(chart_image(bars, f"{title}: ratios"))
    sides = [(comparison.base.name, comparison.base.run, comparison.base.config),
             (comparison.new.name, comparison.new.run, comparison.new.config)]
    for verdict in comparison.verdicts:
        parts.append(chart_image(plots.overlaid_traces(sides, verdict.program),
                            f"{verdict.program}: overlaid traces"))
        parts.append(_picture_pair(comparison, verdict.program))
    notes = [*one_sided(comparison), *comparison.warnings]
    if notes:
        parts.append(warnings_list(notes))
    parts.append(f'<p class="note">{escape(comparison_method([comparison]))} Pictures: '
                 f"{escape(pictures.METRIC)}.</p>")
    return "\n".join(parts) + "</section>"


def _picture_pair(comparison: Comparison, program: str) -> str:
    base, new = picture_of(comparison.base, program), picture_of(comparison.new, program)
    if base is None or new is None:
        return ""
    first, second = pictures.decode_png(base), pictures.decode_png(new)
    shown = [figure_image(base, f"{program}: {comparison.base.name}"),
             figure_image(new, f"{program}: {comparison.new.name}")]
    if first.shape == second.shape:
        rows = PROGRAMS[program].steady_rows
        caption = (f"{program}: where they differ (white)"
                   + (f"; compared on the bottom {rows} rows only" if rows else ""))
        shown.append(figure_image(pictures.png_bytes(pictures.difference_map(first, second)),
                             caption))
    return '<div class="pictures">' + "".join(shown) + "</div>"


def run_report(run: Run, figures: list[Figures], comparisons: list[Comparison]) -> str:
    title = f"glbench run {run.started}"
    body = [f"<h1>{escape(title)}</h1>"]
    if run.interrupted:
        body.append(f'<p class="interrupted">{escape(interrupted_text(run).capitalize())}.</p>')
    body.append('<section id="fingerprint"><h2>Fingerprint</h2><ul>'
                + "".join(f"<li>{escape(line)}</li>" for line in fingerprint_facts(run))
                + "</ul></section>")
    warnings = [*run.warnings, *missing_pictures(run),
                *(f"{f.program} ({f.config}): {w}" for f in figures for w in f.warnings),
                *(f"{c.name}: {w}" for c in run.configurations for w in c.warnings)]
    body.append('<section id="warnings"><h2>Warnings</h2>'
                + (warnings_list(warnings) if warnings else "<p>None.</p>") + "</section>")
    body.append('<section id="figures"><h2>Figures</h2>' + table(
        WIDE_HEADER, map(figures_row, figures), numbers=(2, 3))
        + f'<p class="note">{escape(FIGURES_LEGEND)} {escape(SPREAD_DEFINITION)}. '
        f'{escape(LOW_DEFINITION)}.</p>'
        "</section>")
    body += [_program_section(run, f) for f in figures]
    body.append(_pictures_section(run))
    body += [comparison_section(c) for c in comparisons]
    return page(title, body)


def comparison_report(comparisons: list[Comparison], problems: list[str]) -> str:
    title = "glbench comparison"
    body = [f"<h1>{escape(title)}</h1>"]
    if problems:
        body.append(warnings_list(problems))
    body += [comparison_section(c) for c in comparisons]
    return page(title, body)
