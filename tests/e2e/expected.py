"""What the programs must write, line by line, written out here independently of the sources
and of the runner's own format table: a wrong table cannot make both agree.

Exact lines are built from the figures a run reported (the frame times, the triangles
drawn), so a whole results file or console can be compared line for line."""

from __future__ import annotations

import re
from typing import Optional

PROGRAMS = ["triangles", "cube", "screens"]

BANNER = {
    name: f"Vermora :: Veltrandion Benchmark Graphics {title} for Windows on x86 64bit "
          "system 2023.01.13."
    for name, title in (("triangles", "Triangles"), ("cube", "Cube"), ("screens", "Screens"))
}
WINDOW_TITLE = {"triangles": "OPENGL Triangles", "cube": "OPENGL Cube",
                "screens": "OPENGL Screens"}

CONSOLE_HELP = [
    "Press Key R or Press Mouse Left button to Animate.",
    "Press Key C to Animate Manually.",
    "Press Key P or Press Mouse Right button for Pause.",
    "Press Key Esc for exit.",
    "",
    "",
    "Initializing . . .",
    "",
]

NAME_PATTERN = {
    name: re.compile(rf"^results_{name}_windows @ local date (\d{{4}})\.(\d\d)\.(\d\d) "
                     r"time (\d\d)\.(\d\d)\.(\d\d)\.txt$")
    for name in PROGRAMS
}

# %g with six significant digits, as the streams write doubles; nan may carry a sign.
NUMBER = r"(-?(?:\d+(?:\.\d+)?(?:e[-+]\d\d+)?|inf|nan))"
INIT_LINE = re.compile(rf"^It spent: {NUMBER} Secs to Initialize\.$")
PATH_PREFIX = "Results have been saved in a file and you can find it at: "
PROMPT = "Press Enter to Exit."
LIMIT_LINE = "It reaches limits, the program terminates."
CLOSE_OUT_BLANK_LINES = {"triangles": 2, "cube": 1, "screens": 1}

CHARACTERS_PER_FRAME = 6450
PLAIN_CHARACTERS = 131072
DATA_COUNT = 103_680_000

# A frame's time line on the console, its one group the seconds.
FRAME_TIME = {"triangles": re.compile(rf"^It spent: {NUMBER} Secs\. $"),
              "cube": re.compile(rf"^The system spent: {NUMBER} Secs\. $"),
              "screens": re.compile(rf"^The system spent: {NUMBER} Secs\. $")}
TRIANGLES_DRAWN = re.compile(r"^It drew (\d+) Triangles\.$")
# How each program's Esc summary begins.
SUMMARY_START = {"triangles": "Total running time:  ", "cube": "Total machine time:  ",
                 "screens": "Total machine time:  "}

# Each frame block line by line, for blocks whose figures are not known beforehand.
FRAME_PATTERNS = {
    "triangles": [r"^window: 1$", r"^It drew \d+ Triangles\.$", rf"^It spent: {NUMBER} Secs\. $",
                  rf"^It was: {NUMBER} Angles/sec\.$", rf"^It was: {NUMBER} Triangles/sec\.$",
                  r"^$"],
    "cube": [r"^window: 1$", rf"^The system spent: {NUMBER} Secs\. $",
             rf"^It was: {NUMBER} Angles/sec\.$", rf"^It was: {NUMBER} Vertex/sec\.$", r"^$"],
    "screens": [rf"^The system spent: {NUMBER} Secs\. $",
                rf"^It was: {NUMBER} Charaters/sec\.$", r"^$"],
}
# screens writes the window line to its file only.
FILE_FRAME_PATTERNS = {**FRAME_PATTERNS, "screens": [r"^window: 1$", *FRAME_PATTERNS["screens"]]}


def g(value: float) -> str:
    """A double as the streams write it."""
    return "%g" % value


def rate(amount: float, seconds: float) -> str:
    """amount / seconds as the streams write it: a frame of 0 ms gives inf."""
    if seconds == 0:
        return "inf" if amount else "nan"
    return g(amount / seconds)


def frame_lines(program: str, spent: float, triangles: Optional[int] = None,
                points: Optional[int] = None) -> dict[str, list[str]]:
    """One reported frame, as the console and the file must show it."""
    if program == "triangles":
        assert triangles is not None
        block = ["window: 1", f"It drew {triangles} Triangles.", f"It spent: {g(spent)} Secs. ",
                 f"It was: {rate(1.0, spent)} Angles/sec.",
                 f"It was: {rate(float(triangles), spent)} Triangles/sec.", ""]
        return {"console": block, "file": block}
    if program == "cube":
        assert points is not None
        block = ["window: 1", f"The system spent: {g(spent)} Secs. ",
                 f"It was: {rate(1.0, spent)} Angles/sec.",
                 f"It was: {rate(float(points), spent)} Vertex/sec.", ""]
        return {"console": block, "file": block}
    figures = [f"The system spent: {g(spent)} Secs. ",
               f"It was: {rate(CHARACTERS_PER_FRAME, spent)} Charaters/sec.", ""]
    return {"console": figures, "file": ["window: 1", *figures]}


def total(spent: list[float]) -> float:
    """The frames' times summed in order, in doubles, as the programs add them."""
    result = 0.0
    for seconds in spent:
        result += seconds
    return result


def esc_summary(program: str, spent: list[float], triangles: Optional[list[int]] = None,
                points: Optional[int] = None) -> dict[str, list[str]]:
    """The summary lines that Esc writes after these frames."""
    time_total, frames = total(spent), float(len(spent))
    if program == "triangles":
        assert triangles is not None
        lines = [f"Total running time:  {g(time_total)} Secs. ",
                 f"Average: {rate(frames, time_total)} Angles/Sec.",
                 f"Average: {rate(float(sum(triangles)), time_total)} Triangles/Sec."]
        # The console's second empty line follows the file's block.
        return {"console": [*lines, "", ""], "file": [*lines, ""]}
    if program == "cube":
        assert points is not None
        lines = [f"Total machine time:  {g(time_total)} Secs. ",
                 f"Average: {rate(frames, time_total)} Angles/Sec.",
                 f"Average: {rate(points * frames, time_total)} Vertex/Sec."]
        return {"console": [*lines, ""], "file": [*lines, ""]}
    lines = [f"Total machine time:  {g(time_total)} Secs. ",
             f"Average: {rate(CHARACTERS_PER_FRAME * frames, time_total)} Characters/Sec."]
    return {"console": [*lines, ""], "file": [*lines, ""]}


def limit_summary(spent: list[float], triangles: list[int]) -> dict[str, list[str]]:
    """What triangles writes when a frame's index count has passed its limit."""
    time_total, frames = total(spent), float(len(spent))
    angles = f"Average Angles/Sec: {rate(frames, time_total)} Angles/Sec."
    drawn = f"Average Triangles/Sec: {rate(float(sum(triangles)), time_total)} Triangles/Sec."
    return {"console": [LIMIT_LINE, "", "", f"Total running time:  {g(time_total)} Secs.",
                        angles, drawn, ""],
            "file": ["", f"Total running time:  {g(time_total)} Secs. ", angles, drawn, ""]}


def plain_phase_file_lines(spent: float) -> list[str]:
    """screens' console phase as its results file holds it: no digits."""
    return ["Plain Output", "", f"The system spent: {g(spent)} Secs. ",
            f"Conventionally, it was: {rate(PLAIN_CHARACTERS, spent)} Characters/sec.", "", "",
            "Graphical Output", ""]


def close_out_lines(program: str, path: str) -> list[str]:
    return [PATH_PREFIX + path, *[""] * CLOSE_OUT_BLANK_LINES[program], PROMPT]


def results_file(program: str, init_line: str, frames: list[dict[str, list[str]]],
                 summary: Optional[dict[str, list[str]]], plain_spent: Optional[float] = None
                 ) -> list[str]:
    """A whole results file, line by line, from the figures of a run."""
    lines = [BANNER[program], "", ""]
    if program == "screens":
        assert plain_spent is not None
        lines += plain_phase_file_lines(plain_spent)
    lines += [init_line, "", ""]
    for frame in frames:
        lines += frame["file"]
    if summary is not None:
        lines += summary["file"]
    return lines


def frame_times(lines: list[str], program: str) -> list[float]:
    """The time of every frame reported after the initialisation line, in order (screens'
    console phase has a time line of the same shape before it)."""
    start = next((i for i, line in enumerate(lines) if INIT_LINE.match(line)), -1) + 1
    return [float(m.group(1)) for m in map(FRAME_TIME[program].match, lines[start:]) if m]


def triangles_drawn(lines: list[str]) -> list[int]:
    return [int(m.group(1)) for m in map(TRIANGLES_DRAWN.match, lines) if m]


def plain_phase_console_lines(digits: str, spent: float) -> list[str]:
    """screens' console phase as the console shows it: one unbroken run of digits."""
    return ["Plain Output", digits, "", f"The system spent: {g(spent)} Secs. ",
            f"Conventionally, it was: {rate(PLAIN_CHARACTERS, spent)} Characters/sec.", "", "",
            "Graphical Output", ""]


def console_head(program: str, rights: str, support: str) -> list[str]:
    """The console up to the help block: the banner block, and screens' console phase is
    not part of it. The rights and support lines are the programs' own wording."""
    return ["", BANNER[program], rights, support, "", "", "", ""]


def console(program: str, rights: str, support: str, init_line: str,
            frames: list[dict[str, list[str]]], summary: dict[str, list[str]], path: str,
            plain: Optional[tuple[str, float]] = None) -> list[str]:
    """A whole console of a run that ends by Esc or by the limit, line by line. plain is
    screens' run of digits and its time."""
    lines = console_head(program, rights, support)
    if program == "screens":
        assert plain is not None
        lines += plain_phase_console_lines(*plain)
    lines += [*CONSOLE_HELP, init_line, "", ""]
    for frame in frames:
        lines += frame["console"]
    return lines + summary["console"] + close_out_lines(program, path)


def without_nan_sign(lines: list[str]) -> list[str]:
    """0 / 0 prints as nan or -nan, by platform."""
    return [line.replace("-nan", "nan") for line in lines]
