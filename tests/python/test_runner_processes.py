"""The virtual camera's runner with more than one process and a closed pipe:
a process the program starts is refused with one line (the model serves the
program it runs), never a crash of the runner; a program whose output pipe
closes (`| head`) ends the runner at once and quietly."""
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
RUN_VIRTUAL = REPO / "vcam" / "python" / "run_virtual.py"

PARENT = textwrap.dedent('''
    import subprocess, sys
    child = ("import vorla_thermal_camera as v; c = v.ThermalCamera(); "
             "print('child open', c.open())")
    result = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, timeout=60)
    print("child exit", result.returncode, result.stdout.strip())
    import vorla_thermal_camera as vtc
    cam = vtc.ThermalCamera()
    print("parent", cam.open(), cam.start_stream(False, 0), cam.get_raw_frame().shape)
''')

PRINTER = textwrap.dedent('''
    import vorla_thermal_camera as vtc
    cam = vtc.ThermalCamera()
    assert cam.open() and cam.start_stream(False, 0)
    n = 0
    while True:
        n += 1
        print("frame", n, cam.get_raw_frame().shape, flush=True)
''')


@pytest.fixture
def need_library():
    if not os.environ.get("VCAM_LIBRARY"):
        pytest.skip("needs the virtual camera's library (VCAM_LIBRARY)")


def test_a_second_process_is_refused_with_one_line_and_the_program_goes_on(tmp_path, need_library):
    program = tmp_path / "parent.py"
    program.write_text(PARENT)
    result = subprocess.run([sys.executable, str(RUN_VIRTUAL), str(program)], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "child exit 0 child open False" in result.stdout
    assert "parent True True (384, 256)" in result.stdout
    refused = [line for line in result.stderr.splitlines() if "refused" in line]
    assert len(refused) == 1 and refused[0].startswith("vorla-virtual-camera: process ")
    assert "serves only the program the runner runs" in refused[0]


def test_a_closed_output_pipe_ends_the_runner_quietly(tmp_path, need_library):
    program = tmp_path / "printer.py"
    program.write_text(PRINTER)
    runner = subprocess.Popen([sys.executable, str(RUN_VIRTUAL), str(program)], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    head = [runner.stdout.readline() for _ in range(3)]
    runner.stdout.close()  # what `| head -3` does once it has its lines
    _, err = runner.communicate(timeout=20)
    assert [line.split()[0] for line in head] == ["frame"] * 3
    assert runner.returncode == 141
    assert "Traceback" not in err and "BrokenPipeError" not in err


KEEPER = textwrap.dedent('''
    import builtins
    import vorla_thermal_camera as vtc
    cam = vtc.ThermalCamera()
    assert cam.open() and cam.start_stream(False, 0)
    builtins.kept_camera = cam  # still reachable at interpreter exit
    print("frame", cam.get_raw_frame().shape, flush=True)
''')


def test_a_camera_left_open_at_exit_does_not_hold_the_runner(tmp_path, need_library):
    (tmp_path / "keeper.py").write_text(KEEPER)
    result = subprocess.run([sys.executable, str(RUN_VIRTUAL), "-m", "keeper"], capture_output=True, text=True,
                            timeout=30, cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "frame (384, 256)" in result.stdout
