"""The camera object and a camera that leaves the bus: while it streams, while
the temperature-mode command polls its status, and a second time while the
user brings it back. No call hangs; what the camera object reports is its
usual failure result; close() and open() bring a camera that came back on a
new address to stream again, frames matching the model's ground truth."""
import gc
import time

import numpy as np
import pytest

import vorla_thermal_camera as vtc

WIDTH, HEIGHT = 256, 384
FRAME_BYTES = WIDTH * HEIGHT * 2
WAIT_LINE = "Waiting 0 seconds for camera stabilization before enabling temperature mode...\n"
SENDING_LINE = "Sending y16_preview_start command to enable temperature mode...\n"
ENABLED_LINE = "Temperature mode enabled successfully.\n"
# The completion wait's error code (-16) when the camera is gone mid-command.
WARNING_LINES = ("Warning: y16_preview_start failed with error -16\n"
                 "Camera may not be outputting temperature data.\n")
STATUS_READ = dict(request_type=0xC1, request=0x44, value=0x78, index=0x0200)


def frame_sequence(frame: np.ndarray) -> int:
    return int.from_bytes(frame.reshape(-1)[:2].tobytes(), "little")


def timed(call):
    start = time.monotonic()
    result = call()
    return result, time.monotonic() - start


def streaming_camera(capfd):
    cam = vtc.ThermalCamera()
    assert cam.open()
    assert cam.start_stream(True, 0)
    assert capfd.readouterr().out == WAIT_LINE + SENDING_LINE + ENABLED_LINE
    return cam


def assert_temperature_frames_match_truth(cam, testbed, dev):
    """Frames come again and equal the model's rendering; once the camera is
    in temperature mode their lower half holds temperatures."""
    for _ in range(20):
        frame = cam.get_raw_frame()
        assert frame.shape == (HEIGHT, WIDTH)
        sequence = frame_sequence(frame)
        truth = testbed.truth(dev, sequence)
        expected = testbed.render(dev, sequence, truth.temperature_mode, FRAME_BYTES)
        assert frame.tobytes() == expected
        if truth.temperature_mode:
            assert frame[HEIGHT // 2:].max() == truth.spot_raw
            return
    pytest.fail("no temperature frame within 20 frames")


def assert_gone_camera_ends_every_call(cam):
    """The frame wait returns the empty array as soon as it finds the camera
    gone, not after its budget of 1000 polls of 1 ms (over a second); the
    camera object still counts as streaming until it is closed."""
    for _ in range(30):  # frames counted before the camera left come first
        frame, seconds = timed(cam.get_raw_frame)
        if frame.shape == (0,):
            break
    assert frame.shape == (0,) and frame.dtype == np.uint16
    assert seconds < 0.9
    assert cam.is_streaming() and cam.is_open()
    closed, seconds = timed(cam.close)
    assert closed is True and seconds < 1.0
    assert not cam.is_streaming() and not cam.is_open()


class TestReplugWhileStreaming:
    def test_close_and_open_stream_again_at_the_new_address(self, thermal, capfd):
        testbed, dev = thermal
        cam = streaming_camera(capfd)
        assert_temperature_frames_match_truth(cam, testbed, dev)
        address = testbed.info(dev).device_address
        testbed.replug(dev)
        assert_gone_camera_ends_every_call(cam)
        testbed.wait_plugged(dev)
        assert testbed.info(dev).device_address != address
        # The camera came back as after a power cycle: temperature mode is
        # switched on again by the new stream start.
        assert not testbed.temperature_mode(dev)
        assert cam.open() is True
        assert cam.start_stream(True, 0) is True
        assert capfd.readouterr().out == WAIT_LINE + SENDING_LINE + ENABLED_LINE
        assert_temperature_frames_match_truth(cam, testbed, dev)

    def test_open_without_close_keeps_the_vanished_camera(self, thermal, capfd):
        # open() on an open object changes nothing, so it does not follow the
        # camera to its new address: the user closes first.
        testbed, dev = thermal
        cam = streaming_camera(capfd)
        testbed.replug(dev)
        testbed.wait_plugged(dev)
        assert cam.open() is True
        assert cam.start_stream(True, 0) is False  # still streaming, as far as the object knows
        assert_gone_camera_ends_every_call(cam)
        assert cam.open() is True and cam.start_stream(False) is True
        assert cam.get_raw_frame().shape == (HEIGHT, WIDTH)

    def test_destroying_the_object_after_the_camera_left(self, thermal, capfd):
        import vcam

        testbed, dev = thermal
        cam = streaming_camera(capfd)
        testbed.unplug(dev)
        start = time.monotonic()
        del cam
        gc.collect()
        assert time.monotonic() - start < 1.0
        # The camera system was released with the object: a new object finds
        # no camera, and nothing of the old one is left in libusb.
        again = vtc.ThermalCamera()
        assert again.open() is False
        del again
        gc.collect()
        assert vcam.Testbed.leak_warnings() == 0


class TestDropDuringStatusPoll:
    @pytest.mark.parametrize("comes_back", [True, False], ids=["replugged", "unplugged"])
    def test_start_stream_returns_at_once_with_the_warning(self, thermal, capfd, comes_back):
        import vcam

        testbed, dev = thermal
        cam = vtc.ThermalCamera()
        assert cam.open()
        # The camera stays busy and drops off the bus at the 20th status poll.
        testbed.fault_status_sequence(dev, b"\x01", repeat_last=True)
        testbed.fault_control(dev, vcam.FAULT_REPLUG if comes_back else vcam.FAULT_UNPLUG,
                              skip=19, count=1, **STATUS_READ)
        started, seconds = timed(lambda: cam.start_stream(True, 0))
        # With the module's 10000-poll budget the wait used to hold the
        # interpreter for over ten seconds.
        assert seconds < 5.0
        assert started is True  # the stream start itself succeeded
        assert capfd.readouterr().out == WAIT_LINE + SENDING_LINE + WARNING_LINES
        polls = [w for w in testbed.wire_log() if w.setup[:6] == bytes([0xC1, 0x44, 0x78, 0, 0, 2])]
        assert len(polls) == 20
        assert polls[-1].result == vcam.WIRE_NO_DEVICE
        assert_gone_camera_ends_every_call(cam)
        if comes_back:
            testbed.wait_plugged(dev)
            assert cam.open() and cam.start_stream(True, 0)
            assert capfd.readouterr().out == WAIT_LINE + SENDING_LINE + ENABLED_LINE
            assert_temperature_frames_match_truth(cam, testbed, dev)
        else:
            assert cam.open() is False


class TestSecondDropDuringRecovery:
    def test_a_failed_recovery_is_tried_again_once_the_camera_is_back(self, thermal, capfd):
        import vcam

        testbed, dev = thermal
        cam = streaming_camera(capfd)
        testbed.replug(dev)
        testbed.wait_plugged(dev)
        assert cam.close()
        # Back, but it drops off once more at the stream's format probe.
        testbed.set_replug_delay(dev, 50)
        testbed.fault_control(dev, vcam.FAULT_REPLUG, request_type=0x21, request=0x01, value=0x0100,
                              count=1)
        assert cam.open() is True
        started, seconds = timed(lambda: cam.start_stream(True, 0))
        assert started is False and seconds < 1.0
        assert capfd.readouterr().out == ""
        assert cam.close()
        testbed.wait_plugged(dev)
        assert cam.open() and cam.start_stream(True, 0)
        assert_temperature_frames_match_truth(cam, testbed, dev)
