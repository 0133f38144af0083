"""What the three programs write: the one table of every text the runner recognises.

Each program has one ProgramFormat. A block is a tuple of LineFormat, one per line, each a
regular expression matched against the whole line (without its line end) and the name of
the field its one group fills, if any. Nothing outside this module spells a program's text.
"""

from __future__ import annotations

import dataclasses
import datetime
import re
from typing import Optional

# A double as the programs' streams write it (%g with six significant digits); a frame of
# 0 ms gives inf, an Esc before any frame nan (with a sign on some platforms).
NUMBER = r"(-?(?:\d+(?:\.\d*)?(?:e[-+]\d+)?|inf|nan))"
INTEGER = r"(-?\d+)"

INIT_LINE = rf"^It spent: {NUMBER} Secs to Initialize\.$"
PROMPT_LINE = r"^Press Enter to Exit\.$"
PATH_LINE_PREFIX = "Results have been saved in a file and you can find it at: "
LIMIT_LINE = r"^It reaches limits, the program terminates\.$"
EMPTY = r"^$"


@dataclasses.dataclass(frozen=True)
class LineFormat:
    pattern: str
    field: Optional[str] = None

    def match(self, line: str) -> Optional[re.Match[str]]:
        return re.match(self.pattern, line)


Block = tuple[LineFormat, ...]


def line(pattern: str, field: Optional[str] = None) -> LineFormat:
    return LineFormat(pattern, field)


@dataclasses.dataclass(frozen=True)
class ProgramFormat:
    """One program's window, results file and report lines."""

    name: str  # the program's file name: triangles, cube, screens
    window_title: str
    results_prefix: str  # results files start with this, then " @ local date ..."
    banner: str
    frame_file: Block  # one frame's lines in the results file, the empty line included
    frame_console: Block  # the same on the console
    summaries: dict[str, Block]  # "esc" (and for triangles "limit") -> the summary lines
    work_per_frame: str  # what a frame draws: "triangles", "vertices" or "characters"
    rate_unit: str  # unit of the per-frame rate line, as written
    plain_phase: Optional[Block] = None  # screens' console phase in the results file
    # Rows at the window's bottom that every process draws alike, where not the whole
    # window does: screens' text block shows the address of its text, which differs from
    # one process to the next; its help text below it does not.
    steady_rows: Optional[int] = None

    @property
    def frame_time(self) -> LineFormat:
        """The console line that holds a frame's seconds."""
        return next(f for f in self.frame_console if f.field == "seconds")

    @property
    def frame_end(self) -> LineFormat:
        """The last non-empty console line of a frame block: a frame has been reported."""
        return [f for f in self.frame_console if f.pattern != EMPTY][-1]


def _banner(title: str) -> str:
    return (f"Vermora :: Veltrandion Benchmark Graphics {title} for Windows on x86 64bit "
            "system 2023.01.13.")


_WINDOW = line(rf"^window: {INTEGER}$", "window")
_ANGLES = line(rf"^It was: {NUMBER} Angles/sec\.$", "angles_per_second")

_TRIANGLES_FRAME: Block = (
    _WINDOW,
    line(rf"^It drew {INTEGER} Triangles\.$", "triangles"),
    line(rf"^It spent: {NUMBER} Secs\. $", "seconds"),
    _ANGLES,
    line(rf"^It was: {NUMBER} Triangles/sec\.$", "rate"),
    line(EMPTY),
)
_CUBE_FRAME: Block = (
    _WINDOW,
    line(rf"^The system spent: {NUMBER} Secs\. $", "seconds"),
    _ANGLES,
    line(rf"^It was: {NUMBER} Vertex/sec\.$", "rate"),
    line(EMPTY),
)
# screens writes its window line to the file only; "Charaters" as the program spells it.
_SCREENS_FIGURES: Block = (
    line(rf"^The system spent: {NUMBER} Secs\. $", "seconds"),
    line(rf"^It was: {NUMBER} Charaters/sec\.$", "rate"),
    line(EMPTY),
)

# Summary fields are named by the program's own labels, as a user reads them.
RUNNING_TIME = "Total running time (Secs)"
MACHINE_TIME = "Total machine time (Secs)"
AVERAGE_ANGLES = "Average Angles/Sec"

TRIANGLES = ProgramFormat(
    name="triangles",
    window_title="OPENGL Triangles",
    results_prefix="results_triangles_windows",
    banner=_banner("Triangles"),
    frame_file=_TRIANGLES_FRAME,
    frame_console=_TRIANGLES_FRAME,
    summaries={
        "esc": (line(rf"^Total running time:  {NUMBER} Secs\. $", RUNNING_TIME),
                line(rf"^Average: {NUMBER} Angles/Sec\.$", AVERAGE_ANGLES),
                line(rf"^Average: {NUMBER} Triangles/Sec\.$", "Average Triangles/Sec")),
        # The console's time line lacks the trailing blank that the file's has.
        "limit": (line(rf"^Total running time:  {NUMBER} Secs\. ?$", RUNNING_TIME),
                  line(rf"^Average Angles/Sec: {NUMBER} Angles/Sec\.$", AVERAGE_ANGLES),
                  line(rf"^Average Triangles/Sec: {NUMBER} Triangles/Sec\.$",
                       "Average Triangles/Sec")),
    },
    work_per_frame="triangles",
    rate_unit="Triangles/sec",
)

CUBE = ProgramFormat(
    name="cube",
    window_title="OPENGL Cube",
    results_prefix="results_cube_windows",
    banner=_banner("Cube"),
    frame_file=_CUBE_FRAME,
    frame_console=_CUBE_FRAME,
    summaries={
        "esc": (line(rf"^Total machine time:  {NUMBER} Secs\. $", MACHINE_TIME),
                line(rf"^Average: {NUMBER} Angles/Sec\.$", AVERAGE_ANGLES),
                line(rf"^Average: {NUMBER} Vertex/Sec\.$", "Average Vertex/Sec")),
    },
    work_per_frame="vertices",
    rate_unit="Vertex/sec",
)

SCREENS = ProgramFormat(
    name="screens",
    window_title="OPENGL Screens",
    results_prefix="results_screens_windows",
    banner=_banner("Screens"),
    frame_file=(_WINDOW, *_SCREENS_FIGURES),
    frame_console=_SCREENS_FIGURES,
    summaries={
        "esc": (line(rf"^Total machine time:  {NUMBER} Secs\. $", MACHINE_TIME),
                line(rf"^Average: {NUMBER} Characters/Sec\.$", "Average Characters/Sec")),
    },
    work_per_frame="characters",
    rate_unit="Charaters/sec",
    plain_phase=(
        line(r"^Plain Output$"), line(EMPTY),
        line(rf"^The system spent: {NUMBER} Secs\. $", "seconds"),
        line(rf"^Conventionally, it was: {NUMBER} Characters/sec\.$", "rate"),
        line(EMPTY), line(EMPTY), line(r"^Graphical Output$"), line(EMPTY)),
    steady_rows=90,  # the help text's four lines stand at 62, 44, 26 and 8 pixels up
)

PROGRAMS: dict[str, ProgramFormat] = {f.name: f for f in (TRIANGLES, CUBE, SCREENS)}
ORDER = list(PROGRAMS)  # the order a run measures them in

# What a frame of screens draws, what its console phase writes (8192 items of 16
# characters), and the colour-cube's points per bit depth.
CHARACTERS_PER_FRAME = 6450
CHARACTERS_IN_CONSOLE_PHASE = 131072


def cube_points(bits_per_channel: int) -> int:
    """Points in cube's list for a window with this many bits in each colour channel."""
    return int(2 ** (3 * bits_per_channel))


def init_seconds(line: str) -> Optional[float]:
    """The seconds an initialisation line reports; None for any other line."""
    match = re.match(INIT_LINE, line)
    return float(match.group(1)) if match else None


def program_of_banner(text: str) -> Optional[str]:
    return next((f.name for f in PROGRAMS.values() if f.banner == text), None)


def program_of_file_name(name: str) -> Optional[str]:
    """The program whose results file this name looks like (copies may carry a suffix)."""
    return next((f.name for f in PROGRAMS.values()
                 if name.startswith(f"{f.results_prefix} @ local date ")), None)


def results_file_name(program: str, local_time: datetime.datetime) -> str:
    """The name a program gives the results file of a run started at local_time."""
    return local_time.strftime(f"{PROGRAMS[program].results_prefix} @ local date "
                               "%Y.%m.%d time %H.%M.%S.txt")


def is_results_file_name(name: str) -> bool:
    return program_of_file_name(name) is not None and name.endswith(".txt")
