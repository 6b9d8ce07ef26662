"""Run a Python program against the virtual thermal camera, from the source tree.

    python run_virtual.py [OPTIONS] PROGRAM.py [ARGS...]

The same as `vorla-virtual-camera run [OPTIONS] PROGRAM.py [ARGS...]` of the
installed virtual-camera package (vorla_thermal_camera_virtual beside this
file), whose runner it uses:
the camera is plugged in (by default looking at the room scene at 25 frames
per second), the program runs unchanged as __main__, its exit status is
passed on. Needs libvcam.so (VCAM_LIBRARY) and umockdev.
"""
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[0:0] = [str(HERE)]

from vorla_thermal_camera_virtual.runner import main  # noqa: E402

if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(["run", *sys.argv[1:]]))
