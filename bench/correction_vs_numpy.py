#!/usr/bin/env python3
"""Time the emissivity correction against NumPy's own expression of it.

Both sides solve the radiometric equation over 8 to 14 um the same way: the
band radiance of every 1/64 K tabulated once (outside the timing, as the
compiled side keeps its table between calls), the pixel's radiance read from
the table, corrected, and turned back into a temperature by a search of the
table with linear interpolation:

  numpy      t = np.interp(W[a] * gain + offset, W, kelvin)   (float64, a search per pixel)
  numpy lut  the same solved once per raw value between the frame's
             coldest and hottest, then looked up (what the compiled side does)
  compiled   correct_temperatures(a, Conditions(...))          (float32 out)

The table shows the best time per frame and the ratio (below 1.0: the
compiled side is faster). Not a test: it only measures and prints.
    .venv/bin/python bench/correction_vs_numpy.py [--repeat N]
"""
import argparse
import platform
import timeit

import numpy as np

from vorla_thermal_camera_controls import Conditions, Unit, correct_temperatures

SHAPES = [(192, 256), (384, 256), (1080, 1920)]
C2 = 14387.768775


def band_table() -> tuple[np.ndarray, np.ndarray]:
    kelvin = np.arange(0, 2048 * 64 + 1) / 64.0
    nodes, weights = np.polynomial.legendre.leggauss(8)
    panels = np.linspace(8.0, 14.0, 7)
    w = np.zeros_like(kelvin)
    with np.errstate(over="ignore", divide="ignore"):
        for lo, hi in zip(panels[:-1], panels[1:]):
            lam = (lo + hi) / 2 + (hi - lo) / 2 * nodes
            for lam_k, wt in zip(lam, weights):
                w += wt * (hi - lo) / 2 / (lam_k ** 5 * np.expm1(C2 / (lam_k * kelvin)))
    w[0] = 0.0
    return kelvin, w


def best(fn, repeat: int) -> float:
    number = max(1, int(0.05 / max(1e-7, timeit.timeit(fn, number=1))))
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--repeat", type=int, default=7, help="timing rounds per case (best is kept)")
    args = parser.parse_args()
    conditions = Conditions(emissivity=0.6, reflected_c=35.0, transmission=0.95, atmosphere_c=25.0)
    kelvin, w = band_table()
    e, tau = conditions.emissivity, conditions.transmission
    w_refl = np.interp(conditions.reflected_c + 273.15, kelvin, w)
    w_atm = np.interp(conditions.atmosphere_c + 273.15, kelvin, w)
    gain = 1.0 / (e * tau)
    offset = -((1 - e) * tau * w_refl + (1 - tau) * w_atm) * gain
    print(f"{platform.processor() or platform.machine()}, NumPy {np.__version__}")
    print(f"{'frame':>11} {'numpy':>10} {'numpy lut':>10} {'compiled':>10} {'ratio':>6} {'ratio lut':>9} "
          f"{'max diff K':>10}")
    for shape in SHAPES:
        a = np.random.default_rng(1).integers(17000, 30000, size=shape, dtype=np.uint16)
        def numpy_lut() -> np.ndarray:
            lo, hi = int(a.min()), int(a.max())
            solved = np.interp(w[lo:hi + 1] * gain + offset, w, kelvin)
            return solved[a - lo]

        numpy_side = lambda: np.interp(w[a] * gain + offset, w, kelvin)  # noqa: E731
        compiled = lambda: correct_temperatures(a, conditions, Unit.KELVIN)  # noqa: E731
        diff = float(np.nanmax(np.abs(numpy_side() - compiled())))
        times = [float("inf")] * 3
        for _ in range(args.repeat):  # interleaved: load on the machine hits all alike
            times = [min(t, best(side, 1)) for t, side in zip(times, (numpy_side, numpy_lut, compiled))]
        print(f"{shape[0]:>5}x{shape[1]:<5} {times[0] * 1e6:>8.0f}us {times[1] * 1e6:>8.0f}us "
              f"{times[2] * 1e6:>8.0f}us {times[2] / times[0]:>6.2f} {times[2] / times[1]:>9.2f} {diff:>10.5f}")


if __name__ == "__main__":
    main()
