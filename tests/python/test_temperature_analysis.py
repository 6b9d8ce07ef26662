"""Temperature conversion and frame analysis."""
import zlib

import numpy as np
import pytest

import vorla_thermal_camera as vtc

from conftest import celsius_double, celsius_single

TP = vtc.TemperatureProcessor
NO_RECT = (False, 0.0, 0.0, 0.0)


@pytest.fixture
def frame():
    """192 rows by 256 columns of distinct-enough values, like a camera frame."""
    return (np.arange(192 * 256, dtype=np.uint32) % 4093 + 17000).astype(np.uint16).reshape(192, 256)


# --- conversion --------------------------------------------------------------

@pytest.mark.parametrize("raw, expected", [
    (0, -273.1499938964844),
    (17482, 0.0062500000931322575),
    (19200, 26.850000381469727),
    (65535, 750.8343505859375),
])
def test_temp_to_celsius_is_single_precision(raw, expected):
    assert vtc.temp_to_celsius(raw) == expected
    assert TP.temp_to_celsius(raw) == expected


def test_single_and_double_precision_differ_as_documented(cam):
    frame = np.full((2, 2), 19200, dtype=np.uint16)
    assert cam.get_temperature_stats(frame)["min"] == 26.850000000000023
    assert cam.find_hotspot(frame)[1] == 26.850000000000023
    assert TP.get_point_temp(frame, 0, 0) == (True, 26.850000381469727)
    zeros = np.zeros((1, 1), dtype=np.uint16)
    assert cam.get_temperature_stats(zeros)["max"] == -273.15
    assert TP.get_rect_temp(zeros, 0, 0, 1, 1)[1] == -273.1499938964844


# --- get_point_temp ----------------------------------------------------------

@pytest.mark.parametrize("x, y, ok", [
    (255, 191, True), (0, 0, True),
    (256, 0, False), (0, 192, False), (-1, 0, False), (0, -1, False),
])
def test_point_inside_and_outside(frame, x, y, ok):
    expected = (True, celsius_single(frame[y, x])) if ok else (False, 0.0)
    assert TP.get_point_temp(frame, x, y) == expected


def test_point_first_coordinate_is_the_column():
    a = np.zeros((4, 8), dtype=np.uint16)
    a[2, 5] = 19200
    assert TP.get_point_temp(a, 5, 2) == (True, 26.850000381469727)
    assert TP.get_point_temp(a, 2, 5) == (False, 0.0)


@pytest.mark.parametrize("shape", [(), (256,), (2, 192, 256)])
def test_point_needs_two_dimensions(shape):
    assert TP.get_point_temp(np.full(shape, 19200, dtype=np.uint16), 0, 0) == (False, 0.0)


# --- get_rect_temp -----------------------------------------------------------

def test_rect_over_whole_frame_matches_stats_in_single_precision_max_min_mean(frame, cam):
    stats = cam.get_temperature_stats(frame)
    ok, high, low, mean = TP.get_rect_temp(frame, 0, 0, 256, 192)
    assert ok
    assert (high, low, mean) == tuple(float(np.float32(stats[k])) for k in ("max", "min", "mean"))
    assert high != stats["max"]  # the two precisions really differ here


@pytest.mark.parametrize("x, y, width, height", [
    (0, 0, 0, 1), (0, 0, 1, 0), (-1, 0, 2, 2), (0, -1, 2, 2), (0, 0, -3, 2),
    (0, 0, 257, 192), (0, 0, 256, 193), (255, 0, 2, 1), (0, 191, 1, 2),
    (2**31 - 1, 0, 2**31 - 1, 1),  # x + width overflows 32 bits
])
def test_rect_outside_or_empty(frame, x, y, width, height):
    assert TP.get_rect_temp(frame, x, y, width, height) == NO_RECT


@pytest.mark.parametrize("shape", [(), (256,), (2, 192, 256)])
def test_rect_needs_two_dimensions(shape):
    assert TP.get_rect_temp(np.ones(shape, dtype=np.uint16), 0, 0, 1, 1) == NO_RECT


def test_rect_mean_is_the_floor_of_the_raw_mean():
    a = np.zeros((4, 4), dtype=np.uint16)
    a[1:3, 1:3] = [[17482, 17482], [19200, 19201]]  # mean 18341.25
    ok, high, low, mean = TP.get_rect_temp(a, 1, 1, 2, 2)
    assert (ok, high, low, mean) == (True, celsius_single(19201), celsius_single(17482),
                                     celsius_single(18341))


def test_rect_sum_does_not_overflow_on_large_hot_areas():
    a = np.full((300, 300), 65535, dtype=np.uint16)  # 90000 > 65537 pixels
    ok, high, low, mean = TP.get_rect_temp(a, 0, 0, 300, 300)
    assert ok and mean == high == low == 750.8343505859375


def test_rect_reads_only_its_cells():
    a = np.full((6, 7), 65535, dtype=np.uint16)
    a[2:4, 1:5] = [[20000, 20001, 20002, 20003], [20004, 20005, 20006, 20007]]
    assert TP.get_rect_temp(a, 1, 2, 4, 2) == (
        True, celsius_single(20007), celsius_single(20000), celsius_single(20003))


# --- get_temperature_stats ---------------------------------------------------

def test_stats_keys_order_and_values(cam):
    a = np.array([[19200, 17482], [21000, 19201]], dtype=np.uint16)
    stats = cam.get_temperature_stats(a)
    assert list(stats) == ["min", "max", "mean", "range"]
    assert stats == {"min": celsius_double(17482), "max": celsius_double(21000),
                     "mean": celsius_double(19220),  # 76883 // 4
                     "range": celsius_double(21000) - celsius_double(17482)}


def test_stats_returns_a_new_dict_each_call(cam, frame):
    first = cam.get_temperature_stats(frame)
    first["min"] = None
    assert cam.get_temperature_stats(frame)["min"] == celsius_double(frame.min())


@pytest.mark.parametrize("shape", [(0, 5), (5, 0), (0,), (3, 0, 2)])
def test_stats_of_an_empty_array_is_an_empty_dict(cam, shape):
    assert cam.get_temperature_stats(np.zeros(shape, dtype=np.uint16)) == {}


@pytest.mark.parametrize("value", [np.array(19200, dtype=np.uint16), 19200, 19200.9,
                                   np.uint16(19200)])
def test_stats_of_a_single_value(cam, value):
    c = celsius_double(19200)
    assert cam.get_temperature_stats(value) == {"min": c, "max": c, "mean": c, "range": 0.0}


def test_stats_of_one_and_three_dimensional_arrays(cam):
    one = np.array([17482, 19200, 65535], dtype=np.uint16)
    assert cam.get_temperature_stats(one)["mean"] == celsius_double(34072)
    three = np.arange(24, dtype=np.uint16).reshape(2, 3, 4)
    assert cam.get_temperature_stats(three) == {
        "min": celsius_double(0), "max": celsius_double(23), "mean": celsius_double(11),
        "range": celsius_double(23) - celsius_double(0)}


def test_stats_of_a_constant_frame_has_zero_range(cam):
    assert cam.get_temperature_stats(np.full((192, 256), 19200, dtype=np.uint16))["range"] == 0.0


def test_stats_sum_does_not_overflow(cam):
    stats = cam.get_temperature_stats(np.full((1080, 1920), 65535, dtype=np.uint16))
    assert stats["mean"] == stats["max"] == celsius_double(65535)


# --- find_hotspot ------------------------------------------------------------

def test_hotspot_is_column_row_and_double_precision(cam):
    a = np.full((10, 8), 19000, dtype=np.uint16)
    a[3, 7] = 21000
    assert cam.find_hotspot(a) == ((7, 3), celsius_double(21000))


def test_hotspot_first_in_row_major_order_wins_a_tie(cam):
    a = np.full((10, 8), 19000, dtype=np.uint16)
    a[3, 7] = a[9, 1] = 21000
    assert cam.find_hotspot(a) == ((7, 3), celsius_double(21000))


def test_hotspot_tie_far_apart_in_a_large_frame(cam):
    a = np.full((1080, 1920), 19000, dtype=np.uint16)
    a[700, 3] = a[700, 2] = a[1000, 1000] = 30000
    a[0, 0] = 29999
    assert cam.find_hotspot(a) == ((2, 700), celsius_double(30000))


def test_hotspot_of_an_all_zero_frame(cam):
    assert cam.find_hotspot(np.zeros((192, 256), dtype=np.uint16)) == ((0, 0), -273.15)


@pytest.mark.parametrize("shape", [(0, 4), (4, 0), (), (256,), (2, 3, 4)])
def test_hotspot_needs_a_non_empty_two_dimensional_frame(cam, shape):
    assert cam.find_hotspot(np.full(shape, 19200, dtype=np.uint16)) == ((0, 0), 0.0)


BEYOND_INT32 = 2**31 + 5


@pytest.mark.parametrize("shape, cell, position", [
    ((1, BEYOND_INT32 + 11), (0, BEYOND_INT32), (BEYOND_INT32, 0)),   # a column past 2^31 - 1
    ((BEYOND_INT32 + 11, 1), (BEYOND_INT32, 0), (0, BEYOND_INT32)),   # a row past 2^31 - 1
])
def test_hotspot_positions_beyond_32_bits(cam, shape, cell, position):
    """Over 2^31 cells on one axis, held in untouched anonymous memory: it reads
    as zeros from the kernel's shared zero page, so only the one page written
    below takes real memory."""
    import mmap

    cells = shape[0] * shape[1]
    no_reserve = getattr(mmap, "MAP_NORESERVE", 0x4000)  # Linux's value; Python 3.12 lacks the name
    memory = mmap.mmap(-1, cells * 2, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | no_reserve)
    frame = np.frombuffer(memory, dtype=np.uint16).reshape(shape)
    frame[cell] = 21000
    hotspot = cam.find_hotspot(frame)
    del frame
    memory.close()
    assert hotspot == (position, celsius_double(21000))


def test_hotspot_truncates_a_list_of_float_lists(cam):
    rows = [[19200.9, 19201.2], [19201.99, 19000.0]]
    # Truncated: 19200, 19201, 19201, 19000 -> the first 19201 wins.
    assert cam.find_hotspot(rows) == ((1, 0), celsius_double(19201))


# --- inputs that are not C-contiguous uint16 ---------------------------------

@pytest.mark.parametrize("make", [
    lambda a: a.astype(np.float64) + 0.75,   # fractions truncated
    lambda a: a.astype(np.int64) - 65536,    # wraps as NumPy casts it
    lambda a: a.astype(">u2"),               # non-native byte order
    lambda a: np.asfortranarray(a),
    lambda a: a[::-1, ::-1].copy()[::-1, ::-1],
    lambda a: a.tolist(),
], ids=["float64", "int64-wrapping", "big-endian", "fortran", "reversed-twice", "list"])
def test_converted_inputs_are_seen_as_uint16(cam, frame, make):
    converted = make(frame)
    assert cam.get_temperature_stats(converted) == cam.get_temperature_stats(frame)
    assert cam.find_hotspot(converted) == cam.find_hotspot(frame)
    assert TP.get_rect_temp(converted, 3, 4, 50, 60) == TP.get_rect_temp(frame, 3, 4, 50, 60)
    assert TP.get_point_temp(converted, 200, 100) == TP.get_point_temp(frame, 200, 100)


def test_unaligned_input_is_read_correctly(cam, frame):
    buffer = bytearray(frame.nbytes + 1)
    unaligned = np.frombuffer(buffer, dtype=np.uint16, offset=1, count=frame.size)
    unaligned = unaligned.reshape(frame.shape)
    unaligned[...] = frame
    assert not unaligned.flags.aligned
    assert cam.get_temperature_stats(unaligned) == cam.get_temperature_stats(frame)
    assert cam.find_hotspot(unaligned) == cam.find_hotspot(frame)


# --- against NumPy over random inputs ----------------------------------------

# (dtype, shape): uint16 in every shape the analysis distinguishes, other
# dtypes where they exercise the forced cast.
INPUTS = [(np.uint16, shape) for shape in [(192, 256), (7, 13), (1, 1), (1, 300), (3000,),
                                           (2, 3, 4), ()]]
INPUTS += [(np.uint8, (7, 13)), (np.int32, (192, 256)), (np.int64, (7, 13)),
           (np.float32, (7, 13)), (np.float64, (192, 256)), (">u2", (7, 13))]
LAYOUTS = {
    "c": lambda a: a,
    "fortran": np.asfortranarray,
    "reversed": lambda a: a[(slice(None, None, -1),) * a.ndim],
    "strided-slice": lambda a: a[1::2, ::3] if a.ndim >= 2 else a[::2] if a.ndim else a,
    "transposed": lambda a: a.T,
    "read-only": lambda a: np.frombuffer(a.tobytes(), dtype=a.dtype).reshape(a.shape),
}


def random_values(rng, shape, dtype):
    dtype = np.dtype(dtype)
    if dtype.kind == "f":
        return (rng.random(shape) * 65535).astype(dtype)  # in range: the cast is defined
    info = np.iinfo(dtype)
    low, high = max(int(info.min), -200000), min(int(info.max), 200000)
    return rng.integers(low, high, size=shape, endpoint=True).astype(dtype)


def reference(a):
    """What the module should answer, computed with NumPy."""
    u = np.asarray(a).astype(np.uint16)
    result = {"stats": {}, "hotspot": ((0, 0), 0.0)}
    if u.size or u.ndim == 0:
        low, high = int(u.min()), int(u.max())
        mean = int(u.sum(dtype=np.uint64)) // u.size
        result["stats"] = {"min": celsius_double(low), "max": celsius_double(high),
                           "mean": celsius_double(mean),
                           "range": celsius_double(high) - celsius_double(low)}
    if u.ndim == 2 and u.size:
        y, x = np.unravel_index(int(u.argmax()), u.shape)
        result["hotspot"] = ((int(x), int(y)), celsius_double(u[y, x]))
        rows, columns = u.shape
        x, y, w, h = columns // 4, rows // 3, max(1, columns // 2), max(1, rows // 2)
        cells = u[y:y + h, x:x + w]
        result["rect"] = ((x, y, w, h), (True, celsius_single(cells.max()),
                                         celsius_single(cells.min()),
                                         celsius_single(int(cells.sum(dtype=np.uint64)) // cells.size)))
        result["point"] = ((columns - 1, rows // 2), (True, celsius_single(u[rows // 2, columns - 1])))
    return result


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dtype, shape", INPUTS, ids=lambda v: np.dtype(v).str if
                         not isinstance(v, tuple) else "x".join(map(str, v)) or "0d")
def test_agrees_with_numpy(cam, dtype, shape, layout):
    seed = zlib.crc32(f"{np.dtype(dtype).str} {shape} {layout}".encode())
    a = LAYOUTS[layout](random_values(np.random.default_rng(seed), shape, dtype))
    before = a.copy()
    expected = reference(a)
    assert cam.get_temperature_stats(a) == expected["stats"]
    assert cam.find_hotspot(a) == expected["hotspot"]
    if "rect" in expected:
        (x, y, w, h), rect = expected["rect"]
        assert TP.get_rect_temp(a, x, y, w, h) == rect
        (px, py), point = expected["point"]
        assert TP.get_point_temp(a, px, py) == point
    np.testing.assert_array_equal(a, before)  # inputs are only read
