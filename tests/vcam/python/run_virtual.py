"""Run a Python program against the virtual thermal camera.

    python run_virtual.py PROGRAM.py [ARGS...]

Plugs the virtual thermal camera in (real-time pacing, 25 frames per second),
runs the program in this process as its __main__, then unplugs everything.
The program itself is unchanged: it opens the camera through libusb exactly as
it would open a real one. Needs libvcam.so (VCAM_LIBRARY) and re-executes
itself under umockdev's preload library when that is not active yet.
"""
import gc
import os
import runpy
import sys
from pathlib import Path

PRELOAD = "libumockdev-preload.so.0"


def main() -> int:
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if PRELOAD not in os.environ.get("LD_PRELOAD", ""):
        env = dict(os.environ)
        env["LD_PRELOAD"] = " ".join(p for p in (PRELOAD, env.get("LD_PRELOAD", "")) if p)
        os.execve(sys.executable, [sys.executable, *sys.argv], env)

    sys.path.insert(0, str(Path(__file__).resolve().parent))
    import vcam

    program = sys.argv[1]
    testbed = vcam.Testbed().__enter__()
    try:
        testbed.add(vcam.PROFILE_THERMAL)
        print("virtual thermal camera plugged in (USB 0bda:5840, 256x384 YUY2, 25 fps)")
        sys.argv = sys.argv[1:]
        sys.path.insert(0, str(Path(program).resolve().parent))
        try:
            runpy.run_path(program, run_name="__main__")
        except SystemExit as exit_request:
            if exit_request.code is None or isinstance(exit_request.code, int):
                return exit_request.code or 0
            print(exit_request.code, file=sys.stderr)
            return 1
        return 0
    finally:
        # Camera objects must release their libusb context before the testbed
        # goes away.
        gc.collect()
        testbed.stop()


if __name__ == "__main__":
    sys.exit(main())
