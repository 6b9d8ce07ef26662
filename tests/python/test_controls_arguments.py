"""Every public call of vorla_thermal_camera_controls given wrong types and
out-of-range values: ValueError or TypeError, as documented, before anything
reaches the camera; never an AttributeError or OverflowError from inside, a
crash, or an integer turned into data. Then what the checks must let
through: bytes-like data, a firmware file, whole-number tables."""
import math
import mmap

import numpy as np
import pytest

import vorla_thermal_camera as vtc
import vorla_thermal_camera_controls as vcc
from vorla_thermal_camera_controls import CameraControls, to_celsius
# (testbed, device, open camera object, its controls), the hardware model installed.
from test_controls import camera  # noqa: F401

VENDOR_OUT, WRITE = 0x41, 0x45
FIRMWARE_BYTES = 0x40000
KT, NUC_T = vcc.CalibrationTable.KT, vcc.CalibrationTable.NUC_T
BIG = 2**63  # beyond a C long: ctypes and NumPy overflow on it
HUGE = 2**1024  # beyond a double


def window_writes(testbed):
    """Every write into the camera's command window."""
    return [w for w in testbed.wire_log() if w.setup[0] == VENDOR_OUT and w.setup[1] == WRITE]


def danger(c):
    return c.dangerous(vcc.I_UNDERSTAND)


def kt_of(value):
    return [value] * KT.values


# name, the call (given the controls), the exception it must raise
CAMERA_CASES = [
    ("controls of None", lambda c: CameraControls(None), TypeError),
    ("controls of an int", lambda c: CameraControls(3), TypeError),
    ("auto shutter 1", lambda c: c.set_auto_shutter(1), TypeError),
    ("shutter param huge", lambda c: c.set_auto_shutter_param(vcc.AutoShutterParam.MIN_INTERVAL, BIG), ValueError),
    ("shutter param None", lambda c: c.set_auto_shutter_param(vcc.AutoShutterParam.MIN_INTERVAL, None), TypeError),
    ("shutter param float", lambda c: c.set_auto_shutter_param(vcc.AutoShutterParam.MIN_INTERVAL, 60.0), TypeError),
    ("shutter param id None", lambda c: c.set_auto_shutter_param(None, 60), ValueError),
    ("shutter param id huge", lambda c: c.set_auto_shutter_param(BIG, 60), ValueError),
    ("measurement huge", lambda c: c.set_measurement_param(vcc.MeasurementParam.DISTANCE, 2**64), ValueError),
    ("measurement text", lambda c: c.set_measurement_param(vcc.MeasurementParam.TU, "300"), TypeError),
    ("measurement id text", lambda c: c.set_measurement_param("TU", 300), ValueError),
    ("emissivity None", lambda c: setattr(c, "emissivity", None), TypeError),
    ("emissivity text", lambda c: setattr(c, "emissivity", "0.9"), TypeError),
    ("emissivity NaN", lambda c: setattr(c, "emissivity", math.nan), ValueError),
    ("emissivity infinite", lambda c: setattr(c, "emissivity", math.inf), ValueError),
    ("emissivity huge int", lambda c: setattr(c, "emissivity", HUGE), ValueError),
    ("gain int", lambda c: setattr(c, "gain", 1), TypeError),
    ("gain None", lambda c: setattr(c, "gain", None), TypeError),
    ("distance negative", lambda c: setattr(c, "distance", -1), ValueError),
    ("distance huge", lambda c: setattr(c, "distance", BIG), ValueError),
    ("distance float", lambda c: setattr(c, "distance", 1.5), TypeError),
    ("image param id None", lambda c: c.image_param(None), ValueError),
    ("image param id huge", lambda c: c.image_param(BIG), ValueError),
    ("image param value list", lambda c: c.set_image_param(vcc.ImageParam.BRIGHTNESS, [1]), TypeError),
    ("image param value huge", lambda c: c.set_image_param(vcc.ImageParam.BRIGHTNESS, BIG), ValueError),
    ("pseudo colour int", lambda c: setattr(c, "pseudo_color", 3), TypeError),
    ("pseudo colour None", lambda c: setattr(c, "pseudo_color", None), TypeError),
    ("defaults of None", lambda c: c.restore_default_properties(None), ValueError),
    ("defaults huge", lambda c: c.restore_default_properties(BIG), ValueError),
    ("preview None", lambda c: c.start_preview(None), TypeError),
    ("preview dict", lambda c: c.start_preview({"fps": 25}), TypeError),
    ("preview width huge", lambda c: c.start_preview(vcc.PreviewParams(width=BIG)), ValueError),
    ("preview fps text", lambda c: c.start_preview(vcc.PreviewParams(fps="25")), TypeError),
    ("preview switch 2", lambda c: c.start_preview(vcc.PreviewParams(switch=2)), ValueError),
    ("stop preview 256", lambda c: c.stop_preview(256), ValueError),
    ("stop preview None", lambda c: c.stop_preview(None), TypeError),
    ("point None", lambda c: c.point_temperature(None, 0), TypeError),
    ("point huge", lambda c: c.point_temperature(BIG, 0), ValueError),
    ("point y negative", lambda c: c.point_temperature(0, -1), ValueError),
    ("line start None", lambda c: c.line_temperatures(None, (1, 1)), TypeError),
    ("line start of three", lambda c: c.line_temperatures((0, 0, 0), (1, 1)), ValueError),
    ("line x text", lambda c: c.line_temperatures(("a", 0), (1, 1)), TypeError),
    ("line end huge", lambda c: c.line_temperatures((0, 0), (2**64, 0)), ValueError),
    ("rectangle backwards", lambda c: c.rect_temperatures((50, 0), (10, 10)), ValueError),
    ("flash read None", lambda c: c.read_flash(None, 1), TypeError),
    ("flash read address huge", lambda c: c.read_flash(BIG, 1), ValueError),
    ("flash read length huge", lambda c: c.read_flash(0, BIG), ValueError),
    ("flash read 65536", lambda c: c.read_flash(0, 0x10000), ValueError),
    ("flash read past the end", lambda c: c.read_flash(0x7FFFFF, 2), ValueError),
    ("oem read type 0", lambda c: c.read_oem_area(0), ValueError),
    ("oem read 4097", lambda c: c.read_oem_area(1, 4097), ValueError),
    ("oem read length None", lambda c: c.read_oem_area(1, None), TypeError),
    ("table None", lambda c: c.calibration_table(None), ValueError),
    ("dangerous None", lambda c: c.dangerous(None), TypeError),
    ("dangerous wrong text", lambda c: c.dangerous("yes"), ValueError),
    ("erase unaligned", lambda c: danger(c).erase_flash(0x1001, 1), ValueError),
    ("erase 0 sectors", lambda c: danger(c).erase_flash(0, 0), ValueError),
    ("erase huge count", lambda c: danger(c).erase_flash(0, BIG), ValueError),
    ("erase past the end", lambda c: danger(c).erase_flash(0x7FF000, 2), ValueError),
    ("erase address None", lambda c: danger(c).erase_flash(None, 1), TypeError),
    ("flash write of an int", lambda c: danger(c).write_flash(0x700000, 5), TypeError),
    ("flash write of a huge int", lambda c: danger(c).write_flash(0x700000, BIG), TypeError),
    ("flash write of text", lambda c: danger(c).write_flash(0x700000, "data"), TypeError),
    ("flash write of a list", lambda c: danger(c).write_flash(0x700000, [1, 2]), TypeError),
    ("flash write of None", lambda c: danger(c).write_flash(0x700000, None), TypeError),
    ("flash write empty", lambda c: danger(c).write_flash(0x700000, b""), ValueError),
    ("flash write 65536 bytes", lambda c: danger(c).write_flash(0, bytes(0x10000)), ValueError),
    ("flash write past the end", lambda c: danger(c).write_flash(0x7FFFFF, b"ab"), ValueError),
    ("flash write address huge", lambda c: danger(c).write_flash(BIG, b"a"), ValueError),
    ("oem write of an int", lambda c: danger(c).write_oem_area(1, 5), TypeError),
    ("oem write 4097 bytes", lambda c: danger(c).write_oem_area(1, bytes(4097)), ValueError),
    ("oem write empty", lambda c: danger(c).write_oem_area(1, b""), ValueError),
    ("oem write type 6", lambda c: danger(c).write_oem_area(6, b"x"), ValueError),
    ("table write NaN", lambda c: danger(c).write_calibration_table(KT, kt_of(math.nan)), ValueError),
    ("table write NaN in an array",
     lambda c: danger(c).write_calibration_table(KT, np.full(KT.values, np.nan)), ValueError),
    ("table write infinity", lambda c: danger(c).write_calibration_table(KT, kt_of(math.inf)), ValueError),
    ("table write fraction", lambda c: danger(c).write_calibration_table(KT, kt_of(1.5)), ValueError),
    ("table write 65536", lambda c: danger(c).write_calibration_table(KT, kt_of(65536)), ValueError),
    ("table write negative", lambda c: danger(c).write_calibration_table(KT, kt_of(-1)), ValueError),
    ("table write huge", lambda c: danger(c).write_calibration_table(KT, kt_of(BIG)), ValueError),
    ("table write beyond 64 bits", lambda c: danger(c).write_calibration_table(KT, kt_of(2**70)), ValueError),
    ("table write of text", lambda c: danger(c).write_calibration_table(KT, kt_of("a")), TypeError),
    ("table write of None", lambda c: danger(c).write_calibration_table(KT, None), TypeError),
    ("table write of booleans", lambda c: danger(c).write_calibration_table(KT, kt_of(True)), TypeError),
    ("table write too short", lambda c: danger(c).write_calibration_table(KT, [1, 2]), ValueError),
    ("table write ragged", lambda c: danger(c).write_calibration_table(KT, [[1], [1, 2]]), ValueError),
    ("table write table None", lambda c: danger(c).write_calibration_table(None, kt_of(1)), ValueError),
    ("recalibrate 65536", lambda c: danger(c).recalibrate_one_point(0x10000), ValueError),
    ("recalibrate None", lambda c: danger(c).recalibrate_one_point(None), TypeError),
    ("two-point 2", lambda c: danger(c).recalibrate_two_point(2, 0), ValueError),
    ("firmware of an int", lambda c: danger(c).update_firmware(FIRMWARE_BYTES), TypeError),
    ("firmware of a huge int", lambda c: danger(c).update_firmware(BIG), TypeError),
    ("firmware of None", lambda c: danger(c).update_firmware(None), TypeError),
    ("firmware short", lambda c: danger(c).update_firmware(b"short"), ValueError),
    ("firmware a byte long", lambda c: danger(c).update_firmware(bytes(FIRMWARE_BYTES + 1)), ValueError),
    ("made without the token", lambda c: vcc.DangerousControls(c), TypeError),
    ("made with a guessed key", lambda c: vcc.DangerousControls(c, object()), TypeError),
]


@pytest.mark.parametrize("name,call,error", CAMERA_CASES, ids=[c[0] for c in CAMERA_CASES])
def test_wrong_arguments_raise_before_anything_is_sent(camera, name, call, error):
    testbed, dev, cam, controls = camera
    firmware_before = testbed.hw_flash_read(dev, 0, 64)
    testbed.wire_clear()
    with pytest.raises(error) as raised:
        call(controls)
    assert type(raised.value) in (ValueError, TypeError), repr(raised.value)
    assert window_writes(testbed) == []
    assert testbed.hw_flash_read(dev, 0, 64) == firmware_before


def read_only_mapping(shape):
    mapping = mmap.mmap(-1, int(np.prod(shape)) * 4, prot=mmap.PROT_READ)
    return np.frombuffer(mapping, np.float32).reshape(shape)


def flagged_read_only(shape):
    out = np.full(shape, 7.0, np.float32)
    out.flags.writeable = False
    return out


RAW = np.full((3, 4), 19200, np.uint16)

# name, the call, the exception it must raise (no camera needed)
PLAIN_CASES = [
    ("celsius of None", lambda: to_celsius(None), TypeError),
    ("celsius of text", lambda: to_celsius("19200"), TypeError),
    ("celsius of booleans", lambda: to_celsius(np.ones(3, bool)), TypeError),
    ("celsius beyond 64 bits", lambda: to_celsius([2**64]), ValueError),
    ("celsius of 2**63", lambda: to_celsius(BIG), ValueError),
    ("celsius of 65536", lambda: to_celsius([65536]), ValueError),
    ("celsius of -1", lambda: to_celsius(np.array([-1], np.int32)), ValueError),
    ("celsius ragged", lambda: to_celsius([[1], [1, 2]]), ValueError),
    ("out a list", lambda: to_celsius(RAW, out=[[0.0] * 4] * 3), TypeError),
    ("out None-like text", lambda: to_celsius(RAW, out="out"), TypeError),
    ("out read-only mapping", lambda: to_celsius(RAW, out=read_only_mapping((3, 4))), ValueError),
    ("out flagged read-only", lambda: to_celsius(RAW, out=flagged_read_only((3, 4))), ValueError),
    ("out float64", lambda: to_celsius(RAW, out=np.empty((3, 4), np.float64)), ValueError),
    ("out another shape", lambda: to_celsius(RAW, out=np.empty((4, 3), np.float32)), ValueError),
    ("out strided", lambda: to_celsius(RAW, out=np.empty((4, 3), np.float32).T), ValueError),
    ("half of None", lambda: vcc.temperature_half(None), TypeError),
    ("half of a list", lambda: vcc.temperature_half([[1, 2], [3, 4]]), TypeError),
    ("half of one dimension", lambda: vcc.temperature_half(np.zeros(4, np.uint16)), ValueError),
    ("reader of None", lambda: vcc.FrameReader(None), TypeError),
    ("log level None", lambda: vcc.set_sdk_log(None), ValueError),
    ("log level huge", lambda: vcc.set_sdk_log(BIG), ValueError),
    ("bandwidth None", lambda: vcc.set_bandwidth_factor(None), TypeError),
    ("bandwidth huge int", lambda: vcc.set_bandwidth_factor(HUGE), ValueError),
    ("bandwidth NaN", lambda: vcc.set_bandwidth_factor(math.nan), ValueError),
    ("bandwidth negative", lambda: vcc.set_bandwidth_factor(-0.1), ValueError),
    ("raw to celsius None", lambda: vcc.raw_to_celsius(None), TypeError),
    ("raw to celsius float", lambda: vcc.raw_to_celsius(1.5), TypeError),
    ("raw to celsius huge", lambda: vcc.raw_to_celsius(HUGE), ValueError),
    ("raw to celsius negative", lambda: vcc.raw_to_celsius(-1), ValueError),
]


@pytest.mark.parametrize("name,call,error", PLAIN_CASES, ids=[c[0] for c in PLAIN_CASES])
def test_wrong_arguments_of_the_plain_calls(name, call, error):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) in (ValueError, TypeError), repr(raised.value)


def test_a_refused_out_is_left_as_it_was():
    out = flagged_read_only((3, 4))
    with pytest.raises(ValueError, match="read-only"):
        to_celsius(RAW, out=out)
    assert (out == 7.0).all()


def test_an_out_sharing_memory_with_raw_gets_the_right_values():
    # Four bytes of float32 cover two raw values: converting in place would
    # overwrite raw values not yet read.
    memory = np.zeros(16, np.float32)
    raw = memory.view(np.uint16)[:16]
    raw[:] = np.arange(19200, 19216, dtype=np.uint16)
    expected = to_celsius(raw.copy())
    assert to_celsius(raw, out=memory) is memory
    assert np.array_equal(memory, expected)


@pytest.mark.parametrize("raw", [np.uint16(19200), np.array(19200, np.uint16), 19200, np.array(19200, np.int64)],
                         ids=["numpy scalar", "0-d array", "int", "0-d int64"])
def test_a_single_value_keeps_its_shape(raw):
    celsius = to_celsius(raw)
    assert celsius.shape == () and celsius.dtype == np.float32
    assert float(celsius) == vtc.temp_to_celsius(19200)
    out = np.zeros((), np.float32)
    assert to_celsius(raw, out=out) is out and float(out) == vtc.temp_to_celsius(19200)


def test_the_dangerous_writes_need_the_token(camera):
    testbed, dev, cam, controls = camera
    testbed.wire_clear()
    with pytest.raises(TypeError, match=r"dangerous\(I_UNDERSTAND\)"):
        vcc.DangerousControls(controls).erase_flash(0x100000, 1)
    assert window_writes(testbed) == []
    writer = controls.dangerous(vcc.I_UNDERSTAND)
    assert isinstance(writer, vcc.DangerousControls)
    testbed.hw_flash_fill(dev, 0x100000, b"\x00\x00")
    writer.erase_flash(0x100000, 1)
    assert testbed.hw_flash_read(dev, 0x100000, 2) == b"\xff\xff"


@pytest.mark.parametrize("data", [bytearray(b"\x01\x02\x03\x04"), memoryview(b"\x01\x02\x03\x04"),
                                  np.array([0x0201, 0x0403], np.uint16)],
                         ids=["bytearray", "memoryview", "numpy array"])
def test_flash_writes_take_any_bytes_like_data(camera, data):
    testbed, dev, cam, controls = camera
    writer = controls.dangerous(vcc.I_UNDERSTAND)
    writer.erase_flash(0x700000, 1)
    writer.write_flash(0x700000, data)
    assert testbed.hw_flash_read(dev, 0x700000, 5) == b"\x01\x02\x03\x04\xff"
    writer.write_oem_area(1, data)
    assert controls.read_oem_area(1, 5) == b"\x01\x02\x03\x04\xff"


def test_a_firmware_file_of_the_wrong_size_is_refused_before_anything_is_sent(camera, tmp_path):
    testbed, dev, cam, controls = camera
    image = tmp_path / "firmware.bin"
    image.write_bytes(bytes(FIRMWARE_BYTES - 1))
    testbed.wire_clear()
    with pytest.raises(ValueError, match="firmware.bin holds 262143"):
        controls.dangerous(vcc.I_UNDERSTAND).update_firmware(image)
    with pytest.raises(FileNotFoundError):
        controls.dangerous(vcc.I_UNDERSTAND).update_firmware(str(tmp_path / "missing.bin"))
    assert window_writes(testbed) == []


def test_a_firmware_file_is_written_from_its_path(camera, tmp_path):
    testbed, dev, cam, controls = camera
    firmware = np.random.default_rng(5).integers(0, 256, FIRMWARE_BYTES, dtype=np.uint8).tobytes()
    image = tmp_path / "firmware.bin"
    image.write_bytes(firmware)
    controls.dangerous(vcc.I_UNDERSTAND).update_firmware(str(image))
    assert testbed.hw_flash_read(dev, 0, FIRMWARE_BYTES) == firmware


def test_calibration_tables_take_whole_numbers_of_any_dtype(camera):
    testbed, dev, cam, controls = camera
    controls.gain = vcc.Gain.LOW  # the first table set: kt at 0x0d1000
    writer = controls.dangerous(vcc.I_UNDERSTAND)
    values = np.arange(KT.values, dtype=np.float64) * 50  # whole numbers up to 60000
    writer.write_calibration_table(KT, values)
    assert testbed.hw_flash_read(dev, 0x0D1000, 4) == bytes([0, 0, 0, 50])
    assert np.array_equal(controls.calibration_table(KT), values.astype(np.uint16))
    writer.write_calibration_table(KT, [0xFFFF] * KT.values)
    assert (controls.calibration_table(KT) == 0xFFFF).all()
