"""Live view of the thermal camera in a window.

    python live_view.py [--scale 3] [--wait 1] [--seconds S] [--snapshot-dir DIR]

Shows the temperature image with a colour map, a colour scale in degrees
Celsius, the hot spot and the cold spot marked with their temperatures, and
the frame rate of the view. Keys (with the window focused):

    s           save a snapshot of the window's image as a PNG file
    q or Esc    quit (closing the window quits as well)

Needs OpenCV with its window support (`pip install "vorla_thermal_camera[live]"`,
which brings `opencv-python`; the `-headless` build has no windows) and a
display: without one it says so and leaves the camera alone. When the camera
goes away (unplugged, reset) it stops with one line and exit status 1.

`render` turns a frame of raw temperatures into the picture and touches
neither the camera nor the screen, so it can be used (and tested) on its own.
"""
from __future__ import annotations

import argparse
import math
import os
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional

import numpy as np

import vorla_thermal_camera as vtc
from vorla_thermal_camera_controls import stream_condition

try:
    import cv2
except ImportError as missing:  # pragma: no cover - depends on the installation
    raise SystemExit("live_view needs OpenCV: pip install 'vorla_thermal_camera[live]' "
                     "(or opencv-python)") from missing

WINDOW = "Vorla thermal camera"
COLORMAP = cv2.COLORMAP_INFERNO

# Colours are BGR, as OpenCV draws them.
HOT_MARK = (255, 255, 255)    # white: stands out on the bright end of the map
COLD_MARK = (255, 200, 0)     # light blue: stands out on the dark end
TEXT = (235, 235, 235)
OUTLINE = (0, 0, 0)
PANEL = (32, 32, 32)

FONT = cv2.FONT_HERSHEY_SIMPLEX
FONT_SCALE = 0.5
HEADER_HEIGHT = 28
BAR_GAP = 12          # between the image and the colour bar
BAR_WIDTH = 18
LABEL_WIDTH = 84      # room for a tick and "-123.4 °C" beside the bar
TICKS = 5
MARK_ARM = 7          # half length of the cross arms, in window pixels


def celsius(raw: np.ndarray | int | float) -> np.ndarray | float:
    """Raw temperatures (1/64 K) in degrees Celsius, double precision."""
    return np.asarray(raw, dtype=np.float64) / 64.0 - 273.15


@dataclass(frozen=True)
class Layout:
    """Where things go in the rendered picture, for a frame of width x height
    pixels drawn `scale` window pixels per camera pixel."""
    width: int
    height: int
    scale: int

    @property
    def image_top(self) -> int:
        return HEADER_HEIGHT

    @property
    def bar_left(self) -> int:
        return self.width * self.scale + BAR_GAP

    @property
    def size(self) -> tuple[int, int]:
        """(rows, columns) of the whole picture."""
        return (HEADER_HEIGHT + self.height * self.scale,
                self.width * self.scale + BAR_GAP + BAR_WIDTH + LABEL_WIDTH)

    def pixel_centre(self, x: int, y: int) -> tuple[int, int]:
        """Window position (column, row) of the centre of camera pixel (x, y)."""
        return (x * self.scale + self.scale // 2, self.image_top + y * self.scale + self.scale // 2)


def colour_index(temperatures: np.ndarray, low: float, high: float) -> np.ndarray:
    """Maps raw temperatures onto 0..255 between low and high (raw units);
    values outside the span are clamped. A flat span maps everything to 0."""
    span = float(high) - float(low)
    if span <= 0:
        return np.zeros(temperatures.shape, dtype=np.uint8)
    scaled = (temperatures.astype(np.float64) - float(low)) * 255.0 / span
    return np.clip(np.rint(scaled), 0, 255).astype(np.uint8)


def colormap_bgr(index: int) -> tuple[int, int, int]:
    """The colour the map gives one index, as (B, G, R)."""
    lut = cv2.applyColorMap(np.array([[index]], dtype=np.uint8), COLORMAP)
    return tuple(int(v) for v in lut[0, 0])  # type: ignore[return-value]


def put_celsius(image: np.ndarray, value: float, origin: tuple[int, int],
                colour: tuple[int, int, int] = TEXT) -> int:
    """Writes "12.3 °C" with its baseline-left corner at origin; returns the
    column just past the text. OpenCV's built-in fonts have no degree sign, so
    it is drawn as a small ring."""
    number = f"{value:.1f} "
    cv2.putText(image, number, origin, FONT, FONT_SCALE, colour, 1, cv2.LINE_AA)
    (w, h), _ = cv2.getTextSize(number, FONT, FONT_SCALE, 1)
    x, y = origin
    cv2.circle(image, (x + w + 2, y - h + 2), 2, colour, 1, cv2.LINE_AA)
    cv2.putText(image, "C", (x + w + 6, y), FONT, FONT_SCALE, colour, 1, cv2.LINE_AA)
    (wc, _), _ = cv2.getTextSize("C", FONT, FONT_SCALE, 1)
    return x + w + 6 + wc


def _mark(image: np.ndarray, layout: Layout, x: int, y: int, value: float,
          colour: tuple[int, int, int]) -> None:
    """A cross on camera pixel (x, y) and its temperature beside it, kept
    inside the image area."""
    cx, cy = layout.pixel_centre(x, y)
    for shade, thickness in ((OUTLINE, 3), (colour, 1)):  # outlined: visible on any colour
        cv2.line(image, (cx - MARK_ARM, cy), (cx + MARK_ARM, cy), shade, thickness)
        cv2.line(image, (cx, cy - MARK_ARM), (cx, cy + MARK_ARM), shade, thickness)
    (w, h), _ = cv2.getTextSize(f"{value:.1f}   C", FONT, FONT_SCALE, 1)
    right = layout.width * layout.scale
    tx = cx + MARK_ARM + 3 if cx + MARK_ARM + 3 + w < right else cx - MARK_ARM - 3 - w
    ty = cy - MARK_ARM if cy - MARK_ARM - h > layout.image_top else cy + MARK_ARM + h
    put_celsius(image, value, (max(tx, 0), ty), colour)


def render(temperatures: np.ndarray, *, fps: Optional[float] = None,
           span: Optional[tuple[float, float]] = None, scale: int = 3) -> np.ndarray:
    """The live view's picture of one frame of raw temperatures.

    temperatures: 2-D array of raw temperatures (1/64 K), rows by columns.
    fps:          frame rate shown in the header (omitted when None).
    span:         (low, high) raw temperatures at the ends of the colour map;
                  the frame's own minimum and maximum when None.
    scale:        window pixels per camera pixel (nearest neighbour).

    Returns a BGR uint8 image (see Layout for its geometry): a header with the
    frame rate and the frame's range, the colour-mapped image with the hot
    spot (white cross) and cold spot (blue cross) and their temperatures, and
    a colour bar labelled in degrees Celsius. The first hottest and first
    coldest pixel in row-major order are marked, as find_hotspot picks them.
    """
    frame = np.asarray(temperatures)
    if frame.ndim != 2 or frame.size == 0:
        raise ValueError(f"expected a non-empty 2-D frame, got shape {frame.shape}")
    if scale < 1:
        raise ValueError("scale must be 1 or more")
    frame = frame.astype(np.uint16, copy=False)
    height, width = frame.shape
    layout = Layout(width, height, scale)

    hot_y, hot_x = np.unravel_index(int(np.argmax(frame)), frame.shape)
    cold_y, cold_x = np.unravel_index(int(np.argmin(frame)), frame.shape)
    hottest, coldest = int(frame[hot_y, hot_x]), int(frame[cold_y, cold_x])
    low, high = span if span is not None else (coldest, hottest)

    rows, columns = layout.size
    picture = np.empty((rows, columns, 3), dtype=np.uint8)
    picture[:] = PANEL

    mapped = cv2.applyColorMap(colour_index(frame, low, high), COLORMAP)
    if scale > 1:
        mapped = cv2.resize(mapped, (width * scale, height * scale), interpolation=cv2.INTER_NEAREST)
    picture[layout.image_top:, :width * scale] = mapped

    # Colour bar: the top is `high`, the bottom `low`.
    bar_rows = height * scale
    ramp = np.linspace(255, 0, bar_rows).round().astype(np.uint8).reshape(-1, 1)
    bar = cv2.applyColorMap(np.repeat(ramp, BAR_WIDTH, axis=1), COLORMAP)
    picture[layout.image_top:, layout.bar_left:layout.bar_left + BAR_WIDTH] = bar
    for i in range(TICKS):
        fraction = i / (TICKS - 1)
        row = layout.image_top + round((1 - fraction) * (bar_rows - 1))
        value = float(celsius(low + fraction * (high - low)))
        cv2.line(picture, (layout.bar_left + BAR_WIDTH, row), (layout.bar_left + BAR_WIDTH + 3, row), TEXT, 1)
        baseline = min(max(row + 4, layout.image_top + 10), rows - 2)
        put_celsius(picture, value, (layout.bar_left + BAR_WIDTH + 8, baseline))

    # Header: frame rate, then the frame's range.
    x = 6
    if fps is not None:
        label = f"{fps:4.1f} fps   "
        cv2.putText(picture, label, (x, 19), FONT, FONT_SCALE, TEXT, 1, cv2.LINE_AA)
        x += cv2.getTextSize(label, FONT, FONT_SCALE, 1)[0][0]
    cv2.putText(picture, "min", (x, 19), FONT, FONT_SCALE, COLD_MARK, 1, cv2.LINE_AA)
    x = put_celsius(picture, float(celsius(coldest)), (x + 34, 19)) + 14
    cv2.putText(picture, "max", (x, 19), FONT, FONT_SCALE, HOT_MARK, 1, cv2.LINE_AA)
    put_celsius(picture, float(celsius(hottest)), (x + 36, 19))

    # Cold first, so that the hot spot's mark wins where the two meet.
    _mark(picture, layout, int(cold_x), int(cold_y), float(celsius(coldest)), COLD_MARK)
    _mark(picture, layout, int(hot_x), int(hot_y), float(celsius(hottest)), HOT_MARK)
    return picture


def key_action(key: int) -> Optional[str]:
    """What a key from cv2.waitKey asks for: "snapshot", "quit" or None."""
    if key < 0:
        return None
    key &= 0xFF
    if key in (ord("s"), ord("S")):
        return "snapshot"
    if key in (ord("q"), ord("Q"), 27):
        return "quit"
    return None


def save_snapshot(picture: np.ndarray, directory: Path, when: Optional[float] = None) -> Path:
    """Writes the picture as thermal-YYYYmmdd-HHMMSS-mmm.png in directory (made
    if missing) and returns its path; a name already taken gets a counter."""
    when = time.time() if when is None else when
    stamp = time.strftime("%Y%m%d-%H%M%S", time.localtime(when)) + f"-{int(when * 1000) % 1000:03d}"
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / f"thermal-{stamp}.png"
    n = 1
    while path.exists():
        path = directory / f"thermal-{stamp}-{n}.png"
        n += 1
    if not cv2.imwrite(str(path), picture):
        raise OSError(f"could not write {path}")
    return path


class RateMeter:
    """Frames per second over a sliding window of recent frame times."""

    def __init__(self, window_seconds: float = 1.0):
        self.window = window_seconds
        self.times: list[float] = []

    def tick(self, now: float) -> Optional[float]:
        self.times.append(now)
        while self.times and now - self.times[0] > self.window:
            self.times.pop(0)
        if len(self.times) < 2 or self.times[-1] <= self.times[0]:
            return None
        return (len(self.times) - 1) / (self.times[-1] - self.times[0])


class SpanSmoother:
    """Keeps the colour map's ends steady: an end moves out at once to take in
    a hotter or colder frame, and moves back in by a fraction of the distance
    per frame, so sensor noise does not make the picture flicker."""

    def __init__(self, weight: float = 0.2):
        self.weight = weight
        self.span: Optional[tuple[float, float]] = None

    def update(self, low: float, high: float) -> tuple[float, float]:
        if self.span is None:
            self.span = (float(low), float(high))
        else:
            lo, hi = self.span
            lo = float(low) if low < lo else lo + self.weight * (low - lo)
            hi = float(high) if high > hi else hi + self.weight * (high - hi)
            self.span = (lo, hi)
        return self.span


# Called after each picture is on screen with (raw frame, picture); returning
# False ends the view. Lets a program (or a test) watch what is shown.
FrameHook = Callable[[np.ndarray, np.ndarray], Optional[bool]]


def run(cam: vtc.ThermalCamera, *, scale: int = 3, seconds: Optional[float] = None,
        snapshot_dir: Path = Path("."), window: str = WINDOW,
        on_shown: Optional[FrameHook] = None) -> int:
    """Shows the frames of a streaming camera until a quit key, the window is
    closed or `seconds` have passed; returns the number of frames shown."""
    _, height, _ = cam.get_camera_info()
    cv2.namedWindow(window, cv2.WINDOW_AUTOSIZE | cv2.WINDOW_GUI_NORMAL)
    rate, smoother = RateMeter(), SpanSmoother()
    deadline = None if seconds is None else time.monotonic() + seconds
    shown = 0
    try:
        while deadline is None or time.monotonic() < deadline:
            frame = cam.get_raw_frame()
            if frame.size == 0:
                gone = stream_condition()
                if gone is not None:
                    raise SystemExit(f"live_view: the camera is gone ({gone})")
                print("no frame within a second")
                if key_action(cv2.waitKey(1)) == "quit":
                    break
                continue
            # In temperature mode the lower half of each frame holds the raw
            # temperatures; the upper half is the camera's own picture.
            temperatures = frame[height // 2:]
            fps = rate.tick(time.monotonic())
            span = smoother.update(float(temperatures.min()), float(temperatures.max()))
            picture = render(temperatures, fps=fps, span=span, scale=scale)
            cv2.imshow(window, picture)
            shown += 1
            action = key_action(cv2.waitKey(1))
            if action == "snapshot":
                print(f"snapshot written to {save_snapshot(picture, snapshot_dir)}")
            elif action == "quit":
                break
            if cv2.getWindowProperty(window, cv2.WND_PROP_VISIBLE) < 1:
                break  # closed by the user
            if on_shown is not None and on_shown(frame, picture) is False:
                break
    finally:
        cv2.destroyWindow(window)
        cv2.waitKey(1)
    return shown


def display_missing() -> Optional[str]:
    """Why no window can open here, or None. Checked before the camera is
    touched: the GUI toolkit aborts the whole process without a display."""
    if sys.platform.startswith("linux") and not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
        return ("live_view needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set "
                "(without one, the thermal_snapshot example saves a heat map instead)")
    return None


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scale", type=int, default=3, help="window pixels per camera pixel (default 3)")
    parser.add_argument("--wait", type=int, default=1,
                        help="stabilisation wait before temperature mode, in seconds (default 1)")
    parser.add_argument("--seconds", type=float, default=None,
                        help="close the view after this many seconds (default: run until q)")
    parser.add_argument("--snapshot-dir", type=Path, default=Path("."),
                        help="where the s key saves snapshots (default: here)")
    args = parser.parse_args()
    if args.scale < 1 or (args.seconds is not None and not math.isfinite(args.seconds)):
        parser.error("--scale must be 1 or more and --seconds a finite number")
    missing = display_missing()
    if missing is not None:
        raise SystemExit(missing)

    with vtc.ThermalCamera() as cam:  # opens the camera, or raises RuntimeError
        width, height, fps = cam.get_camera_info()
        print(f"camera open: {width}x{height} at {fps} fps; keys: s = snapshot, q = quit")
        if not cam.start_stream(True, args.wait):
            raise SystemExit("The camera did not start streaming.")
        try:
            shown = run(cam, scale=args.scale, seconds=args.seconds, snapshot_dir=args.snapshot_dir)
        finally:
            cam.stop_stream()
            cam.close()
    print(f"{shown} frames shown")


if __name__ == "__main__":
    main()
