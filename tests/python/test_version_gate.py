"""The version gate: the module of the running interpreter's version loaded
by the other CPython versions' interpreters.

Each interpreter loads the installed shared object by path, so nothing on its
own path is involved, and must end in the gate's ImportError naming its full
version string.
"""
import glob
import json
import os
import sys
import shutil
import subprocess
import textwrap

import pytest

import vorla_thermal_camera as vtc

from conftest import run_python

LOAD_BY_PATH = textwrap.dedent("""
    import importlib.machinery
    import importlib.util
    import json
    import sys

    path = sys.argv[1]
    loader = importlib.machinery.ExtensionFileLoader("vorla_thermal_camera", path)
    spec = importlib.util.spec_from_file_location("vorla_thermal_camera", path, loader=loader)
    try:
        importlib.util.module_from_spec(spec)
    except BaseException as error:
        outcome = [type(error).__name__, str(error)]
    else:
        outcome = ["loaded", ""]
    print(json.dumps({"outcome": outcome, "version": sys.version}))
""")


def find_interpreter(minor):
    """python3.<minor> on the PATH or under pyenv, or None."""
    pyenv = os.environ.get("PYENV_ROOT", os.path.expanduser("~/.pyenv"))
    candidates = [shutil.which(f"python3.{minor}"),
                  *sorted(glob.glob(f"{pyenv}/versions/3.{minor}.*/bin/python3.{minor}"))]
    for candidate in filter(None, candidates):
        try:
            probe = subprocess.run([candidate, "-c", "import sys; print(sys.version_info[1])"],
                                   capture_output=True, text=True, timeout=60)
        except OSError:
            continue
        if probe.returncode == 0 and probe.stdout.strip() == str(minor):
            return candidate
    return None


BUILT_FOR = "%d.%d" % sys.version_info[:2]


@pytest.mark.parametrize("minor", [m for m in (10, 11, 12, 13, 14) if m != sys.version_info[1]])
def test_other_interpreters_get_the_version_mismatch_error(minor):
    interpreter = find_interpreter(minor)
    if interpreter is None:
        pytest.skip(f"python3.{minor} is not installed")
    result = run_python(LOAD_BY_PATH, vtc.__file__, interpreter=interpreter)
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    assert report["version"].startswith(f"3.{minor}.")
    assert report["outcome"] == [
        "ImportError",
        f"Python version mismatch: module was compiled for Python {BUILT_FOR}, but the interpreter "
        f"version is incompatible: {report['version']}.",
    ]


def test_the_same_file_loads_under_its_own_version():
    assert f".cpython-{BUILT_FOR.replace('.', '')}-" in os.path.basename(vtc.__file__)
    result = run_python(LOAD_BY_PATH, vtc.__file__)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout)["outcome"] == ["loaded", ""]
