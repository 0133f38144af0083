"""--until-stable: sessions are added, one per unsettled program in turn, until each
headline figure's interval is within the target, or a limit is reached and said. The
sessions here are made up (no display): their frames tighten or stay wide on purpose."""

from pathlib import Path

import numpy as np
import pytest

from builders import run_of, session
from glbench.console import Progress
from glbench.measurement import ConfigChoice, Measurement, Plan


class MadeUpSessions(Measurement):
    """A measurement whose sessions are drawn from a spread per program, not measured."""

    def __init__(self, plan, spreads):
        super().__init__(plan, run_of([]), journal=None, progress=Progress())
        self.spreads = spreads
        self.rng = np.random.default_rng(11)
        self.order = []

    def measure_session(self, program, choice, number, label):
        frames = 0.05 * np.exp(self.rng.normal(0, self.spreads[program], 40))
        made = session(program, np.round(frames, 3), number)
        self.run.sessions.append(made)
        self.order.append((program, number))
        return made


def plan(max_sessions=8, max_seconds=600.0):
    return Plan(programs=["cube", "screens"], configs=[ConfigChoice("default")], repeat=2,
                frames={"cube": 40, "screens": 40}, seconds=10, hang_seconds=10,
                budget_seconds=10, until_stable=True, stable_target=0.02,
                stable_max_sessions=max_sessions, stable_max_seconds=max_seconds,
                pictures=False, folder=Path("."), build=Path("."), windows_build=None)


def first_sessions(measurement):
    for program in ("cube", "screens"):
        for number in (1, 2):
            measurement.measure_session(program, None, number, "")


def test_sessions_are_added_until_the_interval_is_narrow_enough():
    measurement = MadeUpSessions(plan(), {"cube": 0.01, "screens": 0.2})
    first_sessions(measurement)
    measurement.until_stable()
    added = measurement.order[4:]
    # The steady cube needed nothing more; the noisy screens got sessions until it settled
    # or reached its limit of 8.
    assert all(program == "screens" for program, _ in added)
    assert [n for _, n in added] == list(range(3, 3 + len(added)))
    stable = measurement.stable("screens", ConfigChoice("default"))
    assert stable or len(added) == 6
    assert stable != any("not stable" in w for w in measurement.run.warnings)


@pytest.mark.parametrize("limits,said", [
    ({"max_sessions": 3}, "screens (default): not stable after 3 sessions"),
    ({"max_seconds": 0.0}, "not stable within the time allowed (0 minutes): screens (default)"),
])
def test_a_figure_that_does_not_settle_is_said(limits, said):
    measurement = MadeUpSessions(plan(**limits), {"cube": 0.01, "screens": 3.0})
    first_sessions(measurement)
    measurement.until_stable()
    assert said in measurement.run.warnings
    assert len([p for p, _ in measurement.order if p == "screens"]) <= 3
