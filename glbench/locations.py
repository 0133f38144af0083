"""Where the suite's parts are: the programs, the JSON Schema, the version and the facts of
the build, in a checkout (programs built into build/) or installed (installation.json beside
the package names the installed folders)."""

from __future__ import annotations

import json
import os
import re
import subprocess
from pathlib import Path
from typing import Any, Optional

from glbench.programs.formats import ORDER

# The folder above the package: a checkout's root, or the installed package's folder.
_ABOVE = Path(__file__).resolve().parents[1]
CHECKOUT: Optional[Path] = _ABOVE if (_ABOVE / "CMakeLists.txt").is_file() and (
    _ABOVE / "harness").is_dir() else None
INSTALLATION_FILE = _ABOVE / "installation.json"
SCHEMA_NAME = "run.schema.json"


class BuildError(RuntimeError):
    """The programs could not be built or found; the message says which and how to build."""


def installation() -> dict[str, Any]:
    """What the install step wrote of the installed layout: the programs' folder, the
    schema, the version (paths relative to installation.json's folder); empty in a
    checkout."""
    try:
        data = json.loads(INSTALLATION_FILE.read_text())
    except (OSError, ValueError):
        return {}
    return data if isinstance(data, dict) else {}


def _installed_path(key: str) -> Optional[Path]:
    value = installation().get(key)
    return (INSTALLATION_FILE.parent / value).resolve() if isinstance(value, str) else None


def suite_version() -> str:
    """The version set once in the top-level CMakeLists.txt."""
    installed = installation().get("version")
    if isinstance(installed, str):
        return installed
    if CHECKOUT is not None:
        match = re.search(r"project\(\s*\w+\s+VERSION\s+([\d.]+)",
                          (CHECKOUT / "CMakeLists.txt").read_text())
        if match:
            return match.group(1)
    return "unknown"


def schema_path() -> Path:
    installed = _installed_path("schema")
    if installed is not None:
        return installed
    assert CHECKOUT is not None, "neither a checkout nor an installation"
    return CHECKOUT / "schema" / SCHEMA_NAME


def default_build_dir() -> Path:
    """The installed programs, or the checkout's build folder (BENCH_BUILD_DIR names
    another)."""
    installed = _installed_path("programs")
    if installed is not None:
        return installed
    named = os.environ.get("BENCH_BUILD_DIR")
    if named:
        return Path(named).absolute()
    if CHECKOUT is None:
        raise BuildError("no checkout and no installation: give --build DIR")
    return CHECKOUT / "build"


def windows_build_dir() -> Optional[Path]:
    """The checkout's Windows executables (./build-windows), if it has a checkout."""
    return CHECKOUT / "build-win64" if CHECKOUT is not None else None


def builds_itself() -> bool:
    """Whether measuring builds the programs first: in a checkout, not when installed."""
    return CHECKOUT is not None and not installation()


def missing_programs(build: Path, programs: list[str], suffix: str = "") -> list[str]:
    return [p for p in programs if not os.access(build / (p + suffix), os.X_OK)]


def require_programs(build: Path, programs: list[str]) -> None:
    missing = missing_programs(build, programs)
    if missing:
        how = (f"build them with: cmake -S {CHECKOUT} -B {build} && cmake --build {build}"
               if CHECKOUT else "build or install the suite first")
        raise BuildError(f"{', '.join(missing)} not found in {build}: {how}")


def programs_folder(build: Optional[Path], programs: list[str]) -> Path:
    """The folder holding the programs: build as given, else the installed programs, else
    the checkout's build, built first (the compiler's output in its glbench-build.log)."""
    if build is not None:
        folder = build.absolute()
        if not folder.is_dir():
            raise BuildError(f"--build {build}: no such folder")
    else:
        folder = default_build_dir()
        if builds_itself():
            folder.mkdir(parents=True, exist_ok=True)
            build_checkout(folder, folder / "glbench-build.log")
    require_programs(folder, programs)
    return folder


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
    else:  # refreshes build-info.json (the revision) without reconfiguring by hand
        steps.append(["cmake", str(build)])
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


def build_info(build: Path) -> dict[str, str]:
    """The facts CMake wrote of the build that made the programs (build-info.json)."""
    for folder in (build, _installed_path("programs")):
        if folder is None:
            continue
        try:
            data = json.loads((folder / "build-info.json").read_text())
        except (OSError, ValueError):
            continue
        if isinstance(data, dict):
            return {k: str(v) for k, v in data.items()}
    return {}


def git_revision() -> Optional[str]:
    """The checkout's commit now, marked when tracked files differ from it."""
    if CHECKOUT is None:
        return None
    try:
        head = subprocess.run(["git", "-C", str(CHECKOUT), "rev-parse", "HEAD"],
                              capture_output=True, text=True, timeout=10)
        changed = subprocess.run(["git", "-C", str(CHECKOUT), "status", "--porcelain",
                                  "--untracked-files=no"],
                                 capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if head.returncode != 0:
        return None
    return head.stdout.strip() + ("+modified" if changed.stdout.strip() else "")
