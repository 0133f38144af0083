"""A pytest plugin of the traced mutation baseline: each test's lines credited to it by its
node id, in pytest's process and, through MUTATE_TEST, in the processes it starts."""

import os

import coverage
import pytest


@pytest.hookimpl(tryfirst=True)
def pytest_runtest_protocol(item: pytest.Item, nextitem: object) -> None:
    os.environ["MUTATE_TEST"] = item.nodeid
    traced = coverage.Coverage.current()
    if traced is not None:
        traced.switch_context(item.nodeid)
