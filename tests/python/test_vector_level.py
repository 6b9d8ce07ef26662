"""The installed module runs its vector kernels, not the portable loops.

The shared object tells the level its kernels chose at run time through an
exported C function (read here with ctypes, so the module's Python surface
stays as it is). On this processor the choice must be the highest level the
kernel reports in /proc/cpuinfo: a build whose detection fails (as the
wheel's once did under Zig's runtime) falls back to "baseline" and fails here.
"""
import ctypes
from pathlib import Path

import vorla_thermal_camera as vtc


def cpuinfo_flags():
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("flags"):
            return set(line.split(":", 1)[1].split())
    return set()


def expected_level(flags):
    if not {"ssse3", "sse4_1"} <= flags:
        return "baseline"
    return "avx2" if "avx2" in flags else "sse4.1"


def test_the_module_chose_the_processors_vector_level():
    flags = cpuinfo_flags()
    assert flags, "no flags line in /proc/cpuinfo"
    lib = ctypes.CDLL(vtc.__file__)
    lib.vorla_vector_level.restype = ctypes.c_char_p
    assert lib.vorla_vector_level().decode() == expected_level(flags)
