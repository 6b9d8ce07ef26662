"""Stream from the thermal camera and print the hottest point of each frame.

In temperature mode the camera sends 16-bit frames whose lower half holds raw
temperatures (1/64 kelvin); the upper half is the picture.

Needs only the wheel (no extra). When the camera goes away (unplugged,
reset) it stops with one line and exit status 1.
"""
import time

import vorla_thermal_camera as vtc
from vorla_thermal_camera_controls import stream_condition

cam = vtc.ThermalCamera()
if not cam.open():
    raise SystemExit("No thermal camera found (USB 0bda:5840). Is it plugged in, "
                     "and may you open it (see the udev rule in the README)?")

width, height, fps = cam.get_camera_info()
print(f"camera: {width}x{height} at {fps} fps")

if not cam.start_stream(enable_temperature_mode=True, wait_seconds=2):
    raise SystemExit("The camera did not start streaming.")

deadline = time.monotonic() + 5
while time.monotonic() < deadline:
    frame = cam.get_raw_frame()
    if frame.size == 0:
        gone = stream_condition()
        if gone is not None:
            raise SystemExit(f"stream_hottest_point: the camera is gone ({gone})")
        print("no frame")
        continue
    temperatures = frame[height // 2:]
    (x, y), celsius = cam.find_hotspot(temperatures)
    print(f"hottest point: ({x:3d}, {y:3d})  {celsius:6.2f} C")

cam.stop_stream()
cam.close()
