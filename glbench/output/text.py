"""Numbers and prose as a user reads them: figures to four significant digits with their
trailing zeros (2.300 beside 2.123, never 2.3) and an SI prefix in place of an exponent
(212.3 k, 1.712 M), and prose wrapped to the terminal's width (COLUMNS when set, 80 when
nothing says)."""

from __future__ import annotations

import math
import shutil
import textwrap
from typing import Optional

PREFIXES = ((1e9, "G"), (1e6, "M"), (1e3, "k"))
DIGITS = 4


def number(value: Optional[float], digits: int = DIGITS) -> str:
    """'1.712 M', '212.3 k', '33.08', '0.5000': digits significant digits, zeros kept."""
    if value is None:
        return "-"
    if not math.isfinite(value):
        return "inf" if value > 0 else "-inf" if value < 0 else "nan"
    for factor, prefix in PREFIXES:
        if abs(value) >= factor * (1 - 0.5 * 10 ** -digits):  # 999.96 k is 1.000 M
            return f"{_significant(value / factor, digits)} {prefix}"
    return _significant(value, digits)


def _significant(value: float, digits: int) -> str:
    text = f"{value:#.{digits}g}"
    if "e" in text:  # below 0.001: an exponent is clearer than a row of zeros
        return f"{value:.{digits - 1}e}"
    return text.rstrip(".")


def milliseconds(seconds: Optional[float]) -> str:
    """A time in milliseconds, the unit given once in a header: '33.08', '6045', '12346'
    (whole milliseconds from a thousand on: a frame is timed to one)."""
    if seconds is None:
        return "-"
    value = seconds * 1000
    return str(round(value)) if abs(value) >= 1000 else _significant(value, DIGITS)


def percent(share: Optional[float]) -> str:
    """'±4.7%' of a relative half-width."""
    return "-" if share is None else f"±{share:.1%}"


def width() -> int:
    """The terminal's width in columns: COLUMNS where it is set, else the terminal's own,
    else 80."""
    return shutil.get_terminal_size((80, 24)).columns


def wrapped(text: str, indent: str = "", hanging: str = "  ") -> str:
    """One paragraph wrapped to the terminal's width; lines after the first indented by
    hanging beyond the first's indent. Words longer than a line (a path) are kept whole."""
    return textwrap.fill(text, width=max(width(), 40), initial_indent=indent,
                         subsequent_indent=indent + hanging, break_long_words=False,
                         break_on_hyphens=False)
