"""The examples when the camera goes away while they stream: one line that
says so, exit status 1, no stream of "no frame" lines; the recorder keeps
what it recorded. The camera is unplugged by the runner's fault option."""
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]
RUN_VIRTUAL = REPO / "vcam" / "python" / "run_virtual.py"
EXAMPLES = REPO / "examples"


def run_unplugged(tmp_path, program, *args):
    # Unplugged 3 s after the start, and not back before the program ends.
    command = [sys.executable, str(RUN_VIRTUAL), "--unplug-every", "3", "--off-for", "120",
               str(EXAMPLES / program), *args]
    return subprocess.run(command, capture_output=True, text=True, timeout=120, cwd=tmp_path)


@pytest.mark.parametrize("program,args", [
    ("stream_hottest_point.py", []),
    ("thermal_snapshot.py", ["--seconds", "30", "--wait", "0"]),
], ids=["hottest-point", "snapshot"])
def test_an_example_stops_with_one_line_when_the_camera_is_gone(tmp_path, program, args):
    if not os.environ.get("VCAM_LIBRARY"):
        pytest.skip("needs the virtual camera's library (VCAM_LIBRARY)")
    result = run_unplugged(tmp_path, program, *args)
    assert result.returncode == 1, result.stdout + result.stderr
    assert "vorla-virtual-camera: fault: unplugged" in result.stderr
    own = [line for line in result.stderr.splitlines()
           if not line.startswith(("vorla-virtual-camera:", "libusb:"))]
    assert len(own) == 1 and own[0].startswith(f"{program[:-3]}: the camera is gone (the camera left the bus)"), \
        result.stderr
    assert result.stdout.count("no frame") <= 1
    assert "Traceback" not in result.stderr


def test_the_recorder_keeps_what_it_recorded_when_the_camera_is_gone(tmp_path):
    if not os.environ.get("VCAM_LIBRARY"):
        pytest.skip("needs the virtual camera's library (VCAM_LIBRARY)")
    pytest.importorskip("tifffile")
    from vorla_thermal_camera_controls.tiff_files import read_recording

    result = run_unplugged(tmp_path, "record.py", "--seconds", "30", "--wait", "0", "--output", "cut")
    assert result.returncode == 1, result.stdout + result.stderr
    assert "record: stopped early: the camera is gone (the camera left the bus)" in result.stderr
    recording = read_recording(tmp_path / "cut")
    frames, times = recording.frames, recording.arrived_ns
    # About three seconds at 25 frames per second, every one kept.
    assert frames.shape[1:] == (192, 256) and 40 <= frames.shape[0] <= 90
    assert times.shape == (frames.shape[0],) and np.all(np.diff(times) > 0)
