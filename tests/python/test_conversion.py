"""vorla_thermal_camera_controls.to_celsius: whole frames of raw temperatures
to degrees Celsius, equal pixel for pixel to temp_to_celsius."""
import numpy as np
import pytest

import vorla_thermal_camera as vtc
from vorla_thermal_camera_controls import temperature_half, to_celsius

EVERY_RAW = np.arange(65536, dtype=np.uint16)


def test_every_raw_value_equals_temp_to_celsius():
    per_value = np.array([vtc.temp_to_celsius(int(v)) for v in EVERY_RAW], dtype=np.float64)
    converted = to_celsius(EVERY_RAW)
    assert converted.dtype == np.float32 and converted.shape == (65536,)
    assert np.array_equal(converted.astype(np.float64), per_value)


def test_a_frames_temperature_half_keeps_its_shape_and_is_not_changed():
    rng = np.random.default_rng(3)
    frame = rng.integers(0, 65536, (384, 256), dtype=np.uint16)
    before = frame.copy()
    half = temperature_half(frame)
    assert half.shape == (192, 256) and np.shares_memory(half, frame)
    celsius = to_celsius(half)
    assert celsius.shape == (192, 256)
    assert np.array_equal(celsius, to_celsius(EVERY_RAW)[half.astype(np.intp)])
    assert np.array_equal(frame, before)


@pytest.mark.parametrize("raw", [
    np.array([[19200, 21000]], dtype=">u2"),                        # byte order
    np.asfortranarray(np.array([[19200, 1], [21000, 2]], dtype=np.uint16))[:, :1].T,  # strided
    [[19200, 21000]],                                                 # a list
], ids=["big-endian", "strided", "list"])
def test_other_integer_inputs_are_converted(raw):
    expected = [vtc.temp_to_celsius(19200), vtc.temp_to_celsius(21000)]
    assert to_celsius(raw).reshape(-1).tolist() == expected


def test_out_receives_the_result_and_must_fit():
    out = np.empty((2, 3), dtype=np.float32)
    raw = np.full((2, 3), 19200, dtype=np.uint16)
    assert to_celsius(raw, out=out) is out
    assert (out == np.float32(vtc.temp_to_celsius(19200))).all()
    for wrong in (np.empty((3, 2), np.float32), np.empty((2, 3), np.float64), np.empty((3, 2), np.float32).T):
        with pytest.raises(ValueError, match="out must be"):
            to_celsius(raw, out=wrong)


def test_empty_and_refused_frames():
    assert to_celsius(np.empty((0, 256), dtype=np.uint16)).shape == (0, 256)
    with pytest.raises(ValueError):
        temperature_half(np.zeros(10, dtype=np.uint16))
