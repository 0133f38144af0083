"""A run's files: its JSON and CSV, written atomically, and reading any side a user names
(a results file, a run's folder or JSON, an older suite JSON) back into results."""

from __future__ import annotations

import csv
import dataclasses
import io
import json
import os
import tempfile
from pathlib import Path
from typing import Any

from glbench.formats import is_results_file_name
from glbench.results import Frame, ResultsFile, Summary, parse
from glbench.stats import FileFigures

RUN_JSON = "run.json"
RUN_CSV = "run.csv"


def write_atomically(path: Path, text: str) -> None:
    """Writes text to path through a temporary file in the same folder, so a reader sees
    the old file or the new one, never a part."""
    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.")
    try:
        with os.fdopen(handle, "w") as out:
            out.write(text)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


def figures_json(figures: FileFigures) -> dict[str, Any]:
    return dataclasses.asdict(figures)


def frames_json(results: ResultsFile) -> list[dict[str, Any]]:
    return [{k: v for k, v in dataclasses.asdict(f).items() if v is not None}
            for f in results.frames]


def csv_text(rows: list[dict[str, Any]]) -> str:
    columns: list[str] = []
    for row in rows:
        columns += [k for k in row if k not in columns]
    out = io.StringIO()
    writer = csv.DictWriter(out, fieldnames=columns)
    writer.writeheader()
    writer.writerows(rows)
    return out.getvalue()


def _from_entry(source: str, entry: dict[str, Any]) -> ResultsFile:
    """A program's entry of a run JSON, or of a suite JSON written before run folders."""
    results = ResultsFile(source=f"{source}#{entry.get('program')}",
                          program=entry.get("program"))
    figures = entry.get("figures")
    if figures is None:  # older suites: one flat row with prefixed summary keys
        row = entry.get("row", {})
        figures = {"init_seconds": row.get("initialisation_seconds"),
                   "summary_kind": row.get("summary_kind"),
                   "summary": {k.removeprefix("summary: "): v for k, v in row.items()
                               if k.startswith("summary: ")}}
    results.init_seconds = figures.get("init_seconds")
    if figures.get("summary_kind"):
        results.summary = Summary(figures["summary_kind"], dict(figures.get("summary", {})))
    results.frames = [Frame(seconds=f["seconds"], rate=f["rate"],
                            window=f.get("window", 1), triangles=f.get("triangles"),
                            angles_per_second=f.get("angles_per_second"))
                      for f in entry.get("frames", [])]
    return results


def read_run_json(path: Path) -> list[ResultsFile]:
    data = json.loads(path.read_text())
    if not isinstance(data, dict) or not isinstance(data.get("runs"), list):
        raise ValueError("holds no runs")
    return [_from_entry(str(path), entry) for entry in data["runs"]]


def load_side(path: Path) -> list[ResultsFile]:
    """Everything a user may name as a side: results files, a run folder, a JSON."""
    if path.is_dir():
        if (path / RUN_JSON).is_file():
            return load_side(path / RUN_JSON)
        files = sorted(p for p in path.iterdir() if is_results_file_name(p.name))
        if not files:
            broken = ResultsFile(source=str(path))
            broken.problem(None, "holds no run and no results files")
            return [broken]
        return [parse(p) for p in files]
    if path.suffix == ".json":
        try:
            return read_run_json(path)
        except (OSError, ValueError, KeyError, TypeError) as error:
            broken = ResultsFile(source=str(path))
            broken.problem(None, f"not a run's JSON: {error}")
            return [broken]
    return [parse(path)]
