"""A camera that goes away is a state, not a stream of empty arrays: the
stream reader raises CameraGone within one frame wait and waits without
spinning; close() and open() find a camera that came back on a new device
number; the reconnecting stream gets it back by itself (unplug and replug,
self-reset, firmware hang ended by a power cycle), restarts temperature mode,
puts the user's settings back, reports the gap, and stops within a second.

The same tests run against the wheel's libusb (built without udev, so no
hotplug event reaches it under the virtual camera) in the wheel's test step."""
import gc
import resource
import threading
import time

import numpy as np
import pytest

import vorla_thermal_camera as vtc
from vorla_thermal_camera_controls import (CameraBack, CameraGone, CameraSettings, CameraWentAway,
                                           NotStreamingError, ReconnectingStream, StreamEvent, StreamReader,
                                           StreamStalled, TimedFrame)

WIDTH, HEIGHT = 256, 384
TPD, EMS, DISTANCE = 0xC514, 3, 0


@pytest.fixture
def camera(thermal):
    testbed, dev = thermal
    testbed.hw_install(dev)
    return testbed, dev


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def streaming(temperature_mode=False):
    cam = vtc.ThermalCamera()
    assert cam.open()
    assert cam.start_stream(temperature_mode, 0)
    return cam


def frame_stamp(frame: np.ndarray) -> int:
    """The model stamps each frame's number into its first two bytes."""
    return int.from_bytes(frame.reshape(-1)[:2].tobytes(), "little")


class TestStreamReader:
    def test_frames_carry_the_arrays_of_get_raw_frame_and_their_order(self, camera):
        testbed, dev = camera
        cam = streaming()
        frames = []
        for timed in StreamReader(cam):
            frames.append(timed)
            if len(frames) == 5:
                break
        for timed in frames:
            assert timed.frame.shape == (HEIGHT, WIDTH) and timed.frame.dtype == np.uint16
            assert timed.frame.flags.c_contiguous and timed.frame.flags.owndata
            stamp = frame_stamp(timed.frame)
            truth = testbed.truth(dev, stamp)
            assert timed.frame.tobytes() == testbed.render(dev, stamp, truth.temperature_mode, WIDTH * HEIGHT * 2)
        assert [f.sequence for f in frames] == sorted({f.sequence for f in frames})
        assert all(b.arrived_ns > a.arrived_ns for a, b in zip(frames, frames[1:]))
        cam.close()

    @pytest.mark.parametrize("fault", ["unplug", "replug"])
    def test_a_camera_that_leaves_raises_camera_gone_within_one_wait_without_spinning(self, camera, fault):
        testbed, dev = camera
        cam = streaming()
        reader = StreamReader(cam)
        assert reader.read() is not None
        getattr(testbed, fault)(dev)
        left = time.monotonic()
        cpu = cpu_seconds()
        with pytest.raises(CameraGone) as gone:
            for _ in reader:
                pass
        assert time.monotonic() - left < 1.5
        assert "left the bus" in gone.value.reason
        # Asking again answers at once, and never with an empty array.
        for _ in range(3):
            with pytest.raises(CameraGone):
                reader.read()
        assert cpu_seconds() - cpu < 0.5
        cam.close()

    def test_a_hung_camera_is_silent_until_the_watchdog_and_costs_no_cpu(self, camera):
        testbed, dev = camera
        cam = streaming()
        reader = StreamReader(cam, silence_s=1.5)
        assert reader.read() is not None
        testbed.hang(dev)
        started = time.monotonic()
        cpu = cpu_seconds()
        with pytest.raises(CameraGone) as gone:
            for _ in reader:
                pass
        waited = time.monotonic() - started
        assert 1.4 <= waited < 4.0
        assert "no frame for" in gone.value.reason
        assert cpu_seconds() - cpu < 0.3 * waited
        cam.close()

    def test_a_camera_that_does_not_stream_is_refused(self, camera):
        cam = vtc.ThermalCamera()
        with pytest.raises(NotStreamingError):
            StreamReader(cam).read()
        assert cam.open()
        with pytest.raises(NotStreamingError, match="start_stream"):
            StreamReader(cam).read()
        cam.close()


class TestCloseAndOpenAgain:
    """The same camera object gets the camera back after close() and open()."""

    @pytest.mark.parametrize("fault", ["replug", "unplug then plug back"])
    def test_a_camera_back_on_a_new_device_number_is_listed_and_opened(self, camera, fault):
        testbed, dev = camera
        cam = streaming()
        address = testbed.info(dev).device_address
        if fault == "replug":
            testbed.replug(dev, 200)
        else:
            testbed.unplug(dev)
        with pytest.raises(CameraGone):
            for _ in StreamReader(cam):
                pass
        cam.close()
        assert cam.get_device_list() == (True, [])
        assert cam.open() is False
        if fault != "replug":
            testbed.replug(dev, 0)
        testbed.wait_plugged(dev)
        assert testbed.info(dev).device_address != address
        ok, devices = cam.get_device_list()
        assert ok and [(d["vid"], d["pid"]) for d in devices] == [(0x0BDA, 0x5840)]
        assert cam.open() is True
        assert cam.start_stream(False, 0) is True
        assert StreamReader(cam).read() is not None
        cam.close()


def collect(stream, until, limit_s=20.0, on_event=None):
    """Items of `stream` (iterated on this thread) until `until(items)` holds;
    stops the stream after it, or fails after limit_s."""
    items = []
    deadline = time.monotonic() + limit_s
    for item in stream:
        items.append(item)
        if isinstance(item, StreamEvent) and on_event is not None:
            on_event(item)
        if until(items):
            break
        assert time.monotonic() < deadline, f"gave up waiting; events: {kinds(items)}"
    return items


def kinds(items):
    return [i.kind for i in items if isinstance(i, StreamEvent)]


def frames_after(items, kind):
    seen = False
    count = 0
    for item in items:
        if isinstance(item, StreamEvent) and item.kind == kind:
            seen, count = True, 0
        elif seen and isinstance(item, TimedFrame):
            count += 1
    return count


FAULTS = {
    # the camera's cable pulled for a second and put back
    "unplug and replug": lambda tb, dev: (tb.unplug(dev), threading.Timer(1.0, tb.replug, (dev, 0)).start()),
    # the camera resets itself: off the bus, back as a new device after 0.5 s
    "self-reset": lambda tb, dev: tb.replug(dev, 500),
    # the firmware hangs; the power cycle comes once the watchdog noticed
    "firmware hang": lambda tb, dev: tb.hang(dev),
}


class TestReconnectingStream:
    @pytest.mark.parametrize("fault", list(FAULTS))
    def test_the_camera_comes_back_in_temperature_mode_with_the_settings(self, camera, fault):
        testbed, dev = camera
        stream = ReconnectingStream(settings=CameraSettings(emissivity=0.5, distance=120), watchdog_s=1.0)
        faulted = []
        address = []

        def on_event(event):
            if event.kind == "stalled":
                testbed.replug(dev, 300)  # the power cycle
            if event.kind == "gone" and fault != "firmware hang":
                # While it is away, the camera forgets (as after power-up).
                testbed.hw_set_property(dev, TPD, EMS, 128)
                testbed.hw_set_property(dev, TPD, DISTANCE, 0)

        def until(items):
            frames = sum(isinstance(i, TimedFrame) for i in items)
            if frames == 10 and not faulted:
                faulted.append(True)
                address.append(testbed.info(dev).device_address)
                FAULTS[fault](testbed, dev)
            return frames_after(items, "back") >= 10

        items = collect(stream, until, on_event=on_event)
        stream.stop()
        expected = ["started", "stalled", "gone", "back"] if fault == "firmware hang" else ["started", "gone", "back"]
        assert kinds(items) == expected
        back = next(i for i in items if isinstance(i, CameraBack))
        assert testbed.info(dev).device_address != address[0]
        assert back.gap_s > 0.2
        # At 25 frames per second, the frames the gap held.
        assert abs(back.missed_frames - round(back.gap_s * 25)) <= 2
        assert back.reason
        gone = next(i for i in items if isinstance(i, CameraWentAway))
        assert gone.reason == back.reason
        assert testbed.temperature_mode(dev)
        assert testbed.hw_property(dev, TPD, EMS) == 64
        assert testbed.hw_property(dev, TPD, DISTANCE) == 120
        # Temperature frames after the return: the lower half holds the
        # model's temperatures, not its picture.
        last = [i for i in items if isinstance(i, TimedFrame)][-1]
        assert testbed.truth(dev, frame_stamp(last.frame)).temperature_mode

    def test_stop_from_another_thread_ends_within_a_second_and_closes(self, camera):
        testbed, dev = camera
        stream = ReconnectingStream()
        threads_before = threading.active_count()
        got = []
        reader = threading.Thread(target=lambda: got.extend(stream))
        reader.start()
        deadline = time.monotonic() + 10
        while not any(isinstance(i, TimedFrame) for i in list(got)) and time.monotonic() < deadline:
            time.sleep(0.05)
        testbed.unplug(dev)  # stopping while it waits for the camera
        time.sleep(0.5)
        started = time.monotonic()
        assert stream.stop() is True
        assert time.monotonic() - started < 1.0
        reader.join(1.0)
        assert not reader.is_alive()
        assert threading.active_count() == threads_before
        assert kinds(got)[-1] == "stopped"
        assert stream._camera is not None and not stream._camera.is_open()

    def test_run_on_camera_and_update_settings(self, camera):
        testbed, dev = camera
        stream = ReconnectingStream(settings=CameraSettings(emissivity=0.5))
        with pytest.raises(CameraGone):
            stream.run_on_camera(lambda c: c.emissivity)
        checked = {}

        def until(items):
            if sum(isinstance(i, TimedFrame) for i in items) == 3:
                checked["emissivity"] = stream.run_on_camera(lambda c: c.emissivity)
                stream.update_settings(emissivity=0.75)
                checked["after"] = testbed.hw_property(dev, TPD, EMS)
                return True
            return False

        collect(stream, until)
        stream.stop()
        assert checked == {"emissivity": 0.5, "after": 96}
        assert stream.settings == CameraSettings(emissivity=0.75)
        with pytest.raises(ValueError):
            stream.update_settings(emissivity=2.0)
        with pytest.raises(TypeError, match="not a camera setting"):
            stream.update_settings(colour=3)
        assert stream.settings == CameraSettings(emissivity=0.75)

    def test_waiting_for_a_camera_that_is_not_there_uses_no_cpu(self, testbed):
        stream = ReconnectingStream(max_backoff_s=0.5)
        got = []
        reader = threading.Thread(target=lambda: got.extend(stream))
        cpu = cpu_seconds()
        reader.start()
        time.sleep(2.0)
        assert stream.stop() is True
        reader.join(1.0)
        assert cpu_seconds() - cpu < 0.4
        # One line for the wait, however many opens were tried.
        assert kinds(got) == ["gone", "stopped"]
        gc.collect()
