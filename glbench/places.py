"""Places the runner writes to, tried before anything runs: a file that can be written, a
folder that takes new files. A try leaves nothing behind: an existing file is opened for
update and closed unchanged, a new one is a temporary file that disappears with its
handle."""

from __future__ import annotations

import tempfile
from pathlib import Path

from glbench.usage import STANDARD_OUTPUT, UsageError


def try_writing_in(folder: Path) -> None:
    """OSError where folder takes no new file."""
    with tempfile.TemporaryFile(dir=folder):
        pass


def try_writing(path: Path) -> None:
    """OSError where the file at path could not be written (or made, in its folder)."""
    if path.exists():
        with path.open("r+b"):
            pass
    else:
        try_writing_in(path.absolute().parent)


def nearest_folder(path: Path) -> Path:
    """The nearest folder above path that exists: where a missing one would be made."""
    folder = path.absolute().parent
    while not folder.exists() and folder != folder.parent:
        folder = folder.parent
    return folder


def writable_file(path: Path, option: str, suffixes: tuple[str, ...] = ()) -> None:
    """Bad usage, found before anything is computed, when a file cannot be written at path:
    its folder missing or closed to writing, a folder in its place, a file that cannot be
    replaced, or a kind of file (its suffix) that is not written."""
    if str(path) == STANDARD_OUTPUT:
        return
    if suffixes and path.suffix.lower() not in suffixes:
        raise UsageError(f"{option} {path}: written as {' or '.join(suffixes)} only; name the "
                         f"file so (as in {path.with_suffix(suffixes[0]).name})")
    if path.is_dir():
        raise UsageError(f"{option} {path}: a folder; name a file in it")
    folder = path.absolute().parent
    if not folder.is_dir():
        raise UsageError(f"{option} {path}: no such folder: {folder}")
    try:
        try_writing(path)
    except OSError as error:
        raise UsageError(f"{option} {path}: cannot be written: {error.strerror or error}"
                         ) from None


def writable_folder(folder: Path, option: str) -> None:
    """Bad usage when folder is not, and cannot become, a folder that takes files: tried
    by making what is missing of it and removing it again."""
    made = []
    existing = folder.absolute()
    while not existing.exists() and existing != existing.parent:
        made.append(existing)
        existing = existing.parent
    try:
        for part in reversed(made):
            part.mkdir()
        try_writing_in(folder)
    except OSError as error:
        raise UsageError(f"{option} {folder}: cannot write there: "
                         f"{error.strerror or error}") from None
    finally:
        for part in made:
            try:
                part.rmdir()
            except OSError:
                pass
