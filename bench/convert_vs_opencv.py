#!/usr/bin/env python3
"""Frame conversions of the UVC layer against OpenCV's cvtColor, side by
side in one run, on 256x384 (the thermal camera) and 1920x1080 frames.

Both sides are called once per conversion from Python (the layer through
ctypes, OpenCV through its binding), into target buffers made once, on one
core with OpenCV's thread pool set to one thread. Each figure is the median
of several rounds; the ratio is layer time / OpenCV time (target: at most
0.5).

The layer measured is the one in whichever vorla_thermal_camera the
interpreter has installed (its shared object exports the UVC layer's C
interface): the source build in .venv, or the wheel in another environment.
Any environment with the module, NumPy and OpenCV runs it (the module's
"test" extra brings OpenCV):
  .venv/bin/python bench/convert_vs_opencv.py [--json FILE] [SHARED_OBJECT]
bench/builds_side_by_side.py runs it for the source build and the wheel.
"""
import argparse
import ctypes
import importlib.util
import json
import os
import statistics
import time

import cv2
import numpy as np

UVC_FRAME_FORMAT_YUYV = 3
# The layer's time over OpenCV's (one thread) that every conversion should reach.
TARGET = 0.5


class Timeval(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_usec", ctypes.c_long)]


class Timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


class UvcFrame(ctypes.Structure):
    """The C layout of UvcFrame (vorla_uvc.h)."""
    _fields_ = [
        ("data", ctypes.c_void_p),
        ("data_size", ctypes.c_size_t),
        ("width", ctypes.c_uint32),
        ("height", ctypes.c_uint32),
        ("pixel_format", ctypes.c_int),
        ("step", ctypes.c_size_t),
        ("sequence", ctypes.c_uint32),
        ("capture_time", Timeval),
        ("finish_time", Timespec),
        ("source_handle", ctypes.c_void_p),
        ("owns_buffers", ctypes.c_bool),
        ("metadata", ctypes.c_void_p),
        ("metadata_size", ctypes.c_size_t),
    ]


def installed_module():
    """The installed module's shared object, found without importing it."""
    spec = importlib.util.find_spec("vorla_thermal_camera")
    if spec is None or not spec.origin:
        raise SystemExit("vorla_thermal_camera is not installed in this environment")
    return spec.origin


def load_layer(path):
    lib = ctypes.CDLL(path)
    lib.vorla_vector_level.restype = ctypes.c_char_p
    lib.uvc_allocate_frame.restype = ctypes.POINTER(UvcFrame)
    lib.uvc_allocate_frame.argtypes = [ctypes.c_size_t]
    lib.uvc_free_frame.argtypes = [ctypes.POINTER(UvcFrame)]
    for name in ("uvc_yuyv2rgb", "uvc_yuyv2bgr", "uvc_yuyv2y"):
        f = getattr(lib, name)
        f.argtypes = [ctypes.POINTER(UvcFrame), ctypes.POINTER(UvcFrame)]
        f.restype = ctypes.c_int
    return lib


def median_seconds(call, iterations, rounds=9):
    call()  # warm: targets sized, caches filled
    samples = []
    for _ in range(rounds):
        start = time.perf_counter()
        for _ in range(iterations):
            call()
        samples.append((time.perf_counter() - start) / iterations)
    return statistics.median(samples)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library", nargs="?", help="shared object to measure "
                        "(default: the installed vorla_thermal_camera module)")
    parser.add_argument("--json", help="also write the rows to this file")
    args = parser.parse_args()
    path = args.library or installed_module()
    lib = load_layer(path)
    os.sched_setaffinity(0, {sorted(os.sched_getaffinity(0))[0]})
    cv2.setNumThreads(1)
    rng = np.random.default_rng(7)

    print(f"layer {path} (vector level {lib.vorla_vector_level().decode()})")
    print(f"OpenCV {cv2.__version__}, one core, one thread; median per conversion")
    print(f"{'conversion':<26}{'size':>11}{'layer us':>11}{'OpenCV us':>11}{'ratio':>8}")
    worst = 0.0
    rows = []
    for width, height in ((256, 384), (1920, 1080)):
        yuyv = rng.integers(0, 256, size=(height, width, 2), dtype=np.uint8)
        source = lib.uvc_allocate_frame(0)
        source.contents.owns_buffers = False  # the numpy array stays the owner
        source.contents.data = yuyv.ctypes.data
        source.contents.data_size = yuyv.nbytes
        source.contents.width = width
        source.contents.height = height
        source.contents.pixel_format = UVC_FRAME_FORMAT_YUYV
        target = lib.uvc_allocate_frame(0)
        iterations = max(5, int(2e7 // (width * height)))
        cases = (
            ("YUYV to RGB", lib.uvc_yuyv2rgb, cv2.COLOR_YUV2RGB_YUYV, 3),
            ("YUYV to BGR", lib.uvc_yuyv2bgr, cv2.COLOR_YUV2BGR_YUYV, 3),
            ("YUYV to Y (gray)", lib.uvc_yuyv2y, cv2.COLOR_YUV2GRAY_YUYV, 1),
        )
        for name, layer_fn, code, channels in cases:
            out = np.empty((height, width, channels) if channels > 1 else (height, width), np.uint8)
            ours = median_seconds(lambda: layer_fn(source, target), iterations)
            if layer_fn(source, target) != 0:
                raise SystemExit(f"{name}: the layer refused the frame")
            theirs = median_seconds(lambda: cv2.cvtColor(yuyv, code, dst=out), iterations)
            ratio = ours / theirs
            worst = max(worst, ratio)
            rows.append({"case": name, "size": f"{width}x{height}", "ours_us": ours * 1e6,
                         "theirs_us": theirs * 1e6, "ratio": ratio, "target": TARGET})
            print(f"{name:<26}{f'{width}x{height}':>11}{ours * 1e6:>11.1f}{theirs * 1e6:>11.1f}"
                  f"{ratio:>8.2f}")
        source.contents.data = None
        source.contents.data_size = 0
        lib.uvc_free_frame(source)
        lib.uvc_free_frame(target)
    print(f"worst ratio {worst:.2f} (target at most {TARGET})")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"module": path, "vector_level": lib.vorla_vector_level().decode(),
                       "rows": rows}, out)


if __name__ == "__main__":
    main()
