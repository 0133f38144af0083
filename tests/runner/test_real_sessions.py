"""The intervals and comparisons on real sessions of this machine: a sample of the pool that
tools/bench/pool.py recorded (the first 20 sessions of each program; data/pool-sample.json).
Runs of five sessions drawn from it must cover the sample's own figure about as often as
their 95% intervals promise, and two disjoint ones must rarely be called different. (The
whole pool's figures are in the change's note; this keeps them from sliding back.)"""

from pathlib import Path

import numpy as np
import pytest

from glbench.record import Run
from glbench.sides import load_side
from glbench.statistics import compare
from glbench.statistics.figures import figures_of

SAMPLE = Path(__file__).parent / "data" / "pool-sample.json"
PROGRAMS = ["triangles", "cube", "screens"]
SESSIONS = 5  # a short run's


@pytest.fixture(scope="module")
def sample() -> Run:
    return load_side(SAMPLE)


def drawn(sample: Run, program: str, picks) -> Run:
    sessions = [sample.sessions_of(program, "default")[int(p)] for p in picks]
    return Run(started="", configurations=sample.configurations, sessions=sessions,
               machine=sample.machine, uuid=f"draw-{'-'.join(map(str, picks))}")


@pytest.mark.parametrize("program", PROGRAMS)
@pytest.mark.parametrize("sessions", [3, SESSIONS])
def test_drawn_runs_cover_the_samples_figure(sample, program, sessions):
    # Three sessions are where an interval is tempted to believe sessions that happen to
    # agree (their frames pooled when they do not tell them apart): real frames come in
    # bursts, and such an interval covers the figure in only 83% of these draws.
    everyone = len(sample.sessions_of(program, "default"))
    truth = figures_of(sample, program, "default").headline.value
    rng = np.random.default_rng(7)
    covered = 0
    draws = 120
    for _ in range(draws):
        headline = figures_of(
            drawn(sample, program, rng.choice(everyone, sessions, replace=False)), program,
            "default").headline
        covered += headline.low <= truth <= headline.high
    # Drawn from 20 sessions, runs overlap the sample and each other: no exact rate can be
    # asked of them, but an interval blind to how sessions differ covers far less.
    assert covered / draws >= 0.88


@pytest.mark.parametrize("program", PROGRAMS)
def test_two_runs_of_one_machine_are_rarely_called_different(sample, program):
    everyone = len(sample.sessions_of(program, "default"))
    rng = np.random.default_rng(8)
    different = 0
    pairs = 40
    for _ in range(pairs):
        picks = rng.choice(everyone, 2 * SESSIONS, replace=False)
        sides = [compare.Side(name, drawn(sample, program, part), "default")
                 for name, part in (("a", picks[:SESSIONS]), ("b", picks[SESSIONS:]))]
        verdict = compare.compare_sides(*sides).verdicts[0]
        different += verdict.decision in (compare.FASTER, compare.SLOWER)
    assert different / pairs <= 0.10
