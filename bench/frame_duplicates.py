"""Measurement: how many frames get_raw_frame() hands out more than once.

    VCAM_LIBRARY=build/cpp/vcam/libvcam.so .venv/bin/python bench/frame_duplicates.py

The virtual thermal camera sends 25 frames per second, each carrying its
sequence number in its first four bytes. Three readers:
  1. a pause of two seconds, then 25 calls back to back;
  2. a slow reader: 60 calls, 100 ms of work between them;
  3. a fast reader: 100 calls back to back.
For each: the calls that returned a frame, the distinct frames among them,
and the duplicates (a frame equal to the one the call before returned).
Counts only; nothing here is a test.
"""
import gc
import time

from vcam_preload import vcam_under_preload


def sequence(frame) -> int:
    return int.from_bytes(frame.reshape(-1)[:2].tobytes(), "little")


def read(cam, calls: int, work_s: float) -> tuple[int, int, int]:
    seen, duplicates, previous = [], 0, None
    for _ in range(calls):
        frame = cam.get_raw_frame()
        if frame.size:
            seq = sequence(frame)
            duplicates += seq == previous
            previous = seq
            seen.append(seq)
        if work_s:
            time.sleep(work_s)
    return len(seen), len(set(seen)), duplicates


def main() -> None:
    vcam = vcam_under_preload()
    import vorla_thermal_camera as vtc

    testbed = vcam.Testbed().__enter__()
    try:
        testbed.add(vcam.PROFILE_THERMAL)
        cam = vtc.ThermalCamera()
        assert cam.open() and cam.start_stream(False)
        print(f"{'reader':<34} {'frames':>7} {'distinct':>9} {'duplicates':>11}")
        time.sleep(2.0)
        for name, calls, work in (("after a 2 s pause, back to back", 25, 0.0),
                                  ("slow reader (100 ms per frame)", 60, 0.1),
                                  ("fast reader (back to back)", 100, 0.0)):
            got, distinct, duplicates = read(cam, calls, work)
            print(f"{name:<34} {got:>7} {distinct:>9} {duplicates:>11}")
        cam.close()
        del cam
    finally:
        gc.collect()
        testbed.stop()


if __name__ == "__main__":
    main()
