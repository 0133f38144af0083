"""Loaded at the start of every Python process of a traced mutation baseline (on
PYTHONPATH there only): a process a test starts (./run in a pipe, a recorder) is traced
too, its lines credited to that test."""

import os

if os.environ.get("MUTATE_TEST") and os.environ.get("COVERAGE_PROCESS_START"):
    import atexit

    import coverage

    _traced = coverage.Coverage(config_file=os.environ["COVERAGE_PROCESS_START"],
                                data_suffix=True, context=os.environ["MUTATE_TEST"])
    _traced.start()

    def _save() -> None:
        _traced.stop()
        _traced.save()

    atexit.register(_save)
