"""A default ./run as a new user makes it, several times: from a clean clone of this
checkout, built first, each run with a results folder (and so a history) of its own, as on
a machine that never measured before (or, with --shared-history, one history for all: the
runs after the first are planned from the runs before). Prints each run's wall time and each program's +- (the
95% interval's half-width, relative) beside what its plan predicted; then the median of the
runs. Nothing here is asserted in a test (machines are noisy).

    PYTHONPATH=. /usr/bin/python3 tools/bench/default_runs.py [--runs 3] [--shared-history]
        [--gap MINUTES] [--pairs] [-- ./run options]

--gap waits between runs (runs spread over time see the machine's drift); --pairs then
compares every pair of runs as a user would (./run compare A B, against the shared history,
which counts the machine's drift between runs) and counts the programs called different:
the runs are of one machine and configuration, so every call is a false alarm.
--compare-again FOLDER measures nothing: it compares every pair of the runs an earlier
--shared-history call left in FOLDER (its output-N folders and history) with this
checkout's ./run, as after a change to how comparisons count the drift:

    PYTHONPATH=. /usr/bin/python3 tools/bench/default_runs.py \
        --compare-again /tmp/glbench-default-runs-XXXXXXXX
"""

from __future__ import annotations

import argparse
import dataclasses
import json
import os
import statistics
import subprocess
import tempfile
import time
from pathlib import Path
from typing import Optional

from glbench.output.console import render

ROOT = Path(__file__).resolve().parents[2]


@dataclasses.dataclass
class Result:
    wall: float
    status: int
    folder: Path
    # per program: the interval's half-width, what the plan predicted, the sessions
    widths: dict[str, tuple[Optional[float], Optional[float], int]]


def one_run(clone: Path, output: Path, extra: list[str]) -> Result:
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "BENCH_BUILD_DIR")}
    start = time.monotonic()
    done = subprocess.run([str(clone / "run"), "--output", str(output), *extra], cwd=clone,
                          env=env, capture_output=True, text=True)
    wall = time.monotonic() - start
    (folder,) = output.glob("run-*")
    data = json.loads((folder / "run.json").read_text())
    planned = (data.get("plan") or {}).get("programs", {})
    widths = {}
    for figures in data["figures"]:
        headline = figures["headline"]
        width = (None if headline is None or headline["low"] is None else
                 max(headline["high"] - headline["value"],
                     headline["value"] - headline["low"]) / headline["value"])
        key = f"{figures['program']}#{figures['config']}"
        widths[figures["program"]] = (width, planned.get(key, {}).get("predicted_half_width"),
                                      figures["sessions"])
    return Result(wall, done.returncode, folder, widths)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--shared-history", action="store_true",
                        help="every run records into one history, so runs after the first "
                             "are planned from the ones before, as on a machine that "
                             "measures often")
    parser.add_argument("--gap", type=float, default=0.0, metavar="MINUTES",
                        help="minutes to wait between runs")
    parser.add_argument("--pairs", action="store_true",
                        help="compare every pair of runs and count those called different")
    parser.add_argument("--compare-again", type=Path, metavar="FOLDER",
                        help="measure nothing: compare every pair of the runs an earlier "
                             "--shared-history call left in FOLDER, with this checkout")
    parser.add_argument("extra", nargs="*", help="more options for ./run (after --)")
    options = parser.parse_args()
    if options.compare_again:
        folders = sorted(options.compare_again.glob("output-*/run-*"),
                         key=lambda f: int(f.parent.name.split("-")[1]))
        compare_pairs(ROOT, folders, options.compare_again / "history.sqlite")
        return
    base = Path(tempfile.mkdtemp(prefix="glbench-default-runs-"))
    clone = base / "clone"
    subprocess.run(["git", "clone", "-q", str(ROOT), str(clone)], check=True)
    built = time.monotonic()
    subprocess.run(["cmake", "-S", str(clone), "-B", str(clone / "build"),
                    "-DCMAKE_BUILD_TYPE=Release"], check=True, capture_output=True)
    subprocess.run(["cmake", "--build", str(clone / "build"), f"-j{os.cpu_count() or 1}",
                    "--target", "triangles", "cube", "screens"], check=True,
                   capture_output=True)
    print(f"clone built in {time.monotonic() - built:.0f} s ({clone})")
    runs = []
    for number in range(1, options.runs + 1):
        if number > 1 and options.gap:
            time.sleep(60 * options.gap)
        history = ["--history", str(base / "history.sqlite")] if options.shared_history else []
        result = one_run(clone, base / f"output-{number}", [*history, *options.extra])
        runs.append(result)
        print(f"run {number}: {result.wall:.0f} s, exit {result.status}: " + ", ".join(
            f"{p} +-{w:.1%} ({n} sessions; the plan said +-{q:.1%})" if w and q else
            f"{p} +-{w:.1%} ({n} sessions)" if w else f"{p} -"
            for p, (w, q, n) in result.widths.items()) + f"  [{result.folder}]", flush=True)
    rows = [["", "wall", "triangles", "cube", "screens"]]
    medians = ["median", f"{statistics.median(r.wall for r in runs):.0f} s"]
    for program in ("triangles", "cube", "screens"):
        found = [w for r in runs for w in [r.widths.get(program, (None, None, 0))[0]] if w]
        medians.append(f"+-{statistics.median(found):.1%}" if found else "-")
    rows.append(medians)
    predicted = ["predicted (median)", ""]
    for program in ("triangles", "cube", "screens"):
        found = [q for r in runs for q in [r.widths.get(program, (None, None, 0))[1]] if q]
        predicted.append(f"+-{statistics.median(found):.1%}" if found else "-")
    rows.append(predicted)
    print(render(rows))
    if options.pairs:
        compare_pairs(clone, [r.folder for r in runs], base / "history.sqlite")


def compare_pairs(clone: Path, folders: list[Path], history: Path) -> None:
    """Every pair of runs compared as a user would, with clone's ./run; the programs called
    different."""
    called: dict[str, list[str]] = {}
    for i, base in enumerate(folders):
        for new in folders[i + 1:]:
            done = subprocess.run([str(clone / "run"), "compare", str(base), str(new),
                                   "--history", str(history), "--json", "-"],
                                  capture_output=True, text=True, cwd=clone)
            for verdict in json.loads(done.stdout)["comparisons"][0]["verdicts"]:
                called.setdefault(verdict["program"], []).append(verdict["decision"])
    for program, decisions in called.items():
        different = sum(d in ("faster", "slower") for d in decisions)
        told = sum(d != "cannot tell" for d in decisions)
        print(f"{program}: {different} of {len(decisions)} pairs called different "
              f"({told} decided)")


if __name__ == "__main__":
    main()
