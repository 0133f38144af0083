"""Fixtures of the runner's tests: a PostgreSQL server of their own (postgres.throwaway),
and a history that does not exist yet in each engine."""

import os

import pytest

from postgres import throwaway
from scheduled import Clock

# The runner wraps its prose to the terminal's width; the tests read its words, not its
# line breaks, and those that measure widths set COLUMNS themselves.
os.environ["COLUMNS"] = "1000"


@pytest.fixture(scope="session")
def postgres():
    with throwaway() as server:
        yield server


@pytest.fixture(params=["sqlite", "postgresql"])
def where(request, tmp_path):
    """A history that does not exist yet, in each engine: a file's path, a server's URL."""
    if request.param == "sqlite":
        return tmp_path / "history.sqlite"
    return request.getfixturevalue("postgres").new_database()


@pytest.fixture
def clock():
    """The made-up clock a schedule's tests advance by each session's cost."""
    return Clock()
