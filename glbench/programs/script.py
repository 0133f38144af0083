"""A measuring session's script: the program initialised, one step (C) and the window's
picture while it is paused, then animation (R) until the frames are in, Esc and Enter.
Every wait is bounded by the hang limit, and the session by its own time."""

from __future__ import annotations

import dataclasses
import time
from typing import Callable, Optional

from glbench.programs.formats import PROMPT_LINE
from glbench.programs.running import RunningProgram, wait_initialised


@dataclasses.dataclass(frozen=True)
class Script:
    """How a scripted session goes: after the initialisation one step (C) and, paused
    after it, at_step (a picture, the window's size); then animate (R) until `frames` frames
    in all or `seconds` seconds of animation, whichever comes first (not at all where the
    step's frame is all that is asked for); then Esc and Enter. The frame drawn when Esc
    arrives is reported too: animating to m frames reports m + 1.

    A program silent for hang_seconds has hung. A session older than session_seconds (from
    its start) is ended after the frame it is drawing: Esc is handled between frames."""

    frames: int = 5
    seconds: float = 60.0
    hang_seconds: float = 300.0
    session_seconds: Optional[float] = None
    at_step: Optional[Callable[[RunningProgram], None]] = None
    on_progress: Optional[Callable[[RunningProgram, str], None]] = None


# How the animation of a scripted session ended.
BY_FRAMES = "frames"  # the frames asked for are in
BY_SECONDS = "seconds"  # the seconds of animation ran out first
BY_LIMIT = "limit"  # the program reached its own limit (triangles' index count)
BY_SESSION_SECONDS = "session seconds"  # the session ran past its time


def scripted_session(running: RunningProgram, script: Script) -> str:
    """Runs script on a program and ends it; a program that ends itself (the triangles limit)
    is answered the same way. Raises Hang when the program is silent too long, SessionError
    when it exits early. Returns how the animation ended; the exit status is in
    running.exit_code."""
    started = time.monotonic()

    def ticker(state: str) -> Optional[Callable[[], None]]:
        report = script.on_progress
        if report is None:
            return None

        def tick() -> None:
            assert report is not None
            report(running, state)
        return tick

    def over_time() -> bool:
        return (script.session_seconds is not None
                and time.monotonic() - started >= script.session_seconds)

    hang = script.hang_seconds

    def frames_in() -> bool:
        return running.frames_reported() >= script.frames

    wait_initialised(running, timeout=None, hang=hang, on_tick=ticker("initialising"))
    if script.at_step is not None:
        before = running.frames_reported()
        running.key("c")
        running.wait_until(lambda: running.frames_reported() > before or running.at_prompt(),
                           "the step's frame", timeout=None, hang=hang,
                           on_tick=ticker("stepping"))
        script.at_step(running)
    ended_by = BY_SESSION_SECONDS
    if frames_in() and not running.at_prompt():
        ended_by = BY_FRAMES  # the step's frame is all the script asks for: no animation
    elif not over_time() and not running.at_prompt():
        running.key("r")
        animating = time.monotonic()
        running.wait_until(lambda: (frames_in() or running.at_prompt()
                                    or time.monotonic() - animating >= script.seconds
                                    or over_time()),
                           "the frames to animate", timeout=None, hang=hang,
                           on_tick=ticker("animating"))
        ended_by = (BY_LIMIT if running.at_prompt() else BY_FRAMES if frames_in()
                    else BY_SESSION_SECONDS if over_time() else BY_SECONDS)
    elif running.at_prompt():
        ended_by = BY_LIMIT
    if not running.at_prompt():
        running.key("Escape")
    running.wait_for_line(PROMPT_LINE, timeout=None, hang=hang, on_tick=ticker("closing"),
                          what="its prompt")
    running.press_enter()
    running.wait_exit(hang)
    return ended_by
