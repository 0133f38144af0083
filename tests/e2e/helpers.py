"""Helpers the end-to-end tests share: where the programs are, how long to wait, and what a
reported triangle count says about the frame counter."""

from __future__ import annotations

import dataclasses
import glob
import io
import math
import os
import re
import shlex
import struct
import time
from pathlib import Path
from typing import Optional

import matplotlib.image
from selenium import webdriver
from selenium.webdriver.chrome.service import Service

from glbench.programs import running, xdisplay
from expected import FRAME_PATTERNS, PATH_PREFIX, PROMPT

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("BENCH_BUILD_DIR", ROOT / "build"))
LAUNCHER = shlex.split(os.environ.get("BENCH_LAUNCHER", ""))
EXE_SUFFIX = os.environ.get("BENCH_EXE_SUFFIX", "")
# Start-up under a launcher (Wine's first start, valgrind) takes far longer.
SLOW = float(os.environ.get("BENCH_SLOW_FACTOR", "1"))


def program_path(name: str) -> Path:
    return BUILD / (name + EXE_SUFFIX)


def wait_initialised(program: running.RunningProgram, timeout: float = 120.0) -> int:
    return running.wait_initialised(program, timeout * SLOW)


class DrivenProgram(running.RunningProgram):
    """A program the tests drive beyond what a measuring session does: clicks, resizes,
    steps one at a time, and its results file read back."""

    def count_lines(self, pattern: str) -> int:
        regex = re.compile(pattern)
        with self._changed:
            return sum(1 for line in self.lines if regex.search(line))

    def wait_quiet(self, at_least: float = 0.5) -> None:
        """Waits until no frame has been reported for a while: at_least seconds, and three
        times the last frame's time, so a frame still being drawn is not missed."""
        while True:
            count = self.frames_reported()
            time.sleep(max(at_least, 3 * self.last_frame_seconds() + 0.5))
            if self.frames_reported() == count:
                return

    def click(self, button: int, x: int = 20, y: int = 20) -> None:
        window = self.wait_for_window()
        self._xdotool("mousemove", "--window", window, str(x), str(y), "click", str(button))

    def resize(self, width: int, height: int, timeout: float = 60.0) -> None:
        """Resizes the window and returns once the server has it at that size."""
        window = self.wait_for_window()
        self._xdotool("windowsize", window, str(width), str(height))
        assert self.display is not None
        display = self.display
        self.wait_until(lambda: xdisplay.window_geometry(display, window)[:2] == (width, height),
                        f"the window at {width} x {height}", timeout * SLOW)

    def results_files(self) -> list[Path]:
        return sorted(Path(p) for p in glob.glob(
            glob.escape(str(self.cwd)) + "/" + glob.escape(self.format.results_prefix) + "*"))

    def results_lines(self) -> list[str]:
        """The lines of this program's one results file, without their line ends."""
        files = self.results_files()
        if len(files) != 1:
            raise running.SessionError(f"expected one results file in {self.cwd}, found "
                                       f"{files}")
        text = files[0].read_bytes().decode("latin-1")
        return text.replace("\r\n", "\n").split("\n")[:-1]


def stepped_session(program: DrivenProgram, steps: int, reported_at_start: int = 0,
                    timeout: float = 120.0) -> DrivenProgram:
    """Waits for the initialisation (and the frames reported at start), steps `steps` times
    with C, each step reported before the next, then ends the program. The exit status lands
    in program.exit_code; the program is killed should anything fail."""
    try:
        running.wait_initialised(program, timeout)
        program.wait_for_frames(reported_at_start, timeout=timeout)
        program.wait_quiet()
        for step in range(1, steps + 1):
            program.key("c")
            program.wait_for_frames(reported_at_start + step, timeout=timeout)
            program.wait_quiet()
        running.end_run(program, timeout)
    finally:
        program.kill()
    return program


SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "SUMMARY: AddressSanitizer", "SUMMARY: UndefinedBehaviorSanitizer")


def sanitizer_reports(stderr_lines: list[str]) -> list[str]:
    """The lines of standard error that a sanitizer wrote."""
    return [line for line in stderr_lines if any(m in line for m in SANITIZER_MARKERS)]


def triangle_count(counter: int, frames_reported: int) -> int:
    """The triangles a frame at this counter reports after this many reported frames: the
    Fibonacci number by Binet's formula in doubles, over the reports so far plus one, plus
    six per step, truncated, then a sixth of the indices."""
    s = math.sqrt(5.0)
    x = float(counter)
    v = (math.pow((s + 1.0) * 0.5, x) - math.pow((1.0 - s) * 0.5, x)) * (1.0 / s)
    v = v / float(frames_reported + 1) + float(6 * counter)
    return int(v) // 6


def counters_from_reports(counts: list[int]) -> list[int]:
    """The frame counter behind each reported triangle count. A report may repeat the last
    counter (a redraw) or follow it by any number of steps; it can never go back, so a
    count that no counter from the last one on explains fails."""
    counters, counter = [], 0
    for reported, count in enumerate(counts):
        for candidate in range(counter, counter + 200):
            if triangle_count(candidate, reported) == count:
                counter = candidate
                break
        else:
            raise AssertionError(f"no counter from {counter} on gives {count} triangles at "
                                 f"report {reported}: the counter went back or jumped")
        counters.append(counter)
    return counters


def check_report(program: str, lines: list[str]) -> int:
    """Every console line after the initialisation is part of a frame block, the summary or
    the close-out; returns the number of frame blocks."""
    at = next(i for i, l in enumerate(lines) if l.endswith(" Secs to Initialize.")) + 3
    pattern = FRAME_PATTERNS[program]
    blocks = 0
    while at < len(lines) and re.match(pattern[0], lines[at]) and not lines[at].startswith(
            ("Total ", "It reaches")):
        for offset, line_pattern in enumerate(pattern):
            assert re.match(line_pattern, lines[at + offset]), (at + offset, lines[at + offset])
        at += len(pattern)
        blocks += 1
    tail = lines[at:]
    assert tail[0].startswith(("Total running time:  ", "Total machine time:  ",
                               "It reaches limits")), tail[:3]
    paths = [l for l in tail if l.startswith(PATH_PREFIX)]
    assert len(paths) == 1 and tail[-1] == PROMPT
    return blocks


# --- the event spy: what a program's callbacks received and what its frames drew ---------

EVENT_SPY = BUILD / "event_spy.so"
STEP_KEYS = (ord("C"), ord("c"))


def spy_environment(log: Path) -> dict[str, str]:
    """The environment that loads the event spy into a program, logging to log."""
    env = dict(os.environ, LD_PRELOAD=str(EVENT_SPY), EVENT_SPY_LOG=str(log))
    if "ASAN_OPTIONS" in env:  # the spy is preloaded ahead of the sanitizer's runtime
        env["ASAN_OPTIONS"] += ":verify_asan_link_order=0"
    return env


@dataclasses.dataclass
class SpiedFrame:
    """A frame the program drew: the counter that the inputs before it imply (each C key
    and each idle step adds one, nothing else changes it), and what the frame showed."""

    counter: int
    rotate: Optional[float] = None
    position: Optional[float] = None
    shininess: Optional[float] = None


@dataclasses.dataclass
class SpyLog:
    events: list[tuple[str, ...]]  # ("key", "120"), ("mouse", "0", "1"), ("idle",), ("frame",)
    frames: list[SpiedFrame]

    def keys(self) -> list[int]:
        return [int(e[1]) for e in self.events if e[0] == "key"]

    def mouse(self) -> list[tuple[int, int]]:
        return [(int(e[1]), int(e[2])) for e in self.events if e[0] == "mouse"]


def read_spy_log(path: Path) -> SpyLog:
    counter, events, frames = 0, [], []
    for line in path.read_text().splitlines():
        word, *values = line.split()
        if word in ("key", "mouse", "idle", "frame"):
            events.append((word, *values))
        if (word == "key" and int(values[0]) in STEP_KEYS) or word == "idle":
            counter += 1
        elif word == "frame":
            frames.append(SpiedFrame(counter))
        elif frames:
            setattr(frames[-1], word, float(values[0]))
    return SpyLog(events, frames)


def f32(value: float) -> float:
    """value rounded to single precision, as the programs hand it to GL and the probe logs it."""
    return struct.unpack("f", struct.pack("f", value))[0]


def assert_frames_show_their_counter(log: SpyLog, model_transform: bool) -> None:
    """Every frame's lights (and rotation, where the model turns) are those of the counter
    that the inputs before it imply: a step lost, doubled or taken back fails here."""
    assert log.frames, "the spy saw no frame"
    for number, frame in enumerate(log.frames):
        c = frame.counter
        where = f"frame {number} at counter {c}"
        assert frame.shininess == math.fmod(c, 64), (where, frame)
        assert frame.position is not None and math.isclose(
            frame.position, f32(math.atan(c)), rel_tol=1e-7, abs_tol=1e-9), (where, frame)
        if model_transform:
            assert frame.rotate == c + 45, (where, frame)
        else:
            assert frame.rotate is None, (where, frame)


RIGHTS_LINE = re.compile(r"^Copyright .*\S")
SUPPORT_LINE = re.compile(r"^For Support: \S+@\S+$")


def rights_and_support(console_lines: list[str]) -> tuple[str, str]:
    """The console's rights and support lines, worded by the programs, checked for shape."""
    rights, support = console_lines[2], console_lines[3]
    assert RIGHTS_LINE.match(rights), rights
    assert SUPPORT_LINE.match(support), support
    return rights, support


def assert_whole_milliseconds(spent: list[float]) -> None:
    """Every frame is timed by a clock of whole milliseconds."""
    for seconds in spent:
        assert math.isclose(seconds * 1000, round(seconds * 1000), abs_tol=1e-6), seconds


# --- pages in a real browser ---------------------------------------------------------------

@dataclasses.dataclass
class Page:
    console: list[dict]  # the browser's console messages
    images: list[tuple[bool, int, str]]  # each image: loaded, natural width, alt text
    text: str  # what the page says
    screenshot: bytes  # PNG


NETWORK_ADDRESS = re.compile(r"""(?:https?:|ftp:|wss?:)?//[\w-]+(?:\.[\w-]+)+""")


def open_in_browser(path: Path, user_data: Path) -> Page:
    """The page at path as headless Chromium shows it. Chromium gets no network to reach
    and is told not to look for one."""
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1400,1200",
                 f"--user-data-dir={user_data}"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"),
                              options=options)
    try:
        driver.get(path.absolute().as_uri())
        images = driver.execute_script(
            "return [...document.images].map(i => [i.complete, i.naturalWidth, i.alt])")
        return Page(driver.get_log("browser"), [tuple(i) for i in images],
                    driver.find_element("tag name", "body").text,
                    driver.get_screenshot_as_png())
    finally:
        driver.quit()


def is_blank(png: bytes) -> bool:
    """Whether a screenshot shows nothing but one colour."""
    pixels = matplotlib.image.imread(io.BytesIO(png))
    return float(pixels[..., :3].std()) < 0.01
