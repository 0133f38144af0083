"""The runner measuring for real: ./run with two sessions of each program and few frames on
a private Xvfb. Its fingerprint against what the machine and the X server say, run.json
against the schema, the table against run.json, every frame against the results files;
./run read on the files, a cut journal and foreign text; a program that hangs."""

import hashlib
import json
import os
import platform
import re
import subprocess
from pathlib import Path

import jsonschema
import pytest

from expected import INIT_LINE, PROGRAMS, frame_times, triangles_drawn
from glbench.programs import running
from helpers import (BUILD, DrivenProgram, is_blank, NETWORK_ADDRESS, open_in_browser,
                     program_path, ROOT, wait_initialised)

RUN = str(ROOT / "run")
SCHEMA = json.loads((ROOT / "schema" / "run.schema.json").read_text())
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def without_display():
    env = dict(os.environ, BENCH_BUILD_DIR=str(BUILD))
    env.pop("DISPLAY", None)
    return env


def run_tool(*args, **options):
    options.setdefault("env", without_display())
    return subprocess.run([*args], capture_output=True, text=True, timeout=900, **options)


def the_run_folder(output: Path) -> Path:
    (folder,) = output.glob("run-*")
    return folder


@pytest.fixture(scope="module")
def suite_run(tmp_path_factory):
    output = tmp_path_factory.mktemp("suite")
    done = run_tool(RUN, "--repeat", "2", "--frames", "4", "--seconds", "20", "--output",
                    str(output), cwd=ROOT)
    folder = the_run_folder(output)
    return done, folder, json.loads((folder / "run.json").read_text())


def test_two_sessions_of_each_program_interleaved(suite_run):
    done, folder, data = suite_run
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    # Nothing left for the interpreter to complain of (warnings are errors here): a file
    # left open, a warning.
    assert "Exception ignored" not in done.stderr and "Warning" not in done.stderr, \
        done.stderr[-3000:]
    # Its last line says where the results and the report are.
    assert done.stdout.rstrip("\n").splitlines()[-1] == (
        f"Results: {folder} (report: {folder / 'report.html'})")
    sessions = data["sessions"]
    assert [(s["program"], s["number"]) for s in sessions] == [
        (p, n) for n in (1, 2) for p in PROGRAMS]
    assert all(s["status"] == "ok" and s["exit_code"] == 0 for s in sessions)
    for program in PROGRAMS:
        assert len(list(folder.glob(f"results_{program}_windows @ *.txt"))) == 2
    # The journal holds every session as it finished, and ends.
    records = [json.loads(line) for line in (folder / "journal.jsonl").read_text().splitlines()]
    assert [r["record"] for r in records] == ["run", "configuration", *["session"] * 6, "end"]
    # The machine's load when the run began and when it ended, in the journal and run.json.
    for loads in (records[-1]["load_average"], data["load_average"]):
        assert set(loads) == {"start", "end"}
        assert all(isinstance(load, float) and load >= 0 for load in loads.values()), loads


def test_run_json_is_valid_against_the_schema(suite_run):
    _, _, data = suite_run
    jsonschema.validate(data, SCHEMA)
    assert data["interrupted"] is None
    # Times carry their offset from UTC: a lab's machines live in many zones.
    with_offset = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d"
    assert re.fullmatch(with_offset, data["started_at"])
    assert all(re.fullmatch(with_offset, s["started"]) for s in data["sessions"])


def test_the_fingerprint_is_what_the_machine_and_the_x_server_say(suite_run, display,
                                                                  tmp_path):
    _, _, data = suite_run
    machine, build = data["machine"], data["build"]
    assert machine["cores"] == os.cpu_count()
    assert machine["kernel"] == platform.release()
    assert machine["display"] == "private Xvfb"
    version = re.search(r"project\(\s*\w+\s+VERSION ([\d.]+)",
                        (ROOT / "CMakeLists.txt").read_text()).group(1)
    assert data["suite_version"] == build["suite_version"] == version
    head = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "HEAD"], capture_output=True,
                          text=True).stdout.strip()
    assert build["git_revision"].startswith(head)
    assert build["build_type"] == "Release" and build["compiler"].startswith("GNU ")
    # The renderer glxinfo names on an X server like the run's, and the window a program
    # gets there.
    (config,) = data["configurations"]
    glxinfo = subprocess.run(["glxinfo", "-B"], env=dict(os.environ, DISPLAY=display),
                             capture_output=True, text=True).stdout
    assert f"OpenGL renderer string: {config['gl']['renderer']}\n" in glxinfo
    assert config["gl"]["mesa_version"] in config["gl"]["version"]
    run = xdisplay_probe(display, tmp_path)
    for recorded in data["sessions"]:
        assert recorded["window"] == {**run, "colour_bits": [8, 8, 8]}


def xdisplay_probe(display, folder):
    """The size and depth of a screens window on the tests' own Xvfb, as xwininfo says."""
    run = DrivenProgram(program_path("screens"), display, folder)
    try:
        wait_initialised(run)
        info = subprocess.run(["xwininfo", "-id", run.wait_for_window()],
                              env=dict(os.environ, DISPLAY=display), capture_output=True,
                              text=True).stdout
        running.end_run(run)
    finally:
        run.kill()
    fields = dict(re.findall(r"^\s*(Width|Height|Depth):\s*(\d+)", info, re.M))
    return {"width": int(fields["Width"]), "height": int(fields["Height"]),
            "depth": int(fields["Depth"])}


def test_every_frame_of_the_results_files_is_a_sample(suite_run):
    _, folder, data = suite_run
    for recorded in data["sessions"]:
        lines = (folder / recorded["results_file"]).read_text().split("\n")
        samples = recorded["samples"]
        assert [s["seconds"] for s in samples] == frame_times(lines, recorded["program"])
        assert [s["position"] for s in samples] == list(range(1, len(samples) + 1))
        if recorded["program"] == "triangles":
            assert [s["triangles"] for s in samples] == triangles_drawn(lines)
        # cube's work, read back from its rate lines: 8 bits per channel on a depth-24 screen
        assert recorded["points"] == (2 ** 24 if recorded["program"] == "cube" else None)
        init = next(float(m.group(1)) for m in map(INIT_LINE.match, lines) if m)
        assert recorded["init_seconds"] == init
        # The window's picture: once for each program, in its first session.
        if recorded["number"] == 1:
            picture = (folder / recorded["picture"]).read_bytes()
            assert picture.startswith(PNG_SIGNATURE)
            assert recorded["picture_sha256"] == hashlib.sha256(picture).hexdigest()
        else:
            assert recorded["picture"] is None


def table_rows(stdout: str) -> dict[str, list[str]]:
    """The figures table's rows by program: cells split at two or more blanks."""
    rows = {}
    for line in stdout.splitlines():
        cells = re.split(r"\s{2,}", line.strip())
        if cells[0] in PROGRAMS and len(cells) >= 5:
            rows[cells[0]] = cells
    return rows


SHOWN = r"(\d+\.?\d*) ?([kMG]?) (?:±(\d+\.\d)%|\(no interval\))"


def says_figure(text: str, figures: dict) -> None:
    """The figure as a table or the report shows it ("1.712 M ±9.7%", per second in the
    program's unit): four significant digits of the value, the larger half of its interval
    to a tenth of a per cent; no interval where a bound is not known."""
    headline = figures["headline"]
    match = re.fullmatch(SHOWN, text)
    assert match, text
    digits, prefix, half = match.groups()
    value = float(digits) * {"": 1, "k": 1e3, "M": 1e6, "G": 1e9}[prefix]
    assert value == pytest.approx(headline["value"], rel=5e-4) and len(
        digits.replace(".", "").lstrip("0")) == 4
    low, high = headline["low"], headline["high"]
    if low is None or high is None:
        assert half is None
    else:
        assert float(half) == pytest.approx(
            100 * max(high - headline["value"], headline["value"] - low) / headline["value"],
            abs=0.051)


def test_the_table_says_what_run_json_holds(suite_run):
    done, _, data = suite_run
    rows = table_rows(done.stdout)
    assert set(rows) == set(PROGRAMS)
    # The table stands apart from the machine's description above it.
    lines = done.stdout.splitlines()
    header = next(n for n, line in enumerate(lines) if line.startswith("program "))
    assert header > 1 and lines[header - 1] == "" and lines[header - 2], lines[:header + 1]
    for figures in data["figures"]:
        cells = rows[figures["program"]]
        assert cells[1] == f"{figures['sessions']}/{figures['sessions']}"
        assert cells[2] == str(figures["frames"])
        if figures["headline"] is None:
            assert cells[3] == "-"
        else:
            says_figure(cells[3], figures)


def test_read_gives_the_same_figures_from_the_results_files(suite_run):
    _, folder, data = suite_run
    files = sorted(str(p) for p in folder.glob("results_*.txt"))
    done = run_tool(RUN, "read", "--json", *files)
    assert done.returncode == 0, done.stderr
    read = json.loads(done.stdout)
    jsonschema.validate(read, SCHEMA)
    by_program = {f["program"]: f for f in data["figures"]}
    for figures in read["figures"]:
        measured = by_program[figures["program"]]
        assert figures["headline"] == measured["headline"]
        assert figures["frames"] == measured["frames"]


def test_read_accepts_the_journal_of_a_run_killed_mid_write(suite_run, tmp_path):
    _, folder, data = suite_run
    lines = (folder / "journal.jsonl").read_text().splitlines(keepends=True)
    cut = tmp_path / "journal.jsonl"
    cut.write_text("".join(lines[:4]) + lines[4][:40])  # three sessions and a cut line
    done = run_tool(RUN, "read", "--json", str(cut))
    assert done.returncode == 1, done.stderr  # done, but the run did not end
    read = json.loads(done.stdout)
    assert len(read["sessions"]) == 2  # the header, the configuration, two sessions
    assert read["interrupted"] == "killed"
    assert f"{cut}:5: the last line is cut short" in done.stderr
    assert "did not end (its runner was killed" in done.stderr


def cut_variants(source: Path, folder: Path) -> dict:
    """Copies of a real results file cut at the points a killed run or a careless edit
    leaves: inside the last frame block, inside a line, emptied, and with foreign text."""
    lines = source.read_text().split("\n")
    last_block = max(i for i, l in enumerate(lines) if l.startswith("window: "))
    variants = {
        "mid-block": "\n".join(lines[:last_block + 2]) + "\n",
        "mid-line": "\n".join(lines[:last_block + 2]) + "\n" + lines[last_block + 2][:9],
        "empty": "",
        "foreign": "\n".join(lines[:last_block] + ["a line no program writes"]
                             + lines[last_block:]),
    }
    paths = {}
    for kind, content in variants.items():
        folder.joinpath(kind).mkdir(parents=True, exist_ok=True)
        path = folder / kind / source.name
        path.write_text(content)
        paths[kind] = path
    return paths


@pytest.mark.parametrize("program", PROGRAMS)
def test_read_names_what_is_wrong_with_a_cut_file_and_uses_the_rest(suite_run, tmp_path,
                                                                    program):
    _, folder, _ = suite_run
    source = sorted(folder.glob(f"results_{program}_windows @ *.txt"))[0]
    frames = frame_times(source.read_text().split("\n"), program)
    line_of_last_block = max(i for i, l in enumerate(source.read_text().split("\n"))
                             if l.startswith("window: ")) + 1
    expected = {
        "mid-block": (len(frames) - 1, rf":{line_of_last_block}: the file ends inside a frame"),
        "mid-line": (len(frames) - 1, r":\d+: the last line is cut short"),
        "empty": (0, r": the file is empty"),
        "foreign": (len(frames), rf":{line_of_last_block}: unexpected text 'a line no program"),
    }
    for kind, path in cut_variants(source, tmp_path).items():
        count, message = expected[kind]
        done = run_tool(RUN, "read", "--json", str(path))
        assert done.returncode == 1, kind
        assert re.search(re.escape(str(path)) + message, done.stderr), (kind, done.stderr)
        samples = ([s["seconds"] for s in json.loads(done.stdout)["sessions"][0]["samples"]]
                   if count else [])
        assert samples == frames[:count], kind


def test_read_names_a_foreign_file(tmp_path):
    path = tmp_path / "notes.txt"
    path.write_text("shopping list\nmilk\n")
    done = run_tool(RUN, "read", str(path))
    assert done.returncode == 1
    assert f"{path}:1: the first line is not a banner" in done.stderr
    assert "not a results file of triangles, cube or screens" in done.stderr
    assert "Traceback" not in done.stderr


def test_a_hanging_program_fails_and_the_suite_goes_on(tmp_path):
    build = tmp_path / "build"
    build.mkdir()
    # A "triangles" that writes its banner and then nothing, for ever.
    fake = build / "triangles"
    fake.write_text("#!/bin/sh\necho\necho 'Vermora :: banner'\nexec sleep 600\n")
    fake.chmod(0o755)
    (build / "screens").symlink_to(BUILD / "screens")
    done = run_tool(RUN, "--build", str(build), "--hang-seconds", "3", "--frames", "3",
                    "--repeat", "1", "--output", str(tmp_path / "out"), "triangles",
                    "screens")
    assert done.returncode == 1
    assert "triangles session 1: failed (no console line for 3 s while waiting for" \
        in done.stderr
    data = json.loads((the_run_folder(tmp_path / "out") / "run.json").read_text())
    assert [(s["program"], s["status"]) for s in data["sessions"]] == [
        ("triangles", "failed"), ("screens", "ok")]
    assert "1 of 1 session failed" in " ".join(
        next(f for f in data["figures"] if f["program"] == "triangles")["warnings"])


def test_the_report_opens_offline_in_a_real_browser(suite_run, tmp_path):
    _, folder, data = suite_run
    report = folder / "report.html"
    html = report.read_text()
    assert NETWORK_ADDRESS.findall(html) == []
    page = open_in_browser(report, tmp_path / "chromium")
    assert page.console == []
    # Every chart and picture decodes: three programs' charts, a picture of each.
    assert len(page.images) >= 6
    assert all(loaded and width > 0 for loaded, width, _ in page.images), page.images
    assert sum("picture step" in alt for _, _, alt in page.images) == 3
    # The page says what the table says.
    for figures in data["figures"]:
        if figures["headline"] is not None:
            row = re.search(rf"^{figures['program']} default \d+/\d+ \d+ ({SHOWN}) ",
                            page.text, re.M)
            assert row, page.text[:3000]
            says_figure(row.group(1), figures)
    assert data["machine"]["cpu_model"] in page.text
    assert not is_blank(page.screenshot)


def test_report_rebuilds_the_report_from_the_folder(suite_run, tmp_path):
    _, folder, _ = suite_run
    done = run_tool(RUN, "report", str(folder), "--output", str(tmp_path / "again.html"))
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "again.html").read_text() == (folder / "report.html").read_text()


def test_a_budget_is_spent_by_a_plan_made_from_this_machines_noise(tmp_path):
    # A pilot, then the plan it makes, within the budget; said before it is followed, kept
    # in run.json, and used by the next run of this machine, driver and build.
    output = tmp_path / "out"
    done = run_tool(RUN, "screens", "--minutes", "1", "--no-pictures", "--output",
                    str(output))
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    # The plan and the progress are said on standard error; the results alone on standard
    # output.
    lines = done.stderr.splitlines()
    assert any(l.startswith("plan: 1:00 in all; first a pilot of 2 sessions of each program "
                            "(screens 30 frames)") for l in lines)
    (plan_line,) = [l for l in lines if l.startswith("  screens: ")]
    assert re.match(r"  screens: \d+ sessions of \d+ frames, predicted ±\d+\.\d%: .* \(from "
                    r"the 2 sessions of the pilot\)$", plan_line)
    assert any(re.search(r"; 0:\d\d left$", l) for l in lines)  # the time left to the run
    assert not re.search(r"^(plan|\[round)", done.stdout, re.M)
    data = json.loads((the_run_folder(output) / "run.json").read_text())
    planned = data["plan"]["programs"]["screens#default"]
    # Every session after the pilot reports at least the plan's frames (a busy machine may
    # draw more before Esc arrives); the figures rest on the first planned frames of each.
    used = [s for s in data["sessions"] if s["status"] == "ok"]
    later = [s for s in used if s["number"] > 2]
    assert later and all(len(s["samples"]) >= planned["frames"] for s in later)
    (figures,) = [f for f in data["figures"] if f["program"] == "screens"]
    assert figures["frames"] + figures["warmup_frames"] == sum(
        min(len(s["samples"]), planned["frames"]) for s in used)
    assert re.search(r"^screens: ±\d+\.\d% from \d+ sessions \(the plan predicted",
                     done.stdout, re.M)
    shown = run_tool(RUN, "screens", "--minutes", "1", "--plan", "--output", str(output))
    assert shown.returncode == 0, shown.stderr
    assert shown.stdout.startswith("plan (1:00 in all):\n  screens: ")
    assert shown.stdout.splitlines()[1].endswith(
        "(from earlier runs of this machine, driver and build (run 1 of the history))")
    assert len(list(output.glob("run-*"))) == 1  # --plan measured nothing
