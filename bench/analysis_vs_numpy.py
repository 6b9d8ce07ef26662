#!/usr/bin/env python3
"""Time the frame analysis against the NumPy expressions a user would write.

For each frame size the same uint16 frame goes to both sides, and the table
shows the best time per call of each and their ratio (ours / NumPy's; below
1.0 means the module is faster):

  stats      cam.get_temperature_stats(a)   vs (a.min(), a.max(), a.mean())
  hotspot    cam.find_hotspot(a)            vs (np.unravel_index(a.argmax(), a.shape), a.max()):
                                               the position and the value, as find_hotspot gives
  rectangle  get_rect_temp on 90x180 cells  vs the same three reductions of the slice

It measures whichever vorla_thermal_camera the interpreter has installed
(the source build in .venv, the wheel in another environment) and names its
file and the vector level its kernels run at. Not a test: it only measures
and prints. Run it from the environment to measure:
    .venv/bin/python bench/analysis_vs_numpy.py [--repeat N] [--budget SECONDS] [--json FILE]
bench/builds_side_by_side.py runs it for the source build and the wheel.
"""
import argparse
import ctypes
import json
import os
import platform
import statistics
import timeit

import numpy as np

import vorla_thermal_camera as vtc

SHAPES = [(192, 256), (384, 256), (1080, 1920)]
RECT_ROWS, RECT_COLUMNS = 90, 180
RECT_X, RECT_Y = 40, 50  # top-left cell (column, row); fits every shape above

# Ratios the module is expected to reach (ours / NumPy's) and the frame shapes
# each one applies to (None: every shape).
TARGETS = {"stats": (0.33, None), "hotspot": (0.35, None), "rectangle": (0.5, None)}


def vector_level():
    """The level the module's kernels run at, read from its shared object."""
    lib = ctypes.CDLL(vtc.__file__)
    lib.vorla_vector_level.restype = ctypes.c_char_p
    return lib.vorla_vector_level().decode()


def thermal_frame(shape, seed):
    """Room-temperature noise (about 15 to 40 C) with a few hot pixels."""
    rng = np.random.default_rng(seed)
    frame = rng.integers(18400, 20300, size=shape, dtype=np.uint16)
    hot = rng.integers(0, frame.size, size=4)
    frame.flat[hot] = rng.integers(21000, 23000, size=4, dtype=np.uint16)
    return frame


def cases(frame):
    cam = vtc.ThermalCamera()
    rect = vtc.TemperatureProcessor.get_rect_temp
    x, y, w, h = RECT_X, RECT_Y, RECT_COLUMNS, RECT_ROWS
    return {
        "stats": (lambda: cam.get_temperature_stats(frame),
                  lambda: (frame.min(), frame.max(), frame.mean())),
        "hotspot": (lambda: cam.find_hotspot(frame),
                    lambda: (np.unravel_index(frame.argmax(), frame.shape), frame.max())),
        "rectangle": (lambda: rect(frame, x, y, w, h),
                      lambda: (lambda s: (s.min(), s.max(), s.mean()))(frame[y:y + h, x:x + w])),
    }


def per_call(ours, theirs, repeat, budget):
    """Best and median seconds per call of both sides over `repeat` rounds.

    The two sides alternate batch by batch, so that a neighbour's load on this
    shared machine falls on both rather than on whichever happened to run then.
    """
    timers, numbers = [], []
    for fn in (ours, theirs):
        timer = timeit.Timer(fn)
        number, elapsed = timer.autorange()  # batch size that takes at least 0.2 s
        timers.append(timer)
        numbers.append(max(1, int(number * budget / max(elapsed, 1e-9))))
    times = ([], [])
    for _ in range(repeat):
        for timer, number, out in zip(timers, numbers, times):
            out.append(timer.timeit(number) / number)
    return [(min(t), statistics.median(t)) for t in times]


def check_agreement(frame):
    """The two sides must answer the same question before they are timed."""
    cam = vtc.ThermalCamera()
    stats = cam.get_temperature_stats(frame)
    assert stats["min"] == frame.min() * 0.015625 - 273.15
    assert stats["max"] == frame.max() * 0.015625 - 273.15
    (x, y), _ = cam.find_hotspot(frame)
    assert (y, x) == np.unravel_index(frame.argmax(), frame.shape)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=15, help="timed batches per case")
    parser.add_argument("--budget", type=float, default=0.05,
                        help="seconds per timed batch (roughly)")
    parser.add_argument("--json", help="also write the rows to this file")
    args = parser.parse_args()

    print(f"module {vtc.__file__} (vector level {vector_level()})")
    print(f"NumPy {np.__version__}, Python {platform.python_version()}, {platform.machine()}, "
          f"{os.cpu_count()} CPUs; best and median of {args.repeat} batches")
    print(f"{'case':<10} {'frame':>10} {'ours us':>10} {'numpy us':>10} "
          f"{'ratio best':>11} {'ratio med':>10} {'target':>7}")
    failures = []
    rows = []
    for index, shape in enumerate(SHAPES):
        frame = thermal_frame(shape, seed=index)
        check_agreement(frame)
        for name, (ours, theirs) in cases(frame).items():
            (ours_best, ours_median), (np_best, np_median) = per_call(
                ours, theirs, args.repeat, args.budget)
            ratio, ratio_median = ours_best / np_best, ours_median / np_median
            limit, shapes = TARGETS[name]
            applies = shapes is None or shape in shapes
            mark = ""
            if applies:
                mark = f"<={limit:g}" + ("" if ratio <= limit else " MISSED")
                if ratio > limit:
                    failures.append(f"{name} {shape[0]}x{shape[1]}")
            print(f"{name:<10} {f'{shape[0]}x{shape[1]}':>10} {ours_best * 1e6:10.2f} "
                  f"{np_best * 1e6:10.2f} {ratio:11.3f} {ratio_median:10.3f} {mark:>7}")
            rows.append({"case": name, "size": f"{shape[0]}x{shape[1]}", "ours_us": ours_best * 1e6,
                         "theirs_us": np_best * 1e6, "ratio": ratio, "ratio_median": ratio_median,
                         "target": limit if applies else None})
    print("all targets met" if not failures else "targets missed: " + ", ".join(failures))
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"module": vtc.__file__, "vector_level": vector_level(), "rows": rows}, out)


if __name__ == "__main__":
    main()
