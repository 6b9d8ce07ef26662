"""The examples as a user with only the wheel meets them: shipped inside the
controls package (the same files as examples/), runnable with python -m, and
an example whose extra or display is missing says so in one line before it
touches the camera."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

import vorla_thermal_camera_controls

REPO = Path(__file__).resolve().parents[2]
EXAMPLES = REPO / "examples"
SHIPPED = Path(vorla_thermal_camera_controls.__file__).parent / "examples"
RUN_VIRTUAL = REPO / "vcam" / "python" / "run_virtual.py"


def test_the_package_ships_the_examples_as_they_are():
    assert sorted(p.name for p in SHIPPED.glob("*.py")) == sorted(p.name for p in EXAMPLES.glob("*.py"))
    for example in EXAMPLES.glob("*.py"):
        assert (SHIPPED / example.name).read_bytes() == example.read_bytes(), example.name


def test_an_example_runs_with_python_m_from_an_empty_folder(tmp_path):
    result = subprocess.run([sys.executable, "-m", "vorla_thermal_camera_controls.examples.analyse_synthetic_frame"],
                            capture_output=True, text=True, timeout=120, cwd=tmp_path,
                            env={k: v for k, v in os.environ.items() if k != "PYTHONPATH"})
    assert result.returncode == 0, result.stderr
    assert "hot" in result.stdout.lower()


def run_with_camera(program, *args, env_drop=(), hide=None, tmp_path):
    """Runs an example with the virtual camera plugged in (the source tree's
    runner); `hide` makes a module unimportable, as if its extra were missing."""
    env = {k: v for k, v in os.environ.items() if k not in env_drop}
    command = [sys.executable, str(RUN_VIRTUAL), str(EXAMPLES / program), *args]
    if hide:
        # A start-up hook in the program's own interpreter: the runner starts
        # it again with the preload, so the hook goes through PYTHONPATH.
        hook = tmp_path / "hook"
        hook.mkdir()
        (hook / "sitecustomize.py").write_text(f"import sys\nsys.modules[{hide!r}] = None\n")
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [str(hook), env.get("PYTHONPATH")]))
    return subprocess.run(command, capture_output=True, text=True, timeout=180, cwd=tmp_path, env=env)


def program_lines(stderr):
    return [line for line in stderr.splitlines() if not line.startswith("vorla-virtual-camera:")
            and not line.startswith("libusb:")]


@pytest.mark.parametrize("program,args,kwargs,message", [
    ("thermal_snapshot.py", ["--seconds", "5"], {"hide": "matplotlib"},
     "thermal_snapshot needs matplotlib for the heat map: pip install 'vorla_thermal_camera[examples]'"),
    ("live_view.py", ["--seconds", "5"], {"env_drop": ("DISPLAY", "WAYLAND_DISPLAY")},
     "live_view needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set"),
    ("thermal_snapshot.py", ["--seconds", "5", "--tiff", "snap.tif"], {"hide": "tifffile"},
     "--tiff needs tifffile: pip install 'vorla_thermal_camera[record]'"),
    ("record.py", ["--seconds", "5"], {"hide": "tifffile"},
     "record needs tifffile for the TIFF files: pip install 'vorla_thermal_camera[record]'"),
], ids=["snapshot-without-matplotlib", "live-view-without-display", "snapshot-tiff-without-tifffile",
        "record-without-tifffile"])
def test_a_missing_extra_or_display_is_one_line_before_the_camera(tmp_path, program, args, kwargs, message):
    if not os.environ.get("VCAM_LIBRARY"):
        pytest.skip("needs the virtual camera's library (VCAM_LIBRARY)")
    result = run_with_camera(program, *args, tmp_path=tmp_path, **kwargs)
    assert result.returncode == 1, result.stdout + result.stderr
    lines = program_lines(result.stderr)
    assert len(lines) == 1 and lines[0].startswith(message), result.stderr
    assert "Traceback" not in result.stderr
    assert "camera open" not in result.stdout  # the camera was never opened


def test_camera_controls_example_as_a_module_on_the_virtual_camera(tmp_path):
    if not os.environ.get("VCAM_LIBRARY"):
        pytest.skip("needs the virtual camera's library (VCAM_LIBRARY)")
    result = subprocess.run(
        [sys.executable, str(RUN_VIRTUAL), "--scene", "spot", "-m",
         "vorla_thermal_camera_controls.examples.camera_controls", "--hot", "--emissivity", "0.5",
         "--wait", "0"], capture_output=True, text=True, timeout=180, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    out = result.stdout
    assert "camera: serial SN-0000042, part PN-VORLA-TC256" in out
    assert "measuring with emissivity 0.500, low gain (hot objects)" in out
    # The spot scene's hot spot is 60.0 C at its centre: the camera's own
    # maximum and the frame's agree.
    assert "camera's own: hottest  60.01 C" in out and "from the frame: hottest  60.01 C" in out
