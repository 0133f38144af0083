"""What the runner shows on the terminal: the progress line of a session (on standard
error, so that standard output holds the results alone), the figures of a run as a table
with their warnings, the comparisons, and the machine they were measured on. Tables fit
80 columns; everything else is in the --wide form, the JSON and the report. Prose is
wrapped to the terminal's width."""

from __future__ import annotations

import sys
import time
from typing import Any, Optional, Sequence, TextIO

from glbench.files.journal import KILLED
from glbench.output.text import milliseconds, number, percent, wrapped
from glbench.record import DEFAULT_CONFIG, PLAIN_CONFIGURATION, Run
from glbench.statistics import plan
from glbench.statistics.compare import CANNOT_TELL, FASTER, SLOWER, Comparison, Verdict
from glbench.statistics.estimators import POWER
from glbench.statistics.figures import (CLOCK_RESOLUTION, HEADLINE, LOW_DEFINITION,
                                        TIMEABLE_SECONDS, Estimate, Figures)
from glbench.usage import plural


class Progress:
    """One status line per session, on standard error: rewritten in place on a terminal,
    else a line now and then."""

    def __init__(self, stream: Optional[TextIO] = None):
        self.stream = stream if stream is not None else sys.stderr
        self.tty = self.stream.isatty()
        self.last_text = ""
        self.last_time = 0.0

    def show(self, name: str, state: str, frames: int, last_seconds: Optional[float],
             suffix: str = "") -> None:
        text = f"{name}: {state}, {plural(frames, 'frame')} drawn" + (
            f", last {seconds(last_seconds)}" if last_seconds is not None else "") + (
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


def with_interval(estimate: Optional[Estimate]) -> str:
    """value ±half-width% (the larger side), or the value alone where there is no interval."""
    if estimate is None:
        return "-"
    width = estimate.relative_half_width()
    if width is None:
        return f"{number(estimate.value)} (no interval)"
    return f"{number(estimate.value)} {percent(width)}"


def seconds(value: Optional[float]) -> str:
    if value is None:
        return "-"
    return f"{number(value * 1000)} ms" if value < 1 else f"{number(value)} s"


def render(rows: list[list[str]]) -> str:
    """Rows of cells as aligned columns, the first row a header underlined with dashes."""
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = ["  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip() for row in rows]
    lines.insert(1, "  ".join("-" * w for w in widths))
    return "\n".join(lines)


def paragraphs(texts: list[str], hanging: str = "  ") -> str:
    """Each text wrapped; its later lines indented by hanging (notes that name a program),
    or not at all (prose)."""
    return "\n".join(wrapped(text, hanging=hanging) for text in texts)


def plain_phase_text(f: Figures) -> str:
    """screens' console phase: its time and rate, or why it has no rate."""
    if f.plain_rate is None:
        return (f"under {CLOCK_RESOLUTION * 1000:g} ms, the clock's resolution: too fast to "
                "time")
    return f"{seconds(f.plain_seconds)}, {number(f.plain_rate)} characters/s"


def rate_unit(headline_name: str) -> str:
    """'triangles' of 'triangles/s': what a figure counts per second."""
    return headline_name.removesuffix("/s")


FIGURES_HEADER = ["program", "config", "sessions", "frames used", "per second (95% interval)",
                  "frame ms"]
WIDE_HEADER = [*FIGURES_HEADER, "p95 ms", "1% low fps", "init s", "spread: sessions, frames"]
FIGURES_LEGEND = (
    "per second: each program's figure, higher is faster: triangles drawn (triangles), "
    "vertices (cube), characters (screens). frames used: the frames it rests "
    "on, each session's first as the plan gives them, warm-up frames left out. frame ms: "
    f"the typical frame, the {HEADLINE} of the frames, every session weighing the same "
    "(triangles: the steps its line runs through).")
SPREAD_DEFINITION = ("spread: standard deviations of log frame time between sessions and "
                     "within them (triangles: over each step's median)")
TYPICAL_DEFINITION = (f"typical frame: the {HEADLINE} of the frames, every session weighing "
                      f"the same; {SPREAD_DEFINITION}")


def spread_text(f: Figures) -> str:
    """The two parts of the spread; a part the data cannot tell is unknown, not naught."""
    spread = f.spread
    if spread is None or spread.sessions is None:
        return "-"
    frames = "unknown" if spread.frames is None else f"{spread.frames:.1%}"
    return f"{spread.sessions:.1%}, {frames}"


def figures_row(f: Figures, wide: bool = True) -> list[str]:
    """A program's figures as the table and the report show them: sessions used of those
    run, frames, the headline figure, the frame behind it (triangles: its fit); wide, the
    p95, the 1% low, the initialisation and the spread's parts."""
    times = f.frame_times
    if f.scaling is not None and f.scaling.seconds_per_triangle is not None:
        typical = plural(f.scaling.fit_steps, "step")
    else:
        typical = milliseconds(times.median.value) if times else "-"
    row = [f.program, f.config, f"{f.sessions}/{f.sessions + f.sessions_failed}",
           str(f.frames), with_interval(f.headline), typical]
    if wide:
        row += [milliseconds(times.p95) if times else "-",
                number(times.low_1pct) if times and times.low_1pct else "-",
                number(f.init_seconds), spread_text(f)]
    return row


def figures_table(figures: list[Figures], configs: int = 1, wide: bool = False) -> str:
    """One row per program (and configuration): the headline figure with its interval,
    what it rests on, the frame behind it; then the legend and each program's notes."""
    header = WIDE_HEADER if wide else FIGURES_HEADER
    rows = [header, *(figures_row(f, wide) for f in figures)]
    if configs == 1:
        rows = [row[:1] + row[2:] for row in rows]
    legend = [FIGURES_LEGEND]
    if wide:
        legend.append(SPREAD_DEFINITION)
        if any(f.frame_times and f.frame_times.low_1pct for f in figures):
            legend.append(LOW_DEFINITION)
    if any(f.scaling for f in figures):
        legend.append("triangles: the inverse of the slope of each step's median frame time "
                      "against the triangles it drew (Theil-Sen), over the steps whose median "
                      f"frame takes {TIMEABLE_SECONDS * 1000:g} ms or more")
    notes: list[str] = []
    for f in figures:
        where = f"{f.program}" + (f" ({f.config})" if configs > 1 else "")
        if f.plain_seconds is not None:
            notes.append(f"{where}: console phase {plain_phase_text(f)}")
        notes += [f"{where}: {w}" for w in f.warnings]
    text = render(rows) + "\n" + paragraphs(legend, hanging="")
    return text + ("\n\n" + paragraphs(notes) if notes else "")


def fingerprint_lines(run: Run, indent: str = "") -> list[str]:
    """The machine, build and GL a run measured, one fact a line, wrapped to the terminal
    and indented by indent."""
    return [wrapped(line.strip(), indent + ("  " if line.startswith("  ") else ""))
            for line in fingerprint_facts(run)]


def fingerprint_facts(run: Run) -> list[str]:
    """The machine, build and GL a run measured, one fact a line (a configuration's own
    facts indented under it)."""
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
    if run.started_at:
        lines.append(f"started: {run.started_at}")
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


def interval_text(verdict: Verdict) -> str:
    """'[0.954, 1.132]', or '-' where there is no interval."""
    ratio = verdict.ratio
    if ratio is None or ratio.low is None or ratio.high is None:
        return "-"
    return f"[{ratio.low:.3f}, {ratio.high:.3f}]"


def ratio_text(verdict: Verdict) -> str:
    """'1.039 [0.954, 1.132] at 98.3%': the ratio, its interval and that interval's level."""
    ratio = verdict.ratio
    if ratio is None:
        return "-"
    if ratio.low is None or ratio.high is None or verdict.level is None:
        return f"{ratio.value:.3f}"
    return f"{ratio.value:.3f} {interval_text(verdict)} at {verdict.level:.1%}"


def decision_text(verdict: Verdict, with_reason: bool = True) -> str:
    """The verdict as a table shows it: a picture that differs is said beside a faster or
    slower one; cannot tell with its reason, where asked."""
    text = verdict.decision
    if verdict.decision == CANNOT_TELL and with_reason:
        text += f": {verdict.why}"
    if verdict.picture is not None and verdict.picture.different:
        text = (f"{text} (picture differs)" if verdict.decision in (FASTER, SLOWER)
                else f"{text}; draws a different picture")
    return text


COMPARISON_HEADER = ["program", "base /s", "new /s", "new/base", "interval", "verdict"]
COMPARISON_LEGEND = (
    "base, new: each program's figure per second (triangles, vertices or characters drawn; "
    "higher is faster); new/base above 1: new is faster.")


def comparison_table(comparison: Comparison, wide: bool = False) -> str:
    """NEW against BASE: each program's figures, the ratio with its interval, the verdict;
    the geometric mean; how the pictures compare; the warnings, each naming its side."""
    if wide:
        rows = [["program", "base /s", "new /s", "new/base (interval)", "verdict"]]
        rows += [[v.program, f"{with_interval(v.base)} {rate_unit(v.headline_name)}",
                  with_interval(v.new), ratio_text(v), decision_text(v)]
                 for v in comparison.verdicts]
    else:
        rows = [COMPARISON_HEADER]
        rows += [[v.program, number(v.base.value if v.base else None),
                  number(v.new.value if v.new else None),
                  f"{v.ratio.value:.3f}" if v.ratio else "-", interval_text(v),
                  decision_text(v, with_reason=False)] for v in comparison.verdicts]
    lines = [f"base: {comparison.base.name}", f"new:  {comparison.new.name}", render(rows)]
    notes = [] if wide else [f"{v.program}: cannot tell: {v.why}" for v in comparison.verdicts
                             if v.decision == CANNOT_TELL]
    mean = comparison.geometric_mean
    if mean is not None and mean.low is not None and mean.high is not None:
        notes.append(f"geometric mean of the ratios: {mean.value:.3f} "
                     f"[{mean.low:.3f}, {mean.high:.3f}] at 95%")
    seen = detectable_text(comparison.verdicts)
    if seen:
        notes.append(f"the smallest difference this comparison would see, {POWER:.0%} of "
                     f"the time: {seen}")
    for v in comparison.verdicts:
        if v.picture is None:
            continue
        if v.picture.share is None:
            notes.append(f"picture of {v.program}: not compared ({v.picture.reason})")
        else:
            notes.append(f"picture of {v.program}: {v.picture.share:.2%} of pixels differ"
                         + (" - a different picture" if v.picture.different else ""))
    notes += one_sided(comparison)
    notes += [f"warning: {w}" for w in comparison.warnings]
    return "\n".join(lines) + ("\n" + paragraphs(notes) if notes else "")


def detectable_text(verdicts: list[Verdict]) -> str:
    """'about 3.1% in screens, 5.6% in cube' for the programs that can tell."""
    known = [(v.program, v.detectable) for v in verdicts if v.detectable is not None]
    return ("about " + ", ".join(f"{d:.1%} in {program}" for program, d in known)
            if known else "")


def one_sided(comparison: Comparison) -> list[str]:
    """The programs that only one side measured, which are not compared."""
    return [f"only in {side.name}: {', '.join(programs)} (not compared)"
            for programs, side in ((comparison.only_base, comparison.base),
                                   (comparison.only_new, comparison.new)) if programs]


UNPAIRED_METHOD = (
    "each side's figure with the error of its log from resampling whole sessions (cube and "
    "screens: the typical frame; triangles: the line through the steps both sides drew), "
    "the errors combined and Student's t (Welch)")
PAIRED_METHOD = (
    "configurations of one run measured in rounds are paired by round: each round's log "
    "ratio of its two sessions' figures, their mean, and its error from resampling whole "
    "rounds, Student's t with rounds - 1 degrees of freedom (what a round's sessions share "
    "cancels in the ratio)")
HOLM = ("Faster or slower when the interval excludes 1, at the level Holm's correction "
        "gives each program, 95% for the programs together: of k programs, the clearest "
        "difference is held to 1 - 0.05/k, the next to 1 - 0.05/(k - 1), and so on (--wide "
        "shows each interval's level).")


def comparison_method(comparisons: Sequence[Comparison]) -> str:
    """How the intervals and verdicts shown were made: the methods these comparisons
    used, and the correction."""
    paired = [v.method.startswith("paired by round") for c in comparisons
              for v in c.verdicts]
    used = ([PAIRED_METHOD] if any(paired) else []) + (
        [UNPAIRED_METHOD] if not all(paired) else [])
    return ("Each ratio's interval and verdict come from one method, as the runs' own "
            f"intervals: {'; otherwise '.join(used)}. {HOLM}")


def comparison_text(comparisons: list[Comparison], wide: bool = False) -> str:
    """Every comparison's table, then the legend and the method once, wrapped."""
    tables = [comparison_table(c, wide) for c in comparisons]
    return ("\n\n".join(tables) + "\n\n"
            + paragraphs([COMPARISON_LEGEND, comparison_method(comparisons)], hanging=""))


# Sessions that took this much longer (or shorter) than planned are said to have.
COST_SURPRISE = 0.15


def prediction_text(entry: dict[str, Any], sessions: int, seconds: Optional[float]) -> str:
    """What the plan predicted of a figure, and where the figure got another number of
    sessions (each round re-plans from what the run measures), what that prediction is of
    the sessions it got, and how long they took against the plan's cost."""
    predicted = entry["predicted_half_width"]
    planned = entry.get("sessions")
    if not planned or planned == sessions:
        return f" (the plan predicted {percent(predicted)})"
    text = f" (the plan predicted {percent(predicted)} from {plural(planned, 'session')}"
    rescaled = plan.half_width_at(predicted, planned, sessions)
    if rescaled is not None:
        text += f"; {percent(rescaled)} from the {sessions} it got"
    cost = entry.get("session_seconds")
    if seconds is not None and cost and abs(seconds / cost - 1) > COST_SURPRISE:
        text += f": its sessions took {session_time(seconds)}, planned {session_time(cost)}"
    return text + ")"


def session_time(seconds: float) -> str:
    """'34 s', '0.3 s': a session of screens takes less than a second, which whole seconds
    would call 0."""
    return f"{seconds:.0f} s" if seconds >= 9.5 else f"{seconds:.1f} s"


def took(run: Run, f: Figures) -> Optional[float]:
    """The median time a figure's sessions took, start to end; None where none says."""
    import numpy as np  # here, not at the top: most commands never need it
    walls = [s.wall_seconds for s in run.sessions
             if s.program == f.program and s.config == f.config and s.ok
             and s.wall_seconds is not None]
    return float(np.median(walls)) if walls else None


def outlook(run: Run, figures: list[Figures], target: float) -> list[str]:
    """Per figure: the width reached (and what the plan predicted), and the time ±target
    would need on this machine, from its measured spread and costs."""
    lines = []
    planned = (run.plan or {}).get("programs", {})
    for f in figures:
        width = f.headline.relative_half_width() if f.headline else None
        # Sessions of one frame cannot tell the frames' part: the plan's stands for it.
        stand_in = plan.planned_frames_part(run, f.program, f.config)
        parts = plan.parts_from(f, stand_in)
        if width is None or parts is None:
            continue
        entry = planned.get(f"{f.program}#{f.config}", {})
        frames = entry.get("frames") or max(1, round(f.frames / max(f.sessions, 1)))
        predicted = entry.get("predicted_half_width")
        where = f.program + (f" ({f.config})" if len(run.configurations) > 1 else "")
        need = plan.seconds_for(parts, frames, target)
        if f.scaling is not None:  # triangles: one slope a session, no frames' part
            spread = f"its sessions' slopes differ by {parts.sessions_part:.1%}"
        elif f.spread is None or f.spread.frames is None:
            spread = (f"sessions {parts.sessions_part:.1%}, frames unknown: one frame a "
                      f"session; the plan's {parts.frames_part:.1%} stands for it")
        else:
            spread = f"sessions {parts.sessions_part:.1%}, frames {parts.frames_part:.1%}"
        lines.append(wrapped(
            f"{where}: {percent(width)} from {plural(f.sessions, 'session')}"
            + (prediction_text(entry, f.sessions, took(run, f)) if predicted else "")
            + ("" if width <= target else
               f"; {percent(target).replace('.0%', '%')} would need about "
               f"{plural(max(1, round(need / 60)), 'minute')} of its sessions here")
            + f" ({spread})"))
    return lines
