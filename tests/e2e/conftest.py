"""Fixtures for the end-to-end tests: the real programs on a private X server.

BENCH_BUILD_DIR names the folder holding the programs (default: build/ of the checkout);
BENCH_LAUNCHER runs them through another program (wine, valgrind ...); BENCH_EXE_SUFFIX is
appended to their names (".exe"). The runner's package is found through PYTHONPATH, which
CTest sets to the checkout.
"""

import os
import subprocess
from pathlib import Path

import pytest

from glbench.programs import xdisplay
from helpers import DrivenProgram, LAUNCHER, program_path

# The runner wraps its prose to the terminal's width; the tests read its words, not its
# line breaks, and those that measure widths set COLUMNS themselves.
os.environ["COLUMNS"] = "1000"


@pytest.fixture(scope="session")
def display():
    with xdisplay.VirtualDisplay() as server:
        yield server.name


@pytest.fixture
def start(display, tmp_path):
    """start(program, cwd=None, **options) -> DrivenProgram; killed at teardown."""
    runs = []

    def launch(name, cwd=None, display_name=display, **options):
        folder = Path(cwd) if cwd is not None else tmp_path
        folder.mkdir(parents=True, exist_ok=True)
        options.setdefault("launcher", LAUNCHER)
        run = DrivenProgram(program_path(name), display_name, folder, **options)
        runs.append(run)
        return run

    yield launch
    for run in runs:
        run.kill()


@pytest.fixture
def unwritable_dir(tmp_path):
    """A working directory in which no file can be created, even by root."""
    folder = tmp_path / "read-only"
    folder.mkdir()
    if os.geteuid() == 0:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", str(folder)],
                       check=True)
        yield folder
        subprocess.run(["umount", str(folder)], check=True)
    else:
        folder.chmod(0o555)
        yield folder
        folder.chmod(0o755)

