#!/usr/bin/env python3
"""Time the whole-frame conversion against NumPy's own expression.

For each frame size the same uint16 frame goes to every side; the table shows
the best time per call and the ratio to NumPy's expression (below 1.0: the
conversion is faster):

  numpy         a * 0.015625 - 273.15                  (float64, what users write)
  numpy f32     (a * 0.015625 - 273.15).astype(float32) (the same values as ours)
  to_celsius    vorla_thermal_camera_controls.to_celsius(a)
  to_celsius    to_celsius(a, out=buffer)               (no allocation per frame)

Not a test: it only measures and prints. Run it from the project's venv:
    .venv/bin/python bench/celsius_vs_numpy.py [--repeat N]
"""
import argparse
import platform
import timeit

import numpy as np

from vorla_thermal_camera_controls import to_celsius

SHAPES = [(192, 256), (384, 256), (1080, 1920)]


def best(fn, repeat: int) -> float:
    number = max(1, int(0.02 / max(1e-7, timeit.timeit(fn, number=1))))
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=15, help="timing rounds per case (best is kept)")
    args = parser.parse_args()
    print(f"{platform.processor() or platform.machine()}, NumPy {np.__version__}")
    print(f"{'frame':>11} {'numpy':>10} {'numpy f32':>10} {'to_celsius':>11} {'with out=':>10} "
          f"{'ratio':>6} {'ratio out=':>10}")
    for shape in SHAPES:
        a = np.random.default_rng(1).integers(17000, 24000, size=shape, dtype=np.uint16)
        out = np.empty(shape, dtype=np.float32)
        assert np.array_equal(to_celsius(a), (a * 0.015625 - 273.15).astype(np.float32))
        sides = [lambda: a * 0.015625 - 273.15, lambda: (a * 0.015625 - 273.15).astype(np.float32),
                 lambda: to_celsius(a), lambda: to_celsius(a, out=out)]
        times = [float("inf")] * len(sides)
        for _ in range(args.repeat):  # interleaved, so that load on the machine hits every side alike
            times = [min(t, best(side, 1)) for t, side in zip(times, sides)]
        numpy_time = times[0]
        print(f"{shape[0]:>5}x{shape[1]:<5} " + " ".join(f"{t * 1e6:>8.1f}us" for t in times[:2]) +
              f" {times[2] * 1e6:>9.1f}us {times[3] * 1e6:>8.1f}us {times[2] / numpy_time:>6.2f} "
              f"{times[3] / numpy_time:>10.2f}")


if __name__ == "__main__":
    main()
