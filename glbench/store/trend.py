"""A machine's recorded runs in order, each change from the run before judged as compare
judges it. A judgement is kept in the store once made, keyed by the two runs, the
configuration and the suite's version (another version may judge otherwise), so the next
trend answers at once."""

from __future__ import annotations

from typing import Any, Optional

from glbench.locations import suite_version
from glbench.record import Run
from glbench.statistics.compare import Refused, Side, compare_sides
from glbench.store.store import Entry, Store


def judged(store: Store, before: Entry, after: Entry, config: str,
           runs: dict[int, Run]) -> list[dict[str, Any]]:
    """Each program's change from one run to the next: a decision and a ratio, or why the
    two were refused. runs holds the runs loaded so far, by id, and gains those loaded
    here."""
    version = suite_version()
    cached = store.cached_comparison(before.uuid, after.uuid, config, version)
    if cached is not None:
        return cached
    for entry in (before, after):
        if entry.id not in runs:
            runs[entry.id] = store.load(entry.id)
    try:
        comparison = compare_sides(Side(str(before.id), runs[before.id], config),
                                   Side(str(after.id), runs[after.id], config))
        record = [{"program": v.program, "decision": v.decision,
                   "ratio": v.ratio.value if v.ratio else None}
                  for v in comparison.verdicts]
    except Refused as refused:
        record = [{"refused": str(refused)}]
    store.keep_comparison(before.uuid, after.uuid, config, version, record)
    return record


def change_text(verdict: dict[str, Any]) -> str:
    ratio: Optional[float] = verdict.get("ratio")
    return f"x{ratio:.3f} {verdict['decision']}" if ratio else str(verdict["decision"])


def changes(store: Store, entries: list[Entry]) -> dict[tuple[int, str, str], str]:
    """Each run's change from the run before it in entries, by (run id, program,
    configuration), for the configurations both measured."""
    configs = list(dict.fromkeys(c for e in entries for _, c in e.headlines))
    found: dict[tuple[int, str, str], str] = {}
    runs: dict[int, Run] = {}
    for before, after in zip(entries, entries[1:]):
        for config in configs:
            if config not in before.configs or config not in after.configs:
                continue
            for verdict in judged(store, before, after, config, runs):
                if "program" in verdict:
                    found[(after.id, verdict["program"], config)] = change_text(verdict)
        runs.pop(before.id, None)  # only the newer run is needed for the next pair
    return found
