"""Times the runner's own work, the median of several repeats each, for the speed goals its
issues set (none of it is asserted in a test: machines are noisy).

    PYTHONPATH=. /usr/bin/python3 tools/bench/runner_bench.py [--run FOLDER] [--repeats 5]
    PYTHONPATH=. /usr/bin/python3 tools/bench/runner_bench.py --sessions   # real sessions
    PYTHONPATH=. /usr/bin/python3 tools/bench/runner_bench.py --stop       # real signals
    PYTHONPATH=. /usr/bin/python3 tools/bench/runner_bench.py --commands RUN_A RUN_B

Without --run it makes up a run the size of a default one (five sessions each: triangles to
step 31, cube 4 frames, screens 301). --sessions measures the runner's time between
sessions (./run screens with 1 and with 6 sessions); --stop the time from a signal to the
runner's exit while cube draws a frame. --commands times ./run compare and ./run report
on real runs, as a user runs them (the interpreter and its imports included).
"""

from __future__ import annotations

import argparse
import dataclasses
import os
import signal
import statistics
import subprocess
import tempfile
import time
import uuid
from pathlib import Path
from typing import Callable

from glbench.output import report
from glbench.record import Run
from glbench.sides import load_side
from glbench.statistics import compare
from glbench.statistics.figures import all_figures
from glbench.store import history
from made_up import made_up_run

ROOT = Path(__file__).resolve().parents[2]


def median_seconds(work: Callable[[], object], repeats: int) -> float:
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def command_seconds(arguments: list[str], repeats: int) -> float:
    """./run with these arguments, as a user runs it: the interpreter, imports and all."""
    return median_seconds(lambda: subprocess.run([str(ROOT / "run"), *arguments], check=True,
                                                 capture_output=True), repeats)


def in_process(run: Run, other: Run, repeats: int) -> None:
    frames = sum(len(s.samples) for s in run.sessions)
    print(f"a run of {len(run.sessions)} sessions, {frames} frames")
    figures = all_figures(run)
    print(f"statistics:           {median_seconds(lambda: all_figures(run), repeats):.2f} s")
    sides = compare.Side("a", run, "default"), compare.Side("b", other, "default")
    print(f"comparison:           "
          f"{median_seconds(lambda: compare.compare_sides(*sides), repeats):.2f} s")
    print(f"report:               "
          f"{median_seconds(lambda: report.run_report(run, figures, []), repeats):.2f} s")
    with tempfile.TemporaryDirectory() as folder:
        store = history.open_store(Path(folder) / "history.sqlite", create=True)

        def anew(made: Run) -> Run:  # a run recorded again must be another run
            return dataclasses.replace(made, uuid=str(uuid.uuid4()))
        print(f"record in history:    "
              f"{median_seconds(lambda: store.record(anew(run), figures), repeats):.2f} s")
        large = made_up_run(3, frames_scale=10)
        large_frames = sum(len(s.samples) for s in large.sessions)
        print(f"record {large_frames} frames: "
              f"{median_seconds(lambda: store.record(anew(large), figures), repeats):.2f} s")
        for index in range(1000 - len(store.entries())):
            store.record(anew(made_up_run(index % 50, frames_scale=0.1)), figures)
        print(f"list {len(store.entries())} runs:       "
              f"{median_seconds(store.entries, repeats):.2f} s")
        store.close()


def sessions_overhead(repeats: int) -> None:
    """The runner's own time per session: the difference between 6 sessions and 1, less
    the sessions' own time."""
    def outside(count: int) -> float:
        with tempfile.TemporaryDirectory() as output:
            start = time.perf_counter()
            subprocess.run([str(ROOT / "run"), "screens", "--repeat", str(count), "--frames",
                            "5", "--output", output], check=False, capture_output=True,
                           env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
            total = time.perf_counter() - start
            (folder,) = Path(output).glob("run-*")
            run = load_side(folder)
            return total - sum(s.wall_seconds or 0 for s in run.sessions)
    one = statistics.median(outside(1) for _ in range(repeats))
    six = statistics.median(outside(6) for _ in range(repeats))
    print(f"runner's time outside sessions: {one:.2f} s for 1 session, {six:.2f} s for 6: "
          f"{(six - one) / 5:.2f} s per added session")


def stop_latency(repeats: int) -> None:
    """From a signal to the runner's exit, while cube is in the middle of a frame."""
    for sig in (signal.SIGINT, signal.SIGTERM):
        times = []
        for _ in range(repeats):
            with tempfile.TemporaryDirectory() as output:
                runner = subprocess.Popen(
                    [str(ROOT / "run"), "cube", "--repeat", "2", "--output", output],
                    stdout=subprocess.PIPE, text=True, start_new_session=True,
                    env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
                assert runner.stdout is not None
                while "animating, 1 frames" not in runner.stdout.readline():
                    pass
                time.sleep(2.0)  # well inside the next frame of about five seconds
                sent = time.perf_counter()
                runner.send_signal(sig)
                runner.wait()
                times.append(time.perf_counter() - sent)
        print(f"{signal.Signals(sig).name} to exit during a cube frame: median "
              f"{statistics.median(times):.2f} s (of {', '.join(f'{t:.2f}' for t in times)})")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--run", type=Path, help="a run's folder to time instead")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--sessions", action="store_true")
    parser.add_argument("--stop", action="store_true")
    parser.add_argument("--commands", nargs=2, type=Path, metavar="RUN")
    options = parser.parse_args()
    if options.sessions:
        sessions_overhead(options.repeats)
    elif options.stop:
        stop_latency(options.repeats)
    elif options.commands:
        a, b = map(str, options.commands)
        print(f"./run compare A B: {command_seconds(['compare', a, b], options.repeats):.2f} s")
        with tempfile.TemporaryDirectory() as folder:
            target = str(Path(folder) / "report.html")
            print(f"./run report A:    "
                  f"{command_seconds(['report', a, '--output', target], options.repeats):.2f} s")
    else:
        run = load_side(options.run) if options.run else made_up_run(1)
        in_process(run, made_up_run(2), options.repeats)

if __name__ == "__main__":
    main()
