"""What a newcomer reads and sees in the first minutes: files of different configurations
never pooled, configurations paired by name across runs, a plan's earlier runs found by what
a configuration sets, a closed pipe left quietly, unknown words answered with what is known,
warnings that name their side, numbers as people read them, and every table and help text
within 80 columns."""

import json
import os
import re
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

from builders import frame_sessions, run_of, session, whole_ms
from glbench import cli
from glbench.output import console, text
from glbench.programs.fingerprint import Build, GLInfo
from glbench.record import Configuration
from glbench.statistics import plan
from glbench.statistics.figures import all_figures

ROOT = Path(__file__).resolve().parents[2]
DATA = Path(__file__).parent / "data" / "short-run"
LLVMPIPE = "llvmpipe (LLVM 15.0.6, 256 bits)"


def two_configurations(folder: Path, names=("a", "b")) -> Path:
    """The short run as if measured under two configurations: its first sessions under the
    first, its second under the second (its journal gone, so run.json is what is read)."""
    shutil.copytree(DATA, folder)
    data = json.loads((folder / "run.json").read_text())
    base = data["configurations"][0]
    data["configurations"] = [{**base, "name": name} for name in names]
    for entry in data["sessions"]:
        entry["config"] = names[entry["number"] - 1]
        entry["number"] = 1
    (folder / "run.json").write_text(json.dumps(data))
    (folder / "journal.jsonl").unlink()
    return folder


def run_command(args, capsys):
    try:
        status = cli.main(args)
    except SystemExit as exit_:
        status = exit_.code
    captured = capsys.readouterr()
    return status, captured.out, captured.err


@pytest.fixture
def place(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setenv("GLBENCH_PROG", "./run")
    return tmp_path


def test_results_files_of_two_configurations_are_read_apart(place, capsys):
    folder = two_configurations(place / "run")
    files = [str(p) for p in sorted(folder.glob("results_cube_windows*.txt"))]
    status, out, err = run_command(["read", *files], capsys)
    assert status == 0, err
    rows = [line.split() for line in out.splitlines() if re.match(r"cube +\w+ +\d+/", line)]
    assert [row[:3] for row in rows] == [["cube", "a", "1/1"], ["cube", "b", "1/1"]]
    assert "GL (a): llvmpipe" in out and "unknown renderer" not in out
    assert out.startswith(f"2 results files in {folder}:")
    status, out, _ = run_command(["read", "--verbose", *files], capsys)
    assert all(f"{Path(f).name}" in out for f in files)


def test_runs_of_the_same_configurations_are_compared_by_name(place, capsys, monkeypatch):
    two_configurations(place / "one")
    second = two_configurations(place / "two")
    data = json.loads((second / "run.json").read_text())
    data["uuid"] = "00000000-0000-0000-0000-000000000002"
    (second / "run.json").write_text(json.dumps(data))
    status, out, err = run_command(["compare", "one", "two"], capsys)
    assert status == 0, err
    assert "paired by configuration name: one#a with two#a; one#b with two#b" in out
    compared = re.findall(r"^base: (\S+)\nnew:  (\S+)$", out, re.M)
    assert compared == [("one#a", "two#a"), ("one#b", "two#b")]
    # One run's configurations are compared with its first: nothing to pair by name.
    status, out, err = run_command(["compare", "one"], capsys)
    assert status == 0 and "paired" not in out and "new:  one#b" in out, err
    # A BASE of one configuration is compared with each of NEW's: nor is that by name.
    shutil.copytree(DATA, place / "single")
    status, out, err = run_command(["compare", "single", "one"], capsys)
    assert "new:  one#b" in out and "paired" not in out, out
    # A configuration the base lacks is said, not compared with another.
    third = two_configurations(place / "three", names=("a", "c"))
    status, out, _ = run_command(["compare", "one", str(third)], capsys)
    assert re.findall(r"^new:  (\S+)$", out, re.M) == [f"{third}#a"]
    assert f"{third}#c: BASE has no configuration 'c' (it has a, b): not compared" in \
        out.replace("\n  ", " ")
    # What is said of the pairing goes to standard error where the JSON takes the output,
    # wrapped to the terminal's width (40 columns here).
    monkeypatch.setenv("COLUMNS", "40")
    status, out, err = run_command(["compare", "one", "two", str(third), "--json", "-"],
                                   capsys)
    assert json.loads(out)["kind"] == "glbench comparison"
    assert "paired by configuration name: one#a with\n  two#a; one#b with two#b" in err, err
    assert f"{third}#c:\n  BASE has no configuration 'c' (it has\n" in err, err


@pytest.mark.parametrize("then,now,found", [
    # What a configuration sets finds its earlier runs, whatever either is called.
    ({"b": {}}, {"default": {}}, {"default"}),
    ({"b": {"LD_PRELOAD": "/slow.so"}}, {"b": {}}, set()),
    ({"old": {"LD_PRELOAD": "/slow.so"}}, {"new": {"LD_PRELOAD": "/slow.so"}}, {"new"}),
    ({"a": {}, "b": {"LP_NUM_THREADS": "1"}}, {"x": {"LP_NUM_THREADS": "1"}}, {"x"}),
    # Two alike configurations (an A/A run) both learn from it: neither needs a pilot.
    ({"a": {}, "b": {}}, {"a": {}, "b": {}}, {"a", "b"}),
    ({"default": {}}, {"a": {}, "b": {}}, {"a", "b"}),
])
def test_a_plan_learns_from_earlier_runs_of_the_same_environment(then, now, found):
    build = Build("1.1.0", "GNU 12", "Release", "abc")
    gl = GLInfo(renderer=LLVMPIPE)
    sessions = []
    for name in then:
        for made in frame_sessions("screens", np.random.default_rng(1), 3, 30, 0.03):
            made.config, made.wall_seconds = name, 2.0
            sessions.append(made)
    earlier = run_of(sessions)
    earlier.configurations = [Configuration(name, env, gl=gl) for name, env in then.items()]
    earlier.build = build
    this = run_of([])
    this.build = build
    this.configurations = [Configuration(name, env, gl=gl) for name, env in now.items()]
    parts, used = plan.prior_parts(this, [(earlier, all_figures(earlier))])
    assert {config for _, config in parts} == found
    assert all(p.config == config for (_, config), p in parts.items())
    assert used == ([0] if found else [])


def test_a_closed_pipe_is_the_readers_choice(place):
    two_configurations(place / "run")
    done = subprocess.run(f"{ROOT / 'run'} compare run | head -1", shell=True, cwd=place,
                          capture_output=True, text=True,
                          env=dict(os.environ, PYTHONWARNINGS="ignore"))
    assert done.stdout.count("\n") == 1
    assert done.stderr == ""


@pytest.mark.parametrize("args,said", [
    (["bogus"], "'bogus' is neither a subcommand nor a program (subcommands: measure, "),
    (["compar", "a"], "'compar' is neither a subcommand nor a program; did you mean compare?"),
    (["screns"], "did you mean screens?"),
    (["measure", "cub"], "unknown program 'cub': did you mean cube? (programs: triangles, "),
])
def test_an_unknown_word_is_answered_with_what_is_known(capsys, args, said):
    status, out, err = run_command(args, capsys)
    assert status == 2 and said in err and out == ""
    assert len(err.strip().splitlines()) == 1


def test_a_warning_names_the_side_it_belongs_to(place, capsys):
    two_configurations(place / "run")  # its machine was busy at the start
    status, out, _ = run_command(["compare", "run"], capsys)
    assert "warning: run: busy machine: load average 1.77 at the start" in out


@pytest.mark.parametrize("value,shown", [
    (230000.0, "230.0 k"), (212345.0, "212.3 k"), (1712345.0, "1.712 M"), (999960.0, "1.000 M"),
    (33.08, "33.08"), (6.0, "6.000"), (0.5, "0.5000"), (2.5e9, "2.500 G"), (None, "-"),
    (float("inf"), "inf"), (0.000123, "0.0001230"), (1.23e-05, "1.230e-05"),
])
def test_numbers_keep_their_digits(value, shown):
    # Four significant digits, zeros kept: 2.300 beside 2.123, never 2.3.
    assert text.number(value) == shown


@pytest.mark.parametrize("seconds,shown", [(0.03308, "33.08"), (6.0453, "6045"),
                                           (12.3456, "12346"), (None, "-")])
def test_frame_times_are_milliseconds_under_their_header(seconds, shown):
    assert text.milliseconds(seconds) == shown


def test_what_a_newcomer_reads_fits_eighty_columns(place, monkeypatch, capsys):
    two_configurations(place / "run")
    shutil.copytree(DATA, place / "plain")
    monkeypatch.setenv("COLUMNS", "80")
    assert run_command(["import", "plain", "run", "--history", "h.sqlite"], capsys)[0] == 0
    commands = [*([c, "--help"] for c in cli.SUBCOMMANDS), ["--help"], ["read", "run"],
                ["read", "plain"], ["compare", "run"], ["compare", "plain", "run#a"],
                ["history", "--history", "h.sqlite"]]
    for args in commands:
        status, out, err = run_command(args, capsys)
        assert status in (0, 1), (args, err)
        wide = [line for line in (out + err).splitlines() if len(line) > 80]
        assert wide == [], (args, wide)


def test_the_figures_say_which_way_is_faster(place, capsys):
    shutil.copytree(DATA, place / "plain")
    status, out, _ = run_command(["read", "plain"], capsys)
    assert "per second: each program's figure, higher is faster" in out
    status, out, _ = run_command(["compare", "plain", "plain"], capsys)
    assert "new/base above 1: new is faster" in out


def test_what_a_run_reached_says_its_spread_and_never_shows_unknown_as_naught():
    rng = np.random.default_rng(5)
    sessions = []
    for number in range(1, 7):
        shift = np.exp(rng.normal(0, 0.08))
        for program, frames, level in (("cube", 1, 5.5), ("screens", 6, 0.033)):
            made = session(program, whole_ms(level * shift * np.exp(rng.normal(0, 0.05, frames))),
                           number)
            made.wall_seconds = 1.0 + float(sum(s.seconds for s in made.samples))
            sessions.append(made)
    run = run_of(sessions)
    run.plan = {"programs": {"cube#default": {"frames": 1, "frames_part": 0.062,
                                              "predicted_half_width": 0.05},
                             "screens#default": {"frames": 6}}}
    lines = [" ".join(line.split()) for line in console.outlook(run, all_figures(run), 0.02)]
    cube, screens = lines
    # One frame a session cannot tell the frames' part: said, with what stands for it.
    assert cube.startswith("cube: ±") and "(the plan predicted ±5.0%)" in cube
    assert cube.endswith("frames unknown: one frame a session; the plan's 6.2% stands for it)")
    # The time ±2% would take is of the program's own sessions, not the run's.
    assert re.search(r"±2% would need about \d+ minutes? of its sessions here \(sessions "
                     r"\d+\.\d%, frames \d+\.\d%\)$", screens), screens


@pytest.mark.parametrize("sessions, seconds, said", [
    # As many sessions as planned: the prediction alone.
    (12, 30.0, " (the plan predicted ±2.0%)"),
    # Fewer: the prediction of the sessions it got is wider, and sessions that took far
    # longer than planned say why fewer fit.
    (7, 34.0, " (the plan predicted ±2.0% from 12 sessions; ±3.0% from the 7 it got: its "
              "sessions took 34 s, planned 20 s)"),
    # A cost within COST_SURPRISE of the plan's is not news.
    (7, 22.0, " (the plan predicted ±2.0% from 12 sessions; ±3.0% from the 7 it got)"),
    (7, None, " (the plan predicted ±2.0% from 12 sessions; ±3.0% from the 7 it got)"),
    # More sessions than planned: narrower.
    (20, 18.0, " (the plan predicted ±2.0% from 12 sessions; ±1.4% from the 20 it got)"),
    # Sessions shorter than a few seconds (screens) are said to the tenth of a second.
    (7, 0.32, " (the plan predicted ±2.0% from 12 sessions; ±3.0% from the 7 it got: its "
              "sessions took 0.3 s, planned 20 s)"),
    # One session has no interval to predict.
    (1, 20.0, " (the plan predicted ±2.0% from 12 sessions)"),
])
def test_a_prediction_is_restated_for_the_sessions_a_program_got(sessions, seconds, said):
    entry = {"predicted_half_width": 0.02, "sessions": 12, "session_seconds": 20.0}
    assert console.prediction_text(entry, sessions, seconds) == said
