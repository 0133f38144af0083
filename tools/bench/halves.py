"""Halves of real runs compared with each other: five sessions of a program split two
against three in all ten ways, for each five sessions of a run in turn; how often
./run compare calls the halves of one machine different. Nothing here is asserted in a test.

    PYTHONPATH=. /usr/bin/python3 tools/bench/halves.py [RUN]   (default: the tests' sample)
"""

from __future__ import annotations

import argparse
import dataclasses
import itertools
import uuid
from pathlib import Path

from glbench.sides import load_side
from glbench.statistics import compare

ROOT = Path(__file__).resolve().parents[2]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("run", nargs="?", type=Path,
                        default=ROOT / "tests" / "runner" / "data" / "pool-sample.json")
    run = load_side(parser.parse_args().run)
    for program in ("triangles", "cube", "screens"):
        every = [s for s in run.sessions_of(program, "default") if s.used]
        called = splits = 0
        for start in range(0, len(every) - 4, 5):
            five = every[start:start + 5]
            for two in itertools.combinations(range(5), 2):
                sides = []
                for name, picks in (("a", two), ("b", [i for i in range(5) if i not in two])):
                    sessions = [dataclasses.replace(five[p], number=n)
                                for n, p in enumerate(picks, start=1)]
                    sides.append(compare.Side(name, dataclasses.replace(
                        run, sessions=sessions, uuid=str(uuid.uuid4())), "default"))
                verdict = compare.compare_sides(*sides).verdicts[0]
                called += verdict.decision in (compare.FASTER, compare.SLOWER)
                splits += 1
        print(f"{program}: halves called different in {called} of {splits} splits")


if __name__ == "__main__":
    main()
