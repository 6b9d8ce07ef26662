"""The camera object end to end: the Python module, the SDK and the UVC layer
driving the virtual thermal camera through the real libusb."""
import gc
import time

import numpy as np
import pytest

import vorla_thermal_camera as vtc

WIDTH, HEIGHT = 256, 384
FRAME_BYTES = WIDTH * HEIGHT * 2
Y16_PREVIEW_START = 0x010A
Y16_PREVIEW_STOP = 0x020A

WAIT_LINE = "Waiting {} seconds for camera stabilization before enabling temperature mode...\n"
SENDING_LINE = "Sending y16_preview_start command to enable temperature mode...\n"
ENABLED_LINE = "Temperature mode enabled successfully.\n"


def frame_sequence(frame: np.ndarray) -> int:
    """The model stamps each frame's first four bytes with its sequence number."""
    return int.from_bytes(frame.reshape(-1)[:2].tobytes(), "little")


def preview_starts(testbed, dev) -> int:
    return sum(1 for c in testbed.commands(dev) if c.cmd_id == Y16_PREVIEW_START)


def assert_no_frames_flow(testbed, dev):
    """A stopped stream has no transfer left at the camera: over a quarter of a
    second (six frame times at 25 fps) the camera sends nothing."""
    sent = testbed.stream_state(dev).frames_sent
    time.sleep(0.25)
    assert testbed.stream_state(dev).frames_sent == sent


def open_streaming(capfd, wait_seconds=0, temperature_mode=True):
    cam = vtc.ThermalCamera()
    assert cam.open()
    assert cam.start_stream(temperature_mode, wait_seconds)
    capfd.readouterr()
    return cam


class TestWithoutCamera:
    def test_fresh_object(self, testbed, capfd):
        cam = vtc.ThermalCamera()
        assert cam.is_open() is False
        assert cam.is_streaming() is False
        assert cam.close() is True
        assert cam.get_camera_info() == (0, 0, 0)
        assert cam.start_stream() is False
        frame = cam.get_raw_frame()
        assert frame.shape == (0,) and frame.dtype == np.uint16
        raw, image = cam.capture_frame()
        assert raw.shape == (0,) and raw.dtype == np.uint16
        assert image.shape == (0,) and image.dtype == np.uint8
        assert capfd.readouterr().out == ""
        assert testbed.wire_log() == []

    def test_listing_and_opening_find_nothing(self, testbed):
        cam = vtc.ThermalCamera()
        assert cam.get_device_list() == (True, [])
        assert cam.open() is False
        assert cam.is_open() is False
        assert cam.initialize() is True

    def test_context_manager_without_camera_raises(self, testbed):
        with pytest.raises(RuntimeError, match="^Failed to open camera$"):
            with vtc.ThermalCamera():
                pass


class TestDeviceList:
    def test_one_camera(self, thermal):
        ok, devices = vtc.ThermalCamera().get_device_list()
        assert ok is True
        assert len(devices) == 1
        assert list(devices[0]) == ["vid", "pid", "name"]
        assert devices[0]["vid"] == 3034 and devices[0]["pid"] == 22592
        assert isinstance(devices[0]["name"], str) and devices[0]["name"]

    def test_several_devices_with_and_without_names(self, testbed):
        import vcam

        testbed.add(vcam.PROFILE_THERMAL, product="Thermal A")
        testbed.add(vcam.PROFILE_NO_PRODUCT, vendor_id=0x1234, product_id=0x0001)
        testbed.add(vcam.PROFILE_MJPEG, vendor_id=0x1234, product_id=0x0002, product="Webcam")
        ok, devices = vtc.ThermalCamera().get_device_list()
        assert ok
        # Listed in libusb's order of the bus.
        assert sorted((d["vid"], d["pid"], d["name"]) for d in devices) == [
            (3034, 22592, "Thermal A"), (0x1234, 1, ""), (0x1234, 2, "Webcam")]

    def test_product_name_beyond_ascii(self, testbed):
        # Descriptor strings are read as ASCII: every character outside it
        # arrives as "?", so the name always decodes.
        import vcam

        testbed.add(vcam.PROFILE_THERMAL, product="Caméra ♨")
        ok, devices = vtc.ThermalCamera().get_device_list()
        assert ok and devices[0]["name"] == "Cam?ra ?"

    def test_listing_never_overruns_the_64_entry_table(self, testbed):
        import vcam

        testbed.add_many(vcam.PROFILE_THERMAL, 70)
        ok, devices = vtc.ThermalCamera().get_device_list()
        assert ok and len(devices) == 64
        assert all(d["vid"] == 3034 for d in devices)


class TestOpenClose:
    def test_open_uses_the_default_ids_and_reports_geometry(self, thermal):
        cam = vtc.ThermalCamera()
        assert cam.open() is True
        assert cam.is_open() is True
        assert cam.get_camera_info() == (WIDTH, HEIGHT, 25)
        assert cam.close() is True
        assert cam.is_open() is False
        assert cam.get_camera_info() == (0, 0, 0)

    def test_keywords_in_any_order(self, thermal):
        cam = vtc.ThermalCamera()
        assert cam.open(pid=22592, vid=3034) is True

    def test_second_open_touches_nothing(self, thermal):
        testbed, _ = thermal
        cam = vtc.ThermalCamera()
        assert cam.open()
        before = len(testbed.wire_log())
        assert cam.open(vid=1, pid=2) is True  # the open camera stays open
        assert len(testbed.wire_log()) == before
        assert cam.is_open()

    def test_unknown_camera(self, thermal):
        cam = vtc.ThermalCamera()
        assert cam.open(vid=1, pid=2) is False
        assert cam.is_open() is False
        assert cam.initialize() is True

    @pytest.mark.parametrize("fault", ["open_denied", "claim_busy"])
    def test_refused_open_returns_false_and_a_later_open_works(self, thermal, fault):
        testbed, dev = thermal
        getattr(testbed, f"fault_{fault}")(dev)
        cam = vtc.ThermalCamera()
        assert cam.open() is False
        assert cam.is_open() is False
        getattr(testbed, f"fault_{fault}")(dev, on=False)
        assert cam.open() is True

    def test_reopen_after_close(self, thermal):
        cam = vtc.ThermalCamera()
        for _ in range(3):
            assert cam.open() and cam.is_open()
            assert cam.close() and not cam.is_open()

    def test_a_second_object_is_refused_while_the_first_holds_the_camera(self, thermal):
        first = vtc.ThermalCamera()
        assert first.open()
        assert vtc.ThermalCamera().open() is False
        assert first.is_open()

    def test_deleting_a_refused_second_object_leaves_the_first_streaming(self, thermal, capfd):
        testbed, dev = thermal
        first = open_streaming(capfd)
        second = vtc.ThermalCamera()
        assert second.open() is False
        del second
        gc.collect()
        assert first.is_open() and first.is_streaming()
        sequences = []
        for _ in range(5):
            frame = first.get_raw_frame()
            assert frame.shape == (HEIGHT, WIDTH)
            sequences.append(frame_sequence(frame))
            assert frame.tobytes() == testbed.render(dev, sequences[-1], True, FRAME_BYTES)
        assert sequences[-1] > sequences[0]  # new frames, not one kept frame
        assert first.close()
        assert first.open() and first.start_stream(False)
        frame = first.get_raw_frame()  # the picture: the same object switched temperatures off again
        assert frame.tobytes() == testbed.render(dev, frame_sequence(frame), False, FRAME_BYTES)

    def test_the_object_that_outlives_the_opener_releases_the_camera_system(self, thermal, capfd):
        import vcam

        testbed, dev = thermal
        first = open_streaming(capfd)
        second = vtc.ThermalCamera()
        assert second.initialize() and second.open() is False
        del first  # stops, closes; the system stays for the second object
        gc.collect()
        assert_no_frames_flow(testbed, dev)
        assert second.open() and second.start_stream(False)
        frame = second.get_raw_frame()
        assert frame.tobytes() == testbed.render(dev, frame_sequence(frame), True, FRAME_BYTES)
        del second
        gc.collect()
        assert_no_frames_flow(testbed, dev)
        assert vcam.Testbed.leak_warnings() == 0  # the last object released the libusb context

    def test_context_manager_binds_the_constructed_object_and_leaves_it_open(self, thermal):
        cam = vtc.ThermalCamera()
        with cam as entered:
            assert entered is cam
            assert cam.is_open()
        assert cam.is_open()
        assert cam.__exit__(None, None, None) is None

    def test_exception_inside_with_propagates(self, thermal):
        with pytest.raises(KeyError):
            with vtc.ThermalCamera():
                raise KeyError("inside")


class TestStreaming:
    def test_start_without_camera_or_twice(self, thermal, capfd):
        cam = vtc.ThermalCamera()
        assert cam.start_stream() is False
        assert cam.open()
        assert cam.start_stream(False) is True
        assert cam.start_stream(False) is False
        assert cam.is_streaming()
        assert capfd.readouterr().out == ""

    def test_temperature_mode_messages_and_command(self, thermal, capfd):
        testbed, dev = thermal
        cam = vtc.ThermalCamera()
        assert cam.open()
        assert cam.start_stream(True, 0) is True
        assert capfd.readouterr().out == WAIT_LINE.format(0) + SENDING_LINE + ENABLED_LINE
        assert preview_starts(testbed, dev) == 1
        assert testbed.temperature_mode(dev)

    def test_alias_behaves_the_same(self, thermal, capfd):
        testbed, dev = thermal
        cam = vtc.ThermalCamera()
        assert cam.open()
        assert cam.start_streaming(wait_seconds=0) is True
        assert capfd.readouterr().out == WAIT_LINE.format(0) + SENDING_LINE + ENABLED_LINE
        assert preview_starts(testbed, dev) == 1

    def test_negative_wait_does_not_block(self, thermal, capfd):
        cam = vtc.ThermalCamera()
        assert cam.open()
        assert cam.start_stream(True, -3) is True
        assert capfd.readouterr().out == WAIT_LINE.format(-3) + SENDING_LINE + ENABLED_LINE

    def test_failed_temperature_command_still_streams(self, thermal, capfd):
        import vcam

        testbed, dev = thermal
        cam = vtc.ThermalCamera()
        assert cam.open()
        # Every vendor write to the command window stalls.
        testbed.fault_control(dev, vcam.FAULT_STALL, request_type=0x41, request=0x45)
        assert cam.start_stream(True, 0) is True
        out = capfd.readouterr().out
        assert out.startswith(WAIT_LINE.format(0) + SENDING_LINE + "Warning: y16_preview_start failed with error ")
        assert out.endswith("\nCamera may not be outputting temperature data.\n")
        code = int(out.split("failed with error ")[1].split("\n")[0])
        assert code < 0
        assert cam.is_streaming()
        assert cam.get_raw_frame().shape == (HEIGHT, WIDTH)

    @pytest.mark.parametrize("wait_seconds", [0, 1, 5])
    def test_every_frame_after_the_switch_carries_the_scene_temperatures(self, thermal, capfd,
                                                                          wait_seconds):
        # Frames the camera captured before it switched to temperatures (the
        # stabilisation wait alone counts about 25 of them per second) are
        # never handed out: from the first call on, every frame began after
        # the temperature command ran, and its lower half is the scene.
        testbed, dev = thermal
        cam = vtc.ThermalCamera()
        assert cam.open()
        assert cam.start_stream(True, wait_seconds)
        switched = [c.time_ns for c in testbed.commands(dev) if c.cmd_id == Y16_PREVIEW_START]
        assert len(switched) == 1
        previous = 0
        for call in range(12):
            frame = cam.get_raw_frame()
            assert frame.shape == (HEIGHT, WIDTH) and frame.dtype == np.uint16
            assert frame.flags.c_contiguous and frame.flags.owndata
            sequence = frame_sequence(frame)
            assert sequence > previous
            previous = sequence
            truth = testbed.truth(dev, sequence)
            assert truth.temperature_mode == 1, f"call {call}: frame {sequence} is a picture frame"
            assert truth.time_ns > switched[0], f"call {call}: frame {sequence} began before the switch"
            expected = np.frombuffer(testbed.render(dev, sequence, True, FRAME_BYTES), dtype="<u2")
            np.testing.assert_array_equal(frame.reshape(-1), expected)
            temperatures = frame[HEIGHT // 2:]
            (x, y), hottest = cam.find_hotspot(temperatures)
            assert (x, y) == (truth.spot_x, truth.spot_y)
            assert hottest == pytest.approx(truth.spot_raw / 64 - 273.15)
            assert temperatures.min() == truth.background_raw

    def test_image_mode_frames_are_the_picture(self, thermal, capfd):
        testbed, dev = thermal
        cam = open_streaming(capfd, temperature_mode=False)
        frame = cam.get_raw_frame()
        sequence = frame_sequence(frame)
        expected = testbed.render(dev, sequence, False, FRAME_BYTES)
        assert frame.tobytes() == expected
        assert not testbed.temperature_mode(dev)

    @pytest.mark.parametrize("close_between", [False, True], ids=["stop", "close and open"])
    def test_the_picture_after_a_temperature_stream(self, thermal, capfd, close_between):
        # The camera keeps its temperature output across a stop (and a close):
        # asking for the picture switches it back, and no frame from before
        # the switch is handed out.
        testbed, dev = thermal
        cam = open_streaming(capfd)
        assert testbed.temperature_mode(dev)
        assert cam.stop_stream()
        if close_between:
            cam.close()
            assert cam.open()
        assert cam.start_stream(False) is True
        assert capfd.readouterr().out == ""
        assert not testbed.temperature_mode(dev)
        stops = [c.time_ns for c in testbed.commands(dev) if c.cmd_id == Y16_PREVIEW_STOP]
        assert len(stops) == 1
        for _ in range(4):
            frame = cam.get_raw_frame()
            sequence = frame_sequence(frame)
            truth = testbed.truth(dev, sequence)
            assert truth.temperature_mode == 0, f"frame {sequence} carries temperatures"
            assert truth.time_ns > stops[0], f"frame {sequence} began before the switch"
            assert frame.tobytes() == testbed.render(dev, sequence, False, FRAME_BYTES)
        # Already the picture: the next start asks nothing of the camera.
        assert cam.stop_stream() and cam.start_stream(False)
        assert sum(1 for c in testbed.commands(dev) if c.cmd_id == Y16_PREVIEW_STOP) == 1
        cam.close()

    def test_frames_are_private_copies(self, thermal, capfd):
        testbed, dev = thermal
        cam = open_streaming(capfd)
        first = cam.get_raw_frame()
        kept = first.copy()
        for _ in range(5):  # newer frames land in the camera object's buffer
            second = cam.get_raw_frame()
        np.testing.assert_array_equal(first, kept)
        assert frame_sequence(second) > frame_sequence(first)
        first[:] = 0
        third = cam.get_raw_frame()
        sequence = frame_sequence(third)
        assert sequence >= frame_sequence(second)
        expected = testbed.render(dev, sequence, testbed.truth(dev, sequence).temperature_mode, FRAME_BYTES)
        assert third.tobytes() == expected

    def test_back_to_back_frames_keep_coming_for_hundreds_of_frames(self, thermal, capfd):
        # The camera sends as fast as the host takes its transfers. Each call
        # hands out a frame newer than the one before, and the stream goes on.
        import vcam

        testbed, dev = thermal
        testbed.set_pacing(dev, vcam.PACING_FAST)
        cam = open_streaming(capfd, temperature_mode=False)
        previous = 0
        for _ in range(1_000_000):
            if previous >= 600:
                break
            frame = cam.get_raw_frame()
            assert frame.shape == (HEIGHT, WIDTH), f"after frame {previous}"
            sequence = frame_sequence(frame)
            assert sequence > previous
            previous = sequence
        assert previous >= 600
        assert frame.tobytes() == testbed.render(dev, previous, False, FRAME_BYTES)
        assert testbed.stream_state(dev).frames_sent >= previous

    @pytest.mark.parametrize("pause,work", [(2.0, 0.0), (0.0, 0.1), (0.0, 0.0)],
                             ids=["after-a-pause", "slow-reader", "fast-reader"])
    def test_each_frame_is_handed_out_once(self, thermal, capfd, pause, work):
        # At the camera's 25 frames per second: after a pause with a backlog,
        # a reader slower than the camera and one faster. Every frame differs
        # from the one before and is exactly what the camera sent.
        testbed, dev = thermal
        cam = open_streaming(capfd, temperature_mode=False)
        time.sleep(pause)
        previous = 0
        for call in range(12):
            frame = cam.get_raw_frame()
            assert frame.shape == (HEIGHT, WIDTH), f"call {call}"
            sequence = frame_sequence(frame)
            assert sequence > previous, f"call {call} handed out frame {previous} again"
            assert frame.tobytes() == testbed.render(dev, sequence, False, FRAME_BYTES)
            previous = sequence
            time.sleep(work)

    def test_capture_frame(self, thermal, capfd):
        cam = open_streaming(capfd)
        raw, image = cam.capture_frame()
        assert raw.shape == (HEIGHT, WIDTH) and raw.dtype == np.uint16
        assert image.shape == (0,) and image.dtype == np.uint8

    def test_stop_and_restart(self, thermal, capfd):
        testbed, dev = thermal
        cam = open_streaming(capfd)
        assert cam.stop_stream() is True
        assert cam.is_streaming() is False and cam.is_open() is True
        assert cam.get_raw_frame().shape == (0,)
        assert_no_frames_flow(testbed, dev)
        assert cam.stop_stream() is True
        assert cam.start_stream(True, 0) is True
        assert preview_starts(testbed, dev) == 2
        assert cam.get_raw_frame().shape == (HEIGHT, WIDTH)

    @pytest.mark.parametrize("temperature_mode", [True, False])
    def test_a_restarted_stream_hands_out_no_frame_of_the_previous_run(self, thermal, capfd,
                                                                         temperature_mode):
        testbed, dev = thermal
        cam = open_streaming(capfd)
        for _ in range(3):
            assert cam.get_raw_frame().shape == (HEIGHT, WIDTH)
        time.sleep(0.2)  # frames keep coming while nobody takes them
        assert cam.stop_stream()
        restarted = time.monotonic_ns()
        assert cam.start_stream(temperature_mode, 0)
        for call in range(6):
            frame = cam.get_raw_frame()
            assert frame.shape == (HEIGHT, WIDTH)
            sequence = frame_sequence(frame)
            assert testbed.truth(dev, sequence).time_ns > restarted, f"call {call}: frame {sequence}"
            # What the restart asked for: temperatures, or the picture again.
            assert frame.tobytes() == testbed.render(dev, sequence, temperature_mode, FRAME_BYTES)

    def test_close_while_streaming(self, thermal, capfd):
        testbed, dev = thermal
        cam = open_streaming(capfd)
        assert cam.close() is True
        assert not cam.is_streaming() and not cam.is_open()
        assert_no_frames_flow(testbed, dev)
        assert cam.get_raw_frame().shape == (0,)
        assert cam.get_camera_info() == (0, 0, 0)
        assert cam.open() and cam.start_stream(False)
        assert cam.get_raw_frame().shape == (HEIGHT, WIDTH)

    def test_no_frame_within_the_budget_gives_an_empty_array(self, thermal, capfd):
        testbed, dev = thermal
        cam = open_streaming(capfd)
        testbed.unplug(dev)
        frames = [cam.get_raw_frame() for _ in range(3)]
        assert frames[-1].shape == (0,)

    def test_destruction_stops_closes_and_releases(self, thermal, capfd):
        import vcam

        testbed, dev = thermal
        cam = open_streaming(capfd)
        assert cam.get_raw_frame().shape == (HEIGHT, WIDTH)
        del cam
        gc.collect()
        assert_no_frames_flow(testbed, dev)
        # With the camera system released, a new object starts from scratch.
        again = vtc.ThermalCamera()
        assert again.open() and again.start_stream(False)
        assert again.get_raw_frame().shape == (HEIGHT, WIDTH)
        del again
        gc.collect()
        assert vcam.Testbed.leak_warnings() == 0


def test_a_frame_too_large_for_a_32_bit_size_is_not_opened(testbed):
    """The stream request holds the frame's byte count in 32 bits: a camera whose
    descriptors announce a 65535 x 65535 frame is refused, not overflowed."""
    from pathlib import Path

    config = bytearray((Path(__file__).resolve().parents[1] / "fuzz" / "corpus" / "descriptors"
                        / "profile_0").read_bytes())
    pos, in_format = 0, False
    while pos + 2 < len(config):  # walk the descriptors to the uncompressed frame
        length, kind, subtype = config[pos], config[pos + 1], config[pos + 2]
        in_format = in_format or (kind == 0x24 and subtype == 0x04)  # VS format
        if in_format and kind == 0x24 and subtype == 0x05:
            config[pos + 5:pos + 9] = (65535).to_bytes(2, "little") * 2
        pos += max(length, 1)
    device = bytes([18, 1, 0x00, 0x02, 0xEF, 0x02, 0x01, 64, 0xDA, 0x0B, 0x40, 0x58,
                    0x00, 0x01, 1, 2, 3, 1])
    testbed.add_raw(device, bytes(config), strings=("Vorla", "Huge Camera", "H1"))
    cam = vtc.ThermalCamera()
    assert cam.open() is False
    assert cam.is_open() is False
    assert cam.get_camera_info() == (0, 0, 0)


NUMPY_AT_STREAM_START = """
import gc, sys
sys.path.insert(0, sys.argv[1])
if sys.argv[2] == "blocked":
    class NoNumpy:
        def find_spec(self, name, path=None, target=None):
            if name == "numpy" or name.startswith("numpy."):
                raise ModuleNotFoundError(f"No module named {name!r}", name=name)
    sys.meta_path.insert(0, NoNumpy())
import vcam
import vorla_thermal_camera as vtc

with vcam.Testbed() as tb:
    tb.add(vcam.PROFILE_THERMAL)
    cam = vtc.ThermalCamera()
    print(cam.open(), "numpy" in sys.modules)
    print(cam.start_stream(False, 0), "numpy" in sys.modules)
    try:
        print(cam.get_raw_frame().shape)
    except ImportError as error:
        print(type(error).__name__, error.name)
    cam.close()
    del cam
    gc.collect()
"""


@pytest.mark.parametrize("numpy_state, last_line", [
    ("available", "(384, 256)"),
    ("blocked", "ModuleNotFoundError numpy"),
])
def test_numpy_is_imported_when_the_stream_starts(numpy_state, last_line):
    """The first frame wait does not pay NumPy's import; a NumPy that cannot be
    imported is still reported by the first call that makes an array."""
    from pathlib import Path

    from conftest import run_python

    vcam_dir = str(Path(__file__).resolve().parents[2] / "vcam" / "python")
    result = run_python(NUMPY_AT_STREAM_START, vcam_dir, numpy_state)
    assert result.returncode == 0, result.stderr
    imported = "True" if numpy_state == "available" else "False"
    assert result.stdout.splitlines() == ["True False", f"True {imported}", last_line]


PROGRAM_ON_THE_VIRTUAL_CAMERA = """
import os
import vorla_thermal_camera as vtc

cam = vtc.ThermalCamera()
print(cam.open(), cam.start_stream(False, 0), cam.get_raw_frame().shape, os.environ.get("LIBUSB_DEBUG"))
cam.close()
"""


@pytest.mark.parametrize("libusb_debug", [None, "2"])
def test_run_virtual_leaves_libusb_logging_to_the_user(tmp_path, libusb_debug):
    """A user's program run with run_virtual.py sees the environment it was given
    and libusb says only what the user's LIBUSB_DEBUG asks for; the emulated
    sysfs attributes read as the kernel writes them, so libusb finds nothing
    to warn about in them."""
    import os
    import subprocess
    import sys
    from pathlib import Path

    program = tmp_path / "program.py"
    program.write_text(PROGRAM_ON_THE_VIRTUAL_CAMERA)
    run_virtual = Path(__file__).resolve().parents[2] / "vcam" / "python" / "run_virtual.py"
    env = {k: v for k, v in os.environ.items() if k != "LIBUSB_DEBUG"}
    if libusb_debug is not None:
        env["LIBUSB_DEBUG"] = libusb_debug
    result = subprocess.run([sys.executable, str(run_virtual), str(program)], env=env,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-1] == f"True True (384, 256) {libusb_debug}"
    if libusb_debug is None:
        assert "libusb" not in result.stderr
    else:
        assert "libusb: warning" in result.stderr  # the user asked for warnings and gets them
        assert "newline" not in result.stderr
