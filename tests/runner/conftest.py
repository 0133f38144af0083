"""Fixtures of the runner's tests: a PostgreSQL server of their own (postgres.throwaway),
and a history that does not exist yet in each engine."""

import pytest

from postgres import throwaway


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
