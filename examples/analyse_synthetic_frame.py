"""Analyse a synthetic thermal frame: statistics, a rectangle and the hot spot.

A raw frame holds temperatures in 1/64 kelvin, 192 rows by 256 columns, the
shape the camera delivers in temperature mode.

Needs only the wheel (no extra); no camera either.
"""
import numpy as np
import numpy.typing as npt

import vorla_thermal_camera as vtc


def synthetic_frame(rows: int = 192, columns: int = 256) -> npt.NDArray[np.uint16]:
    """A 22 degree room with a warm gradient and a 60 degree hot spot."""
    y, x = np.mgrid[0:rows, 0:columns]
    celsius = 22.0 + 4.0 * x / columns
    celsius += 38.0 * np.exp(-(((x - 180) / 9.0) ** 2 + ((y - 60) / 7.0) ** 2))
    frame: npt.NDArray[np.uint16] = np.round((celsius + 273.15) * 64).astype(np.uint16)
    return frame


def main() -> None:
    frame = synthetic_frame()
    cam = vtc.ThermalCamera()  # analysis needs no camera attached
    stats = cam.get_temperature_stats(frame)
    (x, y), hottest = cam.find_hotspot(frame)
    ok, rect_max, rect_min, rect_mean = vtc.TemperatureProcessor.get_rect_temp(frame, 100, 40, 90, 60)

    print(f"frame {frame.shape[1]}x{frame.shape[0]} raw uint16 (1/64 K)")
    print("whole frame: min {min:.2f} C  max {max:.2f} C  mean {mean:.2f} C  range {range:.2f} K".format(**stats))
    print(f"hot spot at column {x}, row {y}: {hottest:.2f} C")
    if ok:
        print(f"rectangle 90x60 at (100, 40): max {rect_max:.2f} C  min {rect_min:.2f} C  mean {rect_mean:.2f} C")
    centre_ok, centre = vtc.TemperatureProcessor.get_point_temp(frame, 128, 96)
    if centre_ok:
        print(f"centre (128, 96): {centre:.2f} C")


if __name__ == "__main__":
    main()
