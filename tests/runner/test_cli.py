"""The command line's parsing: configurations as users write them, what no subcommand
means, and bad usage in one line with exit status 2, before anything runs."""

import argparse
import json
import os
import re
import signal
import sys
import tempfile
import uuid
import warnings
from pathlib import Path

import pytest

from glbench import cli, locations
from glbench.commands import measure
from glbench.measuring import configurations, signals
from glbench.measuring.configurations import ConfigChoice
from glbench.usage import UsageError


@pytest.mark.parametrize("values,expected", [
    (["llvmpipe:GALLIUM_DRIVER=llvmpipe", "softpipe:GALLIUM_DRIVER=softpipe"],
     [ConfigChoice("llvmpipe", {"GALLIUM_DRIVER": "llvmpipe"}),
      ConfigChoice("softpipe", {"GALLIUM_DRIVER": "softpipe"})]),
    # A repeated name adds a variable; a value keeps its commas, colons and further "=".
    (["lib:LD_LIBRARY_PATH=/opt/a:/opt/b,c=d", "lib:LP_NUM_THREADS=1"],
     [ConfigChoice("lib", {"LD_LIBRARY_PATH": "/opt/a:/opt/b,c=d", "LP_NUM_THREADS": "1"})]),
    (["plain", "wine"], [ConfigChoice("plain"), ConfigChoice("wine", wine=True)]),
    (["empty:VAR="], [ConfigChoice("empty", {"VAR": ""})]),
])
def test_configurations_as_users_write_them(values, expected):
    assert configurations.parsed_configs(values) == expected


@pytest.mark.parametrize("value,message", [
    (":GALLIUM_DRIVER=x", "a name first"),
    ("a#b:X=1", "a name first"),
    ("name:GALLIUM_DRIVER", "VAR=VALUE after the name's colon"),
    ("name:1BAD=x", "VAR=VALUE after the name's colon"),
])
def test_a_malformed_configuration_is_bad_usage(value, message):
    with pytest.raises(UsageError, match=message):
        configurations.parsed_configs([value])


@pytest.mark.parametrize("argv,display,expected", [
    ([], None, ["measure"]),
    (["--frames", "10"], None, ["measure", "--frames", "10"]),
    (["cube"], None, ["measure", "cube"]),
    (["cube"], ":0", ["play", "cube"]),
    (["cube", "screens"], ":0", ["measure", "cube", "screens"]),
    (["read", "x"], None, ["read", "x"]),
    (["--version"], None, ["--version"]),
])
def test_no_subcommand_means_measure(monkeypatch, argv, display, expected):
    if display:
        monkeypatch.setenv("DISPLAY", display)
    else:
        monkeypatch.delenv("DISPLAY", raising=False)
    assert cli.with_subcommand(argv) == expected


@pytest.mark.parametrize("argv,message", [
    (["measure", "--repeat", "-1"], "--repeat: must be above 0, not -1"),
    (["measure", "--drivers", "--config", "a:B=c"], "--drivers and --config both"),
    (["measure", "--config", "wine", "--build", "."], "--config wine: no Windows build"),
])
def test_bad_usage_exits_two_with_one_line(capsys, monkeypatch, argv, message):
    monkeypatch.setattr(locations, "windows_build_dir", lambda: None)
    with pytest.raises(SystemExit) as exit_:
        cli.main(argv)
    assert exit_.value.code == 2
    err = capsys.readouterr().err.strip().splitlines()
    assert len(err) == 1 and message in err[0]


@pytest.mark.parametrize("devices, hardware", [([], False), (["renderD128"], False),
                                               (["card0", "renderD128"], True)])
def test_drivers_are_forced_in_software_and_llvmpipe_also_runs_on_one_thread(
        tmp_path, devices, hardware):
    for device in devices:
        (tmp_path / device).touch()
    choices = {choice.name: choice.environment
               for choice in configurations.driver_configs(tmp_path)}
    # The hardware driver is offered only where the kernel has a card, and unforced.
    assert choices.get("hardware", "absent") == ({} if hardware else "absent")
    assert choices["llvmpipe"] == {"GALLIUM_DRIVER": "llvmpipe", "LIBGL_ALWAYS_SOFTWARE": "1"}
    assert choices["softpipe"] == {"GALLIUM_DRIVER": "softpipe", "LIBGL_ALWAYS_SOFTWARE": "1"}
    assert choices["llvmpipe-1-thread"]["LP_NUM_THREADS"] == "1"
    assert list(choices)[0] == "llvmpipe"  # the base the others are compared with
    # Asked as --drivers asks, of this machine's own devices: the same software three.
    assert [c.name for c in configurations.driver_configs()][:3] == [
        "llvmpipe", "softpipe", "llvmpipe-1-thread"]


@pytest.mark.parametrize("choice, expected", [
    (ConfigChoice("plain"), {"KEPT": "runner's"}),
    (ConfigChoice("lib", {"LD_LIBRARY_PATH": "/opt/mesa", "KEPT": "own"}),
     {"LD_LIBRARY_PATH": "/opt/mesa", "KEPT": "own"}),
    (ConfigChoice("wine", wine=True),
     {"KEPT": "runner's", "WINEDEBUG": "-all", "WINEPREFIX": "/w/wineprefix"}),
])
def test_a_configuration_runs_in_the_runners_environment_with_its_own_variables(
        monkeypatch, choice, expected):
    monkeypatch.setenv("KEPT", "runner's")
    env = configurations.environment_of(choice, Path("/w"))
    assert {k: v for k, v in env.items() if k in expected} == expected
    assert env["PATH"] == os.environ["PATH"]


@pytest.mark.parametrize("executables, wine, message", [
    (None, "/usr/bin/wine", "--config wine: no Windows build of triangles, cube "
                            "(./build-windows makes it)"),
    (["triangles.exe"], "/usr/bin/wine", "--config wine: no Windows build of cube "),
    (["triangles.exe", "cube.exe"], None, "--config wine: Wine is not installed"),
    (["triangles.exe", "cube.exe"], "/usr/bin/wine", None),
])
def test_wine_needs_the_windows_build_of_every_program_and_wine(
        tmp_path, monkeypatch, executables, wine, message):
    for name in executables or []:
        (tmp_path / name).touch(mode=0o755)
    monkeypatch.setattr(locations, "windows_build_dir",
                        lambda: tmp_path if executables is not None else None)
    monkeypatch.setattr(measure.shutil, "which", lambda name: wine if name == "wine" else None)
    options = argparse.Namespace(drivers=False, config=["wine"])
    if message is None:
        assert measure.checked_configs(options, ["triangles", "cube"]) == [
            ConfigChoice("wine", wine=True)]
        return
    with pytest.raises(UsageError, match=re.escape(message)):
        measure.checked_configs(options, ["triangles", "cube"])


def test_help_says_what_the_runner_does_its_subcommands_and_examples_line_by_line(capsys):
    with pytest.raises(SystemExit) as exit_:
        cli.main(["--help"])
    out = capsys.readouterr().out
    assert exit_.value.code == 0
    assert "Measures how fast this machine's fixed-function OpenGL draws" in out
    assert re.search(r"^usage: \./run \[-h\] \[--version\] SUBCOMMAND ", out, re.M), out
    # The examples and the exit statuses keep their lines (argparse would run them together).
    assert re.search(r"^  \./run --minutes 10 cube +measure cube alone, for ten minutes$",
                     out, re.M), out
    assert re.search(r"^  \./run compare results/run-A results/run-B$", out, re.M), out


@pytest.fixture
def reading(tmp_path, monkeypatch):
    """./run read, its reading of runs replaced: (what read_sides does) -> status, stderr.
    As a user runs it: no warning options; a log goes to this test's folder."""
    from glbench.commands import read
    monkeypatch.setattr(sys, "warnoptions", [])
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    monkeypatch.chdir(tmp_path)
    (tmp_path / "run").mkdir()

    def run(read_sides):
        monkeypatch.setattr(read, "read_sides", read_sides)
        with warnings.catch_warnings():  # main's filter stays in this test
            try:
                return cli.main(["read", "run"])
            except SystemExit as exit_:
                return exit_.code

    return run


def raising(error):
    def read_sides(files):
        raise error
    return read_sides


@pytest.mark.parametrize("error,status,said", [
    (RuntimeError("no such frame"), 1,
     r"\./run read: unexpected error: no such frame \(details in (\S+)\)\n"),
    (signals.Interrupted(signal.SIGTERM), 128 + signal.SIGTERM, r"\n\./run: SIGTERM: stopped\n"),
    (KeyboardInterrupt(), 128 + signal.SIGINT, r"\n\./run: interrupted\n"),
    (ModuleNotFoundError(name="scipy.stats"), 2,
     r"\./run read: needs the Python package scipy\.stats: install with: sudo apt-get "
     r"install python3-scipy \(in a checkout: tools/install-deps runner\)\n"),
])
def test_a_command_that_fails_unforeseen_says_so_in_a_line(reading, capsys, tmp_path, error,
                                                           status, said):
    assert reading(raising(error)) == status
    found = re.fullmatch(said, capsys.readouterr().err)
    assert found
    if found.groups():  # the details in a log of their own, the traceback whole
        log = Path(found.group(1))
        assert log.parent == tmp_path and re.fullmatch(r"glbench-error-\w+\.log", log.name)
        assert re.search(r"^Traceback .*^RuntimeError: no such frame$", log.read_text(),
                         re.M | re.S)


def test_a_librarys_warning_is_not_shown_to_a_user(reading, capsys):
    def read_sides(files):
        warnings.warn("a library's remark")  # an error under the tests' own options
        return [], ["nothing to read"]
    assert reading(read_sides) == 1
    assert capsys.readouterr().err == "nothing to read\n"


def test_a_closed_pipe_ends_the_command_quietly_its_later_output_gone(
        reading, capsys, monkeypatch, tmp_path):
    with (tmp_path / "standard output").open("w") as out:
        monkeypatch.setattr(sys, "stdout", out)
        assert reading(raising(BrokenPipeError())) == 128 + signal.SIGPIPE
        os.write(out.fileno(), b"left for the interpreter to flush at exit\n")
    assert (tmp_path / "standard output").read_text() == ""
    assert capsys.readouterr().err == ""


def every_parser():
    top = cli.parser()
    yield "", top
    for action in top._actions:
        if isinstance(action, argparse._SubParsersAction):
            yield from action.choices.items()


def test_every_option_of_every_subcommand_says_what_it_does_and_names_its_value():
    undocumented = []
    for name, parser in every_parser():
        for action in parser._actions:
            if isinstance(action, (argparse._HelpAction, argparse._VersionAction,
                                   argparse._SubParsersAction)):
                continue
            shown = "/".join(action.option_strings) or action.dest
            if not action.help or action.help == argparse.SUPPRESS:
                undocumented.append(f"{name} {shown}: no help")
            if action.nargs != 0 and action.metavar is None and not action.choices:
                undocumented.append(f"{name} {shown}: its value unnamed")
    assert undocumented == []


@pytest.mark.parametrize("args,expected", [
    # What the README and --help promise a user who gives no more than these.
    ([], {"run_seconds": 5 * 60, "repeat": None, "until_stable": False, "seconds": 30,
          "hang_seconds": 3 * 60, "session_seconds": 2 * 60}),
    (["--until-stable"], {"run_seconds": 15 * 60, "stable_target": 0.02,
                          "stable_max_sessions": 40}),
    (["--detect", "4"], {"run_seconds": 15 * 60, "detect": 0.04}),
    (["--repeat", "2"], {"repeat": 2, "frames": {"triangles": 30, "cube": 3, "screens": 300}}),
    (["--frames", "7"], {"repeat": 5, "frames": {"triangles": 7, "cube": 7, "screens": 7}}),
    (["--minutes", "10", "--seconds", "20", "--session-seconds", "50", "--hang-seconds", "60"],
     {"run_seconds": 600, "seconds": 20, "session_seconds": 50, "hang_seconds": 60}),
    (["--until-stable", "--max-sessions", "9"], {"stable_max_sessions": 9}),
])
def test_a_measuring_run_takes_the_defaults_its_user_is_promised(tmp_path, args, expected):
    options = cli.parser().parse_args(["measure", *args])
    settings = measure.settings_of(options, ["cube"], [ConfigChoice("default")], tmp_path,
                                   tmp_path)
    assert {name: getattr(settings, name) for name in expected} == expected
    assert options.output == Path("results")  # under the folder it is run from


def test_measuring_options_of_paths_and_words_read_as_such():
    options = cli.parser().parse_args(["measure", "--build", "b", "--output", "o", "--wide",
                                       "--label", "driver 23.1"])
    assert (options.build, options.output, options.wide, options.label) == (
        Path("b"), Path("o"), True, "driver 23.1")


@pytest.mark.parametrize("args,said", [
    (["cueb"], "unknown program 'cueb': did you mean cube? (programs: triangles, cube, screens)"),
    (["--minutes", "5", "--max-minutes", "6"],
     "--minutes and --max-minutes are one option: give one"),
    (["--max-sessions", "3"], "--max-sessions only goes with --until-stable"),
    (["--until-stable", "--max-sessions", "3", "--repeat", "5"],
     "--max-sessions 3 is below --repeat 5"),
    (["--detect", "4", "--repeat", "3"], "--detect plans the rounds itself"),
    (["--detect", "4", "--frames", "3"], "--detect plans the rounds itself"),
    (["--plan", "--repeat", "2"], "--plan shows the plan that --minutes makes"),
    (["--plan", "--frames", "2"], "--plan shows the plan that --minutes makes"),
])
def test_contradictory_measuring_options_are_refused_with_the_reason(args, said):
    with pytest.raises(UsageError) as refused:
        measure.checked_measure_options(cli.parser().parse_args(["measure", *args]))
    assert str(refused.value).startswith(said)


@pytest.mark.parametrize("args,programs,minutes", [
    (["screens", "cube"], ["cube", "screens"], None),  # in the suite's order
    ([], ["triangles", "cube", "screens"], None),
    (["--minutes", "5", "--max-minutes", "5"], ["triangles", "cube", "screens"], 5),
    (["--max-minutes", "7"], ["triangles", "cube", "screens"], 7),  # the older spelling
    (["--until-stable", "--max-sessions", "5", "--repeat", "5"],
     ["triangles", "cube", "screens"], None),
])
def test_consistent_measuring_options_name_the_programs_in_order(args, programs, minutes):
    options = cli.parser().parse_args(["measure", *args])
    assert measure.checked_measure_options(options) == programs
    assert options.minutes == minutes


def test_a_new_run_records_where_when_and_with_what_it_was_made(tmp_path, monkeypatch):
    build = tmp_path / "build"
    build.mkdir()
    (build / "build-info.json").write_text(json.dumps(
        {"compiler": "GNU 12.2.0", "build_type": "Release", "git_revision": "abc123"}))
    monkeypatch.setattr(locations, "git_revision", lambda: None)  # not a checkout's
    folder = tmp_path / "run-2026.12.13-09.05.07"
    run = measure.new_run(folder, build, [ConfigChoice("a", {"X": "1"})], ":0", False,
                          {"minutes": 5})
    assert (run.started, run.source, run.folder, run.options) == (
        "2026.12.13-09.05.07", str(folder), folder, {"minutes": 5})
    assert uuid.UUID(run.uuid) and run.machine is not None and run.machine.hostname
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d", run.started_at)
    assert (run.build.compiler, run.build.build_type, run.build.git_revision) == (
        "GNU 12.2.0", "Release", "abc123")
    assert [(c.name, c.environment) for c in run.configurations] == [("a", {"X": "1"})]
    assert set(run.load_average) == {"start", "end"} and run.load_average["end"] is None
