"""What a measuring run was asked for, checked and settled: its programs and
configurations, a fixed plan or a time to spend, how each session is bounded, and where
everything goes."""

from __future__ import annotations

import dataclasses
from pathlib import Path
from typing import Any, Optional

from glbench.measuring.configurations import ConfigChoice


@dataclasses.dataclass(frozen=True)
class Settings:
    """A run's settings: a fixed plan (--repeat, --frames) or a time for the whole run
    (--minutes), spent by a plan; and how each session is bounded."""

    programs: list[str]
    configs: list[ConfigChoice]
    repeat: Optional[int]  # a fixed number of sessions; None: planned within run_seconds
    frames: Optional[dict[str, int]]  # fixed frames before Esc, per program; None: planned
    run_seconds: float  # the whole run: sessions, pictures and its files (--minutes)
    seconds: float  # animation per session at most
    hang_seconds: float  # a program silent this long has failed
    session_seconds: float  # a session longer than this ends after its current frame
    until_stable: bool  # sessions until each headline's interval is within +-target
    stable_target: float
    stable_max_sessions: int  # per program and configuration
    pictures: bool
    folder: Path  # the run's own folder
    build: Path  # the programs
    windows_build: Optional[Path]  # the .exe builds, for a Wine configuration
    # --detect: rounds until each program's comparison of the configurations would see a
    # difference this large (0.03: 3%) at 80% power
    detect: Optional[float] = None

    @property
    def fixed(self) -> bool:
        return self.repeat is not None or self.frames is not None

    def options_record(self, label: Optional[str]) -> dict[str, Any]:
        """The options as a run's record keeps them (run.json's "options")."""
        return {"programs": self.programs, "repeat": self.repeat, "frames": self.frames,
                "minutes": self.run_seconds / 60, "seconds": self.seconds,
                "hang_seconds": self.hang_seconds, "session_seconds": self.session_seconds,
                "until_stable": self.until_stable, "detect": self.detect,
                "pictures": self.pictures, "label": label,
                "configs": {choice.name: choice.environment for choice in self.configs},
                "programs_folder": str(self.build)}
