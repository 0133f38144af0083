"""The lab's CI examples (examples/ci) run as far as this machine can: each job's shell
steps, as the CI server would run them, against a throwaway PostgreSQL cluster named by
GLBENCH_HISTORY, its password from the environment as a secret variable gives it. Only
installing packages is left out (the tests' machine has them; it would need apt). The run
is measured short (one program, MINUTES set as a job's variable may be), recorded in the
lab's history with its label, and the regression step writes JUnit XML that another
library reads back."""

import os
import re
import subprocess
import sys

import pytest
import yaml

from helpers import BUILD, ROOT

sys.path.insert(0, str(ROOT / "tests" / "runner"))
from postgres import throwaway  # noqa: E402  (the runner's tests' cluster)

EXAMPLES = ROOT / "examples" / "ci"


def gitlab_steps(document):
    job = document["measure-mesa"]
    return job["script"], job["variables"], {"CI_COMMIT_SHORT_SHA": "4f2c9a1b",
                                             "CI_PROJECT_DIR": str(ROOT)}


def github_steps(document):
    job = document["jobs"]["measure-mesa"]
    variables = {k: v for k, v in job["env"].items() if "${{" not in v}
    variables["MESA_LIB"] = "/usr/lib/x86_64-linux-gnu"
    return ([step["run"] for step in job["steps"] if "run" in step], variables,
            {"GITHUB_SHA": "4f2c9a1b00d3e5f7"})


@pytest.fixture(scope="module")
def server():
    with throwaway() as cluster:
        yield cluster


@pytest.mark.parametrize("example, steps_of", [("gitlab-ci.yml", gitlab_steps),
                                               ("github-workflow.yml", github_steps)])
def test_a_lab_machines_job_measures_records_and_reports(example, steps_of, server, tmp_path):
    text = (EXAMPLES / example).read_text()
    # Secrets only by name: no password in a URL, and one set only from the CI's secrets.
    code = re.sub(r"#.*", "", text)
    assert not re.search(r"postgres(ql)?://[^/@\s]*:[^/@\s]*@", code)
    for line in code.splitlines():
        if "password" in line.lower():
            assert re.search(r"PGPASSWORD: \$\{\{ secrets\.PGPASSWORD \}\}", line), line
    steps, variables, ci = steps_of(yaml.safe_load(text))
    url = server.new_database()
    env = {**os.environ, **ci, **variables, "GLBENCH_HISTORY": url, "PGPASSWORD": "secret",
           "MINUTES": "0.5", "PROGRAMS": "screens", "MESA_LIB": "/usr/lib/x86_64-linux-gnu"}
    env.pop("DISPLAY", None)
    (tmp_path / "run").symlink_to(ROOT / "run")
    env["BENCH_BUILD_DIR"] = str(BUILD)
    ran = []
    for step in steps:
        if step.startswith("tools/install-deps"):
            continue  # apt, on a CI machine of its own
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", step], cwd=tmp_path,
                              env=env, capture_output=True, text=True, timeout=900)
        assert done.returncode == 0, (step, done.stdout[-2000:], done.stderr[-2000:])
        ran.append(step)
    assert len(ran) == 2
    listed = subprocess.run([str(ROOT / "run"), "history", "--json"], env=env,
                            capture_output=True, text=True, timeout=120)
    assert '"label": "mesa-4f2c9a1b"' in listed.stdout
    from junitparser import JUnitXml
    cases = [case for suite in JUnitXml.fromfile(str(tmp_path / "regressions.xml"))
             for case in suite]
    assert [case.name for case in cases] == ["screens (mesa)"]
    assert [type(r).__name__ for r in cases[0].result] == ["Skipped"]  # one run: too few
    assert list((tmp_path / "results").glob("run-*/run.json"))
