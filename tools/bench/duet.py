"""Duet: two configurations measured at the same time, each on its own core, their frames
paired by the time they were drawn (Bulej et al., "Duet Benchmarking: Improving Measurement
Accuracy in the Cloud", ICPE 2020). Whether it is worth having here: its A/A spread against
that of interleaved rounds of the same minutes.

    PYTHONPATH=. /usr/bin/python3 tools/bench/duet.py record FOLDER [--minutes 30]
    PYTHONPATH=. /usr/bin/python3 tools/bench/duet.py evaluate FOLDER POOL [--minutes 10]

record runs, program after program in rounds, a duet of two alike configurations (a and b,
an A/A duet): both programs started at once, each with a private Xvfb of its own, each
pinned (with its X server) to one core, llvmpipe on one thread (LP_NUM_THREADS=1), the
cores swapped from one duet to the next, so that half the duets run each way. Each frame
is kept with the moment its report reached the runner. FOLDER gets duets.json.

evaluate pairs each duet's frames by time: over the span both programs ran, each frame of
a with the frames of b that overlap it, and takes the log ratio of the two sides' median
frame (their Harrell-Davis medians over the shared span); the duets' log ratios are the
duet's noise, as each round's log ratio is the interleaved rounds'. It prints, for each
program, the standard error of the mean log ratio that --minutes of each design buys (the
duet measures both sides in the time of one; a round takes two sessions), and their ratio.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import subprocess
import threading
import time
from pathlib import Path
from typing import Any

from glbench import locations
from glbench.programs.running import RunningProgram
from glbench.programs.script import Script, scripted_session
from glbench.programs.xdisplay import VirtualDisplay

PROGRAMS = ("triangles", "cube", "screens")
FRAMES = {"triangles": 28, "cube": 3, "screens": 60}


class TimedProgram(RunningProgram):
    """A running program that notes when each frame's report arrived (seconds on the
    monotonic clock)."""

    def __init__(self, *args: Any, **kwargs: Any):
        self.frame_times: list[float] = []
        super().__init__(*args, **kwargs)

    def _count(self, line: str) -> None:
        before = self._frames
        super()._count(line)
        if self._frames > before:
            self.frame_times.append(time.monotonic())


def pin(pid: int, core: int) -> None:
    subprocess.run(["taskset", "-a", "-p", "-c", str(core), str(pid)],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


def one_side(program: str, core: int, display: str, folder: Path,
             out: dict[str, Any]) -> None:
    env = dict(os.environ, LP_NUM_THREADS="1")
    running = TimedProgram(locations.default_build_dir() / program, display, folder,
                           launcher=["taskset", "-c", str(core)], env=env)
    began = time.monotonic()
    try:
        scripted_session(running, Script(frames=FRAMES[program], seconds=120,
                                         hang_seconds=180, session_seconds=300))
    finally:
        running.kill()
    out.update(lines=running.lines, arrived=running.frame_times, exit=running.exit_code,
               wall=time.monotonic() - began)


def frame_seconds(program: str, lines: list[str]) -> list[float]:
    """Each reported frame's time, from the console, as the results file has it."""
    from glbench.programs.formats import PROGRAMS as FORMATS
    found = []
    for line in lines:
        match = FORMATS[program].frame_time.match(line)
        if match:
            found.append(float(match.group(1)))
    return found


def record(folder: Path, minutes: float) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    displays = [VirtualDisplay(), VirtualDisplay()]
    duets: list[dict[str, Any]] = []
    started = time.monotonic()
    try:
        for core, display in enumerate(displays):
            display.start()
            assert display.process is not None
            pin(display.process.pid, core)
        number = 0
        while time.monotonic() - started < 60 * minutes:
            number += 1
            for program in PROGRAMS:
                cores = (0, 1) if number % 2 else (1, 0)  # swapped from one duet to the next
                sides: dict[str, dict[str, Any]] = {"a": {}, "b": {}}
                threads = [threading.Thread(target=one_side, args=(
                    program, cores[i], displays[cores[i]].name, folder, sides[name]))
                    for i, name in enumerate(("a", "b"))]
                for thread in threads:
                    thread.start()
                for thread in threads:
                    thread.join()
                duets.append({"round": number, "program": program, "cores": cores,
                              **{name: {"seconds": frame_seconds(program, side["lines"]),
                                        "arrived": side["arrived"], "exit": side["exit"],
                                        "wall": side["wall"]}
                                 for name, side in sides.items()}})
                print(f"[duet {number}] {program}: "
                      + ", ".join(f"{n} {len(duets[-1][n]['seconds'])} frames"
                                  for n in ("a", "b")), flush=True)
                (folder / "duets.json").write_text(json.dumps(duets))
    finally:
        for display in displays:
            display.stop()
    print(f"{len(duets)} duets in {(time.monotonic() - started) / 60:.0f} minutes")


def shared_span(duet: dict[str, Any]) -> tuple[list[float], list[float]]:
    """Each side's frames that ended while the other side was drawing too (after the step,
    the first report, which the two programs reach at different moments)."""
    spans = []
    for name in ("a", "b"):
        arrived, seconds = duet[name]["arrived"], duet[name]["seconds"]
        spans.append([(end - s, end, s) for end, s in zip(arrived[1:], seconds[1:])])
    start = max(spans[0][0][0], spans[1][0][0]) if spans[0] and spans[1] else 0.0
    end = min(spans[0][-1][1], spans[1][-1][1]) if spans[0] and spans[1] else 0.0
    return ([s for b, e, s in spans[0] if b >= start - 0.5 and e <= end + 0.5],
            [s for b, e, s in spans[1] if b >= start - 0.5 and e <= end + 0.5])


def step_log_ratio(a: list[float], b: list[float]) -> float:
    """triangles: the mean log ratio of the two sides' frames of the same step, over the
    steps both took 10 ms or more to draw."""
    pairs = [(x, y) for x, y in zip(a, b) if x >= 0.01 and y >= 0.01]
    return sum(math.log(x / y) for x, y in pairs) / max(len(pairs), 1)


def evaluate(folder: Path, pool: Path, minutes: float) -> None:
    import numpy as np

    from glbench.sides import load_side
    from glbench.statistics import estimators
    duets = json.loads((folder / "duets.json").read_text())
    rounds = load_side(pool)
    print(f"{'program':10} {'design':12} {'units':>5} {'log ratio sd':>12} {'seconds a unit':>14} "
          f"{'error in ' + format(minutes, 'g') + ' min':>15}")
    for program in PROGRAMS:
        logs, costs = [], []
        for duet in (d for d in duets if d["program"] == program):
            if program == "triangles":  # its frames pair by the triangles drawn: by step
                logs.append(step_log_ratio(duet["a"]["seconds"], duet["b"]["seconds"]))
            else:
                a, b = shared_span(duet)
                if len(a) < 1 or len(b) < 1:
                    continue
                ha = estimators.location([np.array(a)], estimators.HARRELL_DAVIS)
                hb = estimators.location([np.array(b)], estimators.HARRELL_DAVIS)
                logs.append(math.log(ha / hb))
            costs.append(max(duet["a"]["wall"], duet["b"]["wall"]))  # both at once
        interleaved, round_costs = [], []
        by_round: dict[int, dict[str, Any]] = {}
        for s in rounds.sessions:
            if s.program == program and s.used and s.round is not None:
                by_round.setdefault(s.round, {})[s.config] = s
        for pair in by_round.values():
            if set(pair) != {"a", "b"}:
                continue
            a, b = ([f.seconds for f in pair[c].samples[:FRAMES[program]]] for c in ("a", "b"))
            if program == "triangles":
                interleaved.append(step_log_ratio(a, b))
            else:
                ha, hb = (estimators.location([np.array(x[1:])], estimators.HARRELL_DAVIS)
                          for x in (a, b))
                interleaved.append(math.log(ha / hb))
            round_costs.append(sum(pair[c].wall_seconds or 0 for c in ("a", "b")))
        for design, values, spent in (("duet", logs, costs),
                                      ("interleaved", interleaved, round_costs)):
            if len(values) < 3:
                print(f"{program:10} {design:12} too few ({len(values)})")
                continue
            sd = float(np.std(values, ddof=1))
            cost = float(np.median(spent))
            units = max(1.0, 60 * minutes / cost)
            print(f"{program:10} {design:12} {len(values):5d} {sd:12.2%} {cost:14.1f} "
                  f"{sd / math.sqrt(units):15.2%}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    recording = commands.add_parser("record")
    recording.add_argument("folder", type=Path)
    recording.add_argument("--minutes", type=float, default=30.0)
    evaluating = commands.add_parser("evaluate")
    evaluating.add_argument("folder", type=Path)
    evaluating.add_argument("pool", type=Path)
    evaluating.add_argument("--minutes", type=float, default=10.0)
    options = parser.parse_args()
    if options.command == "record":
        record(options.folder, options.minutes)
    else:
        evaluate(options.folder, options.pool, options.minutes)


if __name__ == "__main__":
    main()
