"""Grab a few seconds of temperature frames, print their statistics and save a
heat map of the last one.

    python thermal_snapshot.py [--seconds 3] [--output heatmap.png]
                               [--tiff snap.tif] [--csv snap.csv] [--png snap.png]

The camera sends 16-bit frames; in temperature mode the lower half of each
frame holds raw temperatures in 1/64 kelvin, the upper half the camera's own
picture, which the heat map shows beside the temperatures.

The last frame can also be saved as a radiometric TIFF (raw temperatures
with the scale, serial and settings: the recordings' format, one page; needs
tifffile, pip install "vorla_thermal_camera[record]"), a CSV of degrees
Celsius, or a false-colour PNG with its scale (these two need nothing more).

Needs matplotlib for the heat map: pip install "vorla_thermal_camera[examples]"
(checked before the camera is opened). When the camera goes away (unplugged,
reset) it stops with one line and exit status 1.
"""
import argparse
import importlib.util
import time

import numpy as np

import vorla_thermal_camera as vtc
from vorla_thermal_camera_controls import stream_condition
from vorla_thermal_camera_controls import CameraControls, SdkError, picture_rgb
from vorla_thermal_camera_controls.snapshots import save_celsius_csv, save_png


def save_heat_map(temperatures: np.ndarray, hotspot: tuple[int, int], path: str,
                  camera_picture: np.ndarray | None = None) -> None:
    import matplotlib

    matplotlib.use("Agg")  # no screen needed
    import matplotlib.pyplot as plt

    celsius = temperatures.astype(np.float64) / 64.0 - 273.15
    x, y = hotspot
    if camera_picture is None:
        fig, ax = plt.subplots(figsize=(6, 4.8), dpi=100)
    else:
        fig, (ax, right) = plt.subplots(1, 2, figsize=(11, 4.8), dpi=100)
        right.imshow(camera_picture, interpolation="nearest")
        right.set_title("The camera's own picture")
        right.set_axis_off()
    image = ax.imshow(celsius, cmap="inferno", interpolation="nearest")
    ax.plot(x, y, marker="+", markersize=18, markeredgewidth=2, color="cyan")
    ax.annotate(f"{celsius[y, x]:.1f} °C", (x, y), xytext=(8, -10), textcoords="offset points",
                color="cyan", fontsize=10, fontweight="bold")
    ax.set_title("Thermal camera: last frame")
    ax.set_xlabel("column")
    ax.set_ylabel("row")
    fig.colorbar(image, ax=ax, label="temperature (°C)")
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=3.0, help="how long to stream (default 3)")
    parser.add_argument("--wait", type=int, default=1,
                        help="stabilisation wait before temperature mode, in seconds (default 1)")
    parser.add_argument("--output", default="heatmap.png", help="PNG file for the heat map")
    parser.add_argument("--tiff", default=None, help="also save the last frame as a radiometric TIFF")
    parser.add_argument("--csv", default=None, help="also save the last frame's degrees Celsius as CSV")
    parser.add_argument("--png", default=None, help="also save the last frame as a false-colour PNG with its scale")
    args = parser.parse_args()
    if args.tiff and importlib.util.find_spec("tifffile") is None:
        raise SystemExit("--tiff needs tifffile: pip install 'vorla_thermal_camera[record]'")
    # The heat map comes last: find out now, not after the whole run, that
    # it cannot be drawn.
    if importlib.util.find_spec("matplotlib") is None:
        raise SystemExit("thermal_snapshot needs matplotlib for the heat map: "
                         "pip install 'vorla_thermal_camera[examples]' (or matplotlib)")

    with vtc.ThermalCamera() as cam:  # opens the camera, or raises RuntimeError
        width, height, fps = cam.get_camera_info()
        print(f"camera open: {width}x{height} at {fps} fps")
        if not cam.start_stream(True, args.wait):
            raise SystemExit("The camera did not start streaming.")

        controls = CameraControls(cam)
        last = None
        whole = None
        frames = 0
        deadline = time.monotonic() + args.seconds
        while time.monotonic() < deadline:
            frame = cam.get_raw_frame()
            if frame.size == 0:
                gone = stream_condition()
                if gone is not None:
                    raise SystemExit(f"thermal_snapshot: the camera is gone ({gone})")
                print("no frame within a second")
                continue
            frames += 1
            whole, last = frame, frame[height // 2:]
            stats = cam.get_temperature_stats(last)
            (x, y), hottest = cam.find_hotspot(last)
            print(f"frame {frames:4d}: min {stats['min']:6.2f} C  max {stats['max']:6.2f} C  "
                  f"mean {stats['mean']:6.2f} C  hot spot ({x:3d}, {y:3d}) {hottest:6.2f} C")

        try:
            facts = {"serial": controls.serial_number, "settings": controls.measurement_params().__dict__}
        except SdkError as error:
            facts = {"note": f"the camera's settings could not be read: {error}"}
        cam.stop_stream()
        cam.close()

    if last is None or whole is None:
        raise SystemExit("No frame arrived.")
    (x, y), hottest = vtc.ThermalCamera().find_hotspot(last)
    save_heat_map(last, (x, y), args.output, picture_rgb(whole))
    if args.tiff:
        from vorla_thermal_camera_controls.tiff_files import save_snapshot

        print(f"radiometric TIFF written to {save_snapshot(args.tiff, last, facts)}")
    if args.csv:
        print(f"degrees Celsius written to {save_celsius_csv(args.csv, last)}")
    if args.png:
        print(f"false-colour PNG written to {save_png(args.png, last)}")
    print(f"{frames} frames in {args.seconds:g} s; hot spot of the last frame at ({x}, {y}), "
          f"{hottest:.2f} C; heat map written to {args.output}")


if __name__ == "__main__":
    main()
