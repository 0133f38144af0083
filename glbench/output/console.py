"""What the runner shows on the terminal: the progress line of a session, the figures of a
run as a table with their warnings, and the machine they were measured on."""

from __future__ import annotations

import sys
import time
from typing import Optional, TextIO

from glbench.files.journal import KILLED
from glbench.record import DEFAULT_CONFIG, PLAIN_CONFIGURATION, Run
from glbench.statistics import plan
from glbench.statistics.compare import CANNOT_TELL, Comparison, FASTER, Verdict
from glbench.statistics.figures import (CLOCK_RESOLUTION, Estimate, Figures, HEADLINE,
                                        LOW_DEFINITION, TIMEABLE_SECONDS)
from glbench.usage import plural


class Progress:
    """One status line per session: rewritten in place on a terminal, else a line now and
    then."""

    def __init__(self, stream: TextIO = sys.stdout):
        self.stream = stream
        self.tty = stream.isatty()
        self.last_text = ""
        self.last_time = 0.0

    def show(self, name: str, state: str, frames: int, last_seconds: Optional[float],
             suffix: str = "") -> None:
        text = f"{name}: {state}, {frames} frames" + (
            f", last {last_seconds:g} s" if last_seconds is not None else "") + (
            f"; {suffix}" if suffix else "")
        now = time.monotonic()
        if self.tty:
            self.stream.write("\r" + text.ljust(len(self.last_text)))
            self.stream.flush()
        elif text.split(",")[0] != self.last_text.split(",")[0] or now - self.last_time > 5:
            print(text, file=self.stream, flush=True)
            self.last_time = now
        self.last_text = text

    def done(self, text: str) -> None:
        if self.tty:
            self.stream.write("\r" + text.ljust(len(self.last_text)) + "\n")
        else:
            print(text, file=self.stream)
        self.stream.flush()
        self.last_text = ""


def number(value: Optional[float], digits: int = 4) -> str:
    return "-" if value is None else f"{value:.{digits}g}"


def with_interval(estimate: Optional[Estimate]) -> str:
    """value ±half-width% (the larger side), or the value alone where there is no interval."""
    if estimate is None:
        return "-"
    width = estimate.relative_half_width()
    if width is None:
        return f"{number(estimate.value)} (no interval)"
    return f"{number(estimate.value)} ±{width:.1%}"


def seconds(value: Optional[float]) -> str:
    if value is None:
        return "-"
    return f"{value * 1000:.4g} ms" if value < 1 else f"{value:.4g} s"


def render(rows: list[list[str]]) -> str:
    """Rows of cells as aligned columns, the first row a header underlined with dashes."""
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = ["  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip() for row in rows]
    lines.insert(1, "  ".join("-" * w for w in widths))
    return "\n".join(lines)


def plain_phase_text(f: Figures) -> str:
    """screens' console phase: its time and rate, or why it has no rate."""
    if f.plain_rate is None:
        return (f"under {CLOCK_RESOLUTION * 1000:g} ms, the clock's resolution: too fast to "
                "time")
    return f"{seconds(f.plain_seconds)}, {number(f.plain_rate)} characters/s"


FIGURES_HEADER = ["program", "config", "sessions", "frames", "figure (95% interval)",
                  "typical frame", "p95 frame", "1% low fps", "init",
                  "spread: sessions, frames"]
TYPICAL_DEFINITION = (f"typical frame: the {HEADLINE} of the frames, every session weighing "
                      "the same; spread: standard deviations of log frame time between "
                      "sessions and within them (triangles: over each step's median)")


def figures_row(f: Figures) -> list[str]:
    """A program's figures as the table and the report show them: sessions used of those
    run, frames, the headline figure, the frame times behind it (triangles: its fit)."""
    times = f.frame_times
    if f.scaling is not None and f.scaling.seconds_per_triangle is not None:
        median = f"fit over {f.scaling.fit_steps} steps"
    else:
        median = seconds(times.median.value) if times else "-"
    spread = f.spread
    parts = ("-" if spread is None or spread.sessions is None or spread.frames is None
             else f"{spread.sessions:.1%}, {spread.frames:.1%}")
    return [f.program, f.config, f"{f.sessions}/{f.sessions + f.sessions_failed}",
            str(f.frames), f"{with_interval(f.headline)} {f.headline_name}", median,
            seconds(times.p95) if times else "-",
            number(times.low_1pct) if times and times.low_1pct else "-",
            seconds(f.init_seconds), parts]


def figures_table(figures: list[Figures], configs: int = 1) -> str:
    """One row per program (and configuration): the headline figure with its interval,
    what it rests on, the frame times behind it; then each program's warnings."""
    rows = [FIGURES_HEADER, *map(figures_row, figures)]
    if configs == 1:
        rows = [row[:1] + row[2:] for row in rows]
    notes: list[str] = []
    for f in figures:
        where = f"{f.program}" + (f" ({f.config})" if configs > 1 else "")
        if f.plain_seconds is not None:
            notes.append(f"{where}: console phase {plain_phase_text(f)}")
        notes += [f"{where}: {w}" for w in f.warnings]
    text = render(rows) + f"\n{TYPICAL_DEFINITION}"
    if any(f.frame_times and f.frame_times.low_1pct for f in figures):
        text += f"\n{LOW_DEFINITION}"
    if any(f.scaling for f in figures):
        text += ("\ntriangles/s: the inverse of the slope of each step's median frame time "
                 f"against the triangles it drew (Theil-Sen), over the steps whose median "
                 f"frame takes {TIMEABLE_SECONDS * 1000:g} ms or more")
    return text + ("\n\n" + "\n".join(notes) if notes else "")


def fingerprint_lines(run: Run) -> list[str]:
    """The machine, build and GL a run measured, one fact a line."""
    lines = []
    if run.machine:
        m = run.machine
        lines.append(f"machine: {m.hostname}, {m.cpu_model}, {m.cores} cores, governor "
                     f"{m.governor}, {m.distribution}, kernel {m.kernel}")
        lines.append(f"display: {m.display}")
    if run.build:
        b = run.build
        lines.append(f"suite {b.suite_version}, {b.build_type} build by {b.compiler}, "
                     f"revision {b.git_revision}")
    for config in run.configurations:
        gl = config.gl
        window = next((s.window for s in run.sessions
                       if s.config == config.name and s.window), None)
        size = (f", window {window.width} x {window.height} at {window.depth} bits"
                if window else "")
        lines.append(f"GL ({config.name}): {gl.renderer or 'unknown renderer'}, "
                     f"{gl.version or 'unknown version'}{size}")
        if config.name != DEFAULT_CONFIG or config.environment or config.wine:
            lines.append(f"  {configuration_text(config.name, config.environment, config.wine)}")
        lines += [f"  {w}" for w in config.warnings]
    return lines


def configuration_text(name: str, environment: dict[str, str], wine: bool) -> str:
    """What a configuration sets, as a user reads it; a plain one says it sets nothing."""
    if wine:
        return f"{name}: the Windows builds under Wine"
    if not environment:
        return f"{name}: {PLAIN_CONFIGURATION}"
    return f"{name}: " + ", ".join(f"{k}={v}" for k, v in environment.items())


def interruption(interrupted: str) -> str:
    """What stopped a run, in a few words."""
    if interrupted == KILLED:
        return "interrupted: its runner was killed"
    return f"interrupted by {interrupted}"


def interrupted_text(run: Run) -> str:
    """The sentence that heads an interrupted run wherever it is shown."""
    assert run.interrupted
    cut = sum(1 for s in run.sessions if s.cut_short)
    return (f"{interruption(run.interrupted)} after "
            f"{plural(len(run.sessions), 'session')}: the figures rest on the whole frames "
            f"of the sessions it finished" + (" and the one it cut short" if cut == 1 else
                                              f" and the {cut} it cut short" if cut else ""))


def ratio_text(verdict: Verdict) -> str:
    ratio = verdict.ratio
    if ratio is None:
        return "-"
    if ratio.low is None or ratio.high is None or verdict.level is None:
        return f"{ratio.value:.3f}"
    return f"{ratio.value:.3f} [{ratio.low:.3f}, {ratio.high:.3f}] at {verdict.level:.1%}"


def decision_text(verdict: Verdict) -> str:
    text = verdict.decision
    if verdict.decision == CANNOT_TELL:
        text += f": {verdict.why}"
    if verdict.picture is not None and verdict.picture.different:
        text = ("faster, but draws a different picture" if verdict.decision == FASTER
                else f"{text}; draws a different picture")
    return text


def comparison_table(comparison: Comparison) -> str:
    """NEW against BASE: each program's figures, the ratio with its interval, the verdict;
    the geometric mean; how the pictures compare; the warnings."""
    rows = [["program", "base", "new", "new/base (interval)", "verdict"]]
    for v in comparison.verdicts:
        rows.append([v.program, f"{with_interval(v.base)} {v.headline_name}",
                     f"{with_interval(v.new)}", ratio_text(v), decision_text(v)])
    lines = [f"base: {comparison.base.name}", f"new:  {comparison.new.name}", render(rows)]
    mean = comparison.geometric_mean
    if mean is not None and mean.low is not None and mean.high is not None:
        lines.append(f"geometric mean of the ratios: {mean.value:.3f} "
                     f"[{mean.low:.3f}, {mean.high:.3f}] at 95%")
    for v in comparison.verdicts:
        if v.picture is None:
            continue
        if v.picture.share is None:
            lines.append(f"picture of {v.program}: not compared ({v.picture.reason})")
        else:
            lines.append(f"picture of {v.program}: {v.picture.share:.2%} of pixels differ"
                         + (" - a different picture" if v.picture.different else ""))
    lines += one_sided(comparison)
    lines += [f"warning: {w}" for w in comparison.warnings]
    return "\n".join(lines)


def one_sided(comparison: Comparison) -> list[str]:
    """The programs that only one side measured, which are not compared."""
    return [f"only in {side.name}: {', '.join(programs)} (not compared)"
            for programs, side in ((comparison.only_base, comparison.base),
                                   (comparison.only_new, comparison.new)) if programs]


COMPARISON_METHOD = (
    "Each ratio's interval and verdict come from one method, as the runs' own intervals: "
    "each side's figure with the error of its log from resampling whole sessions (cube and "
    "screens: the typical frame; triangles: the line through the steps both sides drew), "
    "the errors combined and Student's t (Welch). Faster or slower when the interval "
    "excludes 1, at the level Holm's correction gives each program (95% for the family).")


def outlook(run: Run, figures: list[Figures], target: float) -> list[str]:
    """Per figure: the width reached (and what the plan predicted), and the time +-target
    would need on this machine, from its measured spread and costs."""
    lines = []
    planned = (run.plan or {}).get("programs", {})
    for f in figures:
        width = f.headline.relative_half_width() if f.headline else None
        parts = plan.parts_from(f)
        if width is None or parts is None:
            continue
        entry = planned.get(f"{f.program}#{f.config}", {})
        frames = entry.get("frames") or max(1, round(f.frames / max(f.sessions, 1)))
        predicted = entry.get("predicted_half_width")
        where = f.program + (f" ({f.config})" if len(run.configurations) > 1 else "")
        need = plan.seconds_for(parts, frames, target)
        lines.append(
            f"{where}: +-{width:.1%} from {plural(f.sessions, 'session')}"
            + (f" (the plan predicted +-{predicted:.1%})" if predicted else "")
            + ("" if width <= target else
               f"; +-{target:.0%} would need about {max(1, round(need / 60))} minutes here")
            + f" (sessions {parts.sessions_part:.1%}, frames {parts.frames_part:.1%})")
    return lines
