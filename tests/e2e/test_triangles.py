"""The triangles benchmark end to end: its whole console and results file after three steps
and Esc, the run to its index-count limit, and a machine that cannot give it its data
array."""

import re

import pytest

from expected import (LIMIT_LINE, PROMPT, INIT_LINE, console, esc_summary, frame_lines,
                      frame_times, limit_summary, results_file, triangles_drawn)
from glbench.programs import running
from helpers import (assert_whole_milliseconds, counters_from_reports, DrivenProgram, LAUNCHER,
                     program_path, rights_and_support, SLOW,
                     stepped_session, triangle_count, wait_initialised)


def init_line(lines):
    return next(l for l in lines if INIT_LINE.match(l))


@pytest.fixture(scope="module")
def stepped_run(tmp_path_factory, display):
    """Three steps with C, then Esc."""
    run = DrivenProgram(program_path("triangles"), display,
                             tmp_path_factory.mktemp("stepped"), launcher=LAUNCHER)
    return stepped_session(run, steps=3, timeout=120 * SLOW)


def test_three_steps_and_esc_write_the_whole_console_and_file(stepped_run):
    lines = stepped_run.lines
    spent = frame_times(lines, "triangles")
    assert len(spent) == 3
    assert_whole_milliseconds(spent)
    # Counter n with n - 1 reports before it: 7, 12 and 18 indices, a sixth of each.
    drawn = [1, 2, 3]
    frames = [frame_lines("triangles", s, triangles=t) for s, t in zip(spent, drawn)]
    summary = esc_summary("triangles", spent, triangles=drawn)
    path = stepped_run.results_files()[0]
    assert lines == console("triangles", *rights_and_support(lines), init_line(lines), frames,
                            summary, str(path))
    assert stepped_run.results_lines() == results_file("triangles", init_line(lines), frames,
                                                       summary)
    assert stepped_run.exit_code == 0


def test_run_to_the_limit_ends_itself_after_the_49th_frame(tmp_path, display):
    run = DrivenProgram(program_path("triangles"), display, tmp_path, launcher=LAUNCHER)
    try:
        wait_initialised(run)
        run.resize(64, 64)  # frames near the limit take over a minute at full size
        run.wait_quiet(1.0)
        run.key("r")
        # Alone the run takes 3-5 minutes; beside other tests its last frames take over two
        # minutes each, so the wait is bounded by the frames' silence, not by the whole run.
        at = run.wait_for_line(rf"^{re.escape(LIMIT_LINE)}$", timeout=1200 * SLOW,
                               hang=360 * SLOW)
        run.wait_for_line(rf"^{re.escape(PROMPT)}$", after=at, timeout=60)
        code = running.end_run(run)  # at its prompt already: no Esc, only Enter
    finally:
        run.kill()
    assert code == 0
    lines = run.lines
    drawn = triangles_drawn(lines)
    assert counters_from_reports(drawn) == list(range(1, 50))  # one step per frame
    assert drawn == [triangle_count(n, n - 1) for n in range(1, 50)]
    spent = frame_times(lines, "triangles")
    assert_whole_milliseconds(spent)
    frames = [frame_lines("triangles", s, triangles=t) for s, t in zip(spent, drawn)]
    summary = limit_summary(spent, drawn)
    path = run.results_files()[0]
    assert lines == console("triangles", *rights_and_support(lines), init_line(lines), frames,
                            summary, str(path))
    assert run.results_lines() == results_file("triangles", init_line(lines), frames, summary)


def test_a_machine_without_room_for_the_array_gets_a_clear_error(start, tmp_path):
    limited = ["bash", "-c", 'ulimit -v 600000 && exec "$@"', "limited"]
    run = start("triangles", launcher=[*limited, *LAUNCHER])
    code = run.wait_exit(60)
    assert code != 0
    assert run.errors == ["triangles: cannot allocate 829440000 bytes for the triangle data array"]
    assert run.lines == []
    assert list(tmp_path.iterdir()) == []
