"""Faults of the host's side seen from Python: a camera that falls silent,
one the host suspends and resumes, and one that babbles. Each call of the
camera object ends within its budget and says what it can; the stream
recovers where the camera does."""
import time

import pytest

import vorla_thermal_camera as vtc
# The streaming camera of either transport, and the check of a frame against the model's.
from test_stream_gallery import assert_scene, camera, stamp, timed_frame  # noqa: F401

WIDTH, HEIGHT = 256, 384
# get_raw_frame's budget (1000 polls of 1 ms) on a loaded machine, with room.
FRAME_BUDGET_S = 8.0
AT_ONCE_S = 0.5


def test_a_silent_camera_gives_empty_frames_within_the_budget_then_frames_again(camera):
    import vcam

    testbed, dev, cam = camera
    assert_scene(testbed, dev, cam.get_raw_frame())
    first = testbed.stream_state(dev).last_sequence + 2
    testbed.fault_stream(dev, vcam.FAULT_SILENT, frame=first, count=75)  # three seconds
    empty = None
    for _ in range(20):
        frame, took = timed_frame(cam)
        assert took < FRAME_BUDGET_S
        if frame.shape == (0,):
            empty = took
            break
    assert empty is not None, "a silent camera never left get_raw_frame() empty"
    assert empty >= 0.9, "the empty result comes after the budget, not at once"
    # The camera speaks again: its frames, whole, after the silent stamps.
    for _ in range(10):
        frame, _ = timed_frame(cam)
        if frame.shape != (0,) and stamp(frame) >= first + 75:
            break
    assert stamp(frame) >= first + 75
    assert_scene(testbed, dev, frame)


def test_after_suspend_and_resume_stop_and_start_stream_again(camera):
    testbed, dev, cam = camera
    assert_scene(testbed, dev, cam.get_raw_frame())
    testbed.suspend(dev)
    # The suspend ends every transfer as if the camera were gone: after the
    # frames already handed off, get_raw_frame() is empty at once.
    for _ in range(5):
        frame, took = timed_frame(cam)
        if frame.shape == (0,):
            break
    assert frame.shape == (0,) and took < AT_ONCE_S
    testbed.resume(dev, lost_power=True)
    assert cam.stop_stream()
    assert cam.start_stream(False)
    frame = cam.get_raw_frame()
    assert_scene(testbed, dev, frame)


def test_babble_costs_one_frame_and_the_stream_goes_on(camera):
    import vcam

    testbed, dev, cam = camera
    assert_scene(testbed, dev, cam.get_raw_frame())
    first = testbed.stream_state(dev).last_sequence + 2
    testbed.fault_stream(dev, vcam.FAULT_BABBLE, frame=first, count=1, payload=7)
    stamps = []
    while not stamps or stamps[-1] < first + 3:
        frame = cam.get_raw_frame()
        assert frame.shape == (HEIGHT, WIDTH)
        assert_scene(testbed, dev, frame)
        stamps.append(stamp(frame))
        assert len(stamps) < 200
    assert first not in stamps, "the frame that lost a payload never reaches Python"


@pytest.mark.parametrize("fault, longest_s", [("FAULT_STALL", 3.0), ("FAULT_IO_ERROR", 3.0),
                                              ("FAULT_TIMEOUT", 12.0)],
                         ids=["stalled", "lost", "never-answered"])
def test_a_refused_alternate_setting_fails_the_start_and_the_next_one_streams(testbed, capfd, fault,
                                                                               longest_s):
    import ctypes

    import vcam

    dev = testbed.add(vcam.PROFILE_THERMAL)
    cam = vtc.ThermalCamera()
    assert cam.open()
    ctypes.CDLL(vtc.__file__).oskel_log_register(1)
    capfd.readouterr()
    testbed.fault_host_op(dev, vcam.HOST_SET_INTERFACE, getattr(vcam, fault), target=1, count=1)
    start = time.monotonic()
    assert cam.start_stream(False) is False
    took = time.monotonic() - start
    assert took < longest_s
    if fault == "FAULT_TIMEOUT":
        assert took >= 4.5  # the kernel waits 5 s for an answer
    assert "start streaming failed (uvc_error_code:-99)" in capfd.readouterr().out
    assert cam.get_raw_frame().shape == (0,)
    assert cam.start_stream(False)
    assert_scene(testbed, dev, cam.get_raw_frame())
    cam.close()
    del cam
