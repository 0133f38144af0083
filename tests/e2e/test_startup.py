"""Start-up and close-out of each program, as the user sees them on the console and in the
results file: banner, help, initialisation time, file name, path line, prompt, exit."""

import datetime
import os
import re
import time

import pytest

from expected import (BANNER, CONSOLE_HELP, FRAME_TIME, INIT_LINE, NAME_PATTERN, PATH_PREFIX,
                      PROGRAMS, PROMPT, console, console_head, esc_summary, frame_lines,
                      frame_times, results_file, without_nan_sign)
from glbench.programs import running
from helpers import (DrivenProgram, LAUNCHER, program_path, rights_and_support, SLOW,
                     wait_initialised)

POINTS = 2 ** 24  # cube at 8 bits per channel


def run_to_close_out(start, name, cwd=None, **options):
    """Starts a program, ends it with Esc as soon as it is initialised, answers Enter."""
    began = time.time()
    run = start(name, cwd=cwd, **options)
    wait_initialised(run)
    code = running.end_run(run, timeout=120 * SLOW)
    return run, code, began, time.time()


@pytest.fixture(scope="module")
def closed_runs(tmp_path_factory, display):
    """One whole run of each program, shared by the checks below."""
    runs = {}
    for name in PROGRAMS:
        folder = tmp_path_factory.mktemp(name)
        began = time.time()
        run = DrivenProgram(program_path(name), display, folder, launcher=LAUNCHER)
        try:
            wait_initialised(run)
            code = running.end_run(run, timeout=120 * SLOW)
        finally:
            run.kill()
        runs[name] = (run, code, began, time.time())
    return runs


@pytest.mark.parametrize("name", PROGRAMS)
def test_esc_after_start_up_writes_the_whole_console_and_file(closed_runs, name):
    """Banner, help, initialisation time (and screens' console phase), the summary of the
    frames reported so far and the close-out, line for line on both streams."""
    run, code, _, _ = closed_runs[name]
    assert code == 0
    lines = run.lines
    spent = frame_times(lines, name)
    # triangles and cube draw the frame at counter 0 without reporting it; screens reports
    # it, and may report a redraw besides.
    assert (len(spent) >= 1) if name == "screens" else spent == []
    frames = [frame_lines(name, s, triangles=1, points=POINTS) for s in spent]
    # With no frame reported, the averages are 0 / 0.
    summary = esc_summary(name, spent, triangles=[], points=POINTS)
    init = next(l for l in lines if INIT_LINE.match(l))
    plain = None
    if name == "screens":
        plain = (lines[9], float(FRAME_TIME["screens"].match(lines[11]).group(1)))
    path = str(run.results_files()[0])
    assert without_nan_sign(lines) == console(name, *rights_and_support(lines), init, frames,
                                               summary, path, plain=plain)
    assert without_nan_sign(run.results_lines()) == results_file(
        name, init, frames, summary, plain_spent=plain[1] if plain else None)


@pytest.mark.parametrize("name", PROGRAMS)
def test_file_is_named_from_the_local_start_time_in_the_working_directory(closed_runs, name):
    run, _, began, ended = closed_runs[name]
    files = run.results_files()
    assert len(files) == 1
    assert files[0].parent == run.cwd
    match = NAME_PATTERN[name].match(files[0].name)
    assert match, files[0].name
    named = datetime.datetime(*map(int, match.groups())).timestamp()
    assert int(began) - 1 <= named <= ended + 1


def test_unwritable_directory_runs_on_without_a_file(start, unwritable_dir, tmp_path):
    blocked, blocked_code, _, _ = run_to_close_out(start, "screens", cwd=unwritable_dir)
    normal, _, _, _ = run_to_close_out(start, "screens", cwd=tmp_path / "normal")
    assert blocked_code == 0
    assert os.listdir(unwritable_dir) == []
    # The console is the same line for line, but for the figures and the file's location.
    def shape(lines):
        return [re.sub(r"[0-9A-F]{16,}|\d+(\.\d+)?(e[-+]\d+)?|inf", "#", l) for l in lines
                if not l.startswith(PATH_PREFIX)]
    assert shape(blocked.lines) == shape(normal.lines)
    path_line = next(l for l in blocked.lines if l.startswith(PATH_PREFIX))
    assert path_line.startswith(PATH_PREFIX + str(unwritable_dir) + "/results_screens_windows @")


@pytest.mark.parametrize("stdin", ["end", "closed"])
def test_final_wait_returns_when_standard_input_has_ended(start, stdin):
    run = start("screens", stdin=stdin)
    wait_initialised(run)
    run.key("Escape")
    # No Enter is sent: the wait must return by itself.
    assert run.wait_exit(30 * SLOW) == 0
    assert run.lines[-1] == PROMPT


@pytest.mark.parametrize("name", PROGRAMS)
def test_no_display_is_a_clear_error_and_leaves_only_the_banner(start, name):
    run = start(name, display_name=None)
    code = run.wait_exit(60 * SLOW)
    assert code != 0
    assert any("freeglut" in line and "display" in line for line in run.errors), run.errors
    assert run.results_lines() == [BANNER[name], "", ""]
    # GLUT fails where each program initialises it: screens right after its banners,
    # triangles and cube after the help block.
    head = console_head(name, *rights_and_support(run.lines))
    assert run.lines == (head if name == "screens" else head + CONSOLE_HELP)
