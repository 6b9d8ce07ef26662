"""The virtual camera as users run it (the runner of its wheel), and
record -> replay through the module: every replayed frame is a recorded one,
byte for byte."""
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
    work = tmp_path_factory.mktemp("record")
    done = run_virtual("--truth", work / "truth.jsonl", RECORD, "--seconds", 2, "--wait", 0,
                       "--output", work / "room.npz", cwd=work)
    assert done.returncode == 0, done.stdout + done.stderr
    return work, done


def test_record_writes_frames_and_times_numpy_opens_in_one_line(recording):
    work, done = recording
    assert "recording:" in done.stdout and "frames/s" in done.stdout  # the progress line
    rec = np.load(work / "room.npz")
    frames, times = rec["frames"], rec["times_ns"]
    assert frames.dtype == np.uint16 and frames.shape[1:] == (HEIGHT // 2, WIDTH)
    assert times.dtype == np.int64 and times.shape == (frames.shape[0],)
    assert 20 <= frames.shape[0] <= 60  # two seconds at 25 frames per second
    assert times[0] == 0 and np.all(np.diff(times) > 0)
    assert f"{frames.shape[0]} frames of 256x192 raw temperatures" in done.stdout
    # Every recorded frame is one the camera sent: its hottest pixel (the
    # mug, 60 C) and its coldest value are where and what the truth says.
    truth = {(t["spot_x"], t["spot_y"], t["background_raw"]) for t in read_truth(work / "truth.jsonl")
             if t["temperature_mode"]}
    for frame in frames:
        y, x = np.unravel_index(np.argmax(frame), frame.shape)
        assert frame[y, x] == MUG_RAW
        assert (x, y, frame.min()) in truth
    # No frame stored twice.
    assert len({f.tobytes() for f in frames}) == frames.shape[0]


def test_replay_of_a_recording_sends_the_recorded_frames_byte_for_byte(recording, tmp_path):
    work, _ = recording
    recorded = np.load(work / "room.npz")["frames"]
    done = run_virtual("--scene", work / "room.npz", "--truth", tmp_path / "truth.jsonl", RECORD,
                       "--seconds", 2, "--wait", 0, "--output", tmp_path / "again.npz", cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr
    replayed = np.load(tmp_path / "again.npz")["frames"]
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


@pytest.mark.parametrize("scene, error", [
    ("nowhere.npz", "neither room, spot nor a recording file"),
    ("bad.npz", "'frames' must be a non-empty uint16 array"),
])
def test_runner_refuses_scenes_it_cannot_play(tmp_path, scene, error):
    np.savez(tmp_path / "bad.npz", frames=np.zeros((2, 3), dtype=np.float32))
    program = tmp_path / "app.py"
    program.write_text("print('ran')\n")
    done = run_virtual("--scene", scene, program, cwd=tmp_path)
    assert done.returncode != 0 and "ran" not in done.stdout
    assert error in done.stderr


def test_runner_environment_has_the_preload_only_once(tmp_path):
    program = tmp_path / "app.py"
    program.write_text("import os; print(os.environ['LD_PRELOAD'])\n")
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    done = subprocess.run([sys.executable, str(RUN_VIRTUAL), str(program)], capture_output=True, text=True,
                          timeout=120, cwd=tmp_path, env=env)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().count("libumockdev-preload") == 1
