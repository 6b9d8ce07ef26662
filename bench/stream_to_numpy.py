"""Benchmark: the whole streaming path from the virtual camera into NumPy.

    VCAM_LIBRARY=build/cpp/vcam/libvcam.so .venv/bin/python bench/stream_to_numpy.py [--seconds 5]

Two runs against the virtual thermal camera:
  1. as fast as the host takes frames (the camera sends back to back, the
     caller calls get_raw_frame() in a loop): frames per second;
  2. at the camera's real 25 frames per second, the caller waiting in
     get_raw_frame() for each frame, so that every frame travels the whole
     path exactly once: CPU per frame, and the latency from the start of a
     frame in the model to the return of the call that handed it over.
For both, CPU time is split by thread: the driver stack's own (the UVC
layer's event and frame threads, libusb's event thread, and the caller's
thread while inside get_raw_frame) apart from the device model's and
umockdev's threads and the benchmark's own Python loop. The driver's CPU per
frame is set against the copy floor: copying one frame's bytes as many times
as the path copies it, timed on the thread's CPU clock in the same run.
Timings only; nothing here is a test.
"""
import argparse
import gc
import os
import statistics
import sys
import time

import numpy as np
from vcam_preload import vcam_under_preload

# Payloads into the assembly buffer; the ready frame into the frame handed to
# the callback thread; that frame into the SDK's hand-off frame; the hand-off
# frame into the new NumPy array.
COPIES_ON_THE_PATH = 4
# The path's threads, by the names they carry.
DRIVER_THREADS = ("uvc_events", "uvc_frames", "libusb_event")


def copy_floor(frame_bytes: int, copies: int, repeats: int = 500) -> float:
    """Thread CPU seconds per frame to copy frame_bytes `copies` times (best of 5)."""
    buffers = [np.random.default_rng(0).integers(0, 255, frame_bytes, dtype=np.uint8)
               for _ in range(copies + 1)]
    best = float("inf")
    for _ in range(5):
        start = time.thread_time()
        for _ in range(repeats):
            for i in range(copies):
                np.copyto(buffers[i + 1], buffers[i])
        best = min(best, (time.thread_time() - start) / repeats)
    return best


def thread_cpu() -> dict[int, tuple[str, float]]:
    """CPU seconds so far of every thread of this process, with its name."""
    out = {}
    for tid in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/self/task/{tid}/schedstat") as f:
                on_cpu_ns = int(f.read().split()[0])
        except OSError:
            continue  # the thread ended meanwhile
        out[int(tid)] = (name, on_cpu_ns / 1e9)
    return out


def cpu_split(before, after, caller_inside: float) -> tuple[float, float]:
    """(driver, everything else) CPU seconds between two thread_cpu() readings."""
    driver = caller_inside
    other = 0.0
    me = os.getpid()  # the caller's thread: its time inside get_raw_frame is counted apart
    for tid, (name, seconds) in after.items():
        spent = seconds - before.get(tid, (name, 0.0))[1]
        if name in DRIVER_THREADS:
            driver += spent
        elif tid == me:
            other += spent - caller_inside
        else:
            other += spent
    return driver, other


def stream(cam, testbed, dev, seconds: float):
    """Calls get_raw_frame for `seconds`; returns its figures."""
    latencies = []
    calls = 0
    sequences = set()
    inside = 0.0
    sent0 = testbed.stream_state(dev).frames_sent
    before = thread_cpu()
    wall0 = time.perf_counter()
    deadline = wall0 + seconds
    while time.perf_counter() < deadline:
        cpu0 = time.thread_time()
        frame = cam.get_raw_frame()
        returned = time.monotonic_ns()
        inside += time.thread_time() - cpu0
        if frame.size == 0:
            continue
        calls += 1
        sequence = int.from_bytes(frame.reshape(-1)[:4].tobytes(), "little")
        if sequence not in sequences:
            sequences.add(sequence)
            latencies.append((returned - testbed.truth(dev, sequence).time_ns) / 1e6)
    wall = time.perf_counter() - wall0
    driver, other = cpu_split(before, thread_cpu(), inside)
    sent = testbed.stream_state(dev).frames_sent - sent0
    return dict(wall=wall, calls=calls, distinct=len(sequences), sent=sent, driver=driver, other=other,
                latencies=latencies)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=5.0)
    args = parser.parse_args()

    vcam = vcam_under_preload()
    import vorla_thermal_camera as vtc

    testbed = vcam.Testbed().__enter__()
    try:
        dev = testbed.add(vcam.PROFILE_THERMAL)
        cam = vtc.ThermalCamera()
        assert cam.open(), "the virtual camera did not open"
        width, height, _ = cam.get_camera_info()
        frame_bytes = width * height * 2

        testbed.set_pacing(dev, vcam.PACING_FAST)
        assert cam.start_stream(False, 0)
        cam.get_raw_frame()  # the stream is up
        fast = stream(cam, testbed, dev, args.seconds)
        cam.stop_stream()

        testbed.set_pacing(dev, vcam.PACING_REALTIME)
        assert cam.start_stream(False, 0)
        cam.get_raw_frame()
        real = stream(cam, testbed, dev, args.seconds)
        cam.stop_stream()
        cam.close()
        del cam
        gc.collect()
    finally:
        testbed.stop()

    floor = copy_floor(frame_bytes, COPIES_ON_THE_PATH)
    print(f"frame {width}x{height} uint16 ({frame_bytes} bytes), {args.seconds:g} s per run, "
          f"{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.1f}")
    print(f"copy floor: {COPIES_ON_THE_PATH} copies of one frame = {floor * 1e6:.1f} us of thread CPU "
          f"({floor / COPIES_ON_THE_PATH * 1e6:.1f} us per copy)")
    for name, run in (("as fast as possible", fast), ("25 fps, caller waiting", real)):
        per_sent = run["driver"] / max(run["sent"], 1)
        print(f"{name}: frames sent {run['sent']} ({run['sent'] / run['wall']:.0f}/s), "
              f"get_raw_frame calls with a frame {run['calls']} ({run['calls'] / run['wall']:.0f}/s), "
              f"distinct frames {run['distinct']}")
        print(f"  driver stack CPU per frame sent: {per_sent * 1e6:.0f} us = {per_sent / floor:.2f} x the copy floor"
              f" (its threads {', '.join(DRIVER_THREADS)} and the caller inside get_raw_frame)")
        print(f"  device model, umockdev and the benchmark loop: {run['other'] / max(run['sent'], 1) * 1e6:.0f} us"
              f" per frame sent")
        latencies = sorted(run["latencies"])
        if latencies:
            p95 = latencies[int(0.95 * (len(latencies) - 1))]
            print(f"  latency frame start -> get_raw_frame return: median {statistics.median(latencies):.2f} ms, "
                  f"95th percentile {p95:.2f} ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
