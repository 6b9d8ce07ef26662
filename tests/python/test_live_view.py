"""examples/live_view.py: the picture of a frame (render, no camera, no screen),
its keys and snapshots, and the window itself on an X server (Xvfb) showing
frames of the virtual camera."""
import importlib.util
import os
import select
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import vorla_thermal_camera as vtc

cv2 = pytest.importorskip("cv2", reason="the live view needs OpenCV (the 'live' extra)")

REPO = Path(__file__).resolve().parents[2]


def _load_live_view():
    spec = importlib.util.spec_from_file_location("live_view", REPO / "examples" / "live_view.py")
    module = importlib.util.module_from_spec(spec)
    sys.modules["live_view"] = module  # dataclasses look the module up by name
    spec.loader.exec_module(module)
    return module


lv = _load_live_view()

BACKGROUND = 18762          # 20.0 C
HOT, HOT_AT = 21322, (200, 40)     # 60.0 C at (x, y)
COLD, COLD_AT = 18000, (10, 150)   # 8.1 C


def scene():
    """192 x 256 raw temperatures: a left-to-right gradient, one hot and one cold pixel."""
    frame = np.full((192, 256), BACKGROUND, dtype=np.uint16)
    frame += (np.arange(256, dtype=np.uint16) * 2)[None, :]
    frame[HOT_AT[1], HOT_AT[0]] = HOT
    frame[COLD_AT[1], COLD_AT[0]] = COLD
    return frame


def expected_index(raw, low, high):
    return int(np.clip(round((raw - low) / (high - low) * 255), 0, 255))


def image_pixel(picture, layout, x, y):
    """Colour of the upper-left window pixel of camera pixel (x, y)."""
    return tuple(int(v) for v in picture[layout.image_top + y * layout.scale, x * layout.scale])


def assert_cross(picture, centre, colour):
    """The mark's cross: centre and the ends of all four arms in the mark's colour."""
    cx, cy = centre
    for dx, dy in [(0, 0), (lv.MARK_ARM, 0), (-lv.MARK_ARM, 0), (0, lv.MARK_ARM), (0, -lv.MARK_ARM)]:
        assert tuple(int(v) for v in picture[cy + dy, cx + dx]) == colour, (centre, dx, dy)


class TestRender:
    @pytest.mark.parametrize("scale", [1, 2, 3])
    def test_geometry_colours_and_marks(self, scale):
        frame = scene()
        picture = lv.render(frame, fps=25.0, scale=scale)
        layout = lv.Layout(256, 192, scale)
        assert picture.dtype == np.uint8
        assert picture.shape == (*layout.size, 3)
        assert picture.shape[0] == lv.HEADER_HEIGHT + 192 * scale

        # Colour of plain pixels: the map between the frame's own extremes.
        for x, y in [(0, 0), (128, 100), (255, 191), (60, 20)]:
            raw = int(frame[y, x])
            assert image_pixel(picture, layout, x, y) == lv.colormap_bgr(expected_index(raw, COLD, HOT)), (x, y)
        assert_cross(picture, layout.pixel_centre(*HOT_AT), lv.HOT_MARK)
        assert_cross(picture, layout.pixel_centre(*COLD_AT), lv.COLD_MARK)

    def test_colour_bar_runs_from_the_low_to_the_high_end(self):
        picture = lv.render(scene(), scale=2)
        layout = lv.Layout(256, 192, 2)
        column = layout.bar_left + lv.BAR_WIDTH // 2
        top, bottom = layout.image_top, picture.shape[0] - 1
        assert tuple(int(v) for v in picture[top, column]) == lv.colormap_bgr(255)
        assert tuple(int(v) for v in picture[bottom, column]) == lv.colormap_bgr(0)
        # Every row of the bar is one colour of the map, hotter towards the top.
        lut = {lv.colormap_bgr(i): i for i in range(256)}
        indices = [lut[tuple(int(v) for v in picture[row, column])] for row in range(top, bottom + 1)]
        assert indices == sorted(indices, reverse=True)

    def test_hot_spot_is_the_one_find_hotspot_reports(self):
        """With several equally hot pixels the first in row-major order is
        marked, the pixel the module's find_hotspot reports."""
        frame = scene()
        frame[100, 30] = HOT  # later in row-major order than HOT_AT (row 40)
        frame[40, 250] = HOT  # same row, further right
        (x, y), _ = vtc.ThermalCamera().find_hotspot(frame)
        assert (x, y) == HOT_AT
        picture = lv.render(frame, scale=3)
        layout = lv.Layout(256, 192, 3)
        assert_cross(picture, layout.pixel_centre(*HOT_AT), lv.HOT_MARK)
        cx, cy = layout.pixel_centre(30, 100)
        assert tuple(int(v) for v in picture[cy, cx]) != lv.HOT_MARK

    def test_given_span_clamps_the_map(self):
        frame = scene()
        low, high = BACKGROUND + 100, BACKGROUND + 300
        picture = lv.render(frame, span=(low, high), scale=1)
        layout = lv.Layout(256, 192, 1)
        assert image_pixel(picture, layout, 0, 0) == lv.colormap_bgr(0)        # below the span
        assert image_pixel(picture, layout, 255, 0) == lv.colormap_bgr(255)    # above it
        raw = int(frame[0, 100])                                               # inside it
        assert image_pixel(picture, layout, 100, 0) == lv.colormap_bgr(expected_index(raw, low, high))

    def test_flat_frame_is_one_colour(self):
        frame = np.full((192, 256), BACKGROUND, dtype=np.uint16)
        picture = lv.render(frame, scale=1)
        layout = lv.Layout(256, 192, 1)
        image = picture[layout.image_top:, :256]
        far = image[100:, 100:]  # away from the marks at (0, 0)
        assert (far == np.array(lv.colormap_bgr(0), dtype=np.uint8)).all()

    def test_frame_rate_only_changes_the_header(self):
        with_rate = lv.render(scene(), fps=25.0)
        without = lv.render(scene())
        header = slice(0, lv.HEADER_HEIGHT)
        assert not np.array_equal(with_rate[header], without[header])
        assert np.array_equal(with_rate[lv.HEADER_HEIGHT:], without[lv.HEADER_HEIGHT:])

    def test_other_dtypes_are_cast_like_the_module_does(self):
        frame = scene()
        assert np.array_equal(lv.render(frame.astype(np.int64)), lv.render(frame))

    def test_input_is_not_changed(self):
        frame = scene()
        before = frame.copy()
        lv.render(frame)
        assert np.array_equal(frame, before)

    @pytest.mark.parametrize("bad", [np.zeros((0,), np.uint16), np.zeros((0, 5), np.uint16),
                                     np.zeros(10, np.uint16), np.zeros((2, 2, 2), np.uint16)])
    def test_refuses_what_is_not_a_frame(self, bad):
        with pytest.raises(ValueError):
            lv.render(bad)

    def test_refuses_a_scale_below_one(self):
        with pytest.raises(ValueError):
            lv.render(scene(), scale=0)


@pytest.mark.parametrize("key, action", [
    (-1, None), (ord("s"), "snapshot"), (ord("S"), "snapshot"), (ord("q"), "quit"),
    (ord("Q"), "quit"), (27, "quit"), (ord("x"), None), (ord(" "), None),
    (0x100000 | ord("q"), "quit"),  # modifier bits above the low byte are ignored
])
def test_keys(key, action):
    assert lv.key_action(key) == action


def test_snapshot_round_trip_and_names_never_clash(tmp_path):
    picture = lv.render(scene(), fps=12.5)
    when = 1_700_000_000.25
    first = lv.save_snapshot(picture, tmp_path / "shots", when)
    second = lv.save_snapshot(picture, tmp_path / "shots", when)
    assert first != second and first.suffix == second.suffix == ".png"
    assert first.name.startswith("thermal-") and first.name.endswith("-250.png")
    assert np.array_equal(cv2.imread(str(first)), picture)   # PNG is lossless
    assert np.array_equal(cv2.imread(str(second)), picture)


def test_the_cameras_picture_beside_the_temperatures():
    view = lv.render(scene(), fps=None)
    frame = np.zeros((384, 256), dtype=np.uint16)
    groups = frame[:192].view(np.uint8).reshape(192, 128, 4)
    groups[...] = (100, 90, 100, 200)          # Y0 U Y1 V: BGR (32, 61, 201) for every pixel
    shown = lv.beside(view, frame)
    assert shown.shape[0] == view.shape[0] and np.array_equal(shown[:, :view.shape[1]], view)
    right = shown[:, view.shape[1]:]
    assert right.shape[1] == round(256 * view.shape[0] / 192)
    assert (right.reshape(-1, 3) == (32, 61, 201)).all()


@pytest.mark.parametrize("times, expected", [
    ([0.0], None),
    ([0.0, 0.04, 0.08, 0.12], 25.0),
    ([0.0, 0.1, 2.0, 2.1, 2.2], 10.0),   # readings older than a second drop out
])
def test_rate_meter(times, expected):
    meter = lv.RateMeter()
    rate = None
    for t in times:
        rate = meter.tick(t)
    assert rate == (pytest.approx(expected) if expected is not None else None)


def test_colour_map_ends_widen_at_once_and_narrow_slowly():
    smoother = lv.SpanSmoother(weight=0.25)
    assert smoother.update(1000, 2000) == (1000, 2000)   # the first frame sets them
    assert smoother.update(900, 2100) == (900, 2100)     # a wider frame: at once
    assert smoother.update(1300, 1700) == (1000, 2000)   # a narrower one: a quarter of the way
    assert smoother.update(1300, 2400) == (1075, 2400)   # each end on its own


# --- the window on an X server ---------------------------------------------------


def read_xwd(path: Path) -> np.ndarray:
    """The screen of an Xvfb started with -fbdir (an XWD file) as a BGR image."""
    data = path.read_bytes()
    fields = struct.unpack(">25I", data[:100])
    header_size, width, height = fields[0], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line, ncolors = fields[7], fields[11], fields[12], fields[19]
    assert bits_per_pixel == 32 and byte_order == 0, fields  # 24-bit TrueColor, least significant byte first
    start = header_size + ncolors * 12
    rows = np.frombuffer(data, dtype=np.uint8, count=height * bytes_per_line, offset=start)
    return rows.reshape(height, bytes_per_line)[:, :width * 4].reshape(height, width, 4)[:, :, :3].copy()


@pytest.fixture
def xvfb(tmp_path):
    """An X server of its own (display number chosen by Xvfb) whose screen is an XWD file."""
    exe = shutil.which("Xvfb")
    if exe is None:
        pytest.skip("Xvfb is not installed (scripts/setup.sh installs it)")
    fbdir = tmp_path / "fb"
    fbdir.mkdir()
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "DISPLAY")}
    read_end, write_end = os.pipe()
    log = (tmp_path / "xvfb.log").open("wb")
    server = subprocess.Popen([exe, "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                               "-fbdir", str(fbdir), "-nolisten", "tcp", "-nocursor"],
                              pass_fds=(write_end,), env=env,
                              stdout=subprocess.DEVNULL, stderr=log)
    os.close(write_end)
    try:
        ready, _, _ = select.select([read_end], [], [], 30)
        assert ready, "Xvfb did not start within 30 s"
        display = os.read(read_end, 16).decode().strip()
        assert display.isdigit(), display
        yield f":{display}", fbdir / "Xvfb_screen0"
    finally:
        os.close(read_end)
        server.terminate()
        server.wait(timeout=10)
        log.close()


def locate(screen: np.ndarray, picture: np.ndarray):
    """(left, top) where the screen shows the picture (mean difference under
    one level per channel), or None."""
    if screen.shape[0] < picture.shape[0] or screen.shape[1] < picture.shape[1]:
        return None
    scores = cv2.matchTemplate(screen, picture, cv2.TM_SQDIFF)
    _, _, (left, top), _ = cv2.minMaxLoc(scores)
    shown = screen[top:top + picture.shape[0], left:left + picture.shape[1]].astype(int)
    return (left, top) if np.abs(shown - picture).mean() < 1.0 else None


def frame_sequence(frame: np.ndarray) -> int:
    """The virtual camera stamps the first four bytes of each frame with its sequence number."""
    return int.from_bytes(frame.reshape(-1)[:2].tobytes(), "little")


WINDOW_CHILD = "VORLA_LIVE_VIEW_WINDOW_CHILD"


def test_window_shows_the_hot_spot_where_the_camera_put_it(tmp_path):
    """Runs the window test below in an interpreter of its own: the GUI
    toolkit starts once per process and must not meet the state that earlier
    tests left in this one."""
    env = dict(os.environ, **{WINDOW_CHILD: "1"})
    result = subprocess.run(
        [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-rs",
         f"{Path(__file__)}::test_window_in_this_process", "--basetemp", str(tmp_path / "child")],
        env=env, capture_output=True, text=True, timeout=300, cwd=REPO)
    if result.returncode == 0 and " skipped" in result.stdout:
        pytest.skip(result.stdout.strip().splitlines()[-2] if len(result.stdout.splitlines()) > 1 else "skipped")
    assert result.returncode == 0 and " passed" in result.stdout, result.stdout + result.stderr


def test_window_in_this_process(thermal, xvfb, monkeypatch, tmp_path):
    if os.environ.get(WINDOW_CHILD) != "1":
        pytest.skip("run by test_window_shows_the_hot_spot_where_the_camera_put_it in a fresh interpreter")
    testbed, dev = thermal
    display, screen_file = xvfb
    if "QT" not in cv2.getBuildInformation().split("GUI:", 1)[-1].split("\n", 1)[0]:
        pytest.skip("this OpenCV has no window support (install opencv-python, not -headless)")
    monkeypatch.setenv("DISPLAY", display)
    monkeypatch.setenv("QT_QPA_PLATFORM", "xcb")

    cam = vtc.ThermalCamera()
    assert cam.open()
    assert cam.start_stream(True, 0)
    seen = {}

    def on_shown(frame, picture):
        seen["count"] = seen.get("count", 0) + 1
        if seen["count"] < 5:
            return True  # let the window come up and settle
        # The picture stays as it is while the window is mapped and painted
        # (the toolkit does that while waitKey runs); look at the screen until
        # it shows the picture, for a minute at most on a loaded machine.
        deadline = time.monotonic() + 60
        found = None
        while found is None and time.monotonic() < deadline:
            cv2.waitKey(200)
            screen = read_xwd(screen_file)
            if screen.any():  # searching a black screen is slow and futile
                found = locate(screen, picture)
        seen.update(frame=frame, picture=picture, screen=screen, found=found)
        return False

    try:
        shown = lv.run(cam, seconds=120, snapshot_dir=tmp_path, on_shown=on_shown)
    finally:
        cam.stop_stream()
        cam.close()
    assert shown == 5
    frame, picture, screen = seen["frame"], seen["picture"], seen["screen"]

    # The screen holds the picture, pixel for pixel.
    assert len(np.unique(screen.reshape(-1, 3), axis=0)) > 50, "the screen is empty"
    assert seen["found"] is not None, "the window never showed the picture; Xvfb said:\n" + \
        (tmp_path / "xvfb.log").read_text(errors="replace")
    left, top = seen["found"]

    # The shown frame's ground truth: the camera put the hot spot there, and the
    # window marks it there.
    truth = testbed.truth(dev, frame_sequence(frame))
    assert truth.temperature_mode
    temperatures = frame[frame.shape[0] // 2:]
    assert temperatures[truth.spot_y, truth.spot_x] == temperatures.max() == truth.spot_raw
    layout = lv.Layout(temperatures.shape[1], temperatures.shape[0], 3)
    cx, cy = layout.pixel_centre(truth.spot_x, truth.spot_y)
    assert_cross(screen, (left + cx, top + cy), lv.HOT_MARK)
