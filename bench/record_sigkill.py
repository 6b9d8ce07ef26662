#!/usr/bin/env python3
"""Kill a recording process with SIGKILL at random moments and count what survives.

Each round starts a child that records 25 frames per second (synthetic
frames, each numbered) through the recorder into one directory, with
one-second segments, and prints every frame number as the recorder accepts
it. The child is killed with SIGKILL after a random 0.3 to 2.5 s. Then every
file in the directory must read (our reader; tifffile too for closed
segments), and the frames lost are the accepted ones that no file holds.
The next child finds the cut segment and recovers it, as a restarted
recorder does.

Not a test (it takes about two minutes): it only measures and prints.
    .venv/bin/python bench/record_sigkill.py [--kills 50] [--seed 1]
"""
import argparse
import random
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

CHILD = r"""
import sys, time
import numpy as np
from vorla_thermal_camera_controls import TimedFrame
from vorla_thermal_camera_controls.recorder import Recorder

base = int(sys.argv[2])
frame = np.full((384, 256), 19200, dtype=np.uint16)
with Recorder(sys.argv[1], segment_seconds=1.0) as recorder:
    print("ready", flush=True)
    k = 0
    next_due = time.monotonic()
    while True:
        k += 1
        frame[192:, :] = 19200 + (k % 500)
        frame[192, 0] = k % 65536
        if recorder.add(TimedFrame(frame.copy(), time.monotonic_ns(), base + k, 0)):
            print(base + k, flush=True)
        next_due += 0.04
        time.sleep(max(0.0, next_due - time.monotonic()))
"""


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--kills", type=int, default=50)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    import tifffile

    from vorla_thermal_camera_controls.tiff_files import read_recording

    rng = random.Random(args.seed)
    lost: list[int] = []
    unreadable = 0
    with tempfile.TemporaryDirectory() as work:
        directory = Path(work)
        for round_ in range(args.kills):
            base = (round_ + 1) * 1_000_000
            child = subprocess.Popen([sys.executable, "-c", CHILD, str(directory), str(base)],
                                     stdout=subprocess.PIPE, text=True)
            assert child.stdout is not None
            assert child.stdout.readline().strip() == "ready"
            time.sleep(rng.uniform(0.3, 2.5))
            child.send_signal(signal.SIGKILL)
            accepted = [int(line) for line in child.stdout.read().split()]
            child.wait()
            held: set[int] = set()
            for file in sorted(directory.iterdir()):
                try:
                    held.update(int(s) for s in read_recording(file).sequence)
                    if file.suffix == ".tif":
                        with tifffile.TiffFile(file) as tif:
                            tif.asarray()
                except Exception as error:  # noqa: BLE001 - counted, and named
                    unreadable += 1
                    print(f"round {round_ + 1}: {file.name} unreadable: {error}", file=sys.stderr)
            mine = [s for s in accepted if base < s < base + 1_000_000]
            lost.append(sum(1 for s in mine if s not in held))
            print(f"round {round_ + 1:2d}: {len(mine):3d} frames accepted, {lost[-1]} lost", flush=True)
    print(f"{args.kills} kills: files unreadable {unreadable}; frames lost per kill: "
          f"max {max(lost)}, mean {sum(lost) / len(lost):.2f}")
    return 0 if unreadable == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
