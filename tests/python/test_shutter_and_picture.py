"""Through the real libusb and the virtual camera: the shutter that is
waited for, frames of a flat-field correction marked or skipped, the
camera's own picture as RGB in its palette, and what the measurement
settings do (and do not do) to the temperatures."""
from __future__ import annotations

import time

import numpy as np
import pytest

import vorla_thermal_camera as vtc
from vorla_thermal_camera_controls import CameraControls, FrameReader, PseudoColor, picture_rgb, temperature_half

ROWS = 192


@pytest.fixture
def camera(thermal):
    import vcam

    testbed, dev = thermal
    testbed.hw_install(dev)
    testbed.select_scene(dev, vcam.SCENE_ROOM)
    cam = vtc.ThermalCamera()
    assert cam.open()
    assert cam.start_stream(True, 0)
    yield testbed, dev, cam, CameraControls(cam)
    cam.stop_stream()
    cam.close()
    del cam


def sequence_of(frame: np.ndarray) -> int:
    return int.from_bytes(frame.reshape(-1)[:2].tobytes(), "little")


def live(cam: vtc.ThermalCamera) -> np.ndarray:
    """A frame once the camera sends temperatures (the halves differ)."""
    for _ in range(50):
        frame = cam.get_raw_frame()
        if frame.size and not np.array_equal(frame[:ROWS], frame[ROWS:]):
            return frame
    raise AssertionError("no temperature frame")


def test_trigger_shutter_returns_once_the_picture_is_live(camera):
    testbed, dev, cam, controls = camera
    live(cam)
    started = time.monotonic()
    controls.trigger_shutter()
    waited = time.monotonic() - started
    frame = cam.get_raw_frame()
    assert not testbed.truth(dev, sequence_of(frame)).frozen
    assert 0.3 < waited < 2.0  # the freeze is about half a second (12 frames at 25 per second)


def test_trigger_shutter_without_waiting_returns_at_once(camera):
    testbed, dev, cam, controls = camera
    live(cam)
    started = time.monotonic()
    controls.trigger_shutter(wait=False)
    assert time.monotonic() - started < 0.2
    frames = [cam.get_raw_frame() for _ in range(4)]
    assert any(testbed.truth(dev, sequence_of(f)).frozen for f in frames)


def _changed(rows: slice) -> np.ndarray:
    frame = np.arange(8 * 4, dtype=np.uint16).reshape(8, 4)
    frame[rows] += 1
    return frame


@pytest.mark.parametrize("frame, previous, expected", [
    (_changed(slice(0, 0)), _changed(slice(0, 0)), True),      # the same frame again
    (_changed(slice(0, 4)), _changed(slice(0, 0)), True),      # only the picture half moved
    (_changed(slice(7, 8)), _changed(slice(0, 0)), False),     # the temperatures' last row moved
    (_changed(slice(4, 5)), _changed(slice(0, 0)), False),     # their first row moved
    (_changed(slice(0, 0)), None, False),                      # nothing to repeat
    (_changed(slice(0, 0)), np.zeros((6, 4), np.uint16), False),  # another geometry
], ids=["same", "picture moved", "last row", "first row", "no previous", "other shape"])
def test_a_frozen_frame_repeats_the_temperature_half(frame, previous, expected):
    from vorla_thermal_camera_controls.flat_field import frozen

    assert frozen(frame, previous) is expected


@pytest.mark.parametrize("mode", ["mark", "skip"])
def test_the_frame_reader_marks_or_skips_the_frozen_frames(camera, mode):
    testbed, dev, cam, controls = camera
    live(cam)
    reader = FrameReader(cam, flat_field=mode)
    reader.read()
    controls.trigger_shutter(wait=False)
    timed = [reader.read() for _ in range(20)]
    assert all(t is not None for t in timed)
    truth = [bool(testbed.truth(dev, sequence_of(t.frame)).frozen) for t in timed]
    marks = [t.frozen for t in timed]
    if mode == "mark":
        # The first frame of a freeze repeats a live one and is still caught;
        # every later one is marked, and no live frame is.
        assert sum(marks) >= 8
        assert all(truth[i] for i, m in enumerate(marks) if m)
    else:
        assert not any(marks)
        assert sum(truth) <= 1  # at most the freeze's first frame, which repeats a live picture


def test_the_picture_half_as_rgb_follows_the_conversion(camera):
    testbed, dev, cam, controls = camera
    frame = live(cam)
    rgb = picture_rgb(frame)
    assert rgb.shape == (ROWS, 256, 3) and rgb.dtype == np.uint8
    # The YUYV conversion written out independently (integer, shift by 14).
    yuyv = frame[:ROWS].view(np.uint8).reshape(ROWS, 128, 4).astype(np.int64)
    u, v = yuyv[..., 1] - 128, yuyv[..., 3] - 128
    r, g, b = (22987 * v) >> 14, (-11698 * v - 5636 * u) >> 14, (29049 * u) >> 14
    expected = np.empty((ROWS, 128, 2, 3), dtype=np.int64)
    for k, y in enumerate((yuyv[..., 0], yuyv[..., 2])):
        expected[:, :, k] = np.stack([y + r, y + g, y + b], axis=-1)
    expected = np.clip(expected, 0, 255).reshape(ROWS, 256, 3)
    assert np.array_equal(rgb, expected)
    assert np.array_equal(picture_rgb(frame, order="BGR"), rgb[..., ::-1])


def test_a_palette_change_shows_in_the_picture(camera):
    testbed, dev, cam, controls = camera
    grey = picture_rgb(live(cam))[8:]  # below the frame stamp
    assert np.array_equal(grey[..., 0], grey[..., 1])  # white hot: grey
    controls.pseudo_color = PseudoColor(3)
    for _ in range(5):
        cam.get_raw_frame()  # frames already on their way keep the old palette
    frame = live(cam)
    coloured = picture_rgb(frame)[8:]
    spread = np.abs(coloured.astype(int) - coloured.mean(axis=-1, keepdims=True)).mean()
    assert spread > 20, "the picture stayed grey"
    # The hottest pixel of the scene is painted with the palette's hot end.
    plane = temperature_half(frame)[8:]
    hot_y, hot_x = np.unravel_index(np.argmax(plane), plane.shape)
    cold_y, cold_x = np.unravel_index(np.argmin(plane), plane.shape)
    assert coloured[hot_y, hot_x].sum() > coloured[cold_y, cold_x].sum()


@pytest.mark.parametrize("setting, value", [("emissivity", 0.5), ("distance", 500)])
def test_measurement_settings_leave_the_frame_and_the_cameras_own_results_as_measured(camera, setting, value):
    """The virtual camera behaves as the README documents: the Y16 frame and
    the point/line/rectangle results stay apparent temperatures whatever the
    measurement settings; correct_temperatures applies them on the host."""
    import vcam

    testbed, dev, cam, controls = camera
    testbed.select_scene(dev, vcam.SCENE_SPOT)
    live(cam)
    before = testbed.truth(dev, 0)
    setattr(controls, setting, value)
    frame = live(cam)
    truth = testbed.truth(dev, sequence_of(frame))
    assert truth.spot_raw == before.spot_raw and truth.background_raw == before.background_raw
    assert int(temperature_half(frame).max()) == truth.spot_raw
    hottest = controls.frame_temperatures().max.raw
    assert hottest == truth.spot_raw
