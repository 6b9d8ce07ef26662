"""Record raw temperature frames from the thermal camera into 16-bit TIFF files.

    python record.py [--seconds 10] [--output recordings/] [--segment-seconds 60] [--wait 1]

Frames go to disk as they arrive (nothing piles up in memory), in segments
of multi-page 16-bit TIFF that ImageJ/Fiji, tifffile, MATLAB or QGIS open
without this package. Each page is one frame of raw temperatures (1/64 K:
Celsius = raw / 64 - 273.15) with its sequence number and arrival time; the
first page carries the temperature scale, the camera's serial number and its
measurement settings. Read a recording back in one call:

    from vorla_thermal_camera_controls.tiff_files import read_recording
    rec = read_recording("recordings/")   # rec.frames, rec.arrived_ns, rec.settings

The virtual camera plays such a recording back:
`vorla-virtual-camera run --scene recordings/thermal-....tif my_app.py`.

Needs tifffile: pip install "vorla_thermal_camera[record]". When the camera goes
away (unplugged, reset) it closes what it recorded, then stops with one line
and exit status 1.
"""
import argparse
import importlib.util
import sys
import time

import vorla_thermal_camera as vtc
from vorla_thermal_camera_controls import CameraControls, FrameReader, SdkError, stream_condition
from vorla_thermal_camera_controls.recorder import Recorder, RecorderEvent


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=10.0, help="how long to record (default 10)")
    parser.add_argument("--output", default="recordings", help="the directory for the segments")
    parser.add_argument("--segment-seconds", type=float, default=60.0, help="length of a segment (default 60)")
    parser.add_argument("--wait", type=int, default=1,
                        help="stabilisation wait before temperature mode, in seconds (default 1)")
    args = parser.parse_args()
    # Find out now, not with the camera open, that nothing could be written.
    if importlib.util.find_spec("tifffile") is None:
        raise SystemExit("record needs tifffile for the TIFF files: pip install 'vorla_thermal_camera[record]'")

    def show(event: RecorderEvent) -> None:
        print(f"\n{event.message}", file=sys.stderr)

    lost = ""
    with vtc.ThermalCamera() as cam:  # opens the camera, or raises RuntimeError
        controls = CameraControls(cam)
        try:
            facts = {"serial": controls.serial_number, "settings": controls.measurement_params().__dict__}
        except SdkError as error:
            facts = {"note": f"the camera's settings could not be read: {error}"}
        recorder = Recorder(args.output, segment_seconds=args.segment_seconds, metadata=facts, on_event=show)
        if not cam.start_stream(True, args.wait):
            raise SystemExit("The camera did not start streaming.")
        reader = FrameReader(cam)
        with recorder:
            deadline = time.monotonic() + args.seconds
            frames = missed = 0
            while time.monotonic() < deadline:
                timed = reader.read()
                if timed is None:
                    gone = stream_condition()
                    if gone is not None:
                        # What was recorded is still closed cleanly; the exit says the run was cut short.
                        lost = f"the camera is gone ({gone})"
                        break
                    print("\nno frame within a second", file=sys.stderr)
                    continue
                half = timed.frame.shape[0] // 2
                if (timed.frame[:half] == timed.frame[half:]).all():
                    continue  # still the picture in both halves: not yet temperatures
                recorder.add(timed)
                frames, missed = frames + 1, missed + timed.missed
                print(f"\rrecording: {args.seconds - (deadline - time.monotonic()):5.1f} / {args.seconds:g} s, "
                      f"{frames:5d} frames, {missed} missed", end="", flush=True)
        cam.stop_stream()
        cam.close()
    stats = recorder.stats()
    print(f"\n{stats.frames_written} frames ({stats.bytes_written / 1e6:.1f} MB) written to {args.output}"
          + (f"; {stats.frames_dropped} dropped" if stats.frames_dropped else "")
          + (f"; stopped: {stats.failed}" if stats.failed else ""))
    if lost:
        print(f"record: stopped early: {lost}", file=sys.stderr)
        return 1
    return 0 if stats.failed is None else 1


if __name__ == "__main__":
    sys.exit(main())
