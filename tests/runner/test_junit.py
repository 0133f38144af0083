"""A comparison as JUnit XML, as a CI server reads it: a case per program, failed where
significantly slower, skipped where it cannot tell, each with the verdict's figures."""

import numpy as np

from builders import frame_sessions, run_of
from glbench.output import junit
from glbench.statistics import compare


def test_a_comparison_as_junit_fails_the_slower_and_skips_what_cannot_tell(tmp_path):
    from junitparser import JUnitXml
    rng = np.random.default_rng(1)
    base = [*frame_sessions("screens", rng, 5, 100, 0.05), *frame_sessions("cube", rng, 3, 4, 5.0)]
    # screens 10% slower; cube of one frame a session on the new side: a ratio, no interval.
    new = [*frame_sessions("screens", rng, 5, 100, 0.055), *frame_sessions("cube", rng, 3, 1, 5.0)]
    comparison = compare.compare_sides(compare.Side("base", run_of(base), "default"),
                                       compare.Side("new", run_of(new), "default"))
    screens, cube = (next(v for v in comparison.verdicts if v.program == p)
                     for p in ("screens", "cube"))
    path = tmp_path / "c.xml"
    junit.write(path, "glbench", junit.comparison_cases([comparison], None))
    cases = {case.name: case for suite in JUnitXml.fromfile(str(path)) for case in suite}
    assert sorted(cases) == ["cube", "screens"]
    said = (f"screens: slower; {screens.headline_name} new/base {screens.ratio.value:.3f} "
            f"[{screens.ratio.low:.3f}, {screens.ratio.high:.3f}] at 95.0% (above 1: new is "
            f"faster); {screens.why}")
    assert cases["screens"].classname == "new against base"
    assert cases["screens"].system_out == said
    assert [(type(r).__name__, r.message, r.type) for r in cases["screens"].result] == [
        ("Failure", said, "slower")]
    assert cube.ratio.low is None
    assert cases["cube"].system_out == (
        f"cube: cannot tell; {cube.headline_name} new/base {cube.ratio.value:.3f} "
        f"(above 1: new is faster); {cube.why}")
    assert [(type(r).__name__, r.message) for r in cases["cube"].result] == [
        ("Skipped", f"cannot tell: {cube.why}")]
