"""A pool of real sessions of this machine, and what runs drawn from it say of the runner's
intervals and comparisons: whether a run's 95% interval covers the pool's own figure as
often as it promises, and how often two runs of the same machine are called different.

    PYTHONPATH=. /usr/bin/python3 tools/bench/pool.py record FOLDER [--sessions 30 40 80]
    PYTHONPATH=. /usr/bin/python3 tools/bench/pool.py evaluate FOLDER [--draws 400]
        [--pairs 60] [--minutes 5] [--estimator both] [--sessions N] [--frames M]
    PYTHONPATH=. /usr/bin/python3 tools/bench/pool.py series FOLDER [--draws 200] [--minutes 5]
    PYTHONPATH=. /usr/bin/python3 tools/bench/pool.py sample FOLDER OUT [--sessions 20]

record measures sessions of triangles, cube and screens, interleaved in rounds as a run
does, each reporting more frames than a plan gives (triangles 33, cube 4, screens 60), on
a private Xvfb, into FOLDER (its journal as it goes, run.json at the end); it can take an
hour. evaluate makes the plan a run of --minutes would follow from the pool's own spread
and costs, draws runs of that shape (sessions without replacement, each its first frames),
and counts (--sessions N, --frames M: runs of another shape): intervals
covering the figure of the whole pool, and disjoint pairs of runs
that compare calls different; and how much the runs' figures differ from one to the next
(the standard deviation of their logs: the spread a series of such runs shows). series
draws runs with replacement (new sessions of the same machine) for that spread alone, as
the step finder's tests need it. sample keeps the first sessions of each program (frames
cut to a plan's) as a small run.json, for the tests.
"""

from __future__ import annotations

import argparse
import dataclasses
import datetime
import json
import time
import uuid
from pathlib import Path
from typing import Optional

from glbench import locations
from glbench.files.atomic import write_atomically
from glbench.files.journal import JOURNAL, Journal
from glbench.files.run_json import RUN_JSON, run_json
from glbench.measuring.configurations import ConfigChoice
from glbench.measuring.measurement import Measurement
from glbench.measuring.scheduling import END_SECONDS, script_frames
from glbench.measuring.settings import Settings
from glbench.output.console import Progress, render
from glbench.record import Configuration, Run, Session
from glbench.sides import load_side
from glbench.statistics import compare, plan
from glbench.statistics.estimators import HARRELL_DAVIS, MEDIAN
from glbench.statistics.figures import all_figures, figures_of

PROGRAMS = ("triangles", "cube", "screens")
POOL_FRAMES = {"triangles": 33, "cube": 4, "screens": 60}  # reported frames a session


def record(folder: Path, sessions: dict[str, int], frames: dict[str, int]) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    settings = Settings(
        programs=list(PROGRAMS), configs=[ConfigChoice("default")], repeat=None, frames=None,
        run_seconds=10 ** 6, seconds=120, hang_seconds=180, session_seconds=300,
        until_stable=False, stable_target=0.02, stable_max_sessions=0, pictures=False,
        folder=folder.absolute(), build=locations.default_build_dir(), windows_build=None)
    run = Run(started=datetime.datetime.now().strftime("%Y.%m.%d-%H.%M.%S"),
              uuid=str(uuid.uuid4()), folder=folder, source=str(folder),
              configurations=[Configuration("default")])
    journal = Journal(folder / JOURNAL)
    journal.header(run)
    measurement = Measurement(settings, run, journal, Progress())
    started = time.monotonic()
    try:
        measurement.prepare()
        for number in range(1, max(sessions.values()) + 1):
            for program in PROGRAMS:
                if number <= sessions[program]:
                    measurement.measure_session(
                        program, settings.configs[0], number,
                        f"[pool {number}] {program}", script_frames(frames[program]))
    finally:
        measurement.stop()
        journal.end(run)
        journal.close()
    write_atomically(folder / RUN_JSON,
                             json.dumps(run_json(run, all_figures(run))))
    print(f"{len(run.sessions)} sessions in {(time.monotonic() - started) / 60:.0f} minutes, "
          f"in {folder}")


def shape(pool: Run, minutes: float) -> dict[str, tuple[int, int]]:
    """The sessions and frames a plan of this many minutes gives each program, from the
    pool's own parts."""
    parts = {p: plan.parts_from(figures_of(pool, p, "default")) for p in PROGRAMS}
    known = [found for found in parts.values() if found is not None]
    frames = {(p.program, "default"): plan.best_frames(p) for p in known}
    added = plan.allocate(known, frames, {}, 60 * minutes - END_SECONDS)
    return {p.program: (added[(p.program, "default")], frames[(p.program, "default")])
            for p in known}


def drawn(pool: Run, program: str, picks: list[int], frames: int) -> Run:
    """A run of these sessions of the pool, each its first frames, as a plan would use."""
    sessions = [dataclasses.replace(s, number=i, samples=s.samples[:frames])
                for i, s in enumerate((pool.sessions_of(program, "default")[p]
                                       for p in picks), start=1)]
    return Run(started=pool.started, machine=pool.machine, configurations=pool.configurations,
               sessions=sessions, uuid=str(uuid.uuid4()))


def pooled(folders: list[Path]) -> Run:
    """The sessions of several pools as one, of one configuration ("default"): an A/A pool
    of pairs.py gives those of both its alike configurations."""
    runs = [load_side(folder) for folder in folders]
    sessions: list[Session] = []
    for program in PROGRAMS:
        every = [s for run in runs for s in run.sessions if s.program == program]
        sessions += [dataclasses.replace(s, number=n, config="default", round=None)
                     for n, s in enumerate(every, start=1)]
    configurations = [dataclasses.replace(runs[0].configurations[0], name="default")]
    return dataclasses.replace(runs[0], sessions=sessions, plan=None,
                               configurations=configurations)


def evaluate(folders: list[Path], draws: int, pairs: int, minutes: float,
             estimator: str, sessions: Optional[int] = None,
             frames: Optional[int] = None) -> None:
    import numpy as np
    pool = pooled(folders)
    shapes = shape(pool, minutes)
    if sessions is not None or frames is not None:  # runs of another shape
        shapes = {p: (sessions or n, frames or m) for p, (n, m) in shapes.items()}
    counts = [f"{p} {len(pool.sessions_of(p, 'default'))} sessions" for p in PROGRAMS]
    print(f"pool: {', '.join(counts)}")
    print(f"a plan of {minutes:g} minutes from the pool's parts: "
          + ", ".join(f"{p} {n} sessions x {m} frames" for p, (n, m) in shapes.items()))
    rows = [["program", "estimator", "sessions x frames", "median +-", "run to run",
             "covered", "called different"]]
    kinds = [HARRELL_DAVIS, MEDIAN] if estimator == "both" else [estimator]
    rng = np.random.default_rng(2026)
    for program, (n, m) in shapes.items():
        everyone = [s for s in pool.sessions_of(program, "default") if s.used]
        for kind in kinds:
            truth = figures_of(drawn(pool, program, list(range(len(everyone))), m),
                               program, "default", kind).headline
            assert truth is not None
            covered, widths, logs = 0, [], []
            for _ in range(draws):
                picks = list(rng.choice(len(everyone), size=n, replace=False))
                headline = figures_of(drawn(pool, program, picks, m), program, "default",
                                      kind).headline
                if headline is None or headline.low is None or headline.high is None:
                    continue
                covered += headline.low <= truth.value <= headline.high
                widths.append(headline.relative_half_width() or 0.0)
                logs.append(np.log(headline.value))
            different = 0
            half = min(n, len(everyone) // 2)  # disjoint pairs: as large as the pool allows
            for _ in range(pairs):
                picks = list(rng.choice(len(everyone), size=2 * half, replace=False))
                sides = [compare.Side(name, drawn(pool, program, part, m), "default")
                         for name, part in (("a", picks[:half]), ("b", picks[half:]))]
                verdict = compare.compare_sides(*sides, kind=kind).verdicts[0]
                different += verdict.decision in (compare.FASTER, compare.SLOWER)
            rows.append([program, kind, f"{n} x {m}", f"{np.median(widths):.1%}",
                         f"{np.std(logs, ddof=1):.1%}",
                         f"{covered}/{len(widths)} ({covered / max(len(widths), 1):.1%})",
                         f"{different}/{pairs} ({different / pairs:.1%})"
                         + (f" ({half} against {half})" if half < n else "")])
    print(render(rows))


def series(folders: list[Path], draws: int, minutes: float) -> None:
    """What a series of default runs of this machine looks like: runs of the plan's shape
    drawn from the pool's sessions with replacement (new sessions of the same machine), and
    the spread of their figures from run to run beside their intervals' half-widths."""
    import numpy as np
    pool = pooled(folders)
    shapes = shape(pool, minutes)
    rng = np.random.default_rng(2027)
    rows = [["program", "sessions x frames", "run to run", "median +-"]]
    for program, (n, m) in shapes.items():
        everyone = len([s for s in pool.sessions_of(program, "default") if s.used])
        logs, widths = [], []
        for _ in range(draws):
            picks = list(rng.choice(everyone, size=n, replace=True))
            headline = figures_of(drawn(pool, program, picks, m), program,
                                  "default").headline
            if headline is not None and headline.value > 0:
                logs.append(np.log(headline.value))
                widths.append(headline.relative_half_width() or 0.0)
        rows.append([program, f"{n} x {m}", f"{np.std(logs, ddof=1):.1%}",
                     f"{np.median(widths):.1%}"])
    print(render(rows))


def sample(folder: Path, out: Path, sessions: int) -> None:
    pool = load_side(folder)
    frames = {"triangles": 30, "cube": 4, "screens": 30}
    kept: list[Session] = []
    for program in PROGRAMS:
        kept += [dataclasses.replace(s, samples=s.samples[:frames[program]], picture=None,
                                     picture_sha256=None, results_file=None, problems=[])
                 for s in pool.sessions_of(program, "default")[:sessions]]
    small = dataclasses.replace(pool, sessions=kept, warnings=[], plan=None)
    out.write_text(json.dumps(run_json(small, all_figures(small))) + "\n")
    print(f"{len(kept)} sessions written to {out}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    recording = commands.add_parser("record")
    recording.add_argument("folder", type=Path)
    recording.add_argument("--sessions", nargs=3, type=int, default=[30, 40, 80],
                           metavar=("TRIANGLES", "CUBE", "SCREENS"))
    recording.add_argument("--frames", nargs=3, type=int,
                           default=[POOL_FRAMES[p] for p in PROGRAMS],
                           metavar=("TRIANGLES", "CUBE", "SCREENS"),
                           help="reported frames a session")
    evaluating = commands.add_parser("evaluate")
    evaluating.add_argument("folders", nargs="+", type=Path)
    evaluating.add_argument("--draws", type=int, default=400)
    evaluating.add_argument("--pairs", type=int, default=60)
    evaluating.add_argument("--minutes", type=float, default=5.0)
    evaluating.add_argument("--sessions", type=int,
                            help="runs of this many sessions (else the plan's)")
    evaluating.add_argument("--frames", type=int,
                            help="sessions of this many frames (else the plan's)")
    evaluating.add_argument("--estimator", choices=["both", HARRELL_DAVIS, MEDIAN],
                            default="both")
    drawing = commands.add_parser("series")
    drawing.add_argument("folders", nargs="+", type=Path)
    drawing.add_argument("--draws", type=int, default=200)
    drawing.add_argument("--minutes", type=float, default=5.0)
    sampling = commands.add_parser("sample")
    sampling.add_argument("folder", type=Path)
    sampling.add_argument("out", type=Path)
    sampling.add_argument("--sessions", type=int, default=20)
    options = parser.parse_args()
    if options.command == "record":
        record(options.folder, dict(zip(PROGRAMS, options.sessions)),
               dict(zip(PROGRAMS, options.frames)))
    elif options.command == "evaluate":
        evaluate(options.folders, options.draws, options.pairs, options.minutes,
                 options.estimator, options.sessions, options.frames)
    elif options.command == "series":
        series(options.folders, options.draws, options.minutes)
    else:
        sample(options.folder, options.out, options.sessions)


if __name__ == "__main__":
    main()
