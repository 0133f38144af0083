"""Looks for session-to-session noise that the runner itself causes: interleaved sessions
under conditions it controls, and the two parts of each condition's spread (sessions and
frames, as the figures' table shows them). Nothing is asserted: the note of the change
reports what it found.

    PYTHONPATH=. /usr/bin/python3 tools/bench/noise.py [--sessions 12] [--programs screens]
        [--conditions shared-display fresh-display one-thread]

Conditions:
  shared-display   one private Xvfb for every session (the runner's way)
  fresh-display    a private Xvfb started for each session and stopped after it
  one-thread       the shared display, llvmpipe on one thread (LP_NUM_THREADS=1): a core
                   left to the X server and the runner (another driver setting: its
                   figures are not comparable with the others', only its spread is)
"""

from __future__ import annotations

import argparse
import datetime
import json
import tempfile
import uuid
from pathlib import Path
from typing import Callable, Optional

from glbench import locations
from glbench.files.journal import JOURNAL, Journal
from glbench.measuring.configurations import ConfigChoice
from glbench.measuring.measurement import Measurement
from glbench.measuring.scheduling import script_frames
from glbench.measuring.settings import Settings
from glbench.output.console import Progress, render
from glbench.programs import xdisplay
from glbench.record import Configuration, Run, Session
from glbench.statistics.figures import figures_of

FRAMES = {"triangles": 31, "cube": 3, "screens": 60}
CONDITIONS = {"shared-display": {}, "fresh-display": {}, "one-thread": {"LP_NUM_THREADS": "1"}}


class Experiment(Measurement):
    """Sessions of the fresh-display condition each get an Xvfb of their own."""

    def measure_session(self, program: str, choice: ConfigChoice, number: int, label: str,
                        frames: int, picture: bool = False,
                        suffix: Callable[[], str] = str) -> Session:
        if choice.name != "fresh-display":
            return super().measure_session(program, choice, number, label, frames)
        shared, shared_name = self.display, self.display_name
        self.display = xdisplay.VirtualDisplay()
        self.display.start()
        self.display_name = self.display.name
        try:
            return super().measure_session(program, choice, number, label, frames)
        finally:
            self.display.stop()
            self.display, self.display_name = shared, shared_name


def parts(run: Run, program: str, config: str) -> tuple[str, str, str]:
    spread = figures_of(run, program, config).spread
    def shown(value: Optional[float]) -> str:
        return "-" if value is None else f"{value:.1%}"
    return (str(len([s for s in run.sessions_of(program, config) if s.used])),
            shown(spread.sessions if spread else None), shown(spread.frames if spread else None))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sessions", type=int, default=12)
    parser.add_argument("--programs", nargs="+", default=["screens"])
    parser.add_argument("--conditions", nargs="+", default=list(CONDITIONS),
                        choices=list(CONDITIONS))
    parser.add_argument("--keep", type=Path, help="a folder to keep the sessions in")
    options = parser.parse_args()
    folder = options.keep or Path(tempfile.mkdtemp(prefix="glbench-noise-"))
    folder.mkdir(parents=True, exist_ok=True)
    choices = [ConfigChoice(name, dict(CONDITIONS[name])) for name in options.conditions]
    settings = Settings(programs=options.programs, configs=choices, repeat=options.sessions,
                        frames=FRAMES, run_seconds=10 ** 6, seconds=60, hang_seconds=180,
                        session_seconds=300, until_stable=False, stable_target=0.02,
                        stable_max_sessions=0, pictures=False, folder=folder,
                        build=locations.default_build_dir(), windows_build=None)
    run = Run(started=datetime.datetime.now().isoformat(timespec="seconds"),
              uuid=str(uuid.uuid4()), folder=folder,
              configurations=[Configuration(c.name, dict(c.environment)) for c in choices])
    journal = Journal(folder / JOURNAL)
    journal.header(run)
    experiment = Experiment(settings, run, journal, Progress())
    try:
        experiment.prepare()
        for number in range(1, options.sessions + 1):
            for program in options.programs:
                for choice in choices:
                    experiment.measure_session(program, choice, number,
                                               f"[{number}] {program} ({choice.name})",
                                               script_frames(FRAMES[program]))
    finally:
        experiment.stop()
        journal.end(run)
        journal.close()
    rows = [["program", "condition", "sessions", "sessions' spread", "frames' spread"]]
    for program in options.programs:
        for choice in choices:
            rows.append([program, choice.name, *parts(run, program, choice.name)])
    print(render(rows))
    print(f"sessions kept in {folder}")
    (folder / "parts.json").write_text(json.dumps(rows))


if __name__ == "__main__":
    main()
