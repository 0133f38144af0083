"""How far plans' predictions missed in real runs, and what the plan's calibration makes of
them: for each run (in the order they were made), each program's width reached, what its
plan predicted (the model's, and the calibrated one where the run kept it), and the miss
(reached over predicted, restated for the sessions the program got); then per program the
median miss of the model and of the calibration replayed from each run's earlier runs (the
newest --earlier, as a plan takes them), and the median width reached against the median
prediction. Nothing here is asserted in a test (machines are noisy).

    PYTHONPATH=. /usr/bin/python3 tools/bench/calibration.py RUN... [--earlier 3]

RUN is a run's folder or its run.json; runs of several configurations count each one.
"""

from __future__ import annotations

import argparse
import math
import statistics
from pathlib import Path

from glbench.output.console import render
from glbench.sides import load_side
from glbench.statistics import plan
from glbench.statistics.figures import all_figures

PROGRAMS = ("triangles", "cube", "screens")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("runs", nargs="+", type=Path, metavar="RUN")
    parser.add_argument("--earlier", type=int, default=3,
                        help="earlier runs a plan learns from (the runner's own: 3)")
    options = parser.parse_args()
    runs = sorted((load_side(path) for path in options.runs),
                  key=lambda r: r.started_at or r.started)
    # per run: program -> [(reached, model prediction restated, calibration kept, miss)]
    found: list[dict[str, list[tuple[float, float, float, float]]]] = []
    rows = [["run", "program", "sessions", "reached", "model", "calibrated", "miss"]]
    for run in runs:
        mine: dict[str, list[tuple[float, float, float, float]]] = {}
        for f in all_figures(run):
            miss = plan.missed_by(run, f)
            entry = (run.plan or {}).get("programs", {}).get(f"{f.program}#{f.config}", {})
            if miss is None or f.headline is None:
                continue
            reached = f.headline.relative_half_width() or 0.0
            kept = float(entry.get("calibration", 1.0))
            mine.setdefault(f.program, []).append((reached, reached / miss, kept, miss))
            rows.append([run.started, f.program + ("" if len(run.configurations) == 1
                                                   else f" ({f.config})"),
                         str(f.sessions), f"{reached:.1%}", f"{reached / miss:.1%}",
                         f"{kept * reached / miss:.1%}" if kept != 1.0 else "-",
                         f"{miss:.2f}"])
        found.append(mine)
    print(render(rows))
    print()
    summary = [["program", "figures", "median miss: model", "replayed calibration",
                "median reached", "median predicted", "calibrated"]]
    for program in PROGRAMS:
        model, replayed, reached, predicted, calibrated = [], [], [], [], []
        for index, mine in enumerate(found):
            earlier = [m for older in found[max(0, index - options.earlier):index]
                       for *_, m in older.get(program, [])]
            factor = plan.calibration(earlier)
            for width, prediction, _, miss in mine.get(program, []):
                model.append(math.log(miss))
                replayed.append(math.log(miss / factor))
                reached.append(width)
                predicted.append(prediction)
                calibrated.append(prediction * factor)
        if not model:
            continue
        summary.append([program, str(len(model)),
                        f"{math.exp(statistics.median(model)):.2f}",
                        f"{math.exp(statistics.median(replayed)):.2f}",
                        f"{statistics.median(reached):.1%}",
                        f"{statistics.median(predicted):.1%}",
                        f"{statistics.median(calibrated):.1%}"])
    print(render(summary))


if __name__ == "__main__":
    main()
