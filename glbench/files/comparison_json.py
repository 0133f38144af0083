"""A comparison's JSON (comparison.json, compare --json): values, intervals, verdicts,
method and sample sizes, for machines to read."""

from __future__ import annotations

from typing import Any

from glbench.files.run_json import estimate_json, finite_dict
from glbench.programs.pictures import METRIC
from glbench.statistics.compare import Comparison, Verdict
from glbench.statistics.estimators import ALPHA


def verdict_json(verdict: Verdict) -> dict[str, Any]:
    picture = verdict.picture
    return finite_dict({
        "program": verdict.program, "headline_name": verdict.headline_name,
        "base": estimate_json(verdict.base), "new": estimate_json(verdict.new),
        "ratio": estimate_json(verdict.ratio), "level": verdict.level,
        "decision": verdict.decision, "why": verdict.why, "method": verdict.method,
        "sessions": list(verdict.sessions), "frames": list(verdict.frames),
        "rounds": verdict.rounds, "detectable_difference": verdict.detectable,
        "picture": None if picture is None else {
            "share_differing": picture.share, "different": picture.different,
            "not_compared": picture.reason, "metric": METRIC}})


def comparison_json(comparisons: list[Comparison], problems: list[str]) -> dict[str, Any]:
    """Comparisons for machines to read: values, intervals, verdicts, method, sample sizes."""
    return {"kind": "glbench comparison", "alpha": ALPHA, "correction": "Holm",
            "comparisons": [{
                "base": {"name": c.base.name, "source": c.base.run.source,
                         "config": c.base.config, "uuid": c.base.run.uuid,
                         "interrupted": c.base.run.interrupted},
                "new": {"name": c.new.name, "source": c.new.run.source,
                        "config": c.new.config, "uuid": c.new.run.uuid,
                        "interrupted": c.new.run.interrupted},
                "verdicts": [verdict_json(v) for v in c.verdicts],
                "geometric_mean": estimate_json(c.geometric_mean),
                "only_in_base": c.only_base, "only_in_new": c.only_new,
                "warnings": c.warnings} for c in comparisons],
            "problems": problems}
