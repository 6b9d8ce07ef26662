"""Benchmark: the whole streaming path from the virtual camera into NumPy.

    VCAM_LIBRARY=build/cpp/tests/vcam/libvcam.so .venv/bin/python bench/stream_to_numpy.py [--seconds 5]

The virtual thermal camera sends frames as fast as the host takes them; the
benchmark calls get_raw_frame() in a loop and reports:
  - frames per second sustained by get_raw_frame(),
  - process CPU time per frame (all threads: the driver's event and callback
    threads, and also the in-process device model and umockdev's emulation),
  - the latency from the start of a frame in the model to the return of the
    get_raw_frame() call that handed it over (median and 95th percentile),
  - in the same run, the physical floor: copying one frame's bytes as many
    times as the path copies it (payloads into the assembly buffer, the frame
    handed to the callback thread, the SDK's hand-off frame, the camera
    object's buffer, the NumPy array: five copies).
Timings only; nothing here is a test.
"""
import argparse
import gc
import os
import statistics
import sys
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[1]
PRELOAD = "libumockdev-preload.so.0"
COPIES_ON_THE_PATH = 5


def copy_floor(frame_bytes: int, copies: int, repeats: int = 2000) -> float:
    """Seconds per frame to copy frame_bytes `copies` times (best of 5)."""
    buffers = [np.random.default_rng(0).integers(0, 255, frame_bytes, dtype=np.uint8)
               for _ in range(copies + 1)]
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(repeats):
            for i in range(copies):
                np.copyto(buffers[i + 1], buffers[i])
        best = min(best, (time.perf_counter() - start) / repeats)
    return best


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args()

    if PRELOAD not in os.environ.get("LD_PRELOAD", ""):
        env = dict(os.environ, LD_PRELOAD=" ".join(p for p in (PRELOAD, os.environ.get("LD_PRELOAD", "")) if p))
        os.execve(sys.executable, [sys.executable, *sys.argv], env)
    sys.path.insert(0, str(ROOT / "tests" / "vcam" / "python"))
    import vcam
    import vorla_thermal_camera as vtc

    testbed = vcam.Testbed().__enter__()
    try:
        dev = testbed.add(vcam.PROFILE_THERMAL)
        testbed.set_pacing(dev, vcam.PACING_FAST)
        cam = vtc.ThermalCamera()
        assert cam.open(), "the virtual camera did not open"
        width, height, _ = cam.get_camera_info()
        frame_bytes = width * height * 2
        assert cam.start_stream(False, 0)
        cam.get_raw_frame()  # the stream is up

        latencies = []
        frames = 0
        sequences = set()
        cpu0, wall0 = time.process_time(), time.perf_counter()
        deadline = wall0 + args.seconds
        while time.perf_counter() < deadline:
            frame = cam.get_raw_frame()
            returned = time.monotonic_ns()
            if frame.size == 0:
                continue
            frames += 1
            sequence = int.from_bytes(frame.reshape(-1)[:2].tobytes(), "little")
            if sequence not in sequences:
                sequences.add(sequence)
                truth = testbed.truth(dev, sequence)
                latencies.append((returned - truth.time_ns) / 1e6)
        cpu = time.process_time() - cpu0
        wall = time.perf_counter() - wall0
        sent = testbed.stream_state(dev).frames_sent
        cam.stop_stream()
        cam.close()
        del cam
        gc.collect()
    finally:
        testbed.stop()

    floor = copy_floor(frame_bytes, COPIES_ON_THE_PATH)
    # Every frame the camera sends is assembled and handed off, whether or not
    # a get_raw_frame call picks it up, so the path's cost is per frame sent.
    cpu_per_frame = cpu / max(sent, 1)
    print(f"frame {width}x{height} uint16 ({frame_bytes} bytes), {args.seconds:g} s, "
          f"{os.cpu_count()} CPUs")
    print(f"get_raw_frame calls returning a frame: {frames} ({frames / wall:.0f}/s); "
          f"distinct frames: {len(sequences)} ({len(sequences) / wall:.0f}/s); "
          f"frames sent by the camera: {sent}")
    print(f"process CPU per frame sent: {cpu_per_frame * 1e6:.0f} us "
          f"(whole process, device model and usbfs emulation included)")
    if latencies:
        latencies.sort()
        p95 = latencies[int(0.95 * (len(latencies) - 1))]
        print(f"latency frame start -> get_raw_frame return: median {statistics.median(latencies):.2f} ms, "
              f"95th percentile {p95:.2f} ms")
    print(f"physical floor: {COPIES_ON_THE_PATH} copies of one frame = {floor * 1e6:.1f} us; "
          f"CPU per frame / floor = {cpu_per_frame / floor:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
