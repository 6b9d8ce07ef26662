"""Record raw temperature frames from the thermal camera into a .npz file.

    python record.py [--seconds 10] [--output recording.npz] [--wait 1]

The file is a NumPy archive (numpy.savez) that opens in one line:

    rec = numpy.load("recording.npz")
    rec["frames"]     # uint16 (N, 192, 256): raw temperatures, 1/64 K each
    rec["times_ns"]   # int64 (N,): capture times in ns since the first frame

Celsius = frames / 64 - 273.15. Each frame is stored once (get_raw_frame()
hands every frame out once); the frames from before the camera switched to
temperatures are left out. The virtual
camera plays such a file back: `vorla-virtual-camera run --scene recording.npz
my_app.py`.

Needs only the wheel (no extra). When the camera goes away (unplugged,
reset) it writes what it recorded, then stops with one line and exit status 1.
"""
import argparse
import sys
import time

import numpy as np
import numpy.typing as npt

import vorla_thermal_camera as vtc
from vorla_thermal_camera_controls import stream_condition


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=10.0, help="how long to record (default 10)")
    parser.add_argument("--output", default="recording.npz", help="the .npz file to write")
    parser.add_argument("--wait", type=int, default=1,
                        help="stabilisation wait before temperature mode, in seconds (default 1)")
    args = parser.parse_args()

    frames: list[npt.NDArray[np.uint16]] = []
    lost = ""
    times: list[int] = []
    with vtc.ThermalCamera() as cam:  # opens the camera, or raises RuntimeError
        width, height, fps = cam.get_camera_info()
        if not cam.start_stream(True, args.wait):
            raise SystemExit("The camera did not start streaming.")
        half = height // 2
        start = time.monotonic_ns()
        deadline = start + int(args.seconds * 1e9)
        shown = 0.0
        while time.monotonic_ns() < deadline:
            frame = cam.get_raw_frame()
            now = time.monotonic_ns()
            if frame.size == 0:
                gone = stream_condition()
                if gone is not None:
                    # What was recorded is still written, then the exit says the run was cut short.
                    lost = f"the camera is gone ({gone})"
                    break
                print("\nno frame within a second", file=sys.stderr)
                continue
            if np.array_equal(frame[half:], frame[:half]):
                continue  # still the picture in both halves: not yet temperatures
            frames.append(frame[half:].copy())
            times.append(now)
            elapsed = (now - start) / 1e9
            if elapsed - shown >= 0.25 or len(frames) == 1:
                shown = elapsed
                rate = (len(frames) - 1) / ((times[-1] - times[0]) / 1e9) if len(frames) > 1 else 0.0
                print(f"\rrecording: {elapsed:5.1f} / {args.seconds:g} s, {len(frames):5d} frames, "
                      f"{rate:4.1f} frames/s", end="", flush=True)
        cam.stop_stream()
        cam.close()
    print()
    if not frames:
        raise SystemExit("No temperature frame arrived.")
    stack = np.stack(frames)
    times_ns = np.asarray(times, dtype=np.int64) - times[0]
    np.savez(args.output, frames=stack, times_ns=times_ns)
    print(f"{len(frames)} frames of {width}x{half} raw temperatures over {times_ns[-1] / 1e9:.2f} s "
          f"written to {args.output}")
    if lost:
        print(f"record: stopped early: {lost}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
