"""A made-up machine for the schedule's tests: sessions drawn from a known spread, each
costing a known time on a made-up clock, and the settings, schedule and earlier runs' parts
those tests start from."""

import math
from pathlib import Path

import numpy as np

from builders import run_of, session, triangles_drawn, whole_ms
from glbench.measuring import scheduling
from glbench.measuring.configurations import ConfigChoice
from glbench.measuring.settings import Settings
from glbench.record import FAILED, Configuration
from glbench.statistics import plan
from glbench.statistics.figures import figures_of

# Made up: each program's level, its sessions' and its frames' spread (log), what a
# session costs beyond its frames, and a frame.
NOISE = {"cube": (6.0, 0.045, 0.04, 13.0), "screens": (0.035, 0.03, 0.15, 3.0),
         "triangles": (None, 0.03, 0.03, 5.0)}
COUNTS = triangles_drawn(34)


class Clock:
    def __init__(self):
        self.now = 0.0

    def __call__(self):
        return self.now


class MadeUpSessions:
    """Sessions drawn from NOISE, each advancing the clock by what it would cost: what a
    schedule needs of a measurement."""

    def __init__(self, settings, clock, seed=11, slower=None):
        self.settings = settings
        self.run = run_of([])
        self.run.configurations = [Configuration(c.name) for c in settings.configs]
        self.run.uuid = f"00000000-0000-0000-0000-{seed:012d}"
        self.slower = slower or {}  # by configuration: its frames take this much longer
        self.moments = {}  # the machine's state in each round, shared by its sessions
        self.journal = None
        self.clock = clock
        self.rng = np.random.default_rng(seed)
        self.order = []
        self.labels = []
        self.suffixes = []  # what each session's progress line ends with
        self.rounds = []
        self.failing = set()
        self.noise = dict(NOISE)  # by program, as NOISE
        self.later_noise = {}  # by program: NOISE from the round after the pilot on

    def measure_session(self, program, choice, number, label, frames, picture=False,
                        suffix=str, round_number=None):
        later = (round_number or 0) > plan.PILOT_SESSIONS and program in self.later_noise
        level, between, within, overhead = (self.later_noise if later else self.noise)[program]
        # Animated to `frames`: the frame drawn when Esc arrives is reported too, unless
        # Esc falls between two frames.
        reported = frames if frames == 1 else frames + int(self.rng.random() < 0.5)
        # Most of a session's shift is the machine's at that moment, which the other
        # configuration's session of the round shares.
        moment = self.moments.setdefault((round_number, program),
                                         math.exp(self.rng.normal(0, between)))
        shift = (moment * math.exp(self.rng.normal(0, between / 3))
                 * self.slower.get(choice.name, 1.0))
        if program == "triangles":
            counts = np.array(COUNTS[:reported])
            seconds = whole_ms((0.015 + 7e-4 * counts) * shift
                               * np.exp(self.rng.normal(0, within, reported)))
            made = session(program, seconds, number, triangles=list(counts))
        else:
            seconds = whole_ms(level * shift * np.exp(self.rng.normal(0, within, reported)))
            made = session(program, seconds, number)
        made.wall_seconds = overhead + float(np.sum(seconds))
        made.picture = "p.png" if picture else None
        made.config, made.round = choice.name, round_number
        self.rounds.append((round_number, program, choice.name))
        self.clock.now += made.wall_seconds
        self.run.sessions.append(made)
        self.order.append((program, number, reported, picture))
        self.labels.append(label)
        self.suffixes.append(suffix())
        if program in self.failing:
            made.status = FAILED
        return made


def settings(minutes=5.0, until_stable=False, repeat=None, frames=None, max_sessions=40,
             programs=("triangles", "cube", "screens"), configs=("default",), detect=None):
    return Settings(programs=list(programs), configs=[ConfigChoice(c) for c in configs],
                    repeat=repeat, frames=frames, run_seconds=60 * minutes, seconds=60,
                    hang_seconds=60, session_seconds=120, until_stable=until_stable,
                    stable_target=0.02, stable_max_sessions=max_sessions, pictures=True,
                    folder=Path("."), build=Path("."), windows_build=None, detect=detect)


def schedule(measurement, prior, source, say):
    return scheduling.Schedule(measurement, prior, source, say, clock=measurement.clock)


def run_schedule(measurement, prior=None, source=""):
    said = []
    schedule(measurement, prior or {}, source, said.append).execute()
    return said


def prior_from(run, config="default"):
    """What a later run plans from: each program's parts of run, under config's name. cube's
    sessions of one frame cannot tell its frames' part: the plan's stands for it."""
    return {(p, config): plan.parts_from(figures_of(run, p, "default"),
                                         plan.planned_frames_part(run, p, "default"))
            for p in ("triangles", "cube", "screens")}
