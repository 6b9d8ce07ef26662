"""Misbehaving stream payloads and a halting streaming endpoint, seen from
Python: what reaches get_raw_frame() is the camera's frame, whole, or nothing
within the call's budget; a spoiled frame never passes for a good one."""
import ctypes
import time

import numpy as np
import pytest

import vorla_thermal_camera as vtc

WIDTH, HEIGHT = 256, 384
FRAME_BYTES = WIDTH * HEIGHT * 2
# get_raw_frame waits 1000 polls of 1 ms: a little over a second on an idle
# machine, a few seconds on a loaded one (each 1 ms sleep overshoots). A
# hang would be far beyond this bound.
FRAME_BUDGET_S = 8.0
# A call that ends at once, without polling out its budget.
AT_ONCE_S = 0.5


def stamp(frame: np.ndarray) -> int:
    """The camera stamps the first four bytes of every frame with its number."""
    return int.from_bytes(frame.reshape(-1)[:2].tobytes(), "little")


def sdk_errors_on():
    """SDK error lines on standard output (they are silent by default)."""
    ctypes.CDLL(vtc.__file__).oskel_log_register(1)


@pytest.fixture(params=["iso", "bulk"])
def camera(request, testbed, capfd):
    import vcam

    profile = vcam.PROFILE_THERMAL if request.param == "iso" else vcam.PROFILE_THERMAL_BULK
    dev = testbed.add(profile)
    cam = vtc.ThermalCamera()
    assert cam.open()
    assert cam.start_stream(False)
    capfd.readouterr()
    yield testbed, dev, cam
    cam.close()
    del cam


def assert_scene(testbed, dev, frame):
    assert frame.shape == (HEIGHT, WIDTH)
    assert frame.dtype == np.uint16
    truth = testbed.render(dev, stamp(frame), False, FRAME_BYTES)
    assert frame.tobytes() == truth, f"frame stamped {stamp(frame)}"


def timed_frame(cam):
    start = time.monotonic()
    frame = cam.get_raw_frame()
    return frame, time.monotonic() - start


def first_empty(cam):
    """Takes the frames handed off before a fault; returns the first empty
    result and how long that call took."""
    for _ in range(10):
        frame, took = timed_frame(cam)
        if frame.shape == (0,):
            break
    return frame, took


# Faults over every frame from now on: each spoils every frame, each in its
# own way; not one such frame may come out of get_raw_frame(). The SDK's
# error line says why: the size the frame came with, or what the UVC layer
# saw happen to it.
DROPPED = "a payload was dropped"
REPEATED = "a payload was repeated"
DROPPED_AND_REPEATED = "a payload was dropped and one repeated"
SPOILING = [
    pytest.param("FAULT_FRAME_SIZE", 0, 3, None, id="3-bytes-longer"),
    pytest.param("FAULT_FRAME_SIZE", 0, -3, None, id="3-bytes-shorter"),
    pytest.param("FAULT_FRAME_SIZE", 0, 100000, None, id="100000-bytes-longer"),
    pytest.param("FAULT_FRAME_SIZE", 0, -150000, None, id="150000-bytes-shorter"),
    pytest.param("FAULT_DUPLICATE_PAYLOAD", 3, 0, REPEATED, id="a-middle-payload-twice"),
    pytest.param("FAULT_HEADER_LENGTH", 3, 0, None, id="header-length-0"),
    pytest.param("FAULT_HEADER_LENGTH", 3, 1, None, id="header-length-1"),
    pytest.param("FAULT_HEADER_LENGTH", 3, 40, DROPPED, id="header-length-beyond-the-packet"),
    pytest.param("FAULT_UVC_ERROR_BIT", 3, 0, DROPPED, id="error-bit"),
]


def sdk_error_lines(capfd):
    return [line for line in capfd.readouterr().out.splitlines() if line.startswith("liboskel error [")]


@pytest.mark.parametrize("fault,payload,param,damage", SPOILING)
def test_a_spoiled_frame_never_reaches_python(camera, capfd, fault, payload, param, damage):
    import vcam

    testbed, dev, cam = camera
    assert_scene(testbed, dev, cam.get_raw_frame())
    sdk_errors_on()
    testbed.fault_stream(dev, getattr(vcam, fault), 0, 0xFFFFFFFF, payload, param)
    frame, took = first_empty(cam)
    assert frame.shape == (0,) and frame.dtype == np.uint16
    assert took < FRAME_BUDGET_S
    # The SDK says at error level what the camera sent.
    lines = sdk_error_lines(capfd)
    assert lines
    if damage is None:
        assert all("frame size error:" in line for line in lines)
        sizes = {int(line.rsplit(":", 1)[1]) for line in lines}
        assert FRAME_BYTES not in sizes
    else:
        assert all(line.endswith("/cb] frame damaged: " + damage) for line in lines)
    # The camera mends its ways: whole frames flow again.
    testbed.fault_clear(dev)
    assert_scene(testbed, dev, cam.get_raw_frame())


# Damage that a frame's size cannot show: a payload repeated and another
# lost in the same frame cancel out in size (to the error bit, an
# isochronous packet error, a header longer than its packet); two of each;
# the first payload sent twice. Each on every frame and on every other
# frame; the same table as the C++ tests' (tests/cpp/support/damaged_frames.h).
DAMAGED = [
    pytest.param([("FAULT_DUPLICATE_PAYLOAD", 3, 0), ("FAULT_UVC_ERROR_BIT", 7, 0)],
                 DROPPED_AND_REPEATED, id="a-payload-twice-another-with-the-error-bit"),
    pytest.param([("FAULT_DUPLICATE_PAYLOAD", 3, 0), ("FAULT_PACKET_ERROR", 7, 0)],
                 DROPPED_AND_REPEATED, id="a-payload-twice-another-lost-to-a-packet-error"),
    pytest.param([("FAULT_DUPLICATE_PAYLOAD", 3, 0), ("FAULT_HEADER_LENGTH", 7, 40)],
                 DROPPED_AND_REPEATED, id="a-payload-twice-another-with-a-header-beyond-its-packet"),
    pytest.param([("FAULT_DUPLICATE_PAYLOAD", 2, 0), ("FAULT_UVC_ERROR_BIT", 5, 0),
                  ("FAULT_DUPLICATE_PAYLOAD", 8, 0), ("FAULT_UVC_ERROR_BIT", 11, 0)],
                 DROPPED_AND_REPEATED, id="two-payloads-dropped-and-two-repeated"),
    pytest.param([("FAULT_DUPLICATE_PAYLOAD", 0, 0)], REPEATED, id="the-first-payload-repeated"),
]
SCHEDULES = [pytest.param(1, 4, id="every-frame"), pytest.param(2, 3, id="every-other-frame")]


@pytest.mark.parametrize("stride,count", SCHEDULES)
@pytest.mark.parametrize("faults,reason", DAMAGED)
def test_damage_the_size_cannot_show_never_reaches_python(camera, capfd, faults, reason, stride, count):
    """No damaged frame comes out of get_raw_frame(); each is refused with a
    line that says why, exactly once; the camera's frames follow."""
    import vcam

    testbed, dev, cam = camera
    assert_scene(testbed, dev, cam.get_raw_frame())
    sdk_errors_on()
    capfd.readouterr()
    first = testbed.stream_state(dev).last_sequence + 3
    damaged = [first + i * stride for i in range(count)]
    for frame_stamp in damaged:
        for fault, payload, param in faults:
            testbed.fault_stream(dev, getattr(vcam, fault), frame_stamp, 1, payload, param)
    after = damaged[-1] + 2
    stamps = []
    for _ in range(100):
        frame, took = timed_frame(cam)
        assert took < FRAME_BUDGET_S
        if frame.shape == (0,):
            continue
        assert_scene(testbed, dev, frame)
        assert stamp(frame) not in damaged
        stamps.append(stamp(frame))
        if stamps[-1] >= after:
            break
    assert stamps and stamps[-1] >= after, "the camera's frames again after the damaged ones"
    assert cam.stop_stream()  # the stream thread has ended: no line can follow
    lines = sdk_error_lines(capfd)
    assert len(lines) == len(damaged), lines
    assert all(line.endswith("/cb] frame damaged: " + reason) for line in lines), lines


# Payloads that look odd but lose nothing: every frame reaches Python whole.
HARMLESS = [
    pytest.param("FAULT_FID_CONSTANT", 0, 0, id="frame-id-never-toggles"),
    pytest.param("FAULT_MISSING_EOF", 0, 0, id="end-of-frame-never-set"),
    pytest.param("FAULT_ZERO_LENGTH_PACKETS", 10, 5, id="zero-length-packets"),
    pytest.param("FAULT_EMPTY_PAYLOAD", 10, 0, id="header-only-payload"),
    pytest.param("FAULT_DUPLICATE_PAYLOAD", 0xFFFFFFFF, 0, id="last-payload-twice"),
]


@pytest.mark.parametrize("fault,payload,param", HARMLESS)
def test_harmless_oddities_deliver_every_frame(camera, fault, payload, param):
    import vcam

    testbed, dev, cam = camera
    testbed.fault_stream(dev, getattr(vcam, fault), 0, 0xFFFFFFFF, payload, param)
    stamps = []
    for _ in range(6):
        frame = cam.get_raw_frame()
        assert_scene(testbed, dev, frame)
        stamps.append(stamp(frame))
    assert stamps == sorted(stamps) and stamps[-1] > stamps[0]


def test_random_error_bits_let_only_whole_frames_through(camera):
    """About half of the frames lose a payload to the error bit (three in four
    on bulk): what reaches Python is the camera's frame, whole, or nothing."""
    import vcam

    testbed, dev, cam = camera
    testbed.fault_stream(dev, vcam.FAULT_RANDOM_ERROR_BIT, 0, 0xFFFFFFFF, 0, 10)
    whole = 0
    for _ in range(8):
        frame, took = timed_frame(cam)
        assert took < FRAME_BUDGET_S
        if frame.shape != (0,):
            assert_scene(testbed, dev, frame)
            whole += 1
    assert whole >= 1


def test_unevenly_filled_microframes(testbed):
    """Real high-speed timing on the iso camera: every frame reaches Python."""
    import vcam

    dev = testbed.add(vcam.PROFILE_THERMAL)
    testbed.set_pacing(dev, vcam.PACING_MICROFRAME)
    cam = vtc.ThermalCamera()
    assert cam.open() and cam.start_stream(False)
    stamps = []
    for _ in range(6):
        frame = cam.get_raw_frame()
        assert_scene(testbed, dev, frame)
        stamps.append(stamp(frame))
    assert stamps == sorted(stamps) and stamps[-1] > stamps[0]
    cam.close()
    del cam


def halt_clears(testbed):
    return sum(1 for w in testbed.wire_log() if w.setup == bytes([2, 1, 0, 0, 0x82, 0, 0, 0]))


def test_a_halted_endpoint_recovers(camera):
    import vcam

    testbed, dev, cam = camera
    assert_scene(testbed, dev, cam.get_raw_frame())
    testbed.wire_clear()
    testbed.fault_stream(dev, vcam.FAULT_ENDPOINT_STALL, 0, 1, 5, 2)
    before = stamp(cam.get_raw_frame())
    for _ in range(5):
        frame = cam.get_raw_frame()
    assert_scene(testbed, dev, frame)
    assert stamp(frame) > before + 1
    assert halt_clears(testbed) == 3


def test_a_permanent_halt_ends_each_wait_at_once_and_says_why(camera, capfd):
    import vcam

    testbed, dev, cam = camera
    assert_scene(testbed, dev, cam.get_raw_frame())
    sdk_errors_on()
    testbed.fault_stream(dev, vcam.FAULT_ENDPOINT_STALL, 0, 1, 5, -1)
    frame, took = first_empty(cam)
    assert frame.shape == (0,) and took < FRAME_BUDGET_S
    # The stream can deliver nothing any more: no call waits out its budget.
    for _ in range(2):
        frame, took = timed_frame(cam)
        assert frame.shape == (0,)
        assert took < AT_ONCE_S
    assert halt_clears(testbed) == 8
    lines = [line for line in capfd.readouterr().out.splitlines() if "halted" in line]
    assert len(lines) >= 3
    assert all(line.startswith("liboskel error [liboskel_stream.cpp:") for line in lines)
    assert all(line.endswith("] stream endpoint 0x82 stalled and stayed halted after 8 clears")
               for line in lines)
    start = time.monotonic()
    assert cam.stop_stream()
    cam.close()
    assert time.monotonic() - start < FRAME_BUDGET_S


def test_an_unplugged_camera_ends_each_wait_at_once_and_says_why(camera, capfd):
    testbed, dev, cam = camera
    assert_scene(testbed, dev, cam.get_raw_frame())
    sdk_errors_on()
    testbed.unplug(dev)
    frame, took = first_empty(cam)
    assert frame.shape == (0,) and took < FRAME_BUDGET_S
    frame, took = timed_frame(cam)
    assert frame.shape == (0,) and took < AT_ONCE_S
    lines = [line for line in capfd.readouterr().out.splitlines() if "stream ended" in line]
    assert lines and all(line.startswith("liboskel error [liboskel_stream.cpp:") and
                         line.endswith("] stream ended: the camera is gone") for line in lines)
