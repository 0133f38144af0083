"""A pytest plugin of the traced mutation baseline: each test's lines credited to it by its
node id, in pytest's process and, through MUTATE_TEST, in the processes it starts. Lines run
while a test is set up are marked SETUP: a fixture shared by a file's tests (one ./run they
all read) is set up for whichever runs first, and its lines are every one of theirs."""

import os

import coverage
import pytest

SETUP = " (setup)"


def _credit(context: str) -> None:
    os.environ["MUTATE_TEST"] = context
    traced = coverage.Coverage.current()
    if traced is not None:
        traced.switch_context(context)


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_setup(item: pytest.Item) -> None:
    _credit(item.nodeid + SETUP)


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_call(item: pytest.Item) -> None:
    _credit(item.nodeid)


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_teardown(item: pytest.Item, nextitem: object) -> None:
    _credit(item.nodeid)
