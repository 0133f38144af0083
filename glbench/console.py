"""What the runner shows on the terminal: the progress line of a session and the tables."""

from __future__ import annotations

import sys
import time
from typing import Optional, TextIO

from glbench.stats import FileFigures


class Progress:
    """One status line per session: rewritten in place on a terminal, else a line now and
    then."""

    def __init__(self, stream: TextIO = sys.stdout):
        self.stream = stream
        self.tty = stream.isatty()
        self.last_text = ""
        self.last_time = 0.0

    def show(self, name: str, state: str, frames: int, last_seconds: Optional[float]) -> None:
        text = f"{name}: {state}, {frames} frames" + (
            f", last {last_seconds:g} s" if last_seconds is not None else "")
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


def number(value: object) -> str:
    if value is None:
        return "-"
    if isinstance(value, float):
        return "%g" % value
    return str(value)


def render(rows: list[list[str]]) -> str:
    """Rows of cells as aligned columns, the first row a header underlined with dashes."""
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = ["  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip() for row in rows]
    lines.insert(1, "  ".join("-" * w for w in widths))
    return "\n".join(lines)


def figures_table(figures: list[FileFigures]) -> str:
    """One row per results file: initialisation, frame times and the summary as written."""
    header = ["program", "init s", "frames", "min s", "median s", "p95 s", "max s",
              "summary as written"]
    rows = [header]
    for f in figures:
        summary = "; ".join(f"{label} {text}" for label, text in f.summary.items())
        rows.append([number(f.program), number(f.init_seconds), number(f.frames),
                     number(f.frame_min), number(f.frame_median), number(f.frame_p95),
                     number(f.frame_max), summary or "(none)"])
    return render(rows)
