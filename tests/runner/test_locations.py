"""Where the runner finds the suite's parts, in a checkout and installed, and how it builds
the programs in a checkout: each case a small layout of its own in a temporary folder."""

import json
import os
import stat
import subprocess
from pathlib import Path

import pytest

from glbench import locations
from glbench.locations import BuildError


@pytest.fixture
def layout(tmp_path, monkeypatch):
    """No checkout and no installation until a test makes one."""
    monkeypatch.setattr(locations, "CHECKOUT", None)
    monkeypatch.setattr(locations, "INSTALLATION_FILE", tmp_path / "installation.json")
    monkeypatch.delenv("BENCH_BUILD_DIR", raising=False)
    return tmp_path


def executable(path, text="#!/bin/sh\nexit 0\n"):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return path


def test_an_installation_names_its_programs_schema_and_version(layout):
    (layout / "installation.json").write_text(json.dumps(
        {"programs": "lib/glbench", "schema": "share/run.schema.json", "version": "9.8.7"}))
    (layout / "lib" / "glbench").mkdir(parents=True)
    (layout / "lib" / "glbench" / "build-info.json").write_text('{"compiler": "GNU 12"}')
    assert locations.suite_version() == "9.8.7"
    assert locations.schema_path() == layout / "share" / "run.schema.json"
    assert locations.default_build_dir() == layout / "lib" / "glbench"
    assert not locations.builds_itself()
    # The build's facts are the installed programs' where the folder given has none.
    assert locations.build_info(layout / "elsewhere") == {"compiler": "GNU 12"}


@pytest.mark.parametrize("written", [None, "{", "[1, 2]"])
def test_without_a_readable_installation_or_a_checkout_little_is_known(layout, written):
    if written is not None:
        (layout / "installation.json").write_text(written)
    assert locations.installation() == {}
    assert locations.suite_version() == "unknown"
    assert locations.windows_build_dir() is None and not locations.builds_itself()
    assert locations.git_revision() is None
    with pytest.raises(BuildError, match="no checkout and no installation: give --build DIR"):
        locations.default_build_dir()
    with pytest.raises(BuildError, match="cube not found in .*: build or install the suite"):
        locations.require_programs(layout, ["cube"])


def checkout(layout, monkeypatch):
    root = layout / "checkout"
    (root / "harness").mkdir(parents=True)
    (root / "CMakeLists.txt").write_text("project(bench VERSION 1.4.2 LANGUAGES CXX)\n")
    monkeypatch.setattr(locations, "CHECKOUT", root)
    return root


def test_a_checkout_builds_into_its_build_folder_or_the_one_named(layout, monkeypatch):
    root = checkout(layout, monkeypatch)
    assert locations.suite_version() == "1.4.2"
    assert locations.builds_itself() and locations.windows_build_dir() == root / "build-win64"
    assert locations.default_build_dir() == root / "build"
    monkeypatch.setenv("BENCH_BUILD_DIR", "other")
    assert locations.default_build_dir() == Path.cwd() / "other"
    with pytest.raises(BuildError, match=f"screens not found in {root / 'b'}: build them "
                                         f"with: cmake -S {root} -B {root / 'b'} && cmake "
                                         f"--build {root / 'b'}"):
        locations.require_programs(root / "b", ["screens"])


def test_programs_are_found_where_given_or_refused_with_the_reason(layout):
    with pytest.raises(BuildError, match=f"--build {layout / 'nowhere'}: no such folder"):
        locations.programs_folder(layout / "nowhere", ["cube"])
    for program in ("cube", "screens"):
        executable(layout / "bin" / program)
    (layout / "bin" / "triangles").write_text("")  # there, but not executable
    assert locations.programs_folder(layout / "bin", ["cube", "screens"]) == layout / "bin"
    assert locations.missing_programs(layout / "bin", ["triangles", "cube"]) == ["triangles"]


def git(root, *args):
    subprocess.run(["git", "-C", str(root), *args], check=True, capture_output=True,
                   env={**os.environ, "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@t",
                        "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@t"})


def test_a_checkouts_revision_is_its_commit_marked_when_its_files_differ(layout, monkeypatch):
    root = checkout(layout, monkeypatch)
    assert locations.git_revision() is None  # not a git repository
    git(root, "init", "-q")
    git(root, "add", "CMakeLists.txt")
    git(root, "commit", "-q", "-m", "first")
    head = subprocess.run(["git", "-C", str(root), "rev-parse", "HEAD"], capture_output=True,
                          text=True, check=True).stdout.strip()
    (root / "untracked.txt").write_text("not the suite's")
    assert locations.git_revision() == head
    (root / "CMakeLists.txt").write_text("project(bench VERSION 1.4.3 LANGUAGES CXX)\n")
    assert locations.git_revision() == f"{head}+modified"


CMAKE = """#!/bin/sh
echo "$@" >> "{calls}"
echo "cmake says: $1"
echo "cmake warns: $1" >&2
case "$*" in *--build*)
  for program in {makes}; do printf '#!/bin/sh\\n' > "$2/$program"; chmod +x "$2/$program"; done
  exit {build_status} ;;
esac
exit 0
"""


def fake_cmake(layout, monkeypatch, build_status=0, makes="triangles cube screens"):
    calls = layout / "calls"
    executable(layout / "path" / "cmake",
               CMAKE.format(calls=calls, build_status=build_status, makes=makes))
    monkeypatch.setenv("PATH", f"{layout / 'path'}{os.pathsep}{os.environ['PATH']}")
    return calls


@pytest.mark.parametrize("configured", [False, True])
def test_a_checkout_installs_configures_and_builds_its_programs_logging_each_step(
        layout, monkeypatch, configured):
    root = checkout(layout, monkeypatch)
    executable(root / "tools" / "install-deps")
    calls = fake_cmake(layout, monkeypatch)
    build = layout / "builds" / "release"  # BENCH_BUILD_DIR, made with its parents
    monkeypatch.setenv("BENCH_BUILD_DIR", str(build))
    if configured:  # built before: the folder is there, and refreshed, not configured again
        build.mkdir(parents=True)
        (build / "CMakeCache.txt").write_text("")
    assert locations.programs_folder(None, ["cube", "screens"]) == build
    configure = f"{build}" if configured else f"-S {root} -B {build} -DCMAKE_BUILD_TYPE=Release"
    steps = [configure, f"--build {build} -j{os.cpu_count() or 1} --target triangles cube screens"]
    assert calls.read_text().splitlines() == steps
    # Each step in the log, followed by what the compiler said, both its outputs.
    said = []
    for step in steps:
        said += [f"$ cmake {step}", *sorted([f"cmake says: {step.split()[0]}",
                                             f"cmake warns: {step.split()[0]}"])]
    log = (build / "glbench-build.log").read_text().splitlines()
    assert [log[0], *sorted(log[1:3]), log[3], *sorted(log[4:6])] == said


def test_a_build_that_makes_no_program_is_refused(layout, monkeypatch):
    root = checkout(layout, monkeypatch)
    executable(root / "tools" / "install-deps")
    fake_cmake(layout, monkeypatch, makes="triangles")
    with pytest.raises(BuildError, match=f"cube not found in {root / 'build'}"):
        locations.programs_folder(None, ["cube"])


@pytest.mark.parametrize("install_status,build_status,said", [
    (3, 0, r"tools/install-deps run failed \(exit 3\)"),
    (0, 2, r"cmake --build failed \(exit 2\); see .*glbench-build\.log"),
])
def test_a_build_that_fails_says_which_step_and_where_its_output_is(
        layout, monkeypatch, install_status, build_status, said):
    root = checkout(layout, monkeypatch)
    executable(root / "tools" / "install-deps", f"#!/bin/sh\nexit {install_status}\n")
    fake_cmake(layout, monkeypatch, build_status)
    with pytest.raises(BuildError, match=said):
        locations.programs_folder(None, ["cube"])  # the checkout's own build, built first
    monkeypatch.setattr(locations, "CHECKOUT", None)
    with pytest.raises(BuildError, match="not a checkout: nothing to build"):
        locations.build_checkout(root / "build", root / "log")
