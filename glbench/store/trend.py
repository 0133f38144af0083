"""A machine's recorded runs in order, each change from the run before judged as compare
judges two runs made at different times: the machine's drift between runs counted, from
its series. A judgement is kept in the store once made (where the drift was known), keyed
by the two runs, the configuration and the suite's version (another version may judge
otherwise), so the next trend answers at once."""

from __future__ import annotations

from typing import Any, Optional

from glbench.locations import suite_version
from glbench.record import Run
from glbench.statistics.compare import Drift, Refused, Side, compare_sides
from glbench.store import lab
from glbench.store.store import Entry, Store


def judged(store: Store, before: Entry, after: Entry, config: str,
           runs: dict[int, Run], drifts: dict[Any, Optional[Drift]]) -> list[dict[str, Any]]:
    """Each program's change from one run to the next: a decision and a ratio, or why the
    two were refused; the machine's drift between runs counted from its series. runs
    holds the runs loaded so far, by id, and gains those loaded here; drifts the drift of
    each series asked so far. A judgement made without knowing a drift (a series of fewer
    than three runs) is not kept: with more runs it can be told."""
    version = suite_version()
    cached = store.cached_comparison(before.uuid, after.uuid, config, version)
    if cached is not None:
        return cached
    for entry in (before, after):
        if entry.id not in runs:
            runs[entry.id] = store.load(entry.id)
    base, new = (Side(str(e.id), runs[e.id], config) for e in (before, after))
    drift = {}
    for program in new.run.programs():
        series = lab.series_of_side(new.run, config, program)
        if series not in drifts:
            drifts[series] = lab.drift_of(store, series)
        drift[program] = drifts[series]
    try:
        comparison = compare_sides(base, new, drift=drift)
        record = [{"program": v.program, "decision": v.decision,
                   "ratio": v.ratio.value if v.ratio else None}
                  for v in comparison.verdicts]
    except Refused as refused:
        record = [{"refused": str(refused)}]
    if all(d is not None for d in drift.values()):
        store.keep_comparison(before.uuid, after.uuid, config, version, record)
    return record


def change_text(verdict: dict[str, Any]) -> str:
    ratio: Optional[float] = verdict.get("ratio")
    return f"x{ratio:.3f} {verdict['decision']}" if ratio else str(verdict["decision"])


def changes(store: Store, entries: list[Entry], keys: list[tuple[str, str]]
            ) -> dict[tuple[int, str, str], str]:
    """Each run's change from the run before it in entries, by (run id, program,
    configuration), for the programs and configurations of keys both measured."""
    configs = list(dict.fromkeys(c for _, c in keys))
    programs = {p for p, _ in keys}
    found: dict[tuple[int, str, str], str] = {}
    runs: dict[int, Run] = {}
    drifts: dict[Any, Optional[Drift]] = {}
    for before, after in zip(entries, entries[1:]):
        for config in configs:
            if config not in before.configs or config not in after.configs:
                continue
            for verdict in judged(store, before, after, config, runs, drifts):
                if verdict.get("program") in programs:
                    found[(after.id, verdict["program"], config)] = change_text(verdict)
        runs.pop(before.id, None)  # only the newer run is needed for the next pair
    return found
