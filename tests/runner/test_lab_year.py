"""A lab's year in its history, on an SQLite file and on a real PostgreSQL server alike:
frames packed and read back exactly; screens' pictures kept as their difference from
another, to the byte; the list newest first, limited and filtered; old runs pruned of their
frames and pictures but never of their figures; steps looked for again only where runs
came; the verdicts as JUnit XML, read back by another library; a shared history upgraded
only when asked."""

import dataclasses
import datetime
import hashlib
import io
import json
import re
import socket
import uuid
import zlib
from pathlib import Path

import numpy as np
import pytest

from builders import frame_sessions, run_of, session
from glbench import cli
from glbench.programs.fingerprint import GLInfo
from glbench.files.run_json import run_json
from glbench.programs.pictures import decode_png, png_bytes
from glbench.record import Sample
from glbench.statistics.compare import Drift, Side, compare_sides
from glbench.statistics.figures import all_figures
from glbench.store import compact, history, lab, migrations, picture_deltas
from older_history import write_version


def lab_run(seed, hostname="pc-1", started=None, screens=0.035, mesa="22.3.6", label=None,
            folder=None):
    rng = np.random.default_rng(seed)
    run = run_of([*frame_sessions("screens", rng, 3, 30, screens, 0.005, 0.02),
                  *frame_sessions("cube", rng, 3, 3, 6.0, 0.005, 0.01)])
    run.machine = dataclasses.replace(run.machine, hostname=hostname)
    run.configurations[0].gl = GLInfo("Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)",
                                      f"4.5 Mesa {mesa}", mesa)
    run.started = started or f"2026.12.{1 + seed % 28:02d}-10.00.00"
    run.uuid = str(uuid.UUID(int=seed + 1))
    run.folder = folder
    if label:
        run.options["label"] = label
    return run


@pytest.mark.parametrize("sessions", [
    pytest.param([[Sample(1, 0.033, None), Sample(2, 0.034, None)]], id="whole ms"),
    pytest.param([[Sample(1, 70.5, None), Sample(2, 66.0, None)]], id="beyond 65.5 s"),
    pytest.param([[Sample(1, 0.0331234, None)]], id="not whole ms"),
    pytest.param([[Sample(3, 0.02, None), Sample(7, 0.03, None)]], id="positions of a cut"),
    pytest.param([[Sample(1, 0.012, 6), Sample(2, 0.013, 2 ** 30)]], id="triangles"),
    pytest.param([[], [Sample(1, 0.0, None)], []], id="empty and zero"),
    pytest.param([[Sample(1, 0.033, 5), Sample(2, 0.034, None)]], id="counts partly known"),
])
def test_frames_pack_and_read_back_exactly(sessions):
    assert compact.unpack_frames(compact.pack_frames(sessions)) == sessions


def test_a_default_runs_frames_pack_small():
    rng = np.random.default_rng(1)
    run = run_of([*frame_sessions("screens", rng, 20, 60, 0.03),
                  *frame_sessions("cube", rng, 8, 3, 6.0)])
    packed = compact.pack_frames([s.samples for s in run.sessions])
    assert len(packed) < 2 * sum(len(s.samples) for s in run.sessions)  # bytes a frame


def picture(seed, size=(64, 160)):
    """A screens-like picture: blocks of text in four greys."""
    rng = np.random.default_rng(seed)
    blocks = rng.integers(0, 4, (size[0] // 8, size[1] // 8)) * 60
    grey = np.kron(blocks, np.ones((8, 8))).astype(np.uint8)
    return np.dstack([grey] * 3)


def another_address(pixels):
    """The same picture, as another process draws it: its text block shows another address."""
    own = pixels.copy()
    own[0:8, 8:40] = 255 - own[0:8, 8:40]
    return own


def with_picture(run, folder, name, data):
    screens = run.sessions_of("screens", "default")[0]
    screens.picture = name
    (folder / name).write_bytes(data)
    run.folder = folder
    return run


def test_pictures_that_differ_a_little_are_kept_as_their_difference_to_the_byte(
        where, tmp_path):
    base = picture(1)
    own = another_address(base)
    other_encoder = io.BytesIO()
    from PIL import Image
    Image.fromarray(own, "RGB").save(other_encoder, format="png", compress_level=1)
    pictures = [png_bytes(base), png_bytes(own), other_encoder.getvalue()]
    kept = history.open_store(where, create=True)
    ids = []
    for number, data in enumerate(pictures):
        folder = tmp_path / f"run-{number}"
        folder.mkdir()
        run = with_picture(lab_run(number), folder, "picture-screens-default-1.png", data)
        ids.append(kept.record(run).id)
        for child in folder.iterdir():
            child.unlink()  # the history alone shows it now
    deltas = dict(kept.engine.execute("SELECT sha256, packed FROM picture_deltas"))
    # The second differs from the first in a few pixels: its difference alone is kept. The
    # third, written by another encoder, could not be restored to its bytes: kept whole.
    assert list(deltas) == [hashlib.sha256(pictures[1]).hexdigest()]
    assert len(deltas[hashlib.sha256(pictures[1]).hexdigest()]) < len(pictures[1]) / 4
    for run_id, data in zip(ids, pictures):
        back = kept.load(run_id)
        assert back.picture_bytes(back.sessions_of("screens", "default")[0]) == data
    kept.close()


def test_two_real_runs_screens_pictures_keep_one_whole_and_the_other_small(where, tmp_path):
    # Pictures of two real runs of screens: their text blocks differ in 9% of the pixels,
    # in patterns a small window of compression cannot reach (zlib packed this pair's
    # difference to 132 KB, more than the picture).
    real = Path(__file__).parent / "data" / "screens-pictures"
    pictures = [(real / name).read_bytes() for name in ("first.png", "second.png")]
    kept = history.open_store(where, create=True)
    ids = []
    for number, data in enumerate(pictures):
        folder = tmp_path / f"run-{number}"
        folder.mkdir()
        ids.append(kept.record(with_picture(lab_run(number), folder,
                                            "picture-screens-default-1.png", data)).id)
    (packed,) = [row[0] for row in kept.engine.execute("SELECT packed FROM picture_deltas")]
    assert len(packed) < len(pictures[1]) / 4, len(packed)  # 8.8 KB of 50 KB
    back = kept.load(ids[1])
    assert back.picture_bytes(back.sessions_of("screens", "default")[0]) == pictures[1]
    kept.close()


def partly_new(share, seed=12):
    """A picture of noise (which PNG cannot shrink) and another whose first share of rows
    is new noise: their difference packs to about share of the picture."""
    rng = np.random.default_rng(seed)
    base = rng.integers(0, 256, (64, 64, 3), dtype=np.uint8)
    new = base.copy()
    rows = round(share * 64)
    new[:rows] = rng.integers(0, 256, (rows, 64, 3), dtype=np.uint8)
    return png_bytes(new), png_bytes(base)


@pytest.mark.parametrize("share,kept", [
    (0.0, True), (0.35, True),  # well below half the picture: kept as a difference
    (0.7, False),  # beyond half: the picture is kept whole
])
def test_a_difference_is_kept_only_where_it_is_at_most_half_the_picture(share, kept):
    picture, base = partly_new(share)
    packed = picture_deltas.delta(picture, base)
    assert (packed is not None) == kept
    if kept:
        assert picture_deltas.restore(packed, base) == picture


def test_a_difference_an_older_store_packed_with_zlib_still_restores():
    picture, base = partly_new(0.1)
    older = zlib.compress((decode_png(picture) ^ decode_png(base)).tobytes())
    assert picture_deltas.restore(older, base) == picture


def record_year(kept, runs=25):
    """runs of two machines, a day apart, labelled by their Mesa."""
    ids = []
    for n in range(runs):
        day = datetime.date(2026, 11, 1) + datetime.timedelta(days=n)
        mesa = "22.3.6" if n < 15 else "23.0.1"
        ids.append(kept.record(lab_run(n, "pc-1" if n % 2 else "pc-2",
                                       day.strftime("%Y.%m.%d-10.00.00"), mesa=mesa,
                                       label=f"mesa-{mesa}")).id)
    return ids


def listed_ids(capsys, *options):
    assert cli.main(["history", *options]) == 0
    out = capsys.readouterr().out
    return [int(m) for m in re.findall(r"^(\d+) +\d{4}\.\d\d\.\d\d ", out, re.M)], out


def test_the_list_is_newest_first_limited_and_filtered(tmp_path, capsys, monkeypatch):
    monkeypatch.setenv("COLUMNS", "80")
    path = tmp_path / "history.sqlite"
    kept = history.open_store(path, create=True)
    ids = record_year(kept)
    kept.close()
    at = ["--history", str(path)]
    shown, out = listed_ids(capsys, *at)
    assert shown == ids[::-1][:20]
    assert "25 runs, the newest 20 shown (--limit N or --all for more)" in out
    assert max(map(len, out.splitlines())) <= 80
    cases = [(["--all"], ids[::-1]),
             (["--limit", "3", "--machine", "pc-1"], [i for i in ids[::-1] if i % 2 == 0][:3]),
             (["--label", "mesa-23.0.1"], ids[15:][::-1]),
             (["--since", "2026-11-20"], ids[19:][::-1]),
             (["--since", "2026-11-20", "--machine", "pc-2"], ids[20::2][::-1])]
    for options, expected in cases:
        assert listed_ids(capsys, *at, *options)[0] == expected, options
    assert cli.main(["history", *at, "--json", "--limit", "2"]) == 0
    listing = json.loads(capsys.readouterr().out)
    assert listing["runs_matching"] == 25
    assert [r["id"] for r in listing["runs"]] == ids[::-1][:2]


@pytest.mark.parametrize("options, message", [
    (["--since", "last tuesday"], "not a date: 'last tuesday'"),
    (["--all", "--limit", "3"], "--all and --limit: give one"),
    (["--prune"], "--prune needs --keep-frames DAYS"),
    (["--trend", "--label", "x"], "--label only goes with the list of runs"),
    (["--regressions", "--junit", "out.txt"], "--junit"),
])
def test_history_options_that_do_not_fit_are_refused(tmp_path, capsys, options, message):
    path = tmp_path / "history.sqlite"
    history.open_store(path, create=True).close()
    with pytest.raises(SystemExit) as exit_:
        cli.main(["history", "--history", str(path), *options])
    assert exit_.value.code == 2
    assert message in capsys.readouterr().err


def test_pruning_drops_old_frames_and_pictures_and_keeps_figures_and_baselines(
        where, tmp_path):
    kept = history.open_store(where, create=True)
    shared, own = png_bytes(picture(1)), png_bytes(another_address(picture(1)))
    runs = {}
    for name, seed, day, data in [("baseline", 1, 1, shared), ("old", 2, 2, own),
                                  ("old shared", 3, 3, shared), ("new", 4, 20, shared)]:
        folder = tmp_path / name.replace(" ", "-")
        folder.mkdir()
        run = with_picture(lab_run(seed, started=f"2026.11.{day:02d}-10.00.00"), folder,
                           "p.png", data)
        runs[name] = kept.record(run).id
        (folder / "p.png").unlink()  # the history alone shows it now
    kept.mark_baseline(runs["baseline"])
    before = {name: kept.figures(run_id) for name, run_id in runs.items()}
    assert kept.prune("2026.11.10-00.00.00") == (2, 1)  # the old runs; their own picture
    assert kept.prune("2026.11.10-00.00.00") == (0, 0)  # pruned once
    for name, run_id in runs.items():
        run = kept.load(run_id)
        pruned = name.startswith("old")
        assert (run.pruned is not None) == pruned, name
        assert all(bool(s.samples) != pruned for s in run.sessions), name
        assert kept.figures(run_id) == before[name]  # figures are never pruned
        screens = run.sessions_of("screens", "default")[0]
        expected = None if name == "old" else shared
        assert run.picture_bytes(screens) == expected, name
    marks = {e.id: e.pruned for e in kept.entries()}
    assert [bool(marks[runs[n]]) for n in runs] == [False, True, True, False]
    # A pruned run still compares, from the figures it keeps.
    drift = {"screens": Drift(0.02, 8), "cube": Drift(0.02, 8)}
    comparison = compare_sides(Side("old", kept.load(runs["old"]), "default"),
                               Side("new", kept.load(runs["new"]), "default"), drift=drift)
    assert {v.program for v in comparison.verdicts} == {"screens", "cube"}
    assert all(v.ratio.low < v.ratio.value < v.ratio.high for v in comparison.verdicts)
    kept.close()


def test_steps_are_looked_for_again_only_where_runs_came(where, monkeypatch):
    kept = history.open_store(where, create=True)
    for n in range(12):
        kept.record(lab_run(n, "pc-1" if n % 2 else "pc-2",
                            f"2026.11.{n + 1:02d}-10.00.00",
                            screens=0.035 * (1.15 if n >= 8 and n % 2 else 1.0)))
    looked = []
    real = lab.series_findings

    def counting(series, members, facts):
        looked.append(series)
        return real(series, members, facts)

    monkeypatch.setattr(lab, "series_findings", counting)
    first, counted = lab.kept_regressions(kept, "1.2.0")
    assert len(looked) == len(counted) == 4
    assert [(f.series, f.slower, f.newest) for f in first] == [
        (("pc-1", "llvmpipe", "default", "screens"), True, True)]
    looked.clear()
    again, _ = lab.kept_regressions(kept, "1.2.0")
    # Nothing came: what was found is kept.
    assert looked == [] and [(f.series, f.before.run_id, f.after.run_id, f.ratio)
                             for f in again] == [(f.series, f.before.run_id, f.after.run_id,
                                                  f.ratio) for f in first]
    kept.record(lab_run(12, "pc-2", "2026.11.13-10.00.00"))
    lab.kept_regressions(kept, "1.2.0")
    assert sorted(looked) == [("pc-2", "llvmpipe", "default", "cube"),
                              ("pc-2", "llvmpipe", "default", "screens")]
    looked.clear()
    lab.kept_regressions(kept, "1.3.0")  # another runner may find otherwise: it looks
    assert len(looked) == 4
    kept.close()


def junit_cases(path):
    from junitparser import JUnitXml
    return {(case.classname, case.name): case
            for suite in JUnitXml.fromfile(str(path)) for case in suite}


def read_cases(path):
    """(suite, case) -> (its outcome, its results' messages)."""
    return {key: (type(case.result[0]).__name__ if case.result else "passed",
                  " ".join(r.message or "" for r in case.result))
            for key, case in junit_cases(path).items()}


def case_details(path):
    """(suite, case) -> (its system-out, the type of each of its results)."""
    return {key: (case.system_out, [r.type for r in case.result])
            for key, case in junit_cases(path).items()}


def test_regressions_as_junit_fail_the_series_after_a_step_to_slower(
        tmp_path, capsys, monkeypatch):
    path = tmp_path / "history.sqlite"
    kept = history.open_store(path, create=True)
    for n in range(12):
        kept.record(lab_run(n, "pc-1", f"2026.11.{n + 1:02d}-10.00.00",
                            screens=0.035 * (1.15 if n >= 8 else 1.0)))
    kept.record(lab_run(50, "pc-2", "2026.11.20-10.00.00"))
    for n in range(60, 62):  # a series of two runs cannot tell a step; one of three can
        kept.record(lab_run(n, "pc-3", f"2026.11.{n - 40:02d}-10.00.00"))
    for n in range(70, 73):
        kept.record(lab_run(n, "pc-4", f"2026.11.{n - 50:02d}-10.00.00"))
    kept.close()
    report = tmp_path / "regressions.xml"
    assert cli.main(["history", "--history", str(path), "--regressions", "--junit",
                     str(report)]) == 1
    cases = read_cases(report)
    assert {key: kind for key, (kind, _) in cases.items()} == {
        ("pc-1, llvmpipe", "screens (default)"): "Failure",
        ("pc-1, llvmpipe", "cube (default)"): "passed",
        ("pc-2, llvmpipe", "screens (default)"): "Skipped",
        ("pc-2, llvmpipe", "cube (default)"): "Skipped",
        ("pc-3, llvmpipe", "screens (default)"): "Skipped",
        ("pc-3, llvmpipe", "cube (default)"): "Skipped",
        ("pc-4, llvmpipe", "screens (default)"): "passed",
        ("pc-4, llvmpipe", "cube (default)"): "passed"}
    assert re.search(r"x0\.8\d\d \[.*\] at 95%, slower, between run 8 and run 9",
                     cases[("pc-1, llvmpipe", "screens (default)")][1])
    assert "1 run: a series needs" in cases[("pc-2, llvmpipe", "cube (default)")][1]
    # A CI's page shows each series' runs counted, and a failure typed as a slowdown.
    assert case_details(report)[("pc-1, llvmpipe", "screens (default)")] == (
        "12 runs", ["slower"])
    # One machine's job looks at its own series only: pc-2 has no step.
    assert cli.main(["history", "--history", str(path), "--regressions", "--machine", "pc-2",
                     "--junit", str(report)]) == 0
    assert {c for c, _ in read_cases(report)} == {"pc-2, llvmpipe"}
    # Said for people, each line within the terminal's width, and for machines, indented.
    monkeypatch.setenv("COLUMNS", "80")
    capsys.readouterr()
    assert cli.main(["history", "--history", str(path), "--regressions"]) == 1
    out = capsys.readouterr().out
    assert re.match(r"1 step in 8 series \(a penalised", out)
    assert re.search(r"slower, between run 8 \(\S+\) and run 9", out.replace("\n  ", " "))
    assert max(map(len, out.splitlines())) <= 80, out
    assert cli.main(["history", "--history", str(path), "--regressions", "--json"]) == 1
    out = capsys.readouterr().out
    assert out.startswith('{\n "kind": "glbench regressions"') and len(json.loads(out)["steps"]) == 1


def test_a_step_to_faster_at_the_newest_run_fails_no_ones_ci(tmp_path, capsys):
    path = tmp_path / "history.sqlite"
    kept = history.open_store(path, create=True)
    for n in range(12):
        kept.record(lab_run(n, "pc-1", f"2026.11.{n + 1:02d}-10.00.00",
                            screens=0.035 * (0.85 if n >= 8 else 1.0)))
    kept.close()
    assert cli.main(["history", "--history", str(path), "--regressions"]) == 0
    assert re.search(r"faster, between run 8 \(\S+\) and run 9",
                     capsys.readouterr().out.replace("\n  ", " "))


def test_compare_as_junit_fails_slower_programs_beyond_the_gate(tmp_path, capsys):
    rng = np.random.default_rng(3)
    base = run_of([*frame_sessions("screens", rng, 5, 60, 0.030, 0.005, 0.02),
                   *frame_sessions("cube", rng, 5, 3, 6.0, 0.005, 0.01),
                   session("triangles", [0.05], 1)])
    new = run_of([*frame_sessions("screens", rng, 5, 60, 0.036, 0.005, 0.02),
                  *frame_sessions("cube", rng, 5, 3, 6.0, 0.005, 0.01),
                  session("triangles", [0.05], 1)])
    for number, (name, run) in enumerate((("base", base), ("new", new)), start=1):
        run.started, run.uuid = f"2026.11.0{number}-10.00.00", str(uuid.UUID(int=number))
        (tmp_path / f"{name}.json").write_text(json.dumps(run_json(run, all_figures(run))))
    report = tmp_path / "compare.xml"
    sides = [str(tmp_path / "base.json"), str(tmp_path / "new.json")]
    # Two runs made at different times, and no history to tell the machine's drift: the
    # programs cannot tell, and are skipped with the reason.
    no_history = ["--history", str(tmp_path / "none.sqlite")]
    cli.main(["compare", *sides, *no_history, "--junit", str(report)])
    cases = {name: result for (_, name), result in read_cases(report).items()}
    assert {kind for kind, _ in cases.values()} == {"Skipped"}
    assert "drift" in cases["screens"][1]
    # A run of two configurations compares them at one time.
    both = run_of([*base.sessions, *[dataclasses.replace(s, config="new")
                                     for s in new.sessions]])
    both.uuid = str(uuid.UUID(int=9))
    (tmp_path / "both.json").write_text(json.dumps(run_json(both, all_figures(both))))
    for gate, screens in ((None, "Failure"), ("50", "passed"), ("5", "Failure")):
        capsys.readouterr()
        status = cli.main(["compare", str(tmp_path / "both.json"), "--junit", str(report),
                           *(["--fail-if-slower", gate] if gate else [])])
        err = capsys.readouterr().err
        tripped = re.search(r"^\./run compare: screens on \S+#new is significantly slower than "
                            r"on \S+#default: its rate is 0\.8\d\d of the base's, its frame "
                            r"time 1\.[12]\d\d times the base's, more than the 5% allowed$",
                            err, re.M)
        assert (status, bool(tripped)) == ((1, True) if gate == "5" else (0, False)), err
        cases = read_cases(report)
        assert {suite for suite, _ in cases} == {f"{tmp_path / 'both.json'}#new against "
                                                 f"{tmp_path / 'both.json'}#default"}
        kinds = {name: kind for (_, name), (kind, _) in cases.items()}
        assert kinds == {"screens": screens, "cube": "passed", "triangles": "Skipped"}, gate
        out, types = {name: d for (_, name), d in case_details(report).items()}["screens"]
        assert out.startswith("screens: slower; ") and "above 1: new is faster" in out
        assert types == (["slower"] if screens == "Failure" else [])


def test_a_shared_history_is_upgraded_only_when_asked(postgres, capsys, monkeypatch):
    url = postgres.new_database()
    write_version(url, 4, [(lab_run(1), None)])
    with pytest.raises(SystemExit) as exit_:
        cli.main(["history", "--history", url])
    assert exit_.value.code == 2
    said = capsys.readouterr().err
    assert "is a history of schema 4, and this glbench uses 5" in said
    assert "history --upgrade" in said
    # A measuring run says so before it measures anything.
    with pytest.raises(history.HistoryError, match="history --upgrade"):
        history.check_usable(url)
    assert history.schema_version(url) == 4  # left as it was
    monkeypatch.setenv("COLUMNS", "80")
    assert cli.main(["history", "--history", url, "--upgrade"]) == 0
    out = capsys.readouterr().out
    # Wrapped to the terminal's width (the URL, one long word, kept whole on its line).
    assert "\n  " in out and all(len(line) <= 80 or "postgresql://" in line
                                 for line in out.splitlines()), out
    assert re.search(r"schema 4 to 5: .*update every machine's glbench", out.replace("\n  ", " "))
    assert re.search(r"upgraded in \d+\.\d s", out)
    assert history.schema_version(url) == migrations.SCHEMA_VERSION
    assert cli.main(["history", "--history", url, "--upgrade"]) == 0
    assert "at schema 5 already: nothing to do" in capsys.readouterr().out
    shown, _ = listed_ids(capsys, "--history", url)
    assert shown == [1]


def test_a_history_file_of_an_older_version_is_upgraded_when_opened_and_shrinks(tmp_path):
    path = tmp_path / "history.sqlite"
    write_version(path, 4, [(lab_run(seed), None) for seed in range(1, 21)])
    before = path.stat().st_size
    history.open_store(path).close()
    assert history.schema_version(path) == migrations.SCHEMA_VERSION
    # A row a frame became a packed value a run: the file gives the rows' pages back (kept
    # for reuse, the packed sessions would make it grow by a third).
    assert path.stat().st_size < before, (before, path.stat().st_size)


def test_a_pruned_history_file_shrinks(tmp_path):
    path = tmp_path / "history.sqlite"
    kept = history.open_store(path, create=True)
    for seed in range(40):
        kept.record(lab_run(seed, started=f"2026.10.{1 + seed % 28:02d}-10.00.00"))
    before = path.stat().st_size
    assert kept.prune("2026.11.10-00.00.00")[0] == 40
    # Left to SQLite, the freed pages would stay in the file, free for reuse.
    assert path.stat().st_size < before
    assert kept.engine.execute("PRAGMA freelist_count").fetchone()[0] == 0
    kept.close()


def test_two_runs_compared_across_time_count_the_drift_their_series_shows(tmp_path, capsys):
    path = tmp_path / "history.sqlite"
    kept = history.open_store(path, create=True)
    for n in range(6):  # runs of one machine whose screens figures wander by a few per cent
        kept.record(lab_run(n, started=f"2026.11.{n + 1:02d}-10.00.00",
                            screens=0.035 * (1.0, 1.04, 0.97, 1.03, 0.98, 1.02)[n]))
    kept.close()
    assert cli.main(["compare", "1", "6", "--history", str(path), "--json", "-"]) == 0
    verdicts = {v["program"]: v for v in
                json.loads(capsys.readouterr().out)["comparisons"][0]["verdicts"]}
    for program in ("screens", "cube"):
        assert re.search(r"the machine's drift between runs counted \(±\d+\.\d% a run, from "
                         r"6 runs\)", verdicts[program]["why"]), verdicts[program]["why"]
    # Against a run of a machine the history does not know, the base's series tells it.
    stranger = lab_run(99, "elsewhere")
    (tmp_path / "stranger.json").write_text(json.dumps(run_json(stranger, all_figures(stranger))))
    assert cli.main(["compare", "1", str(tmp_path / "stranger.json"), "--history", str(path),
                     "--json", "-"]) == 0
    verdict = json.loads(capsys.readouterr().out)["comparisons"][0]["verdicts"][0]
    assert "the machine's drift between runs counted" in verdict["why"], verdict["why"]


def test_the_drift_comes_from_the_newest_runs_of_a_series(tmp_path):
    kept = history.open_store(tmp_path / "history.sqlite", create=True)
    for n in range(lab.DRIFT_RUNS + 3):  # the machine drew screens at half speed at first
        newest = lab_run(n, started=f"2026.{10 + n // 28}.{1 + n % 28:02d}-10.00.00",
                         screens=0.035 * (2 if n < 3 else 1))
        kept.record(newest)
    drift = lab.drift_of(kept, lab.series_of_side(newest, "default", "screens"))
    kept.close()
    # Those first runs, 69% apart from the others on the log scale, would make it ~0.25.
    assert drift is not None and drift.runs == lab.DRIFT_RUNS and drift.tau < 0.05, drift


def history_says(capsys, path, *options):
    assert cli.main(["history", *options, "--history", str(path)]) == 0
    return capsys.readouterr().out


def test_a_history_marks_says_and_does_what_each_of_its_actions_asks(
        tmp_path, capsys, monkeypatch):
    monkeypatch.setenv("COLUMNS", "100")
    monkeypatch.chdir(tmp_path)
    path, host = tmp_path / "history.sqlite", socket.gethostname()
    today = datetime.datetime.now().strftime("%Y.%m.%d-%H.%M.%S")
    runs = [lab_run(1, host, "2026.11.01-10.00.00", label="before"),
            lab_run(2, host, "2026.11.02-10.00.00"), lab_run(3, host, "2026.11.03-10.00.00"),
            lab_run(4, host, today)]
    runs[2].interrupted = "SIGTERM"
    kept = history.open_store(path, create=True)
    for run in runs:
        kept.record(run)
    kept.close()
    monkeypatch.setenv("COLUMNS", "50")  # the count's line is wrapped; the table is not
    out = history_says(capsys, path)
    assert re.findall(r"^(\d) +\d{4}\.", out, re.M) == ["4", "2", "1"]
    assert re.match(r"id +started +machine +config +triangles/s +vertices/s +characters/s\n"
                    r"-- +-{16} +-+ +-{7} +-{11} +-{10} +-{12}\n", out), out
    assert re.search(rf"^1 +2026\.11\.01 10:00 +{host} +default +- +2\.\d\d\d M +\d+\.\d k\n"
                     r"    label before\n3 runs \(1 interrupted run left out:\n"
                     r"  --include-interrupted shows them\)\n\Z", out, re.M), out
    monkeypatch.setenv("COLUMNS", "100")
    out = history_says(capsys, path, "--include-interrupted")
    assert re.search(r"^3 .*\n    interrupted by SIGTERM\n", out, re.M) and "\n4 runs\n" in out
    wide = history_says(capsys, path, "--wide", "--include-interrupted")
    assert re.search(r"^3 .* interrupted by SIGTERM$", wide, re.M), wide
    assert history_says(capsys, path, "--baseline", "1") == (
        f"run 1 (2026.11.01-10.00.00 on {host}) is the baseline of 2 series:\n"
        f"  {host}, llvmpipe, default, cube\n  {host}, llvmpipe, default, screens\n")
    # The baseline keeps its frames; the other two older than 30 days lose theirs.
    assert re.fullmatch(
        rf"2 runs started before {(datetime.date.today() - datetime.timedelta(days=30))} "
        r"pruned: their frames and 0 pictures no other run shows dropped, their figures kept "
        r"\(\d+\.\d s\)\n", history_says(capsys, path, "--prune", "--keep-frames", "30"))
    out = history_says(capsys, path)
    assert re.search(rf"^2 .*\n    pruned: figures only \(frames dropped "
                     rf"{datetime.date.today()}\)\n1 .*\n    label before; baseline\n", out,
                     re.M), out
    assert history_says(capsys, path, "--json").startswith('{\n "kind": "glbench history"')
    wide = history_says(capsys, path, "--wide")
    assert [(line[:1], line.split()[-1]) for line in wide.splitlines()[2:5]] == [
        ("4", "characters/s"), ("2", "pruned"), ("1", "baseline")]
    for number, name in ((4, "four.json"), (3, "three.json")):  # an interrupted one too
        assert history_says(capsys, path, "--export", str(number), name) == \
            f"run {number} written to {name}\n"
        text = (tmp_path / name).read_text()
        assert text.startswith('{\n "')  # indented for people to read
        assert json.loads(text)["uuid"] == runs[number - 1].uuid and json.loads(text)["figures"]
    assert history_says(capsys, path, "--trend", "--machine", "nobody") == \
        f"no recorded runs of nobody in {path}\n"
    out = history_says(capsys, path, "--trend", "--include-interrupted", "--program", "cube",
                       "--config", "default")
    assert out.startswith(f"{host}: 4 runs\n") and "screens" not in out
    assert re.search(r"^cube +default +1 +2026\.11\.01-10\.00\.00 +2\.\d\d\d M ±\d\.\d% "
                     r"vertices/s", out, re.M), out
    assert out.endswith(f"plot: {tmp_path / 'history-trend.png'}\n")  # beside the history
    assert (tmp_path / "history-trend.png").read_bytes().startswith(b"\x89PNG")
    out = history_says(capsys, path, "--trend", "--config", "other")
    assert out.endswith("no figures to plot\n")
    # This machine's last run is its newest, interrupted or not.
    later = datetime.datetime.now() + datetime.timedelta(hours=1)
    newest = lab_run(5, host, later.strftime("%Y.%m.%d-%H.%M.%S"))
    newest.interrupted = "SIGINT"
    kept = history.open_store(path)
    kept.record(newest)
    kept.close()
    assert history_says(capsys, path, "--export", "last", "last.json") == \
        "run last written to last.json\n"
    assert json.loads((tmp_path / "last.json").read_text())["uuid"] == newest.uuid
    for name, started in (("last", newest.started), ("4", today), ("3", "2026.11.03-10.00.00")):
        assert re.fullmatch(rf"run \d \({started} on {host}\) deleted\n",
                            history_says(capsys, path, "--delete", name))
    out = history_says(capsys, path)
    assert re.findall(r"^(\d) +\d{4}\.", out, re.M) == ["2", "1"] and out.endswith("\n2 runs\n")
    out = history_says(capsys, path, "--trend", "--plot", "trend.svg")
    assert out.startswith(f"{host}: 2 runs\n") and out.endswith("plot: trend.svg\n")
    assert (tmp_path / "trend.svg").read_text().lstrip().startswith("<?xml")


def test_a_shared_historys_trend_and_dashboard_are_drawn_in_the_folder_asked_from(
        postgres, tmp_path, capsys, monkeypatch):
    url = postgres.new_database()
    kept = history.open_store(url, create=True)
    for seed in (1, 2):
        kept.record(lab_run(seed, socket.gethostname()))
    kept.close()
    monkeypatch.chdir(tmp_path)
    assert cli.main(["history", "--trend", "--history", url]) == 0
    assert capsys.readouterr().out.endswith("plot: history-trend.png\n")
    assert (tmp_path / "history-trend.png").read_bytes().startswith(b"\x89PNG")
    # And its dashboard too, which names the history without the password its URL holds.
    with_password = postgres.url(url.split("@/")[1].split("?")[0], "s3cret")
    assert cli.main(["dashboard", "--history", with_password]) == 0
    assert capsys.readouterr().out == "dashboard: dashboard.html\n"
    page = (tmp_path / "dashboard.html").read_text()
    assert "<h2>" in page and "s3cret" not in page


def test_the_dashboard_is_written_beside_the_history_with_each_series_steps_its_own(
        tmp_path, capsys, monkeypatch):
    monkeypatch.chdir(tmp_path)
    path = tmp_path / "lab" / "history.sqlite"
    path.parent.mkdir()
    missing = ["dashboard", "--history", str(path)]
    with pytest.raises(SystemExit) as exit_:
        cli.main(missing)
    assert exit_.value.code == 2 and capsys.readouterr().err == (
        f"./run dashboard: no history at {path} (a measuring run or import makes one)\n")
    assert not path.exists() and not (path.parent / "dashboard.html").exists()
    kept = history.open_store(path, create=True)
    for n in range(12):  # pc-1's screens slower from its ninth run on
        kept.record(lab_run(n, "pc-1", f"2026.11.{n + 1:02d}-10.00.00",
                            screens=0.035 * (1.15 if n >= 8 else 1.0)))
    kept.record(lab_run(50, "pc-2", "2026.11.20-10.00.00"))
    kept.close()
    with pytest.raises(SystemExit) as exit_:
        cli.main([*missing, "--output", "nowhere/page.html"])
    assert exit_.value.code == 2 and "--output nowhere/page.html: no such folder" in \
        capsys.readouterr().err
    assert cli.main(missing) == 0
    page = path.parent / "dashboard.html"
    assert capsys.readouterr().out == f"dashboard: {page}\n"
    assert "<h2>Attention: 1 of 4 series slower after a step</h2>" in page.read_text()
    # A history that fails while it is read is said in a line, as for any command.
    def failing(*_):
        raise history.HistoryError(f"{path}: disk I/O error")
    monkeypatch.setattr(lab, "kept_regressions", failing)
    with pytest.raises(SystemExit) as exit_:
        cli.main(missing)
    assert (exit_.value.code, capsys.readouterr().err) == (
        2, f"./run dashboard: {path}: disk I/O error\n")
