"""Pools of paired rounds: what a comparison of two configurations of one run can see on
this machine, for each way of measuring and comparing them.

    PYTHONPATH=. /usr/bin/python3 tools/bench/pairs.py record FOLDER [--minutes 90]
        [--slow SHARE]
    PYTHONPATH=. /usr/bin/python3 tools/bench/pairs.py evaluate FOLDER... [--minutes 10]
        [--draws 200] [--sizes 0 1 2 3 4 5 7 10] [--jobs 2]
    PYTHONPATH=. /usr/bin/python3 tools/bench/pairs.py share FOLDER

record measures rounds as a run of two configurations does, each round every program
under configuration a and b back to back in an order drawn for the round, each session
reporting more frames than a plan gives (triangles 29, cube 4, screens 60), on a private
Xvfb, into FOLDER (its journal as it goes, run.json at the end), for --minutes. a and b are
alike (an A/A pool), unless --slow makes b the known slowdown of build/slow_swap.so.

evaluate makes the plan a 10-minute run of two configurations would follow (from the
pool's own spread and costs: each program its rounds, its frames a session), draws runs of
that shape from the pool's rounds (without replacement within a run), makes b's frames
slower by each size in turn (1.05: five per cent, timed in whole milliseconds again), and
compares a with b: paired by round (as the runner compares a run's configurations), and
unpaired (the same sessions as two independent sides). It prints, for each design and
program (and the geometric mean), the share of runs called different at each size (the
power curve; at 0 the false alarms), the size seen in 80% of runs, and the smallest
difference the comparisons said they would see (their median).

share prints the slowdown a pool recorded with --slow really gave: each program's ratio of
b over a, paired by round.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import dataclasses
import datetime
import json
import random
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
from glbench.record import Configuration, Run, Sample, Session
from glbench.sides import load_side
from glbench.statistics import compare, plan
from glbench.statistics.figures import all_figures, figures_of

PROGRAMS = ("triangles", "cube", "screens")
POOL_FRAMES = {"triangles": 29, "cube": 4, "screens": 60}  # reported frames a session
CONFIGS = ("a", "b")
SIZES = (0, 1, 2, 3, 4, 5, 7, 10)  # per cent slower


def slow_choice(share: float) -> ConfigChoice:
    library = locations.default_build_dir() / "slow_swap.so"
    return ConfigChoice("b", {"LD_PRELOAD": str(library), "SLOW_SWAP_SHARE": f"{share:g}"})


def record(folder: Path, minutes: float, slow: Optional[float]) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    choices = [ConfigChoice("a"), slow_choice(slow) if slow else ConfigChoice("b")]
    settings = Settings(
        programs=list(PROGRAMS), configs=choices, repeat=None, frames=None,
        run_seconds=10 ** 6, seconds=120, hang_seconds=180, session_seconds=300,
        until_stable=False, stable_target=0.02, stable_max_sessions=0, pictures=False,
        folder=folder.absolute(), build=locations.default_build_dir(), windows_build=None)
    run = Run(started=datetime.datetime.now().strftime("%Y.%m.%d-%H.%M.%S"),
              uuid=str(uuid.uuid4()), folder=folder, source=str(folder),
              configurations=[Configuration(c.name, dict(c.environment)) for c in choices],
              options={"pool": "pairs", "slow": slow})
    journal = Journal(folder / JOURNAL)
    journal.header(run)
    measurement = Measurement(settings, run, journal, Progress())
    started = time.monotonic()
    number = 0
    try:
        measurement.prepare()
        while time.monotonic() - started < 60 * minutes:
            number += 1
            for program in PROGRAMS:
                order = list(choices)
                random.Random(f"{run.uuid}:{number}:{program}").shuffle(order)
                for choice in order:
                    measurement.measure_session(
                        program, choice, number, f"[pool round {number}] {program} "
                        f"({choice.name})", script_frames(POOL_FRAMES[program]),
                        round_number=number)
    finally:
        measurement.stop()
        journal.end(run)
        journal.close()
    write_atomically(folder / RUN_JSON, json.dumps(run_json(run, all_figures(run))))
    print(f"{number} rounds in {(time.monotonic() - started) / 60:.0f} minutes, in {folder}")


def rounds_of(pool: Run, program: str) -> list[tuple[Session, Session]]:
    """The pool's whole rounds of a program: a's session and b's, both used."""
    found: dict[int, dict[str, Session]] = {}
    for s in pool.sessions:
        if s.program == program and s.used and s.round is not None:
            found.setdefault(s.round, {})[s.config] = s
    return [(r["a"], r["b"]) for _, r in sorted(found.items()) if set(r) == set(CONFIGS)]


def pooled(folders: list[Path]) -> Run:
    """The rounds of several pools as one, their rounds numbered anew."""
    runs = [load_side(folder) for folder in folders]
    sessions: list[Session] = []
    offset = 0
    for run in runs:
        last = max((s.round or 0) for s in run.sessions)
        sessions += [dataclasses.replace(s, round=(s.round or 0) + offset)
                     for s in run.sessions]
        offset += last
    return dataclasses.replace(runs[0], sessions=sessions, plan=None)


def shape(pool: Run, minutes: float) -> dict[str, tuple[int, int]]:
    """Rounds and frames a session that a plan of this many minutes gives each program of
    a run of two configurations, from the pool's own parts (a's: the two are alike)."""
    parts = {p: plan.parts_from(figures_of(pool, p, "a")) for p in PROGRAMS}
    known = [found for found in parts.values() if found is not None]
    frames = {(p.program, "a"): plan.best_frames(p) for p in known}
    # A round measures both configurations: it costs twice a session.
    doubled = [dataclasses.replace(p, session_seconds=2 * p.session_seconds,
                                   frame_seconds=2 * p.frame_seconds) for p in known]
    added = plan.allocate(doubled, frames, {}, 60 * minutes - END_SECONDS)
    return {p.program: (max(2, added[(p.program, "a")]), frames[(p.program, "a")])
            for p in known}


def slower(session: Session, factor: float) -> Session:
    """A session whose every frame took factor times as long, timed in whole ms."""
    return dataclasses.replace(session, samples=[
        Sample(s.position, round(s.seconds * factor * 1000) / 1000, s.triangles)
        for s in session.samples])


def drawn(pool: Run, rounds: list[tuple[Session, Session]], frames: int, size: float,
          paired: bool) -> Run:
    """A run of these rounds of one program, b made size slower, as a plan would use them
    (each session's first frames); without paired, its sessions carry no rounds."""
    sessions = []
    for number, (a, b) in enumerate(rounds, start=1):
        for session in (a, slower(b, 1 + size)):
            sessions.append(dataclasses.replace(
                session, number=number, round=number if paired else None,
                samples=session.samples[:frames]))
    return Run(started=pool.started, machine=pool.machine,
               configurations=[Configuration(c) for c in CONFIGS], sessions=sessions,
               uuid=str(uuid.uuid4()))


@dataclasses.dataclass
class Tally:
    called: dict[int, int] = dataclasses.field(default_factory=dict)  # by size
    runs: dict[int, int] = dataclasses.field(default_factory=dict)
    detectable: list[float] = dataclasses.field(default_factory=list)  # said, at size 0


def one_draw(args: tuple[Run, dict[str, tuple[int, int]], int, list[int]]
             ) -> dict[tuple[str, str], dict[int, tuple[bool, Optional[float]]]]:
    """One run of the planned shape, at every size, in both designs: whether a comparison
    called it different, and the smallest difference it said it would see."""
    pool, shapes, seed, sizes = args
    rng = random.Random(seed)
    picks = {p: rng.sample(rounds_of(pool, p), n) for p, (n, _) in shapes.items()}
    out: dict[tuple[str, str], dict[int, tuple[bool, Optional[float]]]] = {}
    for design, paired in (("paired rounds", True), ("interleaved, unpaired", False)):
        for size in sizes:
            sessions = []
            for program, (_, frames) in shapes.items():
                sessions += drawn(pool, picks[program], frames, size / 100, paired).sessions
            run = Run(started=pool.started, machine=pool.machine,
                      configurations=[Configuration(c) for c in CONFIGS], sessions=sessions,
                      uuid=str(uuid.UUID(int=seed)))
            found = compare.compare_sides(compare.Side("a", run, "a"),
                                          compare.Side("b", run, "b"))
            for v in found.verdicts:
                out.setdefault((design, v.program), {})[size] = (
                    v.decision in (compare.FASTER, compare.SLOWER), v.detectable)
            mean = found.geometric_mean
            called = (mean is not None and mean.low is not None and mean.high is not None
                      and not mean.low <= 1 <= mean.high)
            out.setdefault((design, "geometric mean"), {})[size] = (called, None)
    return out


def evaluate(folders: list[Path], minutes: float, draws: int, sizes: list[int],
             jobs: int) -> None:
    pool = pooled(folders)
    shapes = shape(pool, minutes)
    print("pool: " + ", ".join(f"{p} {len(rounds_of(pool, p))} rounds" for p in PROGRAMS))
    print(f"a plan of {minutes:g} minutes for two configurations: "
          + ", ".join(f"{p} {n} rounds of {m} frames" for p, (n, m) in shapes.items()))
    tallies: dict[tuple[str, str], Tally] = {}
    with concurrent.futures.ProcessPoolExecutor(jobs) as workers:
        for result in workers.map(one_draw, [(pool, shapes, seed, sizes)
                                             for seed in range(1, draws + 1)]):
            for key, by_size in result.items():
                tally = tallies.setdefault(key, Tally())
                for size, (called, said) in by_size.items():
                    tally.runs[size] = tally.runs.get(size, 0) + 1
                    tally.called[size] = tally.called.get(size, 0) + called
                    if size == 0 and said is not None:
                        tally.detectable.append(said)
    rows = [["design", "program", *(f"{s}%" for s in sizes), "80% seen at", "said (median)"]]
    for (design, program), tally in tallies.items():
        shares = [tally.called[s] / tally.runs[s] for s in sizes]
        rows.append([design, program, *(f"{x:.0%}" for x in shares), seen_at(sizes, shares),
                     f"{sorted(tally.detectable)[len(tally.detectable) // 2]:.1%}"
                     if tally.detectable else "-"])
    print(render(rows))


def seen_at(sizes: list[int], shares: list[float]) -> str:
    """The size where the share called different reaches 80%, between two sizes by a line;
    '>' the largest where it never does."""
    for (s0, p0), (s1, p1) in zip(zip(sizes, shares), zip(sizes[1:], shares[1:])):
        if p1 >= 0.8 > p0:
            return f"{s0 + (0.8 - p0) / (p1 - p0) * (s1 - s0):.1f}%"
    return f"> {sizes[-1]}%" if shares[-1] < 0.8 else f"<= {sizes[0]}%"


def share(folder: Path) -> None:
    """The slowdown b really had: each program's ratio b/a, paired by round."""
    pool = load_side(folder)
    run = dataclasses.replace(pool, uuid=pool.uuid or str(uuid.uuid4()))
    found = compare.compare_sides(compare.Side("a", run, "a"), compare.Side("b", run, "b"))
    for v in found.verdicts:
        if v.ratio is not None and v.ratio.low is not None and v.ratio.high is not None:
            slower_by = 1 / v.ratio.value - 1
            print(f"{v.program}: frame time {slower_by:+.2%} [{1 / v.ratio.high - 1:+.2%}, "
                  f"{1 / v.ratio.low - 1:+.2%}] ({v.rounds} rounds)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    recording = commands.add_parser("record")
    recording.add_argument("folder", type=Path)
    recording.add_argument("--minutes", type=float, default=90.0)
    recording.add_argument("--slow", type=float, metavar="SHARE")
    evaluating = commands.add_parser("evaluate")
    evaluating.add_argument("folders", nargs="+", type=Path)
    evaluating.add_argument("--minutes", type=float, default=10.0)
    evaluating.add_argument("--draws", type=int, default=200)
    evaluating.add_argument("--sizes", type=int, nargs="+", default=list(SIZES))
    evaluating.add_argument("--jobs", type=int, default=2)
    sharing = commands.add_parser("share")
    sharing.add_argument("folder", type=Path)
    options = parser.parse_args()
    if options.command == "record":
        record(options.folder, options.minutes, options.slow)
    elif options.command == "evaluate":
        evaluate(options.folders, options.minutes, options.draws, options.sizes, options.jobs)
    else:
        share(options.folder)


if __name__ == "__main__":
    main()
