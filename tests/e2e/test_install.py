"""The suite installed like any other tool: cmake --install into a temporary prefix, the
installed command's --version, --help and man page, one short measurement from an empty
folder outside the checkout; and the .deb that cpack makes, its dependencies checked
against what the runner imports and calls, its files against what it must hold."""

import ast
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from helpers import BUILD, ROOT

VERSION = re.search(r"project\(\s*\w+\s+VERSION ([\d.]+)",
                    (ROOT / "CMakeLists.txt").read_text()).group(1)
MODULES = sorted((ROOT / "glbench").rglob("*.py"))
# Used only to build a checkout, or offered but not needed.
CHECKOUT_ONLY = {"cmake", "git"}
OPTIONAL = {"wine", "wineserver"}
OPTIONAL_MODULES = {"psycopg", "junit_xml"}


def run(*args, **options):
    options.setdefault("capture_output", True)
    options.setdefault("text", True)
    return subprocess.run([*map(str, args)], timeout=600, **options)


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    folder = tmp_path_factory.mktemp("prefix")
    done = run("cmake", "--install", BUILD, "--prefix", folder)
    assert done.returncode == 0, done.stderr
    return folder


def test_the_installed_command_tells_its_version_and_its_use(prefix):
    done = run(prefix / "bin" / "glbench", "--version")
    assert done.returncode == 0 and done.stdout.split()[-1] == VERSION, done
    helped = run(prefix / "bin" / "glbench", "--help")
    assert helped.returncode == 0
    assert helped.stdout.startswith("usage: glbench ")
    for command in ("measure", "read", "compare", "report", "history", "import", "dashboard",
                    "play"):
        assert re.search(rf"^    {command}\b", helped.stdout, re.M), command
    manual = (prefix / "share" / "man" / "man1" / "glbench.1").read_text()
    assert manual.startswith('.TH GLBENCH 1 "" "glbench ' + VERSION)
    assert ".SH MEASURE" in manual and "--until-stable" in manual
    assert (prefix / "share" / "doc" / "glbench" / "README.md").is_file()


def test_a_measurement_from_an_empty_folder_uses_the_installed_programs(prefix, tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "PYTHONPATH", "BENCH_BUILD_DIR")}
    done = run(prefix / "bin" / "glbench", "screens", "--repeat", "1", "--frames", "5",
               cwd=empty, env=env)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
    (folder,) = (empty / "results").glob("run-*")
    data = json.loads((folder / "run.json").read_text())
    assert data["suite_version"] == data["build"]["suite_version"] == VERSION
    assert Path(data["options"]["programs_folder"]) == prefix / "libexec" / "glbench"
    assert data["sessions"][0]["status"] == "ok"
    assert (empty / "results" / "history.sqlite").is_file()
    assert sorted(p.name for p in empty.iterdir()) == ["results"]


def third_party_modules() -> set[str]:
    """The top-level modules the runner imports that Python itself does not bring."""
    names = set()
    for path in MODULES:
        for node in ast.walk(ast.parse(path.read_text())):
            if isinstance(node, ast.Import):
                names |= {alias.name.split(".")[0] for alias in node.names}
            elif isinstance(node, ast.ImportFrom) and node.module and not node.level:
                names.add(node.module.split(".")[0])
    return {n for n in names if n not in sys.stdlib_module_names and n != "glbench"}


def commands_called() -> set[str]:
    """The programs the runner starts: the first word of every command list it hands to a
    call, the command it asks an X server with, and the one it looks up by name."""
    found = set()
    for path in MODULES:
        for node in ast.walk(ast.parse(path.read_text())):
            if not isinstance(node, ast.Call) or not node.args:
                continue
            name = getattr(node.func, "attr", getattr(node.func, "id", ""))
            first = node.args[0]
            if isinstance(first, (ast.List, ast.Tuple)) and first.elts and isinstance(
                    first.elts[0], ast.Constant) and isinstance(first.elts[0].value, str):
                found.add(first.elts[0].value)
            elif name == "x_command" and len(node.args) > 1 and isinstance(node.args[1],
                                                                        ast.Constant):
                found.add(node.args[1].value)
            elif name == "which" and isinstance(first, ast.Constant):
                found.add(first.value)
    return {c for c in found if re.fullmatch(r"[\w-]+", c) and shutil.which(c)}


def brought_by(packages: set[str]) -> set[str]:
    """Every package these bring along, directly or through others, as this machine's
    package database says (alternatives count as brought)."""
    brought, frontier = set(), set(packages)
    while frontier:
        done = run("dpkg-query", "-W", "-f", "${Depends}\n", *frontier)
        found = {re.split(r"[\s(:]", alternative.strip())[0]
                 for line in done.stdout.splitlines() for part in line.split(",")
                 for alternative in part.split("|") if alternative.strip()}
        frontier = found - brought - packages
        brought |= found
    return brought


def package_of(path: str) -> str:
    done = run("dpkg", "-S", os.path.realpath(path))
    assert done.returncode == 0, (path, done.stderr)
    return done.stdout.split(":")[0]


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    folder = tmp_path_factory.mktemp("deb")
    done = run("cpack", "-G", "DEB", "-B", folder, "--config", BUILD / "CPackConfig.cmake")
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-2000:]
    (deb,) = folder.glob("glbench_*.deb")
    return deb


def field(deb: Path, name: str) -> set[str]:
    info = run("dpkg-deb", "-f", deb, name).stdout
    return {re.split(r"[\s(|]", part.strip())[0] for part in info.split(",") if part.strip()}


def test_the_package_declares_what_the_runner_imports_and_calls(package):
    depends, suggests = field(package, "Depends"), field(package, "Suggests")
    modules = third_party_modules()
    assert modules == {"numpy", "scipy", "matplotlib", "jsonschema", "PIL", "psycopg",
                       "junit_xml"}
    for module in modules:
        location = run(sys.executable, "-c", f"import {module}; print({module}.__file__)")
        # psycopg only for a history on a PostgreSQL server, junit_xml only for --junit:
        # suggested, not needed
        declared = suggests if module in OPTIONAL_MODULES else depends
        assert package_of(location.stdout.strip()) in declared, module
    commands = commands_called()
    assert {"Xvfb", "xdotool", "xwininfo", "xprop", "glxinfo", "setpriv"} <= commands
    for command in commands - CHECKOUT_ONLY:
        owner = package_of(shutil.which(command))
        declared = suggests if command in OPTIONAL else depends
        assert owner in declared | brought_by(declared), (command, owner)
    # The programs' libraries: freeglut, GL, GLU, and Mesa's drivers; Python itself.
    assert {"libglut3.12", "libglu1-mesa", "libgl1-mesa-dri", "python3"} <= depends
    assert depends & {"libgl1", "libopengl0", "libglx0"}


def test_the_package_holds_the_programs_the_runner_and_its_papers(package):
    listing = run("dpkg-deb", "-c", package).stdout
    files = {line.split()[-1].removeprefix("./") for line in listing.splitlines()}
    expected = {"usr/bin/glbench", "usr/share/glbench/run.schema.json",
                "usr/share/glbench/python/installation.json",
                "usr/share/man/man1/glbench.1", "usr/share/doc/glbench/README.md",
                *(f"usr/libexec/glbench/{p}" for p in ("triangles", "cube", "screens")),
                *(f"usr/share/glbench/python/{m.relative_to(ROOT)}" for m in MODULES)}
    assert expected <= files, expected - files
    assert not any("__pycache__" in f or "/build/" in f for f in files)
