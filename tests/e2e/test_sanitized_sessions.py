"""A short scripted session of each program (animate, a few frames, Esc, Enter), meant for
the AddressSanitizer and UndefinedBehaviorSanitizer build: any report fails."""

import pytest

from glbench.programs import script
from helpers import check_report, DrivenProgram, LAUNCHER, program_path, sanitizer_reports


# Cube's frame takes 15-25 s under the sanitizers on two busy cores: the animation is given
# ample time, and ends as soon as its three frames are in.
ANIMATION_SECONDS = 600


@pytest.mark.parametrize("program", ["screens", "triangles", "cube"])
def test_scripted_session_is_clean(tmp_path, display, program):
    run = DrivenProgram(program_path(program), display, tmp_path, launcher=LAUNCHER)
    try:
        ended_by = script.scripted_session(
            run, script.Script(frames=3, seconds=ANIMATION_SECONDS))
    finally:
        run.kill()
    assert sanitizer_reports(run.errors) == []
    assert run.exit_code == 0, run.errors[-20:]
    assert ended_by == script.BY_FRAMES
    assert check_report(program, run.lines) >= 3
    assert len(run.results_lines()) > 10
