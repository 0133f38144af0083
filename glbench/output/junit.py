"""Verdicts as JUnit XML, the form a lab's CI server reads (GitLab CI, GitHub Actions,
Jenkins): one test case per program of a comparison, or per series of the history, its
figures in the case's message. A program significantly slower fails (beyond the gate, where
one is given); a series whose newest run comes after a step to slower fails; what cannot
tell is a skipped case, with its reason. Written by Debian's python3-junit.xml."""

from __future__ import annotations

from pathlib import Path
from typing import TYPE_CHECKING, Any, Optional

from glbench.files.atomic import write_atomically
from glbench.statistics.compare import CANNOT_TELL, SLOWER, Comparison, Verdict, gate_tripped

if TYPE_CHECKING:
    from glbench.store.lab import Finding
    from glbench.store.store import Series


def verdict_message(verdict: Verdict) -> str:
    ratio = verdict.ratio
    shown = "no ratio" if ratio is None else (
        f"new/base {ratio.value:.3f}" + (
            f" [{ratio.low:.3f}, {ratio.high:.3f}] at {verdict.level:.1%}"
            if ratio.low is not None and ratio.high is not None and verdict.level else ""))
    return (f"{verdict.program}: {verdict.decision}; {verdict.headline_name} {shown} "
            f"(above 1: new is faster); {verdict.why}")


def comparison_cases(comparisons: list[Comparison], fail_if_slower: Optional[float]
                     ) -> list[Any]:
    """A case per program of each comparison: failed where significantly slower (and, with
    a gate, its frame time more than fail_if_slower per cent above the base's), skipped
    where it cannot tell."""
    from junit_xml import TestCase
    cases = []
    for comparison in comparisons:
        suite = f"{comparison.new.name} against {comparison.base.name}"
        gated = [] if fail_if_slower is None else gate_tripped(comparison, fail_if_slower)
        for verdict in comparison.verdicts:
            case = TestCase(verdict.program, classname=suite,
                            stdout=verdict_message(verdict))
            if verdict in gated or (fail_if_slower is None and verdict.decision == SLOWER):
                case.add_failure_info(message=verdict_message(verdict), failure_type=SLOWER)
            elif verdict.decision == CANNOT_TELL:
                case.add_skipped_info(message=f"cannot tell: {verdict.why}")
            cases.append(case)
    return cases


def series_cases(series: dict[Series, int], found: list[Finding],
                 too_few: dict[Series, str]) -> list[Any]:
    """A case per series (with its runs counted): failed where its newest run comes after a
    step to slower, the step in the message; skipped where the series cannot tell (too few
    runs)."""
    from junit_xml import TestCase
    cases = []
    for key, runs in series.items():
        machine, driver, config, program = key
        case = TestCase(f"{program} ({config})", classname=f"{machine}, {driver}",
                        stdout=f"{runs} runs")
        gate = [f for f in found if f.series == key and f.newest and f.slower]
        if gate:
            step = gate[0]
            case.add_failure_info(
                message=(f"{program} ({config}) on {machine}, {driver}: x{step.ratio:.3f} "
                         f"[{step.low:.3f}, {step.high:.3f}] at 95%, slower, between run "
                         f"{step.before.run_id} and run {step.after.run_id} (the newest "
                         "comes after it)"), failure_type=SLOWER)
        elif key in too_few:
            case.add_skipped_info(message=too_few[key])
        cases.append(case)
    return cases


def write(path: Path, name: str, cases: list[Any]) -> None:
    """One suite of these cases, written whole."""
    from junit_xml import TestSuite, to_xml_report_string
    write_atomically(path, to_xml_report_string([TestSuite(name, cases)]))
