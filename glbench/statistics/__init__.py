"""The statistics of runs: pure functions from frames to figures, plans, comparisons and
steps, each with its method and its sources in the docstrings."""
