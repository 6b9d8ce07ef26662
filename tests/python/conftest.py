"""Shared helpers for the Python tests of vorla_thermal_camera."""
import subprocess
import sys

import numpy as np
import pytest

import vorla_thermal_camera as vtc


def celsius_double(raw):
    """The double-precision conversion: raw * 0.015625 - 273.15."""
    return int(raw) * 0.015625 - 273.15


def celsius_single(raw):
    """The double-precision conversion rounded to the nearest float32."""
    return float(np.float32(celsius_double(raw)))


def run_python(code, *args, interpreter=sys.executable):
    """Runs code in a fresh interpreter; returns its completed process."""
    return subprocess.run([interpreter, "-c", code, *args], capture_output=True, text=True,
                          timeout=120)


@pytest.fixture
def cam():
    """A camera object: the analysis methods need one but use none of its state."""
    return vtc.ThermalCamera()


# --- the virtual camera --------------------------------------------------------
# Camera tests run the module against the project's virtual camera: a USB device
# model behind umockdev's emulated usbfs that the real libusb talks to. The
# process must run under umockdev's preload library with VCAM_LIBRARY naming
# libvcam.so (scripts/test.sh sets both up).

import ctypes  # noqa: E402
import gc  # noqa: E402
import os  # noqa: E402
from pathlib import Path  # noqa: E402

# libusb logs the leak warnings that Testbed.leak_warnings() counts only at
# LIBUSB_DEBUG=2 or above (read at each libusb_init); the testbed leaves the
# level to the user.
os.environ.setdefault("LIBUSB_DEBUG", "2")

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "vcam" / "python"))


@pytest.fixture
def testbed():
    """An empty testbed; camera objects made in the test are gone before it stops."""
    import vcam

    if not vcam.preload_active():
        pytest.fail("camera tests need LD_PRELOAD=libumockdev-preload.so.0 (run scripts/test.sh)")
    if not vcam.library_path().exists():
        pytest.fail(f"camera tests need the virtual camera library at {vcam.library_path()} "
                    "(set VCAM_LIBRARY, or run scripts/test.sh)")
    tb = vcam.Testbed().__enter__()
    try:
        yield tb
    finally:
        gc.collect()
        # A failing test's traceback can keep a camera object alive; release
        # the SDK's camera system (which also closes its camera) so that the
        # device model never goes away under an open libusb context.
        ctypes.CDLL(vtc.__file__).uvc_camera_release()
        tb.stop()


@pytest.fixture
def thermal(testbed):
    """A testbed with one virtual thermal camera streaming at 25 frames per second."""
    import vcam

    dev = testbed.add(vcam.PROFILE_THERMAL)
    return testbed, dev
