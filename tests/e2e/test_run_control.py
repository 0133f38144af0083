"""Keys, mouse buttons and the idle step, driven through xdotool on the real programs.

The event spy logs the input each program's callbacks received and the counter each frame
drew (its lights, its rotation), so every frame is checked against the counter that the
inputs before it imply. triangles also shows its counter through the triangles it reports;
screens reports every frame, the one at counter 0 too."""

import pytest

from expected import TRIANGLES_DRAWN, esc_summary, frame_times, triangles_drawn
from glbench.programs import running, xdisplay
from helpers import (assert_frames_show_their_counter, counters_from_reports, DrivenProgram,
                     LAUNCHER, program_path, read_spy_log, SLOW,
                     spy_environment, wait_initialised)

QUIET = 1.5  # seconds in which a paused program must not report a frame

# Keys that do nothing; ctrl+r is not R (its code is 18).
NOTHING_KEYS = ["x", "a", "1", "space", "Return", "Tab", "BackSpace", "F1", "Up", "Home",
                "shift+z", "ctrl+r"]
NOTHING_CODES = [ord("x"), ord("a"), ord("1"), ord(" "), 13, 9, 8, ord("Z"), 18]  # F1, Up,
# Home are special keys: no keyboard callback at all.


def glut_button(x_button: int) -> int:
    """GLUT numbers X's buttons from 0: left 0, middle 1, right 2, the wheel 3 and 4."""
    return x_button - 1


class Scenario:
    """A run driven step by step; after each step the number of reported frames is noted."""

    def __init__(self, run: DrivenProgram):
        self.run = run
        self.marks: dict[str, int] = {}

    def mark(self, name: str) -> int:
        self.marks[name] = self.run.frames_reported()
        return self.marks[name]

    def settle(self, frames_before: int, timeout: float = 30) -> None:
        """Waits for at least one more frame, then until frames stop coming."""
        self.run.wait_for_frames(frames_before + 1, timeout=timeout * SLOW)
        self.run.wait_quiet()

    def button(self, action: str, button: int) -> None:
        """A press ("mousedown"), a release ("mouseup") or both ("click") in the window."""
        xdisplay.xdotool(self.run.display, "mousemove", "--window", self.run.wait_for_window(),
                         "20", "20", action, str(button))

    def inert_inputs(self, left_button: bool) -> None:
        """Every key and button that must do nothing, pressed and released. Releasing the
        left button must not pause, releasing the right one must not run; their presses
        (run, pause) are sent only where they change nothing: left while running, right
        while paused."""
        self.run.key(*NOTHING_KEYS)
        for button in (2, 4, 5):
            self.button("click", button)
        self.button("click", 1 if left_button else 3)


def start_spied(display, folder, program):
    log = folder / "events.log"
    run = DrivenProgram(program_path(program), display, folder, launcher=LAUNCHER,
                             env=spy_environment(log))
    return run, log


@pytest.fixture(scope="module")
def triangles_session(tmp_path_factory, display):
    run, log = start_spied(display, tmp_path_factory.mktemp("triangles"), "triangles")
    scene = Scenario(run)
    try:
        wait_initialised(run)
        run.resize(64, 64)  # frames stay cheap as the list grows
        run.wait_quiet(QUIET)
        scene.mark("start")
        scene.inert_inputs(left_button=False)
        run.wait_quiet(QUIET)
        scene.mark("ignored inputs")
        run.key("c")
        run.wait_for_frames(scene.marks["ignored inputs"] + 1)
        run.wait_quiet(QUIET)
        scene.mark("one step")
        scene.inert_inputs(left_button=False)  # after the first step, paused at counter 1
        run.wait_quiet(QUIET)
        scene.mark("ignored after a step")
        run.key("p")  # P while paused
        run.wait_quiet(QUIET)
        scene.mark("pause while paused")
        run.resize(80, 80)  # paused at counter 1: a redraw at the same counter
        scene.settle(scene.marks["pause while paused"])
        scene.mark("resize while paused")
        run.click(1)  # left button, pressed and released: runs, and the release keeps it so
        run.wait_for_frames(scene.marks["resize while paused"] + 3)
        run.click(3)  # right button: pause
        scene.settle(scene.marks["resize while paused"] + 2)
        scene.mark("mouse run and pause")
        run.key("R")
        run.wait_for_frames(scene.marks["mouse run and pause"] + 2)
        run.key("r")  # r while running
        run.wait_for_frames(scene.marks["mouse run and pause"] + 4)
        run.key("P")
        scene.settle(scene.marks["mouse run and pause"] + 3)
        scene.mark("keys run and pause")
        run.wait_quiet(QUIET)
        scene.mark("still paused")
        run.key("C")
        scene.settle(scene.marks["still paused"])
        scene.mark("capital step")
        scene.exit_code = running.end_run(run)
    finally:
        run.kill()
    scene.counts = triangles_drawn(run.lines)
    scene.counters = counters_from_reports(scene.counts)
    scene.spy = read_spy_log(log)
    return scene


def test_no_frame_is_reported_at_counter_zero(triangles_session):
    assert triangles_session.marks["start"] == 0


def test_other_keys_and_buttons_do_nothing(triangles_session):
    scene = triangles_session
    assert scene.marks["ignored inputs"] == 0
    assert scene.marks["ignored after a step"] == scene.marks["one step"] == 1
    # The inputs reached the program: both rounds of keys, and every press and release.
    keys = scene.spy.keys()
    for code in NOTHING_CODES:
        assert keys.count(code) == 2, (code, keys)
    mouse = scene.spy.mouse()
    for button in (2, 3, 4, 5):
        glut = glut_button(button)
        assert mouse.count((glut, 0)) >= 2 and mouse.count((glut, 1)) >= 2, (button, mouse)


def test_c_steps_once_and_reports_the_first_frame(triangles_session):
    scene = triangles_session
    assert scene.marks["one step"] == 1
    assert scene.counts[0] == 1 and scene.counters[0] == 1


def test_p_while_paused_changes_nothing(triangles_session):
    assert triangles_session.marks["pause while paused"] == 1


def test_resize_while_paused_reports_the_same_counter(triangles_session):
    scene = triangles_session
    assert scene.marks["resize while paused"] >= 2
    assert set(scene.counters[1:scene.marks["resize while paused"]]) == {1}


def test_buttons_and_keys_run_and_pause(triangles_session):
    scene = triangles_session
    marks, counters = scene.marks, scene.counters
    running = counters[marks["resize while paused"]:marks["mouse run and pause"]]
    # One step per shown frame while running; the left button's release did not pause it.
    assert running[0] == 2 and len(running) >= 3
    assert all(b - a == 1 for a, b in zip(running, running[1:])), running
    keys = counters[marks["mouse run and pause"]:marks["keys run and pause"]]
    assert len(keys) >= 3 and keys[0] == running[-1] + 1
    assert all(b - a == 1 for a, b in zip(keys, keys[1:])), keys
    # After P nothing more until the next input.
    assert marks["still paused"] == marks["keys run and pause"]


def test_capital_c_steps_once_from_the_paused_counter(triangles_session):
    scene = triangles_session
    assert scene.marks["capital step"] == scene.marks["still paused"] + 1
    assert scene.counters[-1] == scene.counters[-2] + 1


def test_the_counter_follows_the_inputs_exactly(triangles_session):
    scene = triangles_session
    # The counters read back from the reports: each one step above the last, except the
    # redraws of the resize, which repeat counter 1.
    redraws = scene.marks["resize while paused"] - scene.marks["pause while paused"]
    steps = [b - a for a, b in zip(scene.counters, scene.counters[1:])]
    assert steps == [0] * redraws + [1] * (len(steps) - redraws), scene.counters
    # Every frame drawn, reported or not, shows the counter its inputs imply.
    assert_frames_show_their_counter(scene.spy, model_transform=True)
    reported = [f.counter for f in scene.spy.frames if f.counter > 0]
    assert reported == scene.counters


def test_summary_adds_up(triangles_session):
    scene = triangles_session
    assert scene.exit_code == 0
    lines = scene.run.lines
    spent = frame_times(lines, "triangles")
    assert len(spent) == len(scene.counts)
    summary = esc_summary("triangles", spent, triangles=scene.counts)["console"]
    at = lines.index(summary[0])
    assert lines[at:at + len(summary)] == summary
    assert not any(TRIANGLES_DRAWN.match(l) for l in lines[at:])


@pytest.fixture(scope="module")
def screens_session(tmp_path_factory, display):
    run, log = start_spied(display, tmp_path_factory.mktemp("screens"), "screens")
    scene = Scenario(run)
    try:
        wait_initialised(run)
        run.wait_for_frames(1)  # counter 0 is reported in screens
        run.wait_quiet(QUIET)
        scene.mark("start")
        run.key("c")
        scene.settle(scene.marks["start"])
        scene.mark("one step")
        run.key("R")
        run.wait_for_frames(scene.marks["one step"] + 5)
        scene.mark("running")
        scene.inert_inputs(left_button=True)  # while running, left pressed and released
        scene.mark("inputs sent")
        run.wait_for_frames(scene.marks["inputs sent"] + 10)  # still running

        def at_prompt():
            run.wait_quiet(QUIET)  # the wait for Enter blocks the loop: no frame may follow
            scene.lines_at_prompt = list(run.lines)

        scene.exit_code = running.end_run(run, at_prompt=at_prompt)  # Esc while running
    finally:
        run.kill()
    scene.spy = read_spy_log(log)
    return scene


def test_screens_reports_the_frame_at_counter_zero(screens_session):
    assert screens_session.marks["start"] >= 1
    assert screens_session.marks["one step"] == screens_session.marks["start"] + 1


def test_inert_inputs_while_running_change_nothing(screens_session):
    scene = screens_session
    spy = scene.spy
    assert_frames_show_their_counter(spy, model_transform=False)
    # The inputs reached the program while it ran...
    mouse = spy.mouse()
    for button in (1, 2, 4, 5):
        assert (glut_button(button), 1) in mouse, (button, mouse)
    assert set(NOTHING_CODES) <= set(spy.keys())
    # ... and from R on every frame was one idle step: no extra redraw, no pause, no step.
    counters = [f.counter for f in spy.frames]
    running = counters[counters.index(2):]
    assert running == list(range(2, 2 + len(running)))
    # Every frame drawn was reported, each with its own time.
    assert len(frame_times(scene.run.lines, "screens")) == len(spy.frames)


def test_esc_while_running_draws_no_further_frame(screens_session):
    lines = screens_session.lines_at_prompt
    summary_at = next(i for i, l in enumerate(lines) if l.startswith("Total machine time:  "))
    assert not frame_times(lines[summary_at:], "screens")
    assert screens_session.run.lines == lines  # nothing more, before Enter or after
    assert screens_session.exit_code == 0
