"""Grab a few seconds of temperature frames, print their statistics and save a
heat map of the last one.

    python thermal_snapshot.py [--seconds 3] [--output heatmap.png]

The camera sends 16-bit frames; in temperature mode the lower half of each
frame holds raw temperatures in 1/64 kelvin.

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


def save_heat_map(temperatures: np.ndarray, hotspot: tuple[int, int], path: str) -> None:
    import matplotlib

    matplotlib.use("Agg")  # no screen needed
    import matplotlib.pyplot as plt

    celsius = temperatures.astype(np.float64) / 64.0 - 273.15
    x, y = hotspot
    fig, ax = plt.subplots(figsize=(6, 4.8), dpi=100)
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
    args = parser.parse_args()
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

        last = None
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
            last = frame[height // 2:]
            stats = cam.get_temperature_stats(last)
            (x, y), hottest = cam.find_hotspot(last)
            print(f"frame {frames:4d}: min {stats['min']:6.2f} C  max {stats['max']:6.2f} C  "
                  f"mean {stats['mean']:6.2f} C  hot spot ({x:3d}, {y:3d}) {hottest:6.2f} C")

        cam.stop_stream()
        cam.close()

    if last is None:
        raise SystemExit("No frame arrived.")
    (x, y), hottest = vtc.ThermalCamera().find_hotspot(last)
    save_heat_map(last, (x, y), args.output)
    print(f"{frames} frames in {args.seconds:g} s; hot spot of the last frame at ({x}, {y}), "
          f"{hottest:.2f} C; heat map written to {args.output}")


if __name__ == "__main__":
    main()
