"""The lab's page in a real browser: a history of two machines, one of whose series steps
to slower when its Mesa changes, written by ./run dashboard and opened offline in headless
Chromium: every chart decodes, the step is said with what changed, and the link to a run's
own report is relative and leads to it."""

import dataclasses
import os
import subprocess
import sys
import uuid

import numpy as np

from glbench.programs.fingerprint import GLInfo
from glbench.store import history
from helpers import NETWORK_ADDRESS, ROOT, is_blank, open_in_browser

sys.path.insert(0, str(ROOT / "tests" / "runner"))
from builders import frame_sessions, run_of  # noqa: E402  (the runner's tests' builders)


def lab_run(seed, hostname, screens, mesa, folder=None):
    rng = np.random.default_rng(seed)
    run = run_of([*frame_sessions("screens", rng, 4, 40, screens, 0.005, 0.02),
                  *frame_sessions("cube", rng, 3, 2, 6.0, 0.005, 0.01)])
    run.started, run.uuid = f"2026.12.{seed % 28 + 1:02d}-10.00.00", str(uuid.UUID(int=seed))
    run.configurations[0].gl = GLInfo("Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)",
                                      f"4.5 Mesa {mesa}", mesa)
    run.machine = dataclasses.replace(run.machine, hostname=hostname)
    run.folder = folder
    return run


def test_the_lab_page_opens_offline_and_shows_the_step(tmp_path):
    where = tmp_path / "lab" / "history.sqlite"
    kept = history.open_store(where, create=True)
    newest = tmp_path / "runs" / "run-newest"
    newest.mkdir(parents=True)
    (newest / "report.html").write_text("<!DOCTYPE html><title>run</title>its report")
    for n in range(1, 11):
        slower = n > 5
        kept.record(lab_run(n, "pc-1", 0.035 * (1.1 if slower else 1.0),
                            "23.0.1" if slower else "22.3.6",
                            newest if n == 10 else None))
        kept.record(lab_run(100 + n, "pc-2", 0.040, "22.3.6"))
    kept.mark_baseline(1)
    kept.close()
    page = tmp_path / "lab" / "dashboard.html"
    done = subprocess.run([str(ROOT / "run"), "dashboard", "--history", str(where)],
                          capture_output=True, text=True, timeout=300,
                          env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == f"dashboard: {page}"
    html = page.read_text()
    assert NETWORK_ADDRESS.findall(html) == []
    assert 'href="../runs/run-newest/report.html"' in html
    # It opens with what needs attention: pc-1's screens, slower since its Mesa changed.
    attention = html.split("<table>")[1].split("</table>")[0].split("<tr>")[2:]
    assert len(attention) == 4
    assert all(part in attention[0] for part in ("pc-1", "screens", "slower since run",
                                                 "<svg", "on run 1"))
    assert sum("no baseline" in row for row in attention) == 2  # pc-2's series
    shown = open_in_browser(page, tmp_path / "chromium")
    assert shown.console == []
    # A chart for each series: two machines, two programs.
    assert len(shown.images) == 4
    assert all(loaded and width > 0 for loaded, width, _ in shown.images), shown.images
    assert "pc-1, llvmpipe" in shown.text and "pc-2, llvmpipe" in shown.text
    assert "Attention: 1 of 4 series slower after a step" in shown.text
    assert "Mesa 22.3.6 -> 23.0.1" in shown.text and "slower" in shown.text
    assert not is_blank(shown.screenshot)
