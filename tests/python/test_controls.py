"""vorla_thermal_camera_controls against the virtual camera through the real
libusb: the bytes each call writes to the camera's command window, round
trips through the model's hardware, the camera's own temperatures against
the frame it sent, the shutter's effect on the picture, every failure as its
exception, and commands sent while frames stream."""
import ctypes
import threading
import time

import numpy as np
import pytest

import vorla_thermal_camera as vtc
import vorla_thermal_camera_controls as vcc
from vorla_thermal_camera_controls import CameraControls, Gain, PseudoColor

WIDTH, HEIGHT = 256, 384
FRAME_BYTES = WIDTH * HEIGHT * 2
VENDOR_OUT, WRITE = 0x41, 0x45
TPD = 0xC514


@pytest.fixture
def camera(thermal):
    """(testbed, device, open camera object, its controls), the hardware model installed."""
    testbed, dev = thermal
    testbed.hw_install(dev)
    cam = vtc.ThermalCamera()
    assert cam.open()
    yield testbed, dev, cam, CameraControls(cam)
    cam.close()
    del cam


def window_writes(testbed, dev=None):
    """(register, data) of every write into the camera's register window, in order."""
    return [(int.from_bytes(w.setup[4:6], "little"), w.data) for w in testbed.wire_log()
            if w.setup[0] == VENDOR_OUT and w.setup[1] == WRITE and (dev is None or w.device == dev)]


def frame_sequence(frame):
    return int.from_bytes(frame.reshape(-1)[:2].tobytes(), "little")


h = bytes.fromhex
LONG_TAIL = bytes(8)

# name, call, the writes it makes (register, bytes)
WIRE_CASES = [
    ("trigger_shutter", lambda c: c.trigger_shutter(), [(0x1D00, h("0c42010000000000"))]),
    ("auto shutter on", lambda c: c.set_auto_shutter(True), [(0x1D00, h("0c41010000000000"))]),
    ("auto shutter off", lambda c: c.set_auto_shutter(False), [(0x1D00, h("0c41000000000000"))]),
    ("shutter interval", lambda c: c.set_auto_shutter_param(vcc.AutoShutterParam.MIN_INTERVAL, 60),
     [(0x9D00, h("14c200010000003c")), (0x1D08, LONG_TAIL)]),
    ("emissivity 0.95", lambda c: setattr(c, "emissivity", 0.95),
     [(0x9D00, h("14c500030000007a")), (0x1D08, LONG_TAIL)]),
    ("low gain", lambda c: setattr(c, "gain", Gain.LOW), [(0x9D00, h("14c5000500000000")), (0x1D08, LONG_TAIL)]),
    ("distance", lambda c: setattr(c, "distance", 0x1234), [(0x9D00, h("14c5000000001234")), (0x1D08, LONG_TAIL)]),
    ("brightness", lambda c: c.set_image_param(vcc.ImageParam.BRIGHTNESS, 128),
     [(0x9D00, h("14c3000300000080")), (0x1D08, LONG_TAIL)]),
    ("pseudo colour", lambda c: setattr(c, "pseudo_color", PseudoColor.PALETTE_3),
     [(0x9D00, h("09c4000000000001")), (0x1D08, h("03"))]),
    ("temperature output on", lambda c: c.start_temperature_output(), [(0x1D00, h("0a01000000000000"))]),
    ("temperature output off", lambda c: c.stop_temperature_output(), [(0x1D00, h("0a02000000000000"))]),
    ("restore defaults", lambda c: c.restore_default_properties(), [(0x9D00, h("1401000000000000")), (0x1D08, LONG_TAIL)]),
    ("point", lambda c: c.point_temperature(10, 20), [(0x9D00, h("11860000000a0014")), (0x1D08, h("0000000000000002"))]),
    ("rectangle", lambda c: c.rect_temperatures((1, 2), vcc.Point(30, 40)),
     [(0x9D00, h("118c000000010002")), (0x1D08, h("001e00280000000e"))]),
    ("line", lambda c: c.line_temperatures((0, 191), (255, 0)),
     [(0x9D00, h("11890000000000bf")), (0x1D08, h("00ff00000000000e"))]),
    ("frame", lambda c: c.frame_temperatures(), [(0x9D00, h("1183000000000000")), (0x1D08, h("000000000000000c"))]),
    ("serial", lambda c: c.serial_number, [(0x1D00, h("0584070000000040"))]),
    ("flash read", lambda c: c.read_flash(0x0D7000, 16), [(0x1D00, h("0182000d70000010"))]),
    ("start preview", lambda c: c.start_preview(vcc.PreviewParams(channel=1, switch=1, width=256, height=192, fps=25)),
     [(0x9D00, h("0fc1000000000008")), (0x1D08, h("0180010000c01900"))]),
]


@pytest.mark.parametrize("name,call,writes", WIRE_CASES, ids=[c[0] for c in WIRE_CASES])
def test_bytes_on_the_wire(camera, name, call, writes):
    testbed, dev, cam, controls = camera
    testbed.wire_clear()
    call(controls)
    assert window_writes(testbed) == writes


def test_the_controls_command_the_camera_the_module_opened(testbed):
    import vcam

    first = testbed.add(vcam.PROFILE_THERMAL)
    second = testbed.add(vcam.PROFILE_THERMAL, product_id=0x5841)
    for dev in (first, second):
        testbed.hw_install(dev)
    # One loader handle: the controls act on the SDK instance the module loaded.
    from vorla_thermal_camera_controls import _sdk
    assert _sdk.library()._handle == ctypes.CDLL(vtc.__file__)._handle
    cam = vtc.ThermalCamera()
    assert cam.open(0x0BDA, 0x5841)
    testbed.wire_clear()
    controls = CameraControls(cam)
    controls.emissivity = 0.5
    assert controls.emissivity == 0.5
    assert window_writes(testbed, first) == []
    assert (0x9D00, h("14c5000300000040")) in window_writes(testbed, second)
    assert testbed.hw_property(second, TPD, 3) == 64 and testbed.hw_property(first, TPD, 3) == 128
    cam.close()
    del cam


ROUND_TRIPS = [
    ("emissivity", lambda c: setattr(c, "emissivity", 0.95), lambda c: c.emissivity, 122 / 128, (TPD, 3, 122)),
    ("gain", lambda c: setattr(c, "gain", Gain.LOW), lambda c: c.gain, Gain.LOW, (TPD, 5, 0)),
    ("distance", lambda c: setattr(c, "distance", 250), lambda c: c.distance, 250, (TPD, 0, 250)),
    ("tu", lambda c: c.set_measurement_param(vcc.MeasurementParam.TU, 900),
     lambda c: c.measurement_params().tu, 900, (TPD, 1, 900)),
    ("shutter interval", lambda c: c.set_auto_shutter_param(vcc.AutoShutterParam.MAX_INTERVAL, 655),
     lambda c: c.auto_shutter_params().max_interval, 655, (0xC214, 2, 655)),
    ("mirror", lambda c: c.set_image_param(vcc.ImageParam.MIRROR_FLIP, 3),
     lambda c: c.image_param(vcc.ImageParam.MIRROR_FLIP), 3, (0xC314, 9, 3)),
    ("pseudo colour", lambda c: setattr(c, "pseudo_color", PseudoColor.PALETTE_11),
     lambda c: c.pseudo_color, PseudoColor.PALETTE_11, None),
    ("automatic shutter", lambda c: c.set_auto_shutter(True), lambda c: c.shutter_status().automatic, True, None),
]


@pytest.mark.parametrize("name,setter,getter,expected,stored", ROUND_TRIPS, ids=[r[0] for r in ROUND_TRIPS])
def test_set_then_get(camera, name, setter, getter, expected, stored):
    testbed, dev, cam, controls = camera
    setter(controls)
    assert getter(controls) == expected
    if stored:
        group, prop, value = stored
        assert testbed.hw_property(dev, group, prop) == value


def test_restoring_defaults_undoes_the_settings(camera):
    testbed, dev, cam, controls = camera
    before = controls.measurement_params()
    controls.emissivity = 0.5
    controls.gain = Gain.LOW
    assert controls.measurement_params() != before
    controls.restore_default_properties(vcc.PropertyGroup.MEASUREMENT)
    assert controls.measurement_params() == before


def test_device_information(camera):
    testbed, dev, cam, controls = camera
    info = controls.device_info()
    assert (info.serial_number, info.part_number) == ("SN-0000042", "PN-VORLA-TC256")
    assert (info.customer_main_id, info.customer_sub_id) == (0x5A, 0x01)
    assert info.ir_id == b"IR01"


def test_flash_and_oem_reads_return_what_the_flash_holds(camera):
    testbed, dev, cam, controls = camera
    testbed.hw_flash_fill(dev, 0x7FF000, b"vorla oem")
    assert controls.read_oem_area(1, 9) == b"vorla oem"
    testbed.hw_flash_fill(dev, 0x0D1000, bytes([0x12, 0x34, 0xAB, 0xCD]))
    assert controls.read_flash(0x0D1000, 4) == bytes([0x12, 0x34, 0xAB, 0xCD])
    kt = controls.calibration_table(vcc.CalibrationTable.KT)  # gain 1: the second table set
    assert kt.shape == (1201,) and kt.dtype == np.uint16 and (kt == 0xFFFF).all()
    controls.gain = Gain.LOW
    assert controls.calibration_table(vcc.CalibrationTable.KT)[:2].tolist() == [0x1234, 0xABCD]
    assert controls.flash_id()[2] == 0xEF


def test_flash_writes_only_behind_the_confirmation(camera):
    testbed, dev, cam, controls = camera
    testbed.wire_clear()
    with pytest.raises(ValueError, match="confirm"):
        controls.dangerous("yes")
    assert window_writes(testbed) == []
    writer = controls.dangerous(vcc.I_UNDERSTAND)
    writer.erase_flash(0x100000, 1)
    writer.write_flash(0x100010, b"\x00\x11\x22")
    assert testbed.hw_flash_read(dev, 0x10000F, 5) == b"\xff\x00\x11\x22\xff"
    assert controls.read_flash(0x100010, 3) == b"\x00\x11\x22"
    writer.write_oem_area(4, b"oem")
    assert controls.read_oem_area(4, 4) == b"oem\xff"


def test_the_cameras_own_temperatures_are_those_of_the_frame(camera):
    testbed, dev, cam, controls = camera
    rng = np.random.default_rng(7)
    plane = rng.integers(17000, 22000, (192, 256), dtype=np.uint16)
    plane[40, 200] = 30000  # a unique hottest pixel
    plane[150, 3] = 16000   # and a unique coldest one
    testbed.play_recording(dev, plane.reshape(1, 192, 256), 1, 256, 192)
    assert cam.start_stream(True, 0)
    frame = cam.get_raw_frame()
    while testbed.truth(dev, frame_sequence(frame)).temperature_mode != 1:
        frame = cam.get_raw_frame()
    temperatures = vcc.temperature_half(frame)
    assert (temperatures == plane).all()

    own = controls.frame_temperatures()
    assert (own.max.raw, own.max_at, own.min.raw, own.min_at) == (30000, vcc.Point(200, 40), 16000, vcc.Point(3, 150))
    assert controls.point_temperature(17, 99).raw == plane[99, 17]
    assert controls.point_temperature(17, 99).celsius == pytest.approx(float(vcc.to_celsius(plane)[99, 17]), abs=1e-4)
    rect = controls.rect_temperatures((10, 20), (50, 30))
    block = plane[20:31, 10:51]
    assert (rect.max.raw, rect.min.raw, rect.mean.raw) == (block.max(), block.min(), int(block.mean()))
    row = controls.line_temperatures((0, 100), (255, 100))
    assert (row.max.raw, row.min.raw, row.mean.raw) == (plane[100].max(), plane[100].min(), int(plane[100].mean()))
    assert row.max_at == vcc.Point(int(plane[100].argmax()), 100)


def test_the_shutter_freezes_the_room_scene(camera):
    import vcam

    testbed, dev, cam, controls = camera
    testbed.select_scene(dev, vcam.SCENE_ROOM)
    assert cam.start_stream(False)
    first, second = cam.get_raw_frame(), cam.get_raw_frame()
    assert first[:HEIGHT // 2].reshape(-1)[2:].tobytes() != second[:HEIGHT // 2].reshape(-1)[2:].tobytes()
    controls.trigger_shutter(wait=False)
    frames = [cam.get_raw_frame() for _ in range(6)]
    frozen = [f for f in frames if testbed.truth(dev, frame_sequence(f)).frozen]
    assert len(frozen) >= 4
    # The picture half, less the stamp in its first four bytes.
    pictures = {f[:HEIGHT // 2].reshape(-1)[2:].tobytes() for f in frozen}
    assert len(pictures) == 1, "a frozen picture changed"
    assert len({frame_sequence(f) for f in frozen}) == len(frozen)  # new frames, each once


# name, how the camera misbehaves, the call, the exception and its code
ERROR_CASES = [
    ("command error status", lambda tb, dev: tb.hw_fault_command(dev, 0xC514, status=0x06),
     lambda c: setattr(c, "emissivity", 0.9), vcc.CommandFailedError, -16),
    ("control transfer stalls", lambda tb, dev: tb.fault_control(dev, 0, request_type=VENDOR_OUT, request=WRITE),
     lambda c: c.trigger_shutter(), vcc.ControlTransferError, -15),
    ("read stalls", lambda tb, dev: tb.fault_control(dev, 0, request_type=0xC1, request=0x44, index=0x1D08),
     lambda c: c.serial_number, vcc.ControlTransferError, -15),
    ("firmware update on a camera in a wrong state", lambda tb, dev: tb.set_device_status(dev, 3),
     lambda c: c.dangerous(vcc.I_UNDERSTAND).update_firmware(bytes(0x40000)), vcc.DeviceReportedError, -26),
]


@pytest.mark.parametrize("name,misbehave,call,error,code", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_sdk_failures_raise_their_exception(camera, name, misbehave, call, error, code):
    testbed, dev, cam, controls = camera
    misbehave(testbed, dev)
    with pytest.raises(error) as raised:
        call(controls)
    assert raised.value.code == code
    assert raised.value.meaning == vcc.MEANINGS[code]
    assert str(code) in str(raised.value) and raised.value.function in str(raised.value)


def test_every_result_code_has_its_class_and_meaning():
    classes = {code: type(vcc.error_for_code(code, "f")) for code in range(-26, 0)}
    assert len(set(classes.values())) == 26 and all(issubclass(c, vcc.SdkError) for c in classes.values())
    assert vcc.error_for_code(-20, "lens_vtemp_get").meaning == "the command is not supported by this camera"
    assert type(vcc.error_for_code(-99, "f")) is vcc.SdkError


BAD_ARGUMENTS = [
    (lambda c: c.point_temperature(256, 0), ValueError),
    (lambda c: c.point_temperature(0, 192), ValueError),
    (lambda c: c.point_temperature(-1, 0), ValueError),
    (lambda c: c.point_temperature(1.5, 0), TypeError),
    (lambda c: c.rect_temperatures((50, 0), (10, 10)), ValueError),
    (lambda c: setattr(c, "emissivity", 0.0), ValueError),
    (lambda c: setattr(c, "emissivity", 1.01), ValueError),
    (lambda c: setattr(c, "gain", 0), TypeError),
    (lambda c: setattr(c, "distance", 32768), ValueError),
    (lambda c: c.set_measurement_param(vcc.MeasurementParam.TU, 229), ValueError),
    (lambda c: c.set_auto_shutter_param(vcc.AutoShutterParam.MIN_INTERVAL, 4), ValueError),
    (lambda c: c.set_image_param(vcc.ImageParam.AGC, 6), ValueError),
    (lambda c: setattr(c, "pseudo_color", 3), TypeError),
    (lambda c: c.read_flash(0x7FFFFF, 2), ValueError),
    (lambda c: c.read_oem_area(6), ValueError),
    (lambda c: c.dangerous(vcc.I_UNDERSTAND).erase_flash(0x1001, 1), ValueError),
    (lambda c: c.dangerous(vcc.I_UNDERSTAND).update_firmware(b"short"), ValueError),
    (lambda c: c.dangerous(vcc.I_UNDERSTAND).write_calibration_table(vcc.CalibrationTable.BT, [1, 2]), ValueError),
]


@pytest.mark.parametrize("call,error", BAD_ARGUMENTS)
def test_arguments_are_checked_before_anything_is_sent(camera, call, error):
    testbed, dev, cam, controls = camera
    testbed.wire_clear()
    with pytest.raises(error):
        call(controls)
    assert window_writes(testbed) == []


def test_no_open_camera_is_refused_before_anything_is_sent(thermal):
    testbed, dev = thermal
    cam = vtc.ThermalCamera()
    controls = CameraControls(cam)
    with pytest.raises(vcc.CameraNotOpenError, match="open it first"):
        controls.trigger_shutter()
    assert cam.open()
    controls.trigger_shutter()
    cam.close()
    testbed.wire_clear()
    with pytest.raises(vcc.CameraNotOpenError):
        _ = controls.emissivity
    assert window_writes(testbed) == []
    del cam


def test_commands_while_frames_stream_keep_frames_whole_and_in_order(camera):
    testbed, dev, cam, controls = camera
    assert cam.start_stream(True, 0)
    stop = threading.Event()
    answers = []
    failures = []

    def command_loop():
        try:
            while not stop.is_set():
                controls.emissivity = 0.9
                answers.append((controls.emissivity, controls.frame_temperatures().max.raw))
        except Exception as error:  # reported below
            failures.append(error)

    worker = threading.Thread(target=command_loop)
    worker.start()
    previous = 0
    try:
        for _ in range(25):
            frame = cam.get_raw_frame()
            sequence = frame_sequence(frame)
            assert sequence > previous
            mode = testbed.truth(dev, sequence).temperature_mode
            assert frame.tobytes() == testbed.render(dev, sequence, mode, FRAME_BYTES)
            previous = sequence
    finally:
        stop.set()
        worker.join(timeout=30)
    assert not failures
    assert len(answers) >= 5
    assert {a[0] for a in answers} == {115 / 128}
    assert {a[1] for a in answers} == {21322}  # the spot scene's hottest value


def test_the_sdk_log_from_python(camera, capfd):
    testbed, dev, cam, controls = camera
    testbed.fault_control(dev, 0, request_type=VENDOR_OUT, request=WRITE)
    vcc.set_sdk_log(vcc.LogLevel.ERRORS)
    try:
        with pytest.raises(vcc.ControlTransferError):
            controls.trigger_shutter()
    finally:
        vcc.set_sdk_log(vcc.LogLevel.OFF)
    lines = capfd.readouterr().out.splitlines()
    assert lines and all(line.startswith("liboskel error [") for line in lines)
    assert any("standard_cmd_write" in line for line in lines)
    with pytest.raises(vcc.ControlTransferError):
        controls.trigger_shutter()
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("work", [0.1, 0.0], ids=["slow-reader", "fast-reader"])
def test_each_frame_with_its_arrival_and_the_frames_missed_before_it(thermal, work):
    testbed, dev = thermal
    cam = vtc.ThermalCamera()
    assert cam.open() and cam.start_stream(False)
    reader = vcc.FrameReader(cam)
    previous = None
    missed = 0
    for _ in range(10):
        timed = reader.read()
        returned_ns = time.monotonic_ns()
        stamp = frame_sequence(timed.frame)
        truth = testbed.truth(dev, stamp)
        # Complete after the camera began it, before the call returned.
        assert truth.time_ns < timed.arrived_ns <= returned_ns
        assert vcc.last_frame_arrival() == vcc.FrameArrival(timed.arrived_ns, timed.sequence)
        if previous is not None:
            # The stream's numbers and the camera's stamps advance alike, and
            # the gap is what the reader missed.
            assert timed.sequence - previous.sequence == stamp - frame_sequence(previous.frame)
            assert timed.missed == timed.sequence - previous.sequence - 1 >= 0
            assert timed.arrived_ns > previous.arrived_ns
            missed += timed.missed
        previous = timed
        time.sleep(work)
    if work:
        assert missed >= 9  # two or three frames arrive per 100 ms of work
    cam.close()
    del cam


def test_the_bandwidth_factor_picks_the_streams_alternate_setting(thermal):
    testbed, dev = thermal
    cam = vtc.ThermalCamera()
    assert cam.open()
    try:
        for factor, alt in ((0.0, 1), (1.0, 3)):
            vcc.set_bandwidth_factor(factor)
            assert vcc.bandwidth_factor() == factor
            assert cam.start_stream(False)
            assert testbed.stream_state(dev).alt_setting == alt
            assert cam.stop_stream()
        for wrong in (1.5, -0.1, float("nan")):
            with pytest.raises(ValueError):
                vcc.set_bandwidth_factor(wrong)
        assert vcc.bandwidth_factor() == 1.0
    finally:
        vcc.set_bandwidth_factor(1.0)
        cam.close()
        del cam
