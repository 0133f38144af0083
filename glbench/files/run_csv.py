"""A run's CSV (run.csv): one summary row per program and configuration, for spreadsheets."""

from __future__ import annotations

import csv
import io

from glbench.files.run_json import finite
from glbench.record import Run
from glbench.statistics.figures import Figures

RUN_CSV = "run.csv"


def csv_text(run: Run, figures: list[Figures]) -> str:
    """One summary row per program and configuration."""
    out = io.StringIO()
    writer = csv.writer(out)
    writer.writerow(["suite_version", "started", "config", "program", "sessions",
                     "sessions_failed", "frames", "headline", "value", "low", "high",
                     "median_frame_seconds", "p95_frame_seconds", "init_seconds",
                     "warnings"])
    version = run.build.suite_version if run.build else ""
    for f in figures:
        head = f.headline
        median = f.frame_times.median.value if f.frame_times else None
        p95 = f.frame_times.p95 if f.frame_times else None
        writer.writerow(finite([version, run.started, f.config, f.program, f.sessions,
                                 f.sessions_failed, f.frames, f.headline_name,
                                 head.value if head else None, head.low if head else None,
                                 head.high if head else None, median, p95, f.init_seconds,
                                 len(f.warnings)]))
    return out.getvalue()
