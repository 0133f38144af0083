"""The screens benchmark end to end: the plain console phase before the window opens, the
text block drawn in every frame (the one at counter 0 too), the summary: the whole console
and the whole results file of a run with one step."""

import re

import pytest

from expected import (FRAME_TIME, INIT_LINE, PLAIN_CHARACTERS, console, esc_summary,
                      frame_lines, frame_times, results_file)
from helpers import (assert_whole_milliseconds, DrivenProgram, LAUNCHER, program_path,
                     rights_and_support, SLOW, stepped_session)

PLAIN_AT = 8  # the console phase follows the banner block, before the help block


@pytest.fixture(scope="module")
def screens_run(tmp_path_factory, display):
    run = DrivenProgram(program_path("screens"), display,
                             tmp_path_factory.mktemp("screens"), launcher=LAUNCHER)
    return stepped_session(run, steps=1, reported_at_start=1, timeout=120 * SLOW)


def plain_phase(lines):
    """The run of digits and the phase's time, as the console shows them."""
    return lines[PLAIN_AT + 1], float(FRAME_TIME["screens"].match(lines[PLAIN_AT + 3]).group(1))


def test_console_phase_writes_one_unbroken_run_of_address_items(screens_run):
    digits, spent = plain_phase(screens_run.lines)
    assert len(digits) == PLAIN_CHARACTERS
    assert re.fullmatch(r"[0-9A-F]{16}", digits[:16])
    assert digits == digits[:16] * 8192
    assert_whole_milliseconds([spent])


def test_the_whole_console_and_file(screens_run):
    lines = screens_run.lines
    spent = frame_times(lines, "screens")
    assert len(spent) >= 2  # counter 0 and the step
    assert_whole_milliseconds(spent)
    frames = [frame_lines("screens", s) for s in spent]
    # The average is the constant block over the summed time, not a mean of the rates.
    summary = esc_summary("screens", spent)
    init = next(l for l in lines if INIT_LINE.match(l))
    path = screens_run.results_files()[0]
    digits, plain_spent = plain_phase(lines)
    assert lines == console("screens", *rights_and_support(lines), init, frames, summary,
                            str(path), plain=(digits, plain_spent))
    # The file gets the phase's lines but none of the digits, and every frame's window line.
    assert screens_run.results_lines() == results_file("screens", init, frames, summary,
                                                       plain_spent=plain_spent)
    assert screens_run.exit_code == 0
