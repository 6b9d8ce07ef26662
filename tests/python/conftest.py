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
