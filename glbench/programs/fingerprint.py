"""The machine's fingerprint: what a figure was measured on, so that two runs can be told
comparable or not. Each fact says where it came from; what cannot be found is None (or
"unknown"), never a guess."""

from __future__ import annotations

import dataclasses
import os
import platform
import re
import socket
import subprocess
from pathlib import Path
from typing import Mapping, Optional

from glbench.programs import xdisplay

# The environment variables that choose or steer the GL driver.
GL_VARIABLES = ("GALLIUM_DRIVER", "LP_NUM_THREADS", "vblank_mode")
GL_PREFIXES = ("MESA_", "LIBGL_", "__GL_", "GALLIUM_", "LP_")


@dataclasses.dataclass(frozen=True)
class GLInfo:
    """What glxinfo -B says of the GL that a program would get on a display."""

    vendor: Optional[str] = None
    renderer: Optional[str] = None
    version: Optional[str] = None
    mesa_version: Optional[str] = None


@dataclasses.dataclass(frozen=True)
class WindowInfo:
    """A program's window as the X server has it."""

    width: int
    height: int
    depth: int  # bits per pixel of colour

    @property
    def colour_bits(self) -> Optional[tuple[int, int, int]]:
        """Bits per red, green and blue channel that a visual of this depth carries."""
        return {30: (10, 10, 10), 24: (8, 8, 8), 16: (5, 6, 5), 15: (5, 5, 5),
                8: (3, 3, 2)}.get(self.depth)


@dataclasses.dataclass(frozen=True)
class Machine:
    """The host, the same for every configuration of a run."""

    hostname: str
    cpu_model: str
    cores: int
    governor: str  # the CPU frequency governor, "unknown" where the machine hides it
    kernel: str
    distribution: str
    display: str  # "private Xvfb", or "X server :0 with window manager openbox"


@dataclasses.dataclass(frozen=True)
class Build:
    """The suite that measured: its version, how its programs were built, its revision."""

    suite_version: str
    compiler: str
    build_type: str
    git_revision: str


def gl_environment(environment: Mapping[str, str]) -> dict[str, str]:
    return {k: v for k, v in sorted(environment.items())
            if k in GL_VARIABLES or k.startswith(GL_PREFIXES)}


def gl_info(display: str, environment: Mapping[str, str]) -> GLInfo:
    env = dict(environment, DISPLAY=display)
    try:
        done = subprocess.run(["glxinfo", "-B"], env=env, capture_output=True, text=True,
                              timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return GLInfo()
    return parse_glxinfo(done.stdout)


def parse_glxinfo(text: str) -> GLInfo:
    def field(name: str) -> Optional[str]:
        match = re.search(rf"^\s*OpenGL {name} string: (.*)$", text, re.M)
        return match.group(1).strip() if match else None

    version = field("version")
    mesa = re.search(r"Mesa (\S+)", version or "")
    return GLInfo(vendor=field("vendor"), renderer=field("renderer"), version=version,
                  mesa_version=mesa.group(1) if mesa else None)


def window_info(display: str, window: str) -> Optional[WindowInfo]:
    try:
        width, height, depth = xdisplay.window_geometry(display, window)
    except xdisplay.DisplayError:
        return None
    return WindowInfo(width, height, depth)


def _read(path: str) -> Optional[str]:
    try:
        return Path(path).read_text().strip()
    except OSError:
        return None


def cpu_model() -> str:
    cpuinfo = _read("/proc/cpuinfo") or ""
    match = re.search(r"^(?:model name|Hardware|Processor)\s*:\s*(.+)$", cpuinfo, re.M)
    return match.group(1).strip() if match else platform.processor() or "unknown"


def distribution() -> str:
    release = _read("/etc/os-release") or ""
    match = re.search(r'^PRETTY_NAME="?([^"\n]*)"?$', release, re.M)
    return match.group(1) if match else "unknown"


def display_kind(display: str, private: bool) -> str:
    if private:
        return "private Xvfb"
    manager = xdisplay.window_manager(display)
    return f"X server {display} " + (f"with window manager {manager}" if manager
                                      else "without a window manager")


def machine(display: str, private: bool) -> Machine:
    return Machine(
        hostname=socket.gethostname(), cpu_model=cpu_model(), cores=os.cpu_count() or 1,
        governor=_read("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor") or "unknown",
        kernel=platform.release(), distribution=distribution(),
        display=display_kind(display, private))


def load_average() -> Optional[float]:
    """The one-minute load average, None where the system has none."""
    try:
        return os.getloadavg()[0]
    except OSError:
        return None


# Mesa's drivers by the names GALLIUM_DRIVER and MESA_LOADER_DRIVER_OVERRIDE take: a
# configuration named so without variables is likely meant to be that driver.
MESA_DRIVERS = ("llvmpipe", "softpipe", "swrast", "lavapipe", "zink", "virgl", "svga",
                "d3d12", "iris", "crocus", "i915", "radeonsi", "r600", "r300", "nouveau",
                "panfrost", "lima", "freedreno", "v3d", "vc4", "etnaviv", "asahi")


def driver_of(renderer: Optional[str]) -> str:
    """The driver a renderer string names, without its version and build: "llvmpipe" for
    "llvmpipe (LLVM 15.0.6, 256 bits)". A series of runs follows the driver, so that an
    update of Mesa or LLVM shows as a step inside it rather than starting another."""
    if not renderer:
        return "unknown"
    return re.sub(r"\s*\([^()]*\)\s*$", "", renderer).strip() or renderer


def driver_mismatch(asked: dict[str, str], gl: GLInfo, name: str = "") -> list[str]:
    """Warnings when the GL a configuration got is not the driver it asked for (a misspelt
    GALLIUM_DRIVER falls back to another driver without a word), or when a configuration
    named after a driver sets no variable and runs another."""
    wanted = asked.get("GALLIUM_DRIVER")
    if not wanted:
        driver = name.lower()
        if (not asked and driver in MESA_DRIVERS and gl.renderer is not None
                and driver not in gl.renderer.lower()):
            return [f"the configuration {name!r} sets no variables, so it measured the "
                    f"environment as it is, whose GL is {gl.renderer!r}, not {name}: for "
                    f"{name}, give --config {name}:GALLIUM_DRIVER={driver}"]
        return []
    if gl.renderer is None:
        return [f"asked for GALLIUM_DRIVER={wanted}, but no GL starts with it (glxinfo finds "
                f"no renderer): there are no {wanted} figures"]
    if wanted.lower() not in gl.renderer.lower():
        return [f"asked for GALLIUM_DRIVER={wanted}, but GL runs {gl.renderer!r}: these "
                f"figures are not {wanted}'s"]
    return []
