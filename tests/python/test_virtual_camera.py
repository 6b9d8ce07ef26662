"""The virtual camera as users run it (the runner of its wheel), and
record (16-bit TIFF) -> replay through the module: every replayed frame is a
recorded one, byte for byte."""
import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import vorla_thermal_camera as vtc

REPO = Path(__file__).resolve().parents[2]
RUN_VIRTUAL = REPO / "vcam" / "python" / "run_virtual.py"
RECORD = REPO / "examples" / "record.py"
WIDTH, HEIGHT = 256, 384
MUG_RAW = 21322  # 60.0 C
Y16_PREVIEW_START = 0x010A


def run_virtual(*args, cwd):
    """Runs a program under the runner in a fresh interpreter."""
    return subprocess.run([sys.executable, str(RUN_VIRTUAL), *map(str, args)], capture_output=True, text=True,
                          timeout=120, cwd=cwd)


def read_truth(path):
    return [json.loads(line) for line in Path(path).read_text().splitlines()]


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    """Two seconds of the room scene recorded by examples/record.py, and the
    ground truth of the frames the camera sent."""
    pytest.importorskip("tifffile")
    work = tmp_path_factory.mktemp("record")
    done = run_virtual("--truth", work / "truth.jsonl", RECORD, "--seconds", 2, "--wait", 0,
                       "--output", work / "room", cwd=work)
    assert done.returncode == 0, done.stdout + done.stderr
    return work, done


def recorded_frames(directory):
    from vorla_thermal_camera_controls.tiff_files import read_recording

    rec = read_recording(directory)
    return rec.frames, rec.arrived_ns - rec.arrived_ns[0]


def test_record_writes_frames_and_times_read_back_in_one_call(recording):
    work, done = recording
    assert "recording:" in done.stdout and "frames" in done.stdout  # the progress line
    frames, times = recorded_frames(work / "room")
    assert frames.dtype == np.uint16 and frames.shape[1:] == (HEIGHT // 2, WIDTH)
    assert times.dtype == np.int64 and times.shape == (frames.shape[0],)
    assert 20 <= frames.shape[0] <= 60  # two seconds at 25 frames per second
    assert times[0] == 0 and np.all(np.diff(times) > 0)
    assert f"{frames.shape[0]} frames (" in done.stdout and "written to" in done.stdout
    # Every recorded frame is one the camera sent: its hottest pixel (the
    # mug, 60 C give or take the sensor's noise) and its coldest value are
    # where and what the truth says.
    truth = {(t["spot_x"], t["spot_y"], t["spot_raw"], t["background_raw"])
             for t in read_truth(work / "truth.jsonl") if t["temperature_mode"]}
    for frame in frames:
        y, x = np.unravel_index(np.argmax(frame), frame.shape)
        assert abs(int(frame[y, x]) - MUG_RAW) <= 10  # 0.16 K
        assert (x, y, frame[y, x], frame.min()) in truth
    # The picture lives: its extremes jitter from frame to frame.
    assert len({int(f.max()) for f in frames}) > 1 and len({int(f.min()) for f in frames}) > 1
    # No frame stored twice.
    assert len({f.tobytes() for f in frames}) == frames.shape[0]


def test_replay_of_a_recording_sends_the_recorded_frames_byte_for_byte(recording, tmp_path):
    work, _ = recording
    recorded, _ = recorded_frames(work / "room")
    [segment] = sorted((work / "room").glob("*.tif"))
    done = run_virtual("--scene", segment, "--truth", tmp_path / "truth.jsonl", RECORD,
                       "--seconds", 2, "--wait", 0, "--output", tmp_path / "again", cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    replayed, _ = recorded_frames(tmp_path / "again")
    index = {f.tobytes(): k for k, f in enumerate(recorded)}
    positions = [index.get(f.tobytes()) for f in replayed]
    assert None not in positions, "a replayed frame that was never recorded"
    # In recorded order (the recording loops), and hardly any frame missed.
    steps = [(b - a) % len(recorded) for a, b in zip(positions, positions[1:])]
    assert all(step >= 1 for step in steps)
    assert sum(steps) - (len(replayed) - 1) <= max(5, len(replayed) // 5)
    # The camera's own truth: what it sent were recorded frames in turn.
    sent = [t["scene_frame"] for t in read_truth(tmp_path / "truth.jsonl") if t["temperature_mode"]]
    assert all((b - a) % len(recorded) == 1 for a, b in zip(sent, sent[1:]))


def test_played_recording_reaches_the_module_unchanged(thermal, capfd):
    """In-process: the module streams a recording back to back and every
    frame's temperature half is the recorded frame the truth names."""
    import vcam

    testbed, dev = thermal
    rng = np.random.default_rng(7)
    recorded = rng.integers(17000, 22000, size=(6, HEIGHT // 2, WIDTH), dtype=np.uint16)
    testbed.set_pacing(dev, vcam.PACING_FAST)
    testbed.play_recording(dev, recorded, 6, WIDTH, HEIGHT // 2, [k * 40_000_000 for k in range(6)])
    cam = vtc.ThermalCamera()
    assert cam.open()
    assert cam.start_stream(enable_temperature_mode=True, wait_seconds=0)
    seen = set()
    try:
        for _ in range(40):
            frame = cam.get_raw_frame()
            assert frame.shape == (HEIGHT, WIDTH)
            sequence = int(frame[0, 0]) | int(frame[0, 1]) << 16
            truth = testbed.truth(dev, sequence)
            if not truth.temperature_mode:
                continue
            np.testing.assert_array_equal(frame[HEIGHT // 2:], recorded[truth.scene_frame])
            (x, y), _ = cam.find_hotspot(frame[HEIGHT // 2:])
            assert (x, y) == (truth.spot_x, truth.spot_y)
            seen.add(truth.scene_frame)
    finally:
        cam.stop_stream()
        cam.close()
    assert len(seen) >= 3


def test_runner_passes_arguments_and_exit_status_through(tmp_path):
    program = tmp_path / "app.py"
    program.write_text("import sys, json\n"
                       "print(json.dumps(sys.argv[1:]))\n"
                       "print(__name__, sys.path[0] == %r)\n"
                       "sys.exit(7)\n" % str(tmp_path))
    done = run_virtual("--fast", "--scene", "spot", program, "--seconds", "2", "x y", cwd=REPO)
    assert done.returncode == 7, done.stderr
    assert done.stdout.splitlines() == ['["--seconds", "2", "x y"]', "__main__ True"]
    assert "plugged in" in done.stderr and "frames back to back, scene spot" in done.stderr


def test_runner_reports_a_failing_program_with_its_traceback(tmp_path):
    program = tmp_path / "broken.py"
    program.write_text("raise ValueError('no camera logic here')\n")
    done = run_virtual(program, cwd=tmp_path)
    assert done.returncode == 1
    assert "ValueError: no camera logic here" in done.stderr


def test_runner_says_how_to_install_umockdev_when_it_is_missing(monkeypatch, capsys):
    sys.path.insert(0, str(REPO / "vcam" / "python"))
    try:
        from vorla_thermal_camera_virtual import runner
    finally:
        sys.path.pop(0)
    monkeypatch.setattr(runner, "find_preload", lambda: None)
    assert runner.reexecute(["run", "app.py"]) == runner.EXIT_NO_UMOCKDEV
    message = capsys.readouterr().err
    assert "umockdev is not installed" in message and "apt install umockdev" in message


def test_runner_names_a_missing_camera_library_instead_of_blaming_umockdev(tmp_path):
    program = tmp_path / "app.py"
    program.write_text("print('ran')\n")
    missing = tmp_path / "nowhere" / "libvcam.so"
    done = subprocess.run([sys.executable, str(RUN_VIRTUAL), str(program)], capture_output=True, text=True,
                          timeout=120, cwd=tmp_path, env=dict(os.environ, VCAM_LIBRARY=str(missing)))
    assert done.returncode == 4 and "ran" not in done.stdout
    assert f"library {missing} does not exist" in done.stderr and "VCAM_LIBRARY" in done.stderr
    assert "umockdev is not installed" not in done.stderr


def _save(name, **arrays):
    def make(directory):
        np.savez(directory / name, **arrays)
        return name
    return make


def _write(name, data):
    def make(directory):
        (directory / name).write_bytes(data)
        return name
    return make


TEMPERATURES = np.full((3, HEIGHT // 2, WIDTH), 19200, dtype=np.uint16)

# Each scene the camera cannot play, and what the one line must say about it.
BAD_SCENES = [
    ("missing file", lambda d: "nowhere.npz", "--scene nowhere.npz: no such file"),
    ("a directory", lambda d: (d / "dir.npz").mkdir() or "dir.npz", "not a file"),
    ("a text file", _write("notes.npz", b"frames: 19200 19200\n"), "a text file, not a NumPy .npz archive"),
    ("other bytes", _write("noise.npz", bytes(range(256)) * 4), "not a NumPy .npz archive"),
    ("an empty file", _write("empty.npz", b""), "not a NumPy .npz archive"),
    ("a .npy array", lambda d: np.save(d / "one.npy", TEMPERATURES) or "one.npy",
     "a single NumPy array (.npy), not an .npz archive"),
    ("no frames", _save("other.npz", temperatures=TEMPERATURES),
     "the archive holds no 'frames' array (it holds 'temperatures')"),
    ("float frames", _save("float.npz", frames=TEMPERATURES.astype(np.float32)),
     "'frames' are float32, not uint16 raw temperatures"),
    ("whole camera frames", _save("whole.npz", frames=np.zeros((3, HEIGHT, WIDTH), np.uint16)),
     "'frames' of (3, 384, 256) are whole camera frames, the picture above the temperatures; "
     "save only the temperature half, frames[:, 192:]"),
    ("one whole camera frame", _save("frame.npz", frames=np.zeros((HEIGHT, WIDTH), np.uint16)),
     "save only the temperature half, frame[192:]"),
    ("another geometry", _save("small.npz", frames=np.zeros((3, 120, 160), np.uint16)),
     "'frames' have the shape (3, 120, 160), not (N, 192, 256)"),
    ("no frame at all", _save("none.npz", frames=np.zeros((0, HEIGHT // 2, WIDTH), np.uint16)),
     "'frames' hold no frame"),
    ("times for other frames", _save("times.npz", frames=TEMPERATURES, times_ns=np.arange(2)),
     "'times_ns' must be one integer capture time per frame (3,)"),
    ("times going back", _save("back.npz", frames=TEMPERATURES, times_ns=np.array([0, 40, 20])),
     "'times_ns' go back in time"),
]


@pytest.mark.parametrize("scene, error", [case[1:] for case in BAD_SCENES], ids=[case[0] for case in BAD_SCENES])
def test_runner_refuses_a_scene_it_cannot_play_in_one_line(tmp_path, scene, error):
    name = scene(tmp_path)
    program = tmp_path / "app.py"
    program.write_text("print('ran')\n")
    done = run_virtual("--scene", name, program, cwd=tmp_path)
    assert done.returncode == 2 and "ran" not in done.stdout
    lines = done.stderr.splitlines()
    assert len(lines) == 1, done.stderr
    assert lines[0].startswith(f"vorla-virtual-camera: --scene {name}: ")
    assert error in lines[0]
    assert lines[0].endswith("expected room, spot, a 16-bit TIFF recording as examples/record.py writes, "
                             "or a .npz recording whose 'frames' are uint16 raw temperatures of (N, 192, 256)")


SHOW_TEMPERATURES = """
import numpy as np
import vorla_thermal_camera as vtc

cam = vtc.ThermalCamera()
assert cam.open() and cam.start_stream(True, 0)
frames = [cam.get_raw_frame() for _ in range(8)]
cam.close()
scene = np.load("scene.npz")["frames"].reshape(-1, 192, 256)
shown = [next((k for k, s in enumerate(scene) if np.array_equal(f[192:], s)), None) for f in frames]
print(sum(k is not None for k in shown), len(set(shown) - {None}))
"""


@pytest.mark.parametrize("shape", [(HEIGHT // 2, WIDTH), (2, HEIGHT // 2, WIDTH)], ids=["one frame", "two frames"])
def test_runner_plays_one_frame_or_a_stack_of_them(tmp_path, shape):
    """A single temperature frame is a recording of one frame, shown again
    and again; a stack is shown frame after frame, round and round."""
    rng = np.random.default_rng(3)
    np.savez(tmp_path / "scene.npz", frames=rng.integers(17000, 22000, size=shape, dtype=np.uint16))
    program = tmp_path / "app.py"
    program.write_text(SHOW_TEMPERATURES)
    done = run_virtual("--scene", "scene.npz", program, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    recorded, distinct = map(int, done.stdout.splitlines()[-1].split())
    assert recorded == 8, "every frame shows a recorded frame"
    assert distinct == (1 if len(shape) == 2 else 2)


CAMERA_TEST = """
import vorla_thermal_camera as vtc


def test_the_camera_streams_temperatures():
    cam = vtc.ThermalCamera()
    assert cam.open() and cam.start_stream(True, 0)
    frame = cam.get_raw_frame()
    cam.close()
    assert frame.shape == (384, 256)
    assert {EXPECTED}
"""


@pytest.mark.parametrize("expected, status", [("frame[192:].max() > 0", 0), ("frame.max() == 0", 1)])
def test_runner_runs_a_test_suite_with_dash_m(tmp_path, expected, status):
    """`run -m pytest ...` runs the user's tests against the camera, the
    options after the module go to it, and its exit status comes back."""
    (tmp_path / "test_camera.py").write_text(CAMERA_TEST.replace("{EXPECTED}", expected))
    done = run_virtual("--fast", "-m", "pytest", "-q", "-p", "no:cacheprovider", "test_camera.py", cwd=tmp_path)
    assert done.returncode == status, done.stdout + done.stderr
    assert ("1 passed" if status == 0 else "1 failed") in done.stdout


def test_runner_runs_a_module_as_python_dash_m_does(tmp_path):
    (tmp_path / "probe.py").write_text("import json, os, sys\n"
                                        "print(json.dumps([__name__, sys.argv, sys.path[0] == os.getcwd()]))\n"
                                        "sys.exit(5)\n")
    done = run_virtual("-mprobe", "--fast", "x y", cwd=tmp_path)
    assert done.returncode == 5, done.stderr
    assert json.loads(done.stdout) == ["__main__", [str(tmp_path / "probe.py"), "--fast", "x y"], True]
    assert "25 fps" in done.stderr, "--fast after the module is the module's"
    missing = run_virtual("-m", "no_such_module_here", cwd=tmp_path)
    assert missing.returncode == 1
    assert "vorla-virtual-camera: no module named no_such_module_here" in missing.stderr


def test_runner_environment_has_the_preload_only_once(tmp_path):
    program = tmp_path / "app.py"
    program.write_text("import os; print(os.environ['LD_PRELOAD'])\n")
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    done = subprocess.run([sys.executable, str(RUN_VIRTUAL), str(program)], capture_output=True, text=True,
                          timeout=120, cwd=tmp_path, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().count("libumockdev-preload") == 1


def test_a_log_limit_keeps_the_newest_requests_with_their_indexes(thermal, capfd):
    """What the runner sets for programs that run for months: the wire and
    command logs keep the newest entries only, their indexes still counting."""
    testbed, dev = thermal
    testbed.log_limit(4)
    cam = vtc.ThermalCamera()
    assert cam.open()
    try:
        for _ in range(6):  # each start sends the temperature-mode command
            assert cam.start_stream(enable_temperature_mode=True, wait_seconds=0)
            assert cam.stop_stream()
    finally:
        cam.close()
    wire = testbed.wire_log()
    assert len(wire) == 4
    indexes = [w.index for w in wire]
    assert indexes == list(range(indexes[0], indexes[0] + 4)) and indexes[0] > 4
    commands = testbed.commands(dev)
    assert len(commands) == 4
    assert [c.cmd_id for c in commands] == [Y16_PREVIEW_START] * 4
    times = [c.time_ns for c in commands]
    assert times == sorted(times)
    capfd.readouterr()
