"""Where the suite's parts are: the programs, and the checkout that builds them."""

from __future__ import annotations

import os
import subprocess
from pathlib import Path
from typing import Optional

from glbench.formats import ORDER

# The checkout this package was started from: the folder above the package, when it holds
# the suite's top-level CMakeLists.txt.
_ABOVE = Path(__file__).resolve().parents[1]
CHECKOUT: Optional[Path] = _ABOVE if (_ABOVE / "CMakeLists.txt").is_file() and (
    _ABOVE / "harness").is_dir() else None


class BuildError(RuntimeError):
    """The programs could not be built or found; the message says which and how to build."""


def default_build_dir() -> Path:
    """The checkout's build folder (BENCH_BUILD_DIR names another)."""
    named = os.environ.get("BENCH_BUILD_DIR")
    if named:
        return Path(named).absolute()
    if CHECKOUT is None:
        raise BuildError("no checkout and no build folder: give --build DIR")
    return CHECKOUT / "build"


def missing_programs(build: Path, programs: list[str], suffix: str = "") -> list[str]:
    return [p for p in programs if not os.access(build / (p + suffix), os.X_OK)]


def require_programs(build: Path, programs: list[str]) -> None:
    missing = missing_programs(build, programs)
    if missing:
        how = (f"build them with: cmake -S {CHECKOUT} -B {build} && cmake --build {build}"
               if CHECKOUT else "build the suite first")
        raise BuildError(f"{', '.join(missing)} not found in {build}: {how}")


def build_checkout(build: Path, log: Path) -> None:
    """Installs what running needs (saying so when it installs anything) and builds the
    programs into build quietly, the compiler's output going to log."""
    if CHECKOUT is None:
        raise BuildError("not a checkout: nothing to build")
    installed = subprocess.run([str(CHECKOUT / "tools" / "install-deps"), "run"])
    if installed.returncode != 0:
        raise BuildError(f"tools/install-deps run failed (exit {installed.returncode})")
    steps = []
    if not (build / "CMakeCache.txt").is_file():
        steps.append(["cmake", "-S", str(CHECKOUT), "-B", str(build),
                      "-DCMAKE_BUILD_TYPE=Release"])
    steps.append(["cmake", "--build", str(build), f"-j{os.cpu_count() or 1}", "--target",
                  *ORDER])
    with log.open("a") as out:
        for step in steps:
            out.write(f"$ {' '.join(step)}\n")
            out.flush()
            done = subprocess.run(step, stdout=out, stderr=subprocess.STDOUT)
            if done.returncode != 0:
                raise BuildError(f"{' '.join(step[:2])} failed (exit {done.returncode}); "
                                 f"see {log}")
