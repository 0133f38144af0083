"""Times the answers that measure nothing, as a user gets them (./run itself: the shell
script, the interpreter and its imports): --help, --version, history over 1,000 recorded
runs, compare of two default runs, and history --trend over 1,000 runs, first with nothing
cached, then with its comparisons kept. The median of several repeats each; nothing here is
asserted in a test (machines are noisy).

    PYTHONPATH=.:tools/bench /usr/bin/python3 tools/bench/answers.py [RUN_A RUN_B]
        [--repeats 5] [--history-runs 1000]

RUN_A and RUN_B are two default runs' folders (./run measure with no options; without
them, two made-up runs of a default run's size). The history
of made-up runs, each the size of a default run and of this machine, is built once in a
temporary folder.
"""

from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

from glbench.files.run_json import run_json
from glbench.statistics.figures import all_figures
from glbench.store import history
from made_up import made_up_run

ROOT = Path(__file__).resolve().parents[2]
RUN = str(ROOT / "run")


def seconds_of(arguments: list[str], repeats: int) -> tuple[float, list[float]]:
    """The median wall time of ./run with these arguments, and every time."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        done = subprocess.run([RUN, *arguments], capture_output=True, text=True)
        times.append(time.perf_counter() - start)
        if done.returncode not in (0, 1):
            raise SystemExit(f"./run {' '.join(arguments)}: exit {done.returncode}: "
                             f"{done.stderr.strip()}")
    return statistics.median(times), times


def show(name: str, result: tuple[float, list[float]]) -> None:
    median, times = result
    print(f"{name:<40} {median:6.2f} s  (of {', '.join(f'{t:.2f}' for t in times)})")


def made_up_folder(folder: Path, seed: int) -> Path:
    """A folder holding a made-up default-size run's run.json."""
    run = made_up_run(seed)
    folder.mkdir(parents=True)
    (folder / "run.json").write_text(json.dumps(run_json(run, all_figures(run))))
    return folder


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("runs", nargs="*", type=Path, metavar="RUN",
                        help="two default runs' folders (default: two made-up ones of a "
                             "default run's size)")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--history-runs", type=int, default=1000)
    options = parser.parse_args()
    if len(options.runs) not in (0, 2):
        parser.error("give two runs' folders, or none")
    made = tempfile.TemporaryDirectory()
    if not options.runs:
        options.runs = [made_up_folder(Path(made.name) / f"run-{seed}", seed) for seed in (1, 2)]
    show("--help", seconds_of(["--help"], options.repeats))
    show("--version", seconds_of(["--version"], options.repeats))
    show("compare of two default runs",
         seconds_of(["compare", *map(str, options.runs)], options.repeats))
    with tempfile.TemporaryDirectory() as folder:
        path = Path(folder) / "history.sqlite"
        kept = history.open_store(path, create=True)
        start = time.perf_counter()
        for seed in range(options.history_runs):
            kept.record(made_up_run(seed))
        kept.close()
        print(f"(recorded {options.history_runs} made-up runs in "
              f"{time.perf_counter() - start:.0f} s)")
        show(f"history ({options.history_runs} runs)",
             seconds_of(["history", "--history", str(path)], options.repeats))
        plot = str(Path(folder) / "trend.png")
        trend = ["history", "--trend", "--history", str(path), "--plot", plot]
        show("history --trend, nothing cached", seconds_of(trend, 1))
        show("history --trend, comparisons kept", seconds_of(trend, options.repeats))


if __name__ == "__main__":
    main()
