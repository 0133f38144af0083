"""The commands on the inputs people really have: runs cut short, damaged, moved, foreign,
and paths that cannot be written. Each case is a small fixture made from one real short run
(tests/runner/data/short-run: two sessions of each program, four frames, as ./run wrote
them), the command, the exit status and a line the user must see. Bad usage is refused
before anything is computed: the figures and comparisons are made to fail if they are
reached."""

import json
import re
import shutil
from pathlib import Path

import pytest

import numpy as np

from glbench import cli
from glbench.programs import pictures
from glbench.statistics import compare
from glbench.store import history
from older_history import foreign_database


DATA = Path(__file__).parent / "data" / "short-run"


@pytest.fixture
def place(tmp_path, monkeypatch):
    """A folder with a copy of the short run in it, made the current folder."""
    shutil.copytree(DATA, tmp_path / "run")
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("GLBENCH_PROG", "./run")
    return tmp_path


def files_in(place):
    return sorted(p.relative_to(place) for p in place.rglob("*"))


def without_package(monkeypatch, package):
    """This machine as if the Python package were not installed."""
    import importlib.util
    found = importlib.util.find_spec
    monkeypatch.setattr(importlib.util, "find_spec",
                        lambda name, *rest: None if name == package else found(name, *rest))


def fake_programs(folder, programs=("triangles", "cube", "screens")):
    folder.mkdir(exist_ok=True)
    for program in programs:
        (folder / program).write_text("#!/bin/sh\n")
        (folder / program).chmod(0o755)


def results_file(folder, program, number=1):
    return sorted(folder.glob(f"results_{program}_windows @ *.txt"))[number - 1]


def journal_records(folder):
    return [json.loads(line) for line in (folder / "journal.jsonl").read_text().splitlines()]


def write_journal(folder, records):
    (folder / "journal.jsonl").write_text("".join(json.dumps(r) + "\n" for r in records))


# --- the inputs, each made from the short run in place ------------------------------------

def cut_results_file(place):
    """screens killed after two frames: the file ends inside its third frame block."""
    source = results_file(place / "run", "screens")
    lines = source.read_text().split("\n")
    third = [i for i, line in enumerate(lines) if line.startswith("window: ")][2]
    cut = place / source.name
    cut.write_text("\n".join(lines[:third + 2]) + "\n")
    return [str(cut)]


def stop_by_sigterm(folder):
    """Makes folder a run stopped by SIGTERM during its last session: the session recorded
    as interrupted with its frames, the end record naming the signal; no run.json."""
    records = journal_records(folder)
    records[-2].update(status="interrupted", reason="stopped by SIGTERM")
    records[-1].update(interrupted="SIGTERM")
    write_journal(folder, records)
    (folder / "run.json").unlink()
    return [str(folder)]


def stopped_by_sigterm(place):
    return stop_by_sigterm(place / "run")


def damaged_journal_line(place):
    folder = place / "run"
    lines = (folder / "journal.jsonl").read_text().splitlines(keepends=True)
    lines[4] = lines[4][:30] + "\x00\x00 garbage\n"  # the third session's record
    (folder / "journal.jsonl").write_text("".join(lines))
    (folder / "run.json").unlink()
    return [str(folder)]


def damaged_run_json(place):
    folder = place / "run"
    (folder / "run.json").write_text((folder / "run.json").read_text()[:500])
    return [str(folder)]


def garbage_results_only(place):
    folder = place / "garbage"
    folder.mkdir()
    name = results_file(place / "run", "cube").name
    (folder / name).write_text("this is not what cube writes\nnor this\n")
    return [str(folder)]


def bigger_window_pair(place):
    """The short run against a copy of it drawn in a window twice as wide."""
    shutil.copytree(place / "run", place / "big")
    data = json.loads((place / "big" / "run.json").read_text())
    for entry in [*data["configurations"], *data["sessions"]]:
        entry["window"]["width"] *= 2
    data["uuid"] = "00000000-0000-0000-0000-000000000042"
    (place / "big" / "run.json").write_text(json.dumps(data))
    (place / "big" / "journal.jsonl").unlink()
    return ["run", "big"]


def interrupted_folder_pair(place):
    return [str(place / "run"), *stopped_by_sigterm_copy(place)]


def stopped_by_sigterm_copy(place):
    shutil.copytree(place / "run", place / "stopped")
    return stop_by_sigterm(place / "stopped")


CASES = [
    # (what, make the input, command before/after the input, status, line, where)
    ("a results file cut before its summary", cut_results_file, ["read"], [], 1,
     r":\d+: the file ends before the summary \(the program never reached Esc or its "
     r"limit\); its 2 whole frames are used", "out"),
    ("the figures of a cut file rest on its whole frames", cut_results_file, ["read"], [], 1,
     r"^screens +1/1 +2 ", "out"),
    ("a run stopped by SIGTERM is said to be interrupted", stopped_by_sigterm, ["read"], [],
     1, r"interrupted by SIGTERM after 6 sessions: the figures rest on the whole frames of "
        r"the sessions it finished and the one it cut short", "out"),
    ("and its cut session's frames are used", stopped_by_sigterm, ["read"], [], 1,
     r"^screens +2/2 +8 .*\n(.*\n)*screens: 1 of 2 sessions was cut short \(stopped by "
     r"SIGTERM\): its 5 whole frames are used", "out"),
    ("a damaged journal line is skipped and named", damaged_journal_line, ["read"], [], 1,
     r"journal\.jsonl:5: a damaged line \(.*\); skipped", "err"),
    ("every good line after it is kept", damaged_journal_line, ["read"], [], 1,
     r"^cube +2/2 +10 ", "out"),
    ("a damaged run.json is named and the journal read instead", damaged_run_json, ["read"],
     [], 1, r"run\.json: not JSON: .*; read from its journal\.jsonl instead", "err"),
    ("a folder of garbage is named with the file and line", garbage_results_only, ["read"],
     [], 1, r"garbage: holds no results of triangles, cube or screens: .*results_cube_windows"
            r" @ .*\.txt: not a results file", "err"),
    ("and compared, it is a side that cannot be read", garbage_results_only,
     ["compare", "run"], [], 1, r"garbage: holds no results of triangles, cube or screens",
     "err"),
    ("a comparison left with one side says so", garbage_results_only, ["compare", "run"], [],
     1, r"^\./run compare: fewer than two sides could be read$", "err"),
    ("a damaged side of a comparison is said, and counts", damaged_run_json, ["compare"],
     ["run#default"], 1, r"run\.json: not JSON: .*; read from its journal\.jsonl instead", "err"),
    ("sides that did different work are refused, and count", bigger_window_pair, ["compare"],
     [], 1, r"^refused: big ran in a 2880 x 1440 window at 24 bits, run in 1440 x 1440 at 24: "
            r"different work, not compared$", "err"),
    ("an interrupted side of a comparison is said", interrupted_folder_pair, ["compare"], [],
     1, r"stopped: interrupted by SIGTERM after 6 sessions", "out"),
    ("an interrupted run's report is made and said", stopped_by_sigterm, ["report"],
     ["--output", "report.html"], 1, r"interrupted by SIGTERM after 6 sessions", "err"),
]


def run_command(args, capsys):
    try:
        status = cli.main(args)
    except SystemExit as exit_:
        status = exit_.code
    captured = capsys.readouterr()
    return status, captured.out, captured.err


@pytest.mark.parametrize("what,make,before,after,status,line,where", CASES,
                         ids=[case[0] for case in CASES])
def test_real_world_inputs(place, capsys, what, make, before, after, status, line, where):
    got, out, err = run_command([*before, *make(place), *after], capsys)
    assert got == status, (out, err)
    assert re.search(line, out if where == "out" else err, re.M), (out, err)
    assert "Traceback" not in err and "unexpected error" not in err


@pytest.fixture
def nothing_computed(monkeypatch):
    """Figures, comparisons and builds that fail when reached: usage must be refused
    before. (A measuring command leaves the tests' own signal handlers as they are.)"""
    def reached(*_, **__):
        raise AssertionError("computed before the usage was checked")
    monkeypatch.setattr("glbench.locations.build_checkout", reached)
    monkeypatch.setattr("glbench.commands.measure.stop_on_signals", lambda: None)
    monkeypatch.setattr("glbench.statistics.figures.all_figures", reached)
    monkeypatch.setattr(compare, "compare_sides", reached)
    monkeypatch.setattr("glbench.commands.compare.compare_sides", reached)
    monkeypatch.setattr("glbench.commands.report.run_figures", reached)
    monkeypatch.setattr("glbench.commands.read.all_figures", reached)


USAGE = [
    (["compare", "run#default", "run#default", "--json", "/nonexistent/c.json"],
     "--json /nonexistent/c.json: no such folder: /nonexistent"),
    (["compare", "run", "run", "--html", "/nonexistent/c.html"],
     "--html /nonexistent/c.html: no such folder: /nonexistent"),
    (["compare", "run", "run", "--json", "run"], "--json run: a folder; name a file in it"),
    (["compare", "run", "run", "--junit", "/nonexistent/c.xml"],
     "--junit /nonexistent/c.xml: no such folder: /nonexistent"),
    (["compare", "run", "run", "--junit", "c.txt"], "--junit c.txt: written as .xml only"),
    (["report", "run", "--output", "/proc/r.html"], "--output /proc/r.html: cannot be written"),
    (["history", "--export", "1", "/nonexistent/x.json", "--history", "h.sqlite"],
     "--export /nonexistent/x.json: no such folder"),
    (["history", "--trend", "--plot", "/nonexistent/t.png", "--history", "h.sqlite"],
     "--plot /nonexistent/t.png: no such folder"),
    (["history", "--trend", "--plot", "t.jpg", "--history", "h.sqlite"],
     "--plot t.jpg: written as .png or .svg only"),
    (["history", "--regressions", "--label", "x", "--history", "h.sqlite"],
     "--label only goes with the list of runs"),
    (["history", "--junit", "r.xml", "--history", "h.sqlite"],
     "--junit only goes with --regressions"),
    (["history", "--plot", "t.png", "--history", "h.sqlite"], "--plot only goes with --trend"),
    (["history", "--trend", "--json", "--history", "h.sqlite"],
     "--json goes with the list of runs or with --regressions"),
    (["history", "--limit", "0", "--history", "h.sqlite"], "--limit: must be above 0, not 0"),
    (["history", "--baseline", "99", "--history", "h.sqlite"], "h.sqlite: no run 99"),
    (["history", "--history", "/nonexistent/dir/h.sqlite"],
     "no history at /nonexistent/dir/h.sqlite"),
    (["history"], "no history at results/history.sqlite"),
    (["measure", "--history", "/proc/x.sqlite", "--output", "out"],
     "--history /proc/x.sqlite: cannot be made in /proc"),
    (["compare", "run"], "run: one run of one configuration; compare needs a BASE and a NEW"),
    (["compare", "baseline", "last", "--history", "h.sqlite"],
     "no baseline for this machine"),
    (["dashboard", "--history", "postgresql://lab@/glbench?host=/nonexistent"],
     "--history postgresql://lab@/glbench?host=/nonexistent: cannot connect"),
]


@pytest.mark.parametrize("args,line", USAGE, ids=[" ".join(a[:3]) for a, _ in USAGE])
def test_bad_usage_is_refused_before_any_work(place, capsys, nothing_computed, args, line):
    if "h.sqlite" in args:  # a history with one run in it, of this machine, no baseline
        assert run_command(["import", "run", "--history", "h.sqlite"], capsys)[0] == 0
    listing = files_in(place)
    status, out, err = run_command(args, capsys)
    assert status == 2, (out, err)
    lines = err.strip().splitlines()
    assert len(lines) == 1 and line in lines[0], err
    assert files_in(place) == listing  # nothing made


MISSING = [
    # (the command, the package this machine lacks, what the user is told to install)
    (["compare", "run", "run"], "scipy", "python3-scipy (in a checkout: tools/install-deps "
                                         "runner)"),
    (["compare", "run", "run", "--html", "c.html"], "matplotlib", "python3-matplotlib"),
    (["compare", "run", "run", "--junit", "c.xml"], "junit_xml",
     "python3-junit.xml (in a checkout: tools/install-deps lab)"),
    (["read", "run"], "jsonschema", "python3-jsonschema"),
    (["import", "run", "--history", "h.sqlite"], "numpy", "python3-numpy"),
    (["report", "run"], "PIL", "python3-pil"),
    (["dashboard", "--history", "h.sqlite"], "matplotlib", "python3-matplotlib"),
    (["history", "--trend", "--history", "h.sqlite"], "matplotlib", "python3-matplotlib"),
    (["history", "--regressions", "--junit", "r.xml", "--history", "h.sqlite"], "junit_xml",
     "python3-junit.xml"),
    (["history", "--upgrade", "--history", "postgresql://lab@/glbench"], "psycopg",
     "python3-psycopg (in a checkout: tools/install-deps lab)"),
    (["measure", "--history", "postgresql://lab@/glbench"], "psycopg", "python3-psycopg"),
    (["measure", "--plan"], "scipy", "python3-scipy"),  # a plan is reckoned from figures
    # A measuring run asks for what it draws with once its programs are found.
    (["measure", "--build", "bin"], "PIL", "python3-pil"),
]


@pytest.mark.parametrize("args,package,hint", MISSING,
                         ids=[f"{' '.join(a[:3])} without {p}" for a, p, _ in MISSING])
def test_a_missing_package_is_named_with_how_to_install_it_before_any_work(
        place, capsys, monkeypatch, nothing_computed, args, package, hint):
    if "h.sqlite" in args:
        assert run_command(["import", "run", "--history", "h.sqlite"], capsys)[0] == 0
    if "bin" in args:
        fake_programs(place / "bin")
    listing = files_in(place)
    without_package(monkeypatch, package)
    status, out, err = run_command(args, capsys)
    assert (status, out) == (2, ""), err
    assert err.startswith(f"./run {args[0]}: needs the Python package {package}: install "
                          f"with: sudo apt-get install {hint}") and err.count("\n") == 1, err
    assert files_in(place) == listing  # nothing made


def test_json_to_standard_output_is_json_alone(place, capsys):
    status, out, err = run_command(["compare", "run#default", "run#default", "--json", "-",
                                    "--html", "c.html", "--junit", "c.xml"], capsys)
    assert status == 0, err
    data = json.loads(out)
    assert data["kind"] == "glbench comparison"
    assert "are the same run" in " ".join(data["comparisons"][0]["warnings"])
    # The table, and where the other files went, went to standard error.
    assert "new/base" in err and "report: c.html\nJUnit XML: c.xml\n" in err


def test_an_interrupted_side_is_said_apart_from_json_on_standard_output(
        place, capsys, monkeypatch):
    monkeypatch.setenv("COLUMNS", "60")
    stopped_by_sigterm_copy(place)
    # Named from where they are: the folders' names stay short of the terminal's width.
    status, out, err = run_command(["compare", "run", "stopped", "--json", "-"], capsys)
    assert status == 1 and json.loads(out)["kind"] == "glbench comparison"
    # Said on standard error, wrapped to the terminal's width, as the runs' warnings are.
    assert re.search(r"^warning: run: busy machine: load average [\d.]+ at the start\n"
                     r"  \(2 cores\)", err, re.M), err
    assert re.search(r"^stopped: interrupted by SIGTERM after 6 sessions: the\n  figures rest "
                     r"on the whole frames of the sessions it\n  finished", err, re.M), err


def test_a_comparison_writes_each_file_asked_for_and_says_where(place, capsys):
    status, out, err = run_command(["compare", "run", "run", "--json", "c.json", "--html",
                                    "c.html", "--junit", "c.xml", "--wide"], capsys)
    assert status == 0, err
    assert (place / "c.json").read_text().startswith('{\n "kind": "glbench comparison"')
    assert (place / "c.html").read_text().startswith("<!DOCTYPE html>")
    assert "<testsuites" in (place / "c.xml").read_text()
    assert re.search(r"^report: c\.html\nJUnit XML: c\.xml\n\Z", out, re.M), out
    assert re.search(r"^screens .* at 97\.5% ", out, re.M)  # --wide: each level shown
    # The run is named twice: its warnings are said once.
    assert out.count("warning: run: busy machine") == 1, out
    shutil.copytree(place / "run", place / "copy")  # the same run in two folders: once too
    _, out, _ = run_command(["compare", "run", "copy"], capsys)
    assert out.count("busy machine") == 1, out
    status, out, _ = run_command(["compare", "run", "run"], capsys)
    assert "at 97.5%" not in out and "report:" not in out and "JUnit" not in out
    assert "paired" not in out  # one side each: nothing to pair by configuration name


def test_histories_and_damaged_runs_imported_are_copied_and_said(place, capsys, monkeypatch):
    shutil.copytree(place / "run", place / "other")
    data = json.loads((place / "other" / "run.json").read_text())
    data["uuid"] = "00000000-0000-0000-0000-000000000009"
    (place / "other" / "run.json").write_text(json.dumps(data))
    for folder in ("run", "other"):
        assert run_command(["import", folder, "--history", "lab.sqlite"], capsys)[0] == 0
    assert run_command(["import", "run", "--history", "h.sqlite"], capsys)[0] == 0
    for copied, already in ((1, ", 1 recorded there already"), (0, ", 2 recorded there already")):
        assert run_command(["import", "lab.sqlite", "--history", "h.sqlite"], capsys) == (
            0, f"lab.sqlite: {copied} run{'s' if copied != 1 else ''} copied into h.sqlite"
               f"{already}\n", "")
    # A history that cannot be read, or fails while it is copied, is said, and counts.
    foreign_database(place / "foreign.sqlite")
    assert run_command(["import", "foreign.sqlite", "--history", "h.sqlite"], capsys) == (
        1, "", "foreign.sqlite: foreign.sqlite: an SQLite database, but not a glbench history "
               "(tables: songs); it is left as it is\n")
    from glbench.store.store import Store

    def failing(*_):
        raise history.HistoryError("lab.sqlite: disk I/O error")
    monkeypatch.setattr(Store, "copy_run", failing)
    assert run_command(["import", "lab.sqlite", "--history", "h.sqlite"], capsys) == (
        1, "", "lab.sqlite: lab.sqlite: disk I/O error\n")
    # A run whose run.json is damaged is recorded from its journal; the damage is said.
    (place / "run" / "run.json").write_text("{")
    status, out, err = run_command(["import", "run", "--history", "new.sqlite"], capsys)
    assert (status, out) == (1, "run: recorded as run 1\n")
    assert re.fullmatch(r"run/run\.json: not JSON: .*; read from its journal\.jsonl instead\n",
                        err)


def test_a_run_imported_twice_is_recorded_once(place, capsys):
    args = ["import", "run", "--history", "h.sqlite"]
    assert run_command(args, capsys)[:2] == (0, "run: recorded as run 1\n")
    assert run_command(args, capsys)[:2] == (0, "run: already recorded as run 1\n")
    # Its journal and its run.json are the same run, however it is named.
    assert run_command(["import", "run/journal.jsonl", "--history", "h.sqlite"],
                       capsys)[1] == "run/journal.jsonl: already recorded as run 1\n"
    header, configuration = journal_records(place / "run")[:2]
    write_journal(place / "run", [header, configuration])
    status, _, err = run_command(["import", "run/journal.jsonl", "--history", "h.sqlite"],
                                 capsys)
    assert status == 1 and "holds no session: nothing to record" in err


def test_words_for_help_and_version(capsys):
    for words, expected in ((["help"], "usage: ./run [-h]"),
                            (["help", "compare"], "usage: ./run compare"),
                            # What follows the subcommand is not read: help is all it asks.
                            (["help", "compare", "--junit"], "usage: ./run compare"),
                            (["version"], "(Veltrandion graphics benchmarks)")):
        status, out, _ = run_command(words, capsys)
        assert status == 0 and expected in out


def test_a_recorded_run_shows_its_pictures_wherever_it_is_read(place, capsys, monkeypatch):
    folder = place / "run"
    data = json.loads((folder / "run.json").read_text())
    png = pictures.png_bytes(np.full((4, 4, 3), 200, dtype=np.uint8))
    for s in data["sessions"]:
        s["picture"] = f"picture-{s['program']}-{s['number']}.png"
        (folder / s["picture"]).write_bytes(png)
    (folder / "run.json").write_text(json.dumps(data))
    assert run_command(["import", "run", "--history", "h.sqlite"], capsys)[0] == 0
    shutil.rmtree(folder)  # the run's folder is gone; the history keeps its pictures
    elsewhere = place / "elsewhere"
    elsewhere.mkdir()
    monkeypatch.chdir(elsewhere)
    history = str(place / "h.sqlite")
    status, out, err = run_command(["report", "1", "--history", history, "--output",
                                    "r.html"], capsys)
    assert status == 0, err
    assert out.startswith("1: run 1 (2026.12.12-21.38.09 on ")
    assert (elsewhere / "r.html").read_text().count("data:image/png") == 3  # one a program
    assert "missing" not in err
    shutil.rmtree(place / "h-pictures")
    status, out, err = run_command(["report", "1", "--history", history, "--output",
                                    "r.html"], capsys)
    assert "warning: 6 of the run's pictures are missing (picture-triangles-1.png among " \
           "them): neither in " in err and "nor in the history's pictures" in err


class Started(BaseException):
    """What the fake os.execv raises: the program would have replaced the runner here."""


def test_play_starts_the_program_in_its_output_folder_or_says_why_not(place, capsys,
                                                                      monkeypatch):
    started = []

    def execv(path, argv):
        started.append((path, argv, Path.cwd()))
        raise Started
    monkeypatch.setattr("os.execv", execv)
    monkeypatch.delenv("DISPLAY", raising=False)
    assert run_command(["play", "cube"], capsys) == (
        2, "", "./run play: play needs a display (DISPLAY is not set); without one, ./run "
               "cube measures it headless\n")
    monkeypatch.setenv("DISPLAY", ":99")
    status, _, err = run_command(["play", "cube", "--build", "nowhere"], capsys)
    assert status == 2 and err == "./run play: --build nowhere: no such folder\n"
    status, _, err = run_command(["play", "cube", "--output", "/proc/play"], capsys)
    assert status == 2 and err.startswith("./run play: --output /proc/play: ")
    fake_programs(place / "bin", ["cube"])
    for _ in range(2):  # the second time into the folder the first made
        monkeypatch.chdir(place)
        with pytest.raises(Started):
            cli.main(["play", "cube", "--build", "bin", "--output", "my/results"])
    assert started == [(place / "bin" / "cube", ["cube"], place / "my" / "results")] * 2


def test_read_says_each_runs_figures_warnings_and_problems(place, capsys, monkeypatch):
    shutil.copytree(place / "run", place / "other")
    data = json.loads((place / "other" / "run.json").read_text())
    for entry in data["sessions"][:2]:  # one problem of two sessions: said once
        entry["problems"] = ["no picture: the window was covered"]
    (place / "other" / "run.json").write_text(json.dumps(data))
    monkeypatch.setenv("COLUMNS", "40")
    status, out, err = run_command(["read", "run", "other"], capsys)
    assert status == 0 and err.count("no picture: the window was covered") == 1
    # Each run's warnings, wrapped to the terminal's width.
    assert err.count("warning: busy machine: load average 1.77\n  at the start (2 cores)") == 2
    assert re.search(r"^run/run\.json:\n(.*\n)+\nother/run\.json:\n", out, re.M), out  # a gap
    status, out, _ = run_command(["read", "run", "--json"], capsys)
    assert out.startswith('{\n "') and json.loads(out)["uuid"]
    # A good run beside one that cannot be read: its figures, and the status says the other.
    garbage_results_only(place)
    status, out, err = run_command(["read", "run", "garbage"], capsys)
    assert status == 1 and out.startswith("run/run.json:\n") and "garbage: holds no results" in err


def test_report_of_a_folder_a_recorded_run_or_neither(place, capsys, monkeypatch):
    monkeypatch.setenv("GLBENCH_HISTORY", str(place / "h.sqlite"))
    status, out, err = run_command(["report", "nothere"], capsys)  # read as a path
    assert (status, out) == (1, "") and err.startswith("nothere: holds no results of")
    status, out, err = run_command(["report", "7"], capsys)  # read as a recorded run
    assert (status, out) == (2, "") and "7: no such file or folder, and no history" in err
    assert run_command(["report", "run"], capsys)[:2] == (0, "report: run/report.html\n")
    # A recorded run whose folder is gone: its report in the folder the user is in.
    stopped = stopped_by_sigterm_copy(place)[0]
    assert run_command(["import", stopped], capsys)[0] == 0
    shutil.rmtree(stopped)
    (place / "run" / "run.json").write_text("{")  # a damaged run.json: said, then its journal
    status, out, err = run_command(["report", "last"], capsys)
    assert status == 1 and re.fullmatch(r"last: run 1 \(2026\.12\.12-\S+ on vm\)\n"
                                        r"report: report\.html\n", out), out
    assert "interrupted by SIGTERM" in err and (place / "report.html").exists()
    status, out, err = run_command(["report", "run"], capsys)
    assert status == 1 and "run/run.json: not JSON" in err  # said, and counted
    status, out, err = run_command(["report", "notafolder/run.json"], capsys)
    assert status == 1 and err.startswith("notafolder/run.json: ")


MEASURE_USAGE = [
    (["--detect", "4"], "--detect needs two configurations or more to compare"),
    (["--build", "nowhere"], "--build nowhere: no such folder"),
    # Two configurations are enough for --detect: what stops this run is its --build.
    (["--detect", "4", "--config", "a", "--config", "b", "--build", "nowhere"],
     "--build nowhere: no such folder"),
    (["--output", "/proc/results"], "--output /proc/results: "),
]


@pytest.mark.parametrize("args,line", MEASURE_USAGE,
                         ids=[" ".join(a[:2]) for a, _ in MEASURE_USAGE])
def test_a_measuring_run_refuses_bad_usage_before_it_builds_or_measures(
        place, capsys, nothing_computed, args, line):
    listing = files_in(place)
    status, out, err = run_command(["measure", *args], capsys)
    assert (status, out) == (2, ""), err
    assert err.startswith(f"./run measure: {line}") and err.count("\n") == 1, err
    assert files_in(place) == listing  # nothing made
