"""A real run under two configurations, llvmpipe and softpipe, on a private Xvfb: each
fingerprint names the driver that really ran, softpipe comes out slower with significance,
the picture check passes for llvmpipe against itself and flags a picture that really
differs; and ./run compare on sides that are runs, configurations of a run, foreign or old."""

import json
import os
import shutil
import subprocess

import jsonschema
import pytest

from glbench.programs import pictures, running
from helpers import (BUILD, DrivenProgram, is_blank, NETWORK_ADDRESS, open_in_browser,
                     program_path, ROOT, wait_initialised)

RUN = str(ROOT / "run")
SCHEMA = json.loads((ROOT / "schema" / "run.schema.json").read_text())
DRIVERS = ["--config", "llvmpipe:GALLIUM_DRIVER=llvmpipe",
           "--config", "softpipe:GALLIUM_DRIVER=softpipe"]


def run_tool(*args, **options):
    env = dict(os.environ, BENCH_BUILD_DIR=str(BUILD))
    env.pop("DISPLAY", None)
    return subprocess.run([*args], capture_output=True, text=True, timeout=900, env=env,
                          **options)


@pytest.fixture(scope="module")
def drivers_run(tmp_path_factory):
    output = tmp_path_factory.mktemp("drivers")
    done = run_tool(RUN, *DRIVERS, "--repeat", "3", "--frames", "10", "triangles", "screens",
                    "--output", str(output))
    (folder,) = output.glob("run-*")
    return done, folder, json.loads((folder / "run.json").read_text())


def glxinfo_renderer(display, driver):
    env = dict(os.environ, DISPLAY=display, GALLIUM_DRIVER=driver)
    out = subprocess.run(["glxinfo", "-B"], env=env, capture_output=True, text=True).stdout
    return next(l.split(": ", 1)[1] for l in out.splitlines()
                if l.strip().startswith("OpenGL renderer string"))


def test_each_configuration_names_the_driver_that_ran(drivers_run, display):
    done, _, data = drivers_run
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-2000:]
    jsonschema.validate(data, SCHEMA)
    configs = {c["name"]: c for c in data["configurations"]}
    for driver in ("llvmpipe", "softpipe"):
        assert configs[driver]["gl"]["renderer"] == glxinfo_renderer(display, driver)
        assert driver in configs[driver]["gl"]["renderer"]
        assert configs[driver]["gl_environment"]["GALLIUM_DRIVER"] == driver
        assert configs[driver]["warnings"] == []
    # Sessions in rounds: each program under both drivers back to back, in an order of the
    # round's own, each session saying its round.
    first = [(s["program"], s["config"], s["round"]) for s in data["sessions"][:4]]
    assert [p for p, _, _ in first] == ["triangles", "triangles", "screens", "screens"]
    assert {c for p, c, _ in first if p == "triangles"} == {"llvmpipe", "softpipe"}
    assert {r for _, _, r in first} == {1}


def test_softpipe_comes_out_slower_and_draws_the_same_picture(drivers_run):
    done, folder, _ = drivers_run
    comparison = json.loads((folder / "comparison.json").read_text())
    (pair,) = comparison["comparisons"]
    assert (pair["base"]["config"], pair["new"]["config"]) == ("llvmpipe", "softpipe")
    screens = next(v for v in pair["verdicts"] if v["program"] == "screens")
    assert screens["decision"] == "slower"
    assert screens["ratio"]["high"] < 1 and screens["sessions"] == [3, 3]
    for verdict in pair["verdicts"]:
        assert verdict["picture"]["different"] is False, verdict
    assert "softpipe" in done.stdout and "slower" in done.stdout


def picture_at_step(display, folder, steps):
    """triangles' window after `steps` steps, captured as the runner captures it."""
    run = DrivenProgram(program_path("triangles"), display, folder)
    try:
        wait_initialised(run)
        for step in range(1, steps + 1):
            run.key("c")
            run.wait_for_frames(step, timeout=120)
        pixels = pictures.capture_window(display, run.wait_for_window())
        running.end_run(run)
    finally:
        run.kill()
    return pixels


def test_the_picture_check_passes_another_session_and_flags_another_step(drivers_run,
                                                                         tmp_path, display):
    _, folder, _ = drivers_run
    copy = tmp_path / "copy"
    shutil.copytree(folder, copy)
    base = f"{folder}#llvmpipe"
    # Another process of the same configuration at the same step draws the same picture...
    pictures.save_png(picture_at_step(display, tmp_path, 1),
                      copy / "picture-triangles-llvmpipe-1.png")
    same = run_tool(RUN, "compare", base, f"{copy}#llvmpipe", "--json", str(tmp_path / "a.json"))
    assert same.returncode == 0, same.stderr
    verdicts = json.loads((tmp_path / "a.json").read_text())["comparisons"][0]["verdicts"]
    assert all(v["picture"]["share_differing"] == 0 for v in verdicts), verdicts
    # ... a picture of another step does not.
    pictures.save_png(picture_at_step(display, tmp_path, 26),
                      copy / "picture-triangles-llvmpipe-1.png")
    other = run_tool(RUN, "compare", base, f"{copy}#llvmpipe", "--json", str(tmp_path / "b.json"))
    verdicts = json.loads((tmp_path / "b.json").read_text())["comparisons"][0]["verdicts"]
    triangles = next(v for v in verdicts if v["program"] == "triangles")
    assert triangles["picture"]["different"] is True
    assert "a different picture" in other.stdout


def test_the_regression_gate_and_the_json_for_machines(drivers_run, tmp_path):
    _, folder, _ = drivers_run
    report = tmp_path / "comparison.json"
    done = run_tool(RUN, "compare", f"{folder}#llvmpipe", f"{folder}#softpipe",
                    "--fail-if-slower", "50", "--json", str(report))
    assert done.returncode == 1
    assert "screens on" in done.stderr and "significantly slower" in done.stderr
    data = json.loads(report.read_text())
    assert data["correction"] == "Holm" and data["alpha"] == 0.05
    screens = next(v for v in data["comparisons"][0]["verdicts"] if v["program"] == "screens")
    # Two configurations of one run: paired by round.
    assert screens["frames"][0] > 0 and "paired by round" in screens["method"]
    # Far above what softpipe costs here: the gate stays shut.
    relaxed = run_tool(RUN, "compare", f"{folder}#llvmpipe", f"{folder}#softpipe",
                       "--fail-if-slower", "100000")
    assert relaxed.returncode == 0, relaxed.stderr


def test_sides_that_are_not_runs_are_named_and_the_rest_is_compared(drivers_run, tmp_path):
    _, folder, _ = drivers_run
    foreign = tmp_path / "foreign.json"
    foreign.write_text('{"name": "not a run"}')
    empty = tmp_path / "empty"
    empty.mkdir()
    # A suite JSON of the kind written before the schema: no triangle counts in its frames.
    legacy = tmp_path / "suite @ local date 2026.12.01 time 10.00.00.json"
    data = json.loads((folder / "run.json").read_text())
    legacy.write_text(json.dumps({"started": "local date 2026.12.01 time 10.00.00", "runs": [
        {"program": s["program"], "status": "ok",
         "frames": [{"seconds": f["seconds"], "rate": 1.0} for f in s["samples"]]}
        for s in data["sessions"] if s["config"] == "llvmpipe"]}))
    done = run_tool(RUN, "compare", f"{folder}#llvmpipe", str(foreign), str(empty),
                    str(legacy), f"{folder}#nosuch")
    assert done.returncode == 1
    assert f"{foreign}: not a run's JSON" in done.stderr
    assert f"{empty}: holds no run and no results files" in done.stderr
    assert f"{folder}#nosuch: no configuration 'nosuch'" in done.stderr
    assert "Traceback" not in done.stderr
    assert "written before the schema: read unpaired" in done.stdout
    assert "no triangle counts to pair the steps by" in done.stdout


def test_a_misspelt_driver_is_said_and_not_presented_as_that_driver(tmp_path):
    done = run_tool(RUN, "--config", "oops:GALLIUM_DRIVER=sofpipe", "--repeat", "1",
                    "--frames", "3", "screens", "--output", str(tmp_path))
    # Mesa starts no GL at all for a driver it does not know: the session fails, and the
    # fingerprint says what GL ran: none.
    assert done.returncode == 1
    (folder,) = tmp_path.glob("run-*")
    data = json.loads((folder / "run.json").read_text())
    (config,) = data["configurations"]
    assert config["gl"]["renderer"] is None
    assert config["warnings"] == [
        "asked for GALLIUM_DRIVER=sofpipe, but no GL starts with it (glxinfo finds no "
        "renderer): there are no sofpipe figures"]
    assert "there are no sofpipe figures" in done.stdout
    (screens,) = data["sessions"]
    assert screens["status"] == "failed"
    assert "exited with 1 while waiting for its initialisation line" in screens["reason"]
    assert data["figures"][0]["headline"] is None


def test_the_reports_of_a_comparison_open_in_a_real_browser(drivers_run, tmp_path):
    _, folder, _ = drivers_run
    compared = tmp_path / "comparison.html"
    done = run_tool(RUN, "compare", f"{folder}#llvmpipe", f"{folder}#softpipe", "--html",
                    str(compared))
    assert done.returncode == 0, done.stderr
    for report in (compared, folder / "report.html"):
        assert NETWORK_ADDRESS.findall(report.read_text()) == []
        page = open_in_browser(report, tmp_path / f"chromium-{report.stem}")
        assert page.console == []
        assert all(loaded and width > 0 for loaded, width, _ in page.images), page.images
        alts = [alt for _, _, alt in page.images]
        # Ratio bars, overlaid traces, the pictures side by side with where they differ.
        assert any(alt.endswith(": ratios") for alt in alts)
        assert sum(alt.endswith("overlaid traces") for alt in alts) == 2
        assert sum("where they differ" in alt for alt in alts) == 2
        assert "softpipe against " in page.text and "slower" in page.text
        assert not is_blank(page.screenshot)
