#!/usr/bin/env python3
"""How fast the recorder writes, and at what cost per frame.

Camera-sized frames (384 x 256, the temperature half recorded) are handed to
a recorder as fast as it takes them; the table shows frames written per
second (against the camera's 25), the process's CPU time per frame, and the
bytes on disk per frame. Then 25 frames per second are recorded for a few
seconds to show the CPU share of a real-time recording.

Not a test: it only measures and prints.
    .venv/bin/python bench/record_throughput.py [--frames 2000] [--dir /path/on/the/disk/to/measure]
"""
import argparse
import tempfile
import time
from pathlib import Path

import numpy as np

from vorla_thermal_camera_controls import TimedFrame
from vorla_thermal_camera_controls.recorder import Recorder


def frames(count: int):
    rng = np.random.default_rng(1)
    base = rng.integers(18000, 21000, size=(384, 256), dtype=np.uint16)
    for k in range(count):
        yield TimedFrame(base, time.monotonic_ns(), k + 1, 0)


def flat_out(directory: Path, count: int) -> None:
    cpu, wall = time.process_time(), time.perf_counter()
    with Recorder(directory, segment_seconds=3600, queue_frames=50) as recorder:
        for timed in frames(count):
            while not recorder.add(timed):
                time.sleep(0.001)
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    stats = recorder.stats()
    rate = stats.frames_written / wall
    print(f"flat out: {stats.frames_written} frames in {wall:.2f} s = {rate:.0f} frames/s "
          f"({rate / 25:.0f}x the camera's 25), CPU {cpu / stats.frames_written * 1e3:.3f} ms per frame, "
          f"{stats.bytes_written / stats.frames_written:.0f} bytes per frame "
          f"(pixels {192 * 256 * 2})")


def real_time(directory: Path, seconds: float) -> None:
    cpu, wall = time.process_time(), time.perf_counter()
    with Recorder(directory) as recorder:
        due = time.monotonic()
        for timed in frames(int(seconds * 25)):
            recorder.add(timed)
            due += 0.04
            time.sleep(max(0.0, due - time.monotonic()))
    wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
    print(f"25 frames/s for {wall:.1f} s: CPU {cpu / wall * 100:.1f} % of one core, "
          f"{cpu / recorder.stats().frames_written * 1e3:.3f} ms per frame, "
          f"dropped {recorder.stats().frames_dropped}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--frames", type=int, default=2000)
    parser.add_argument("--seconds", type=float, default=4.0)
    parser.add_argument("--dir", default=None, help="where to write (default: a temporary directory)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=args.dir) as work:
        flat_out(Path(work) / "flat", args.frames)
        real_time(Path(work) / "rt", args.seconds)


if __name__ == "__main__":
    main()
