"""The cube benchmark end to end: its whole console and results file after two steps and
Esc, at the 8 bits per channel of a depth-24 screen (16,777,216 points)."""

import pytest

from expected import INIT_LINE, console, esc_summary, frame_lines, frame_times, results_file
from helpers import (assert_whole_milliseconds, DrivenProgram, LAUNCHER, program_path,
                     rights_and_support, SLOW, stepped_session)

POINTS = 2 ** 24


@pytest.fixture(scope="module")
def stepped_run(tmp_path_factory, display):
    run = DrivenProgram(program_path("cube"), display, tmp_path_factory.mktemp("cube"),
                             launcher=LAUNCHER)
    return stepped_session(run, steps=2, timeout=300 * SLOW)


def test_two_steps_and_esc_write_the_whole_console_and_file(stepped_run):
    lines = stepped_run.lines
    spent = frame_times(lines, "cube")
    assert len(spent) == 2  # the frame at counter 0 is not reported
    assert_whole_milliseconds(spent)
    frames = [frame_lines("cube", s, points=POINTS) for s in spent]
    # Every point of every reported frame counts.
    summary = esc_summary("cube", spent, points=POINTS)
    init = next(l for l in lines if INIT_LINE.match(l))
    path = stepped_run.results_files()[0]
    assert lines == console("cube", *rights_and_support(lines), init, frames, summary,
                            str(path))
    assert stepped_run.results_lines() == results_file("cube", init, frames, summary)
    assert stepped_run.exit_code == 0
