"""The command line's conventions, the same for every subcommand: the command's name, the
exit statuses, bad usage, and the option values it checks before anything runs."""

from __future__ import annotations

import argparse
import importlib.util
import os
import re
import textwrap
from pathlib import Path
from typing import Optional

PROG = os.environ.get("GLBENCH_PROG", "./run")  # glbench when installed

DONE, FOUND, USAGE = 0, 1, 2

EXIT_STATUS_HELP = """exit status:
  0    done (warnings alone do not change it)
  1    done, but something failed or was found (a session failed, a side could not be read)
  2    bad usage, found before anything runs (an option, a path, programs not built)
  130  interrupted by SIGINT (Ctrl-C); 143 by SIGTERM; 129 by SIGHUP"""


class UsageError(Exception):
    """Bad usage found before anything ran: exit status 2, the message in one line."""


# The third-party packages the runner imports, each where it is needed, and the Debian
# packages that bring them.
DEBIAN_PACKAGES = {"numpy": "python3-numpy", "scipy": "python3-scipy",
                   "matplotlib": "python3-matplotlib", "jsonschema": "python3-jsonschema",
                   "PIL": "python3-pil", "psycopg": "python3-psycopg",
                   "junit_xml": "python3-junit.xml"}
STATISTICS = ("numpy", "scipy")  # figures, comparisons
READING = (*STATISTICS, "jsonschema")  # and run.json checked against its schema
PICTURES = ("numpy", "PIL")
CHARTS = ("matplotlib",)
LAB = ("psycopg",)  # a history on a PostgreSQL server
JUNIT = ("junit_xml",)  # verdicts as JUnit XML for a lab's CI (--junit)


def install_hint(modules: list[str]) -> str:
    packages = " ".join(DEBIAN_PACKAGES.get(m, m) for m in modules)
    group = "lab" if {"psycopg", "junit_xml"} & set(modules) else "runner"
    return (f"install with: sudo apt-get install {packages} "
            f"(in a checkout: tools/install-deps {group})")


def require_packages(*modules: str) -> None:
    """Bad usage, said before anything runs, when a package this command imports is missing."""
    missing = [m for m in dict.fromkeys(modules) if importlib.util.find_spec(m) is None]
    if missing:
        raise UsageError(f"needs the Python package{'s' if len(missing) > 1 else ''} "
                         f"{', '.join(missing)}: {install_hint(missing)}")


def positive_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be above 0, not {value}")
    return value


def positive_float(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}") from None
    if not 0 < value < float("inf"):
        raise argparse.ArgumentTypeError(f"must be above 0, not {text}")
    return value


class HelpFormatter(argparse.HelpFormatter):
    """Descriptions and epilogs wrapped to the terminal's width line by line: a line of
    prose as a paragraph; an indented line (an example, a row of a table) kept whole where
    it fits, else its continuation indented under its text."""

    def _fill_text(self, text: str, width: int, indent: str) -> str:
        lines = []
        for line in text.splitlines():
            if not line.strip() or len(indent + line) <= width:
                lines.append(indent + line)
                continue
            lead = line[:len(line) - len(line.lstrip())]
            column = re.match(r"^\s+\S+\s{2,}", line)  # "  0    done ...": under "done"
            hanging = (" " * column.end() if column else lead + "  ") if lead else ""
            lines += textwrap.wrap(line.strip(), width, initial_indent=indent + lead,
                                   subsequent_indent=indent + hanging,
                                   break_long_words=False, break_on_hyphens=False)
        return "\n".join(lines)


def subcommand(commands: "argparse._SubParsersAction[argparse.ArgumentParser]", name: str,
               help_text: str, description: str, example: str,
               usage: Optional[str] = None) -> argparse.ArgumentParser:
    """A subcommand's parser: its help in the list of subcommands, its description, one
    example and the exit statuses; usage where argparse's own would not fit 80 columns."""
    return commands.add_parser(
        name, help=help_text, description=description, formatter_class=HelpFormatter,
        usage=usage, epilog=f"example:\n  {example}\n\n{EXIT_STATUS_HELP}")


def existing_path(text: str) -> Path:
    path = Path(text)
    if not path.exists():
        raise argparse.ArgumentTypeError(f"no such file or folder: {text}")
    return path


def plural(count: int, noun: str) -> str:
    """'1 session', '2 sessions': a count and its noun, as a sentence says it ('series' is
    one or many)."""
    return f"{count} {noun}" if count == 1 or noun.endswith("series") else f"{count} {noun}s"


STANDARD_OUTPUT = "-"
