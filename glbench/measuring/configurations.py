"""The configurations a run measures, as the user asks for them: variables set for the
programs (a GL driver, its threads, a library path), or the Windows builds under Wine; and
the environment each gives a program."""

from __future__ import annotations

import dataclasses
import os
import re
from pathlib import Path
from typing import Optional

from glbench.usage import UsageError

WINE = "wine"  # the configuration name that runs the Windows builds under Wine
WINE_ENVIRONMENT = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
VARIABLE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
SOFTWARE = {"LIBGL_ALWAYS_SOFTWARE": "1"}  # a software driver even where a GPU is


@dataclasses.dataclass(frozen=True)
class ConfigChoice:
    """A configuration as the user asked for it: variables for the programs, or Wine."""

    name: str
    environment: dict[str, str] = dataclasses.field(default_factory=dict)
    wine: bool = False


def environment_of(choice: ConfigChoice, windows_build: Optional[Path]) -> dict[str, str]:
    """The environment a program runs in under this configuration: the runner's own with
    the configuration's variables, and under Wine its prefix in the Windows build."""
    env = dict(os.environ, **choice.environment)
    if choice.wine:
        assert windows_build is not None
        env.update(WINE_ENVIRONMENT, WINEPREFIX=str(windows_build / "wineprefix"))
    return env


def driver_configs(devices: Path = Path("/dev/dri")) -> list[ConfigChoice]:
    """--drivers: the GL drivers this machine offers. Mesa's llvmpipe and softpipe, forced
    in software, and llvmpipe with one thread; the hardware driver where there is a GPU (a
    card among the kernel's render devices)."""
    choices = [ConfigChoice("llvmpipe", {"GALLIUM_DRIVER": "llvmpipe", **SOFTWARE}),
               ConfigChoice("softpipe", {"GALLIUM_DRIVER": "softpipe", **SOFTWARE}),
               ConfigChoice("llvmpipe-1-thread",
                            {"GALLIUM_DRIVER": "llvmpipe", "LP_NUM_THREADS": "1", **SOFTWARE})]
    if any(devices.glob("card*")):
        choices.append(ConfigChoice("hardware"))
    return choices


def parsed_configs(values: list[str]) -> list[ConfigChoice]:
    """--config NAME:VAR=VALUE, repeatable: a repeated NAME adds a variable to it; the value
    is everything after the first "=". NAME alone has no variables; "wine" runs the
    Windows builds under Wine."""
    environments: dict[str, dict[str, str]] = {}
    for value in values:
        name, _, assignment = value.partition(":")
        if not name or "#" in name or "/" in name:
            raise UsageError(f"--config {value}: a name first (no '#' or '/'), as in "
                             "softpipe:GALLIUM_DRIVER=softpipe")
        variables = environments.setdefault(name, {})
        if assignment:
            variable, equals, setting = assignment.partition("=")
            if not equals or not VARIABLE.match(variable):
                raise UsageError(f"--config {value}: VAR=VALUE after the name's colon, as in "
                                 f"{name}:GALLIUM_DRIVER=softpipe")
            variables[variable] = setting
    return [ConfigChoice(name, env, wine=name == WINE) for name, env in environments.items()]
