"""The camera object on cameras that answer the probe and commit controls badly,
or whose status endpoint misbehaves: what start_stream gives, whether frames come,
and that a start refused by the camera works once the camera behaves."""
import time

import numpy as np
import pytest

import vorla_thermal_camera as vtc

WIDTH, HEIGHT = 256, 384
FRAME_BYTES = WIDTH * HEIGHT * 2
IN, OUT = 0xA1, 0x21
SET_CUR, GET_CUR, GET_MAX = 0x01, 0x81, 0x83
PROBE, COMMIT = 0x0100, 0x0200
PU_CHANGE = bytes([0x01, 0x02, 0x00, 0x02, 0x00, 0x07, 0x08])


def _stall(request_type, request, value, count=-1):
    def misbehave(tb, dev):
        import vcam
        tb.fault_control(dev, vcam.FAULT_STALL, request_type=request_type, request=request,
                         value=value, count=count)
    return misbehave


def _probe_fields(**fields):
    def misbehave(tb, dev):
        import vcam
        for name, value in fields.items():
            tb.fault_probe_field(dev, getattr(vcam, "PROBE_" + name.upper()), value)
    return misbehave


CASES = [
    # name, profile name, misbehaviour, start_stream result
    ("probe GET_MAX stalled", "PROFILE_THERMAL", _stall(IN, GET_MAX, PROBE), True),
    ("every probe GET stalled", "PROFILE_THERMAL", _stall(IN, -1, PROBE), True),
    ("UVC 1.1 camera answers 26 of 34 bytes", "PROFILE_UVC11",
     lambda tb, dev: tb.fault_control_short(dev, 26, request_type=IN, value=PROBE), True),
    ("zero frame and payload sizes", "PROFILE_THERMAL",
     _probe_fields(max_video_frame_size=0, max_payload_transfer_size=0), True),
    ("payload size beyond every alternate setting", "PROFILE_THERMAL",
     _probe_fields(max_payload_transfer_size=5000), False),
    ("commit stalls once", "PROFILE_THERMAL", _stall(OUT, SET_CUR, COMMIT, count=1), True),
    ("commit always stalls", "PROFILE_THERMAL", _stall(OUT, SET_CUR, COMMIT), False),
    ("commit too slow", "PROFILE_THERMAL",
     lambda tb, dev: tb.fault_control_slow(dev, 4000, request_type=OUT, request=SET_CUR,
                                           value=COMMIT, count=1), False),
    ("status endpoint stalls", "PROFILE_THERMAL", lambda tb, dev: tb.fault_status_stall(dev), True),
    ("status endpoint stalls even after a clear", "PROFILE_THERMAL",
     lambda tb, dev: tb.fault_status_stall(dev, 2), True),
    ("status endpoint floods", "PROFILE_THERMAL",
     lambda tb, dev: tb.fault_status_flood(dev, PU_CHANGE, -1), True),
]


def assert_scene_frame(cam, testbed, dev):
    frame = cam.get_raw_frame()
    assert frame.shape == (HEIGHT, WIDTH)
    sequence = int.from_bytes(frame.reshape(-1)[:2].tobytes(), "little")
    assert sequence > 0
    assert frame.tobytes() == testbed.render(dev, sequence, False, FRAME_BYTES)


@pytest.mark.parametrize("name,profile,misbehave,started", CASES, ids=[c[0] for c in CASES])
def test_start_stream_on_a_misbehaving_camera(testbed, capfd, name, profile, misbehave, started):
    import vcam

    dev = testbed.add(getattr(vcam, profile))
    cam = vtc.ThermalCamera()
    assert cam.open()
    misbehave(testbed, dev)
    begin = time.monotonic()
    assert cam.start_stream(False) is started
    # No start holds the interpreter for longer than one control transfer's
    # one-second budget and the rest of the start.
    assert time.monotonic() - begin < 3.0
    assert cam.is_streaming() is started
    if not started:
        assert cam.get_raw_frame().size == 0
        # The camera comes to its senses: the next start streams.
        testbed.fault_clear(dev)
        assert cam.start_stream(False) is True
    assert_scene_frame(cam, testbed, dev)
    assert cam.stop_stream()
    cam.close()
    assert capfd.readouterr().out == ""
    del cam
