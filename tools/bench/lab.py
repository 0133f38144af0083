"""A lab's history under load, on an SQLite file and on a PostgreSQL server of its own (a
throwaway cluster): many recorders at once, and the answers over a thousand runs. Nothing is
asserted in a test (machines are noisy); the numbers are for the change's note.

    PYTHONPATH=.:tools/bench /usr/bin/python3 tools/bench/lab.py [--recorders 8] [--runs 20]
        [--history-runs 1000] [--series 1000] [--engine both|sqlite|postgresql]

  recorders  --recorders processes at once, --runs default-size runs each, into a store that
             does not exist yet: every run recorded exactly once? the median time to record
             one run, each engine
  answers    --history-runs made-up runs of 8 machines x 3 programs: history, history
             --trend (its comparisons kept: the second time), history --regressions and
             dashboard, each as a user runs them, each engine
  steps      --series made-up flat series of 20 runs with this machine's spread between
             runs, and as many with a 5% step in the middle: how often a step is found
"""

from __future__ import annotations

import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "runner"))
sys.path.insert(0, str(ROOT / "tools" / "bench"))

from made_up import made_up_run  # noqa: E402  (a default-size run)
from postgres import throwaway  # noqa: E402  (the tests' throwaway cluster)

from glbench.statistics import changepoints  # noqa: E402
from glbench.store import history  # noqa: E402
from glbench.programs.fingerprint import Machine  # noqa: E402
from glbench.record import Run  # noqa: E402

RECORDER = """
import sys, time, uuid
sys.path.insert(0, sys.argv[4])
from pathlib import Path
from glbench.store import history
from made_up import made_up_run
where = sys.argv[1] if sys.argv[1].startswith("postgresql") else Path(sys.argv[1])
for n in range(int(sys.argv[3])):
    run = made_up_run(int(sys.argv[2]) * 100 + n)
    run.uuid = str(uuid.UUID(int=int(sys.argv[2]) * 100 + n + 1))
    start = time.perf_counter()
    kept = history.open_store(where, create=True)
    kept.record(run)
    kept.close()
    print(time.perf_counter() - start, flush=True)
"""

# How much default runs' headlines differ from run to run, and their intervals (relative),
# as measured on this machine (tools/bench/pool.py series), per program.
NOISE = {"triangles": (0.042, 0.162), "cube": (0.040, 0.118), "screens": (0.029, 0.062)}


def recorders(where: history.Location, count: int, runs: int) -> None:
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(ROOT), str(ROOT / "tools" /
                                                                      "bench")]))
    started = time.perf_counter()
    processes = [subprocess.Popen([sys.executable, "-c", RECORDER, str(where), str(n),
                                   str(runs), str(ROOT / "tools" / "bench")],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  env=env) for n in range(count)]
    outputs = [p.communicate() for p in processes]
    wall = time.perf_counter() - started
    failed = [err.strip().splitlines()[-1] for (_, err), p in zip(outputs, processes)
              if p.returncode != 0]
    times = [float(line) for out, _ in outputs for line in out.split()]
    kept = history.open_store(where)
    uuids = [e.uuid for e in kept.entries()]
    kept.close()
    print(f"  {count} recorders x {runs} runs in {wall:.0f} s: {len(uuids)} recorded, "
          f"{len(set(uuids))} distinct, {len(failed)} recorders failed"
          + (f" ({failed[0]})" if failed else "")
          + f"; recording one run: median {statistics.median(times):.2f} s")


def lab_run(seed: int) -> Run:
    run = made_up_run(seed)
    run.machine = Machine(f"pc-{seed % 8 + 1}", "cpu", 2, "unknown", "6.1", "Debian",
                          "private Xvfb")
    run.started = (f"2026.{1 + seed // 250 % 12:02d}.{1 + seed // 9 % 28:02d}-"
                   f"{seed % 24:02d}.00.00")
    run.uuid = str(uuid.UUID(int=10 ** 6 + seed))
    return run


def command_seconds(arguments: list[str], repeats: int = 3) -> float:
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        subprocess.run([str(ROOT / "run"), *arguments], capture_output=True)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def answers(where: history.Location, runs: int, folder: Path) -> None:
    kept = history.open_store(where, create=True)
    start = time.perf_counter()
    for seed in range(runs):
        kept.record(lab_run(seed))
    kept.close()
    print(f"  {runs} runs of 8 machines recorded in {time.perf_counter() - start:.0f} s")
    target = str(where)
    trend = ["history", "--trend", "--machine", "pc-1", "--history", target, "--plot",
             str(folder / "trend.png")]
    timed = [("history", ["history", "--history", target], 3),
             ("history --trend, first", trend, 1), ("history --trend, kept", trend, 3),
             ("history --regressions", ["history", "--regressions", "--history", target], 3),
             ("dashboard", ["dashboard", "--history", target, "--output",
                            str(folder / "lab.html")], 3)]
    for name, arguments, repeats in timed:
        print(f"  {name + ':':<30}{command_seconds(arguments, repeats):.2f} s")


def steps(series: int) -> None:
    import numpy as np
    rng = np.random.default_rng(20)

    def made_up(step_at: int, size: float, run_to_run: float, half_width: float
                ) -> list[changepoints.Point]:
        points = []
        for i in range(20):
            value = (size if i >= step_at else 1.0) * math.exp(rng.normal(0, run_to_run))
            width = half_width * math.exp(rng.normal(0, 0.2))
            points.append(changepoints.Point(value, value / (1 + width), value * (1 + width)))
        return points

    for program, (run_to_run, half_width) in NOISE.items():
        flat = sum(bool(changepoints.find_steps(made_up(99, 1.0, run_to_run, half_width)))
                   for _ in range(series))
        found = {size: sum(bool(changepoints.find_steps(
            made_up(10, size, run_to_run, half_width))) for _ in range(series))
            for size in (0.95, 0.90)}
        print(f"  {program} (runs differ by {run_to_run:.1%}, intervals +-{half_width:.1%}): "
              f"flat series with a step found {flat}/{series} ({flat / series:.1%}); "
              + "; ".join(f"a {1 - size:.0%} step found {n}/{series} ({n / series:.1%})"
                          for size, n in found.items()))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--recorders", type=int, default=8)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--history-runs", type=int, default=1000)
    parser.add_argument("--series", type=int, default=1000, help="0: no step counting")
    parser.add_argument("--engine", choices=["both", "sqlite", "postgresql"], default="both")
    options = parser.parse_args()
    if options.series:
        print("steps:")
        steps(options.series)
    with throwaway() as server, tempfile.TemporaryDirectory() as folder:
        engines = (("SQLite", lambda n: Path(folder) / f"h{n}.sqlite"),
                   ("PostgreSQL", lambda n: server.new_database()))
        for name, make in engines:
            if options.engine not in ("both", name.lower()):
                continue
            print(f"{name}:")
            recorders(make(1), options.recorders, options.runs)
            answers(make(2), options.history_runs, Path(folder))


if __name__ == "__main__":
    main()
