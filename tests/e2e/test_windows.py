"""The Windows executables (./build-windows) under Wine on a private Xvfb, driven by the same
session driver: start-up, a step, Esc and the close-out of each program, and the console
phase of screens. What differs by platform is asserted the Windows way: the path line with
a drive and backslashes, and carriage return with line feed at every line end of the file."""

import os
import re
import subprocess
from pathlib import Path

import pytest

from expected import (INIT_LINE, PLAIN_CHARACTERS, console, esc_summary, frame_lines,
                      frame_times, results_file)
from helpers import DrivenProgram, rights_and_support, ROOT, stepped_session

WINDOWS_BUILD = Path(os.environ.get("BENCH_WINDOWS_BUILD_DIR", ROOT / "build-win64"))


@pytest.fixture(scope="module")
def wine_env():
    env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=str(WINDOWS_BUILD / "wineprefix"),
               WINEDLLOVERRIDES="mscoree,mshtml=")  # no Mono or Gecko installers
    env.pop("DISPLAY", None)
    for name in ("triangles", "cube", "screens"):
        assert (WINDOWS_BUILD / f"{name}.exe").is_file(), "run ./build-windows first"
    if not (WINDOWS_BUILD / "wineprefix" / "system.reg").exists():
        subprocess.run(["wine", "wineboot", "--init"], env=env, capture_output=True,
                       timeout=300, check=True)
    return env


def windows_path(path: Path) -> str:
    """A Linux path as a program under Wine sees it: on drive Z:, with backslashes."""
    return "Z:" + str(path).replace("/", "\\")


@pytest.fixture(scope="module")
def windows_runs(wine_env, display, tmp_path_factory):
    runs = {}
    for name in ("screens", "triangles", "cube"):
        folder = tmp_path_factory.mktemp(f"wine-{name}")
        run = DrivenProgram(WINDOWS_BUILD / f"{name}.exe", display, folder,
                                 launcher=["wine"], env=wine_env)
        # screens reports the frame at counter 0 too.
        stepped_session(run, steps=1, reported_at_start=int(name == "screens"),
                                timeout=300)
        runs[name] = run
    return runs


@pytest.mark.parametrize("name", ["triangles", "cube", "screens"])
def test_start_up_step_and_close_out_write_the_whole_console_and_file(windows_runs, name):
    run = windows_runs[name]
    assert run.exit_code == 0, run.errors[-10:]
    lines = run.lines
    spent = frame_times(lines, name)
    assert len(spent) >= 2 if name == "screens" else len(spent) == 1  # screens: counter 0 too
    frames = [frame_lines(name, s, triangles=1, points=2 ** 24) for s in spent]
    summary = esc_summary(name, spent, triangles=[1], points=2 ** 24)
    init = next(l for l in lines if INIT_LINE.match(l))
    plain = (lines[9], frame_times(lines[:12], "screens")[0]) if name == "screens" else None
    path = windows_path(run.cwd) + "\\" + run.results_files()[0].name
    assert lines == console(name, *rights_and_support(lines), init, frames, summary, path,
                            plain=plain)
    assert run.results_lines() == results_file(name, init, frames, summary,
                                               plain_spent=plain[1] if plain else None)


@pytest.mark.parametrize("name", ["triangles", "cube", "screens"])
def test_results_file_is_text_mode_with_crlf_line_ends(windows_runs, name):
    run = windows_runs[name]
    data = run.results_files()[0].read_bytes()
    assert data.endswith(b"\r\n")
    assert data.count(b"\n") == data.count(b"\r\n") > 10
    assert b"\r\r" not in data


def test_screens_console_phase_under_windows(windows_runs):
    digits = windows_runs["screens"].lines[9]
    assert len(digits) == PLAIN_CHARACTERS and re.fullmatch(r"[0-9A-F]{16}", digits[:16])
    assert digits == digits[:16] * 8192
