"""Digests of what the Python layer makes of the virtual camera's scenes.

scripts/test-aarch64-python.sh runs this natively and under qemu-aarch64 and
requires the two outputs to be identical line for line, as the C/C++
digests (tests/cpp/identity/arch_digests.cpp) are: the frames as NumPy
arrays (frames 1 to 25 of both scenes, temperature mode, rendered by the
virtual camera), and the module's analysis of their temperature half:
statistics, hot spot, point and rectangle temperatures, each value printed
exactly (repr of the float). A line names its case, so a difference says
where the architectures part.

Needs the umockdev preload and VCAM_LIBRARY, as the Python tests do.
"""
import hashlib
import sys
from pathlib import Path

import numpy as np

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "vcam" / "python"))

import vcam  # noqa: E402
import vorla_thermal_camera as vtc  # noqa: E402

WIDTH, HEIGHT = 256, 384
SCENES = (("spot", vcam.SCENE_SPOT), ("room", vcam.SCENE_ROOM))


def digest(array: np.ndarray) -> str:
    return hashlib.sha256(np.ascontiguousarray(array).tobytes()).hexdigest()[:32]


def main() -> int:
    if not vcam.preload_active():
        print("python_digests: needs LD_PRELOAD=libumockdev-preload.so.0", file=sys.stderr)
        return 2
    camera = vtc.ThermalCamera()
    processor = vtc.TemperatureProcessor
    lines = 0
    with vcam.Testbed() as testbed:
        dev = testbed.add(vcam.PROFILE_THERMAL)
        for name, kind in SCENES:
            testbed.select_scene(dev, kind)
            for sequence in range(1, 26):
                raw = testbed.render(dev, sequence, True, WIDTH * HEIGHT * 2)
                frame = np.frombuffer(raw, dtype="<u2").reshape(HEIGHT, WIDTH)
                temperatures = frame[HEIGHT // 2:]
                stats = camera.get_temperature_stats(temperatures)
                (x, y), hottest = camera.find_hotspot(temperatures)
                point = processor.get_point_temp(temperatures, 128, 96)
                rect = processor.get_rect_temp(temperatures, 16, 16, 200, 150)
                celsius = np.array([vtc.temp_to_celsius(int(v)) for v in temperatures[96, ::16]])
                print(f"{name} {sequence}: frame {digest(frame)}"
                      f" stats {sorted((k, repr(v)) for k, v in stats.items())}"
                      f" hotspot ({x}, {y}) {hottest!r} point {point!r} rect {rect!r}"
                      f" row96 {digest(celsius)}")
                lines += 1
    print(f"python_digests: {lines} frames", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
