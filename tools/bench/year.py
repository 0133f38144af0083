"""A lab's year in a history: 20 machines measuring three times a day, about 22,000 runs of a
default run's real size (every frame, its intervals, its pictures), made from a few real
runs of this machine, and every answer a lab asks of it, timed as a user gets it. Nothing
is asserted in a test (machines are noisy); the numbers are for the change's note.

    PYTHONPATH=.:tools/bench /usr/bin/python3 tools/bench/year.py fill WHERE RUN... \
        [--machines 20] [--runs 22000] [--screens-pictures-from RUN...] \
        [--picture-variants N]
    PYTHONPATH=.:tools/bench /usr/bin/python3 tools/bench/year.py answers WHERE RUN... \
        [--repeats 3]
    PYTHONPATH=.:tools/bench /usr/bin/python3 tools/bench/year.py recorders WHERE RUN
        [--recorders 20]
    PYTHONPATH=.:tools/bench /usr/bin/python3 tools/bench/year.py size WHERE
    PYTHONPATH=.:tools/bench /usr/bin/python3 tools/bench/year.py prune WHERE [--keep-frames 90]
    PYTHONPATH=.:tools/bench /usr/bin/python3 tools/bench/year.py upgrade WHERE
    PYTHONPATH=.:tools/bench /usr/bin/python3 tools/bench/year.py serve

fill copies the template runs (their folders: run.json and pictures) into WHERE (an SQLite
file, or postgresql://... a server, for a throwaway cluster "throwaway") again and again:
each copy a new identity, one of --machines machines, a start three times a day over the
year, its frames scaled by its machine's speed, a slow drift and now and then a step (a new
Mesa), its figures the template's scaled alike (not computed again: minutes rather than
hours), its screens picture its own (the address its text block shows differs in every
process). answers times history, history --limit, --regressions (from nothing, then after
one new run), --trend of one series (cached), dashboard (and its page's size) and compare
last baseline, each the median of --repeats, beside ./run --version. recorders records
--recorders runs at once into the store while dashboard and --regressions read it: every
run recorded once, none half read. size prints the store's size on disk; prune times
history --prune and says the size before and after; upgrade times history --upgrade (of a
store filled by an older glbench: run fill with its checkout first on PYTHONPATH). serve
starts a throwaway PostgreSQL cluster, prints a fresh database's URL and keeps it until
stopped (Ctrl-C, or SIGTERM).
"""

from __future__ import annotations

import argparse
import dataclasses
import datetime
import functools
import hashlib
import math
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
import uuid
from pathlib import Path
from typing import Any, Optional

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "runner"))

from glbench.programs.fingerprint import Machine  # noqa: E402
from glbench.record import Run, Sample  # noqa: E402
from glbench.sides import load_side  # noqa: E402
from glbench.statistics.figures import Estimate, Figures, all_figures  # noqa: E402
from glbench.store import history  # noqa: E402

RUNS_A_DAY = 3
BASELINE_DAY = 30  # each machine's first run of that day is its baseline
MESA = ["22.3.6", "23.0.4", "23.1.2", "23.2.1", "23.3.0"]  # a step of speed with each


@dataclasses.dataclass(frozen=True)
class Template:
    run: Run
    figures: list[Figures]
    pictures: dict[str, bytes]  # by session picture name


def templates(folders: list[Path]) -> list[Template]:
    found = []
    for folder in folders:
        run = load_side(folder)
        pictures = {s.picture: data for s in run.sessions if s.picture
                    for data in [run.picture_bytes(s)] if data is not None}
        found.append(Template(run, all_figures(run), pictures))
    return found


def scaled_estimate(estimate: Optional[Estimate], factor: float) -> Optional[Estimate]:
    if estimate is None:
        return None
    return Estimate(estimate.value * factor, None if estimate.low is None else
                    estimate.low * factor, None if estimate.high is None else
                    estimate.high * factor)


def scaled_figures(figures: Figures, speed: float) -> Figures:
    """The template's figures for a machine speed times as fast: rates times speed, frame
    times over it."""
    times = figures.frame_times
    scaling = figures.scaling
    return dataclasses.replace(
        figures, headline=scaled_estimate(figures.headline, speed),
        frame_times=None if times is None else dataclasses.replace(
            times, median=scaled_estimate(times.median, 1 / speed) or times.median,
            p5=times.p5 / speed, p95=times.p95 / speed, p99=times.p99 / speed,
            max=times.max / speed),
        scaling=None if scaling is None else dataclasses.replace(
            scaling, seconds_per_triangle=scaled_estimate(scaling.seconds_per_triangle,
                                                          1 / speed)))


@functools.lru_cache(maxsize=1000)
def own_picture(png: bytes, number: int) -> bytes:
    """A screens picture as another process draws it: the same but for a few pixels of the
    address its text block shows."""
    import io

    from PIL import Image
    image = Image.open(io.BytesIO(png)).convert("RGB")
    pixels = image.load()
    rng = random.Random(number)
    for _ in range(40):  # a dozen digits' worth of changed pixels, near the top left
        x, y = rng.randrange(8, 200), rng.randrange(8, 24)
        pixels[x, y] = (rng.randrange(256), rng.randrange(256), rng.randrange(256))
    out = io.BytesIO()
    image.save(out, format="PNG")
    return out.getvalue()


def copy_of(template: Template, number: int, machine: int, when: datetime.datetime,
            speed: float, mesa: str, folder: Path, screens_pictures: tuple[bytes, ...] = (),
            variants: int = 0) -> tuple[Run, list[Figures]]:
    """The template as machine's run number: its identity, start, speed and Mesa; its
    screens picture one of screens_pictures (real runs' own, which differ as processes
    differ) where given, made its own (one of variants where that is not 0: a year of
    unique pictures takes hours to make)."""
    source = template.run
    hostname = f"lab-{machine:02d}"
    run = dataclasses.replace(
        source, uuid=str(uuid.UUID(int=number + 1)), started=when.strftime("%Y.%m.%d-%H.%M.%S"),
        started_at=when.astimezone().isoformat(timespec="seconds"), source=f"year:{number}",
        machine=dataclasses.replace(source.machine or Machine("", "", 2, "", "", "", ""),
                                    hostname=hostname),
        configurations=[dataclasses.replace(c, gl=dataclasses.replace(
            c.gl, version=f"4.5 (Compatibility Profile) Mesa {mesa}", mesa_version=mesa))
            for c in source.configurations],
        options={**source.options, "label": f"mesa-{mesa}"}, folder=folder, pictures=None,
        sessions=[dataclasses.replace(s, samples=[
            Sample(f.position, round(f.seconds / speed, 3), f.triangles) for f in s.samples])
            for s in source.sessions])
    for session in run.sessions:
        if session.picture and session.picture in template.pictures:
            data = template.pictures[session.picture]
            if session.program == "screens":
                if screens_pictures:
                    data = screens_pictures[number % len(screens_pictures)]
                data = own_picture(data, number % variants if variants else number)
            name = f"picture-{number}-{session.picture}"
            (folder / name).write_bytes(data)
            session.picture = name
            session.picture_sha256 = hashlib.sha256(data).hexdigest()
    return run, [scaled_figures(f, speed) for f in template.figures]


def fill(where: history.Location, folders: list[Path], machines: int, runs: int,
         pictures_from: list[Path], variants: int) -> None:
    made = templates(folders)
    screens_pictures = tuple(data for t in templates(pictures_from)
                             for name, data in t.pictures.items() if "screens" in name)
    rng = random.Random(2026)
    speeds = {m: math.exp(rng.gauss(0, 0.15)) for m in range(1, machines + 1)}
    start = datetime.datetime(2025, 12, 1, 6, 0)
    scratch = Path(tempfile.mkdtemp(prefix="glbench-year-"))
    store = history.open_store(where, create=True)
    began = time.perf_counter()
    try:
        for number in range(runs):
            machine = number % machines + 1
            day, slot = divmod(number // machines, RUNS_A_DAY)
            when = start + datetime.timedelta(days=day, hours=8 * slot,
                                              minutes=machine * 3)
            mesa = MESA[min(len(MESA) - 1, day * len(MESA) // 366)]
            speed = (speeds[machine] * (1 + 0.04 * MESA.index(mesa))
                     * math.exp(rng.gauss(0, 0.03)))
            folder = scratch / f"{number % 50}"
            folder.mkdir(exist_ok=True)
            run, figures = copy_of(made[number % len(made)], number, machine, when, speed,
                                   mesa, folder, screens_pictures, variants)
            recorded = store.record(run, figures)
            if day == BASELINE_DAY and slot == 0:
                store.mark_baseline(recorded.id)
            if (number + 1) % 1000 == 0:
                rate = (number + 1) / (time.perf_counter() - began)
                print(f"{number + 1} runs recorded, {rate:.1f} a second", flush=True)
    finally:
        store.close()
    print(f"{runs} runs of {machines} machines in {(time.perf_counter() - began) / 60:.1f} "
          f"minutes into {history.shown(where)}")


def timed(args: list[str], repeats: int, env: Optional[dict[str, str]] = None
          ) -> tuple[float, subprocess.CompletedProcess[str]]:
    times, done = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        done = subprocess.run([str(ROOT / "run"), *args], capture_output=True, text=True,
                              env=env)
        times.append(time.perf_counter() - start)
    assert done is not None
    return statistics.median(times), done


def lab_one_sides(where: str) -> list[str]:
    """lab-01's baseline and newest run, by id: 'baseline' and 'last' are this machine's."""
    store = history.open_store(where if where.startswith("postgres") else Path(where))
    try:
        base = store.newest_baseline("lab-01")
        newest = store.newest_of_machine("lab-01")
    finally:
        store.close()
    return [str(base), str(newest)]


def answers(where: str, repeats: int) -> None:
    env = dict(os.environ, GLBENCH_HISTORY=where, GLBENCH_PROG="./run")
    page = Path(tempfile.mkdtemp(prefix="glbench-year-page-")) / "lab.html"
    asks: list[tuple[str, list[str]]] = [
        ("./run --version", ["--version"]),
        ("history", ["history"]),
        ("history --all --json", ["history", "--all", "--json"]),
        ("history --regressions", ["history", "--regressions"]),
        ("history --trend (one series)", ["history", "--trend", "--machine", "lab-01",
                                          "--program", "screens", "--plot",
                                          str(page.with_suffix(".svg"))]),
        ("dashboard", ["dashboard", "--output", str(page)]),
        ("compare last baseline (lab-01's)", ["compare", *lab_one_sides(where)]),
    ]
    for name, args in asks:
        if "--trend" in args:  # its judgements made and kept first: then what it costs kept
            first, _ = timed(args, 1, env)
            print(f"{name + ', first':42} {first:8.2f} s", flush=True)
        seconds, done = timed(args, repeats, env)
        extra = (f", page {page.stat().st_size / 1e6:.2f} MB" if name == "dashboard"
                 and page.exists() else "")
        print(f"{name:42} {seconds:8.2f} s  (exit {done.returncode}){extra}", flush=True)


def regressions_after_new_run(where: history.Location, folders: list[Path], repeats: int,
                              env: dict[str, str]) -> None:
    """--regressions from nothing (what it kept dropped), then after one new run each time."""
    store = history.open_store(where)
    store.engine.execute("DELETE FROM series_steps")
    made = templates(folders)
    newest = max(store.run_ids())
    store.close()
    seconds, done = timed(["history", "--regressions"], 1, env)
    print(f"{'history --regressions, from nothing':42} {seconds:8.2f} s  (exit "
          f"{done.returncode})", flush=True)
    times = []
    scratch = Path(tempfile.mkdtemp(prefix="glbench-year-new-"))
    for repeat in range(repeats):
        store = history.open_store(where)
        number = newest + 1000 + repeat
        run, figures = copy_of(made[0], number, 1, datetime.datetime.now(), 1.0, MESA[-1],
                               scratch)
        store.record(run, figures)
        store.close()
        seconds, done = timed(["history", "--regressions"], 1, env)
        times.append(seconds)
    print(f"{'history --regressions, after a new run':42} {statistics.median(times):8.2f} s "
          f" (exit {done.returncode})", flush=True)


RECORDER = """
import sys, datetime, pathlib
sys.path[:0] = [sys.argv[5], sys.argv[6]]
import year
from glbench.store import history
where = sys.argv[1] if sys.argv[1].startswith("postgres") else pathlib.Path(sys.argv[1])
made = year.templates([pathlib.Path(sys.argv[2])])
number = int(sys.argv[3])
folder = pathlib.Path(sys.argv[4])
run, figures = year.copy_of(made[0], number, number % 20 + 1, datetime.datetime.now(), 1.0,
                            year.MESA[-1], folder)
store = history.open_store(where)
print(store.record(run, figures).id, flush=True)
store.close()
"""


def recorders(where: str, folder: Path, count: int) -> None:
    """count recorders at once into the store, dashboard and --regressions reading it
    meanwhile: every run recorded once, every reader whole."""
    env = dict(os.environ, GLBENCH_HISTORY=where, GLBENCH_PROG="./run",
               PYTHONPATH=os.pathsep.join([str(ROOT), str(ROOT / "tools" / "bench")]))
    store = history.open_store(where if where.startswith("postgres") else Path(where))
    before = len(store.run_ids())
    first = 10 ** 7 + max(store.run_ids())
    store.close()
    scratch = Path(tempfile.mkdtemp(prefix="glbench-year-recorders-"))
    page = scratch / "lab.html"
    readers = [subprocess.Popen([str(ROOT / "run"), *args], stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, env=env)
               for args in (["dashboard", "--output", str(page)],
                            ["history", "--regressions"])]
    started = time.perf_counter()
    writers = []
    for n in range(count):
        own = scratch / str(n)
        own.mkdir()
        writers.append(subprocess.Popen(
            [sys.executable, "-c", RECORDER, where, str(folder), str(first + n), str(own),
             str(ROOT), str(ROOT / "tools" / "bench")],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env))
    written = [w.communicate() for w in writers]
    wall = time.perf_counter() - started
    read = [r.communicate() for r in readers]
    failed = [err.strip().splitlines()[-1] for (_, err), w in zip(written, writers)
              if w.returncode != 0]
    store = history.open_store(where if where.startswith("postgres") else Path(where))
    after = len(store.run_ids())
    store.close()
    print(f"{count} recorders at once: {after - before} runs recorded in {wall:.1f} s "
          f"({count / wall:.2f} runs a second), {len(failed)} recorders failed"
          + (f" ({failed[0]})" if failed else ""))
    for (_, err), reader in zip(read, readers):
        print(f"  reader {' '.join(reader.args[1:3])}: exit {reader.returncode}"
              + (f", said: {err.strip().splitlines()[-1]}" if err.strip() else ""))


def prune(where: str, keep_days: int) -> None:
    size(where)
    env = dict(os.environ, GLBENCH_HISTORY=where, GLBENCH_PROG="./run")
    seconds, done = timed(["history", "--prune", "--keep-frames", str(keep_days)], 1, env)
    print(f"history --prune --keep-frames {keep_days}: {seconds:.1f} s (exit "
          f"{done.returncode}): {done.stdout.strip()}")
    if where.startswith("postgres"):
        import psycopg
        with psycopg.connect(where, autocommit=True) as db:
            db.execute("VACUUM FULL")
    else:
        import sqlite3
        with sqlite3.connect(where) as db:
            db.execute("VACUUM")
    size(where)


def upgrade(where: str) -> None:
    env = dict(os.environ, GLBENCH_HISTORY=where, GLBENCH_PROG="./run")
    seconds, done = timed(["history", "--upgrade"], 1, env)
    print(f"history --upgrade: {seconds:.1f} s (exit {done.returncode})\n{done.stdout}"
          f"{done.stderr}")


def serve() -> None:
    """Until Ctrl-C or SIGTERM (a background job ignores SIGINT): the cluster is removed
    either way."""
    import signal

    from postgres import throwaway

    def stop(signum: int, frame: object) -> None:
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop)
    with throwaway() as server:
        print(server.new_database(), flush=True)
        try:
            while True:
                time.sleep(3600)
        except KeyboardInterrupt:
            pass


def size(where: str) -> None:
    if where.startswith("postgres"):
        import psycopg
        with psycopg.connect(where) as db:
            total = db.execute("SELECT pg_database_size(current_database())").fetchone()[0]
    else:
        path = Path(where)
        pictures = path.with_name(f"{path.stem}-pictures")
        total = path.stat().st_size + sum(p.stat().st_size for p in pictures.glob("*")
                                          if p.is_file())
    store = history.open_store(where if where.startswith("postgres") else Path(where))
    runs = len(store.run_ids())
    store.close()
    print(f"{history.shown(where if where.startswith('postgres') else Path(where))}: "
          f"{total / 1e6:.1f} MB for {runs} runs, {total / max(runs, 1) / 1e3:.1f} KB a run")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    filling = commands.add_parser("fill")
    filling.add_argument("where")
    filling.add_argument("runs_from", nargs="+", type=Path, metavar="RUN")
    filling.add_argument("--machines", type=int, default=20)
    filling.add_argument("--runs", type=int, default=22000)
    filling.add_argument("--screens-pictures-from", nargs="+", type=Path, default=[],
                         metavar="RUN", help="real runs whose screens pictures the copies "
                         "take in turn (each made its own), as the pictures of different "
                         "processes differ")
    filling.add_argument("--picture-variants", type=int, default=0, metavar="N",
                         help="N screens pictures of its own in all, taken in turn (0: every "
                         "copy its own, about 0.4 s a run)")
    asking = commands.add_parser("answers")
    asking.add_argument("where")
    asking.add_argument("runs_from", nargs="+", type=Path, metavar="RUN")
    asking.add_argument("--repeats", type=int, default=3)
    recording = commands.add_parser("recorders")
    recording.add_argument("where")
    recording.add_argument("run_from", type=Path, metavar="RUN")
    recording.add_argument("--recorders", type=int, default=20)
    for name in ("size", "upgrade"):
        commands.add_parser(name).add_argument("where")
    pruning = commands.add_parser("prune")
    pruning.add_argument("where")
    pruning.add_argument("--keep-frames", type=int, default=90)
    commands.add_parser("serve")
    options = parser.parse_args()
    if options.command == "serve":
        serve()
        return
    location: Any = options.where if options.where.startswith("postgres") \
        else Path(options.where)
    if options.command == "fill":
        fill(location, options.runs_from, options.machines, options.runs,
             options.screens_pictures_from, options.picture_variants)
    elif options.command == "answers":
        answers(options.where, options.repeats)
        env = dict(os.environ, GLBENCH_HISTORY=options.where, GLBENCH_PROG="./run")
        regressions_after_new_run(location, options.runs_from, options.repeats, env)
    elif options.command == "recorders":
        recorders(options.where, options.run_from, options.recorders)
    elif options.command == "prune":
        prune(options.where, options.keep_frames)
    elif options.command == "upgrade":
        upgrade(options.where)
    else:
        size(options.where)


if __name__ == "__main__":
    main()
