"""The camera's controls: a measurement made the way a thermographer makes one.

    python camera_controls.py [--emissivity 0.95] [--hot] [--point X Y] [--wait 1]

Opens the camera and prints what it tells about itself, sets the emissivity of
the surface measured (0.95 suits matt paint, skin, wood, paper; bare metal is
far lower), picks the range (--hot: low gain, the wide range for hot objects),
triggers the shutter for a flat-field correction right before measuring, and
then measures: the camera's own hottest and coldest pixel and one point, and
the same from a frame converted to degrees Celsius.

Needs only the wheel (no extra): pip install vorla_thermal_camera-*.whl
"""
from __future__ import annotations

import argparse
import time

import numpy as np

import vorla_thermal_camera as vtc
from vorla_thermal_camera_controls import (CameraControls, Gain, SdkError, stream_condition, temperature_half,
                                           to_celsius)

# The shutter's flat-field correction holds the picture still for about half
# a second; a measurement waits until it is over.
SHUTTER_SETTLE_S = 0.6


def measure(cam: vtc.ThermalCamera, controls: CameraControls, x: int, y: int) -> None:
    controls.trigger_shutter()
    time.sleep(SHUTTER_SETTLE_S)
    frame = cam.get_raw_frame()
    if frame.size == 0:
        gone = stream_condition()
        raise SystemExit(f"camera_controls: the camera is gone ({gone})" if gone is not None
                         else "camera_controls: no frame came within a second")
    celsius = to_celsius(temperature_half(frame))
    hottest = np.unravel_index(int(np.argmax(celsius)), celsius.shape)
    own = controls.frame_temperatures()
    point = controls.point_temperature(x, y)
    print(f"camera's own: hottest {own.max.celsius:6.2f} C at ({own.max_at.x}, {own.max_at.y}), "
          f"coldest {own.min.celsius:6.2f} C at ({own.min_at.x}, {own.min_at.y}); "
          f"point ({x}, {y}) {point.celsius:6.2f} C")
    print(f"from the frame: hottest {celsius.max():6.2f} C at ({hottest[1]}, {hottest[0]}), "
          f"coldest {celsius.min():6.2f} C; point ({x}, {y}) {celsius[y, x]:6.2f} C")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--emissivity", type=float, default=0.95,
                        help="emissivity of the surface, 1/128 to 1.0 (default 0.95, a matt surface)")
    parser.add_argument("--hot", action="store_true", help="the range for hot objects (low gain)")
    parser.add_argument("--point", type=int, nargs=2, default=(128, 96), metavar=("X", "Y"),
                        help="a pixel to measure, column 0-255 and row 0-191 (default 128 96)")
    parser.add_argument("--wait", type=int, default=1,
                        help="stabilisation wait before temperature mode, in seconds (default 1)")
    args = parser.parse_args()
    # Checked before the camera is opened, with the ranges the camera takes.
    if not 1 / 128 <= args.emissivity <= 1.0:
        parser.error("--emissivity must be 1/128 to 1.0")
    if not (0 <= args.point[0] <= 255 and 0 <= args.point[1] <= 191):
        parser.error("--point must be a column 0-255 and a row 0-191")

    try:
        with vtc.ThermalCamera() as cam:  # opens the camera, or raises RuntimeError
            controls = CameraControls(cam)
            info = controls.device_info()
            print(f"camera: serial {info.serial_number}, part {info.part_number}")
            if not cam.start_stream(True, args.wait):
                raise SystemExit("camera_controls: the camera did not start streaming")
            controls.emissivity = args.emissivity
            controls.gain = Gain.LOW if args.hot else Gain.HIGH
            settings = controls.measurement_params()
            print(f"measuring with emissivity {settings.emissivity:.3f}, "
                  f"{'low gain (hot objects)' if controls.gain is Gain.LOW else 'high gain (everyday range)'}, "
                  f"distance {settings.distance}")
            measure(cam, controls, *args.point)
            cam.stop_stream()
            cam.close()
    except RuntimeError as error:
        raise SystemExit(f"camera_controls: {error}; vorla-thermal-doctor tells why") from None
    except (SdkError, ValueError) as error:
        raise SystemExit(f"camera_controls: {error}") from None


if __name__ == "__main__":
    main()
