"""Whole frames of raw temperatures to degrees Celsius."""
from __future__ import annotations

import numpy as np
import numpy.typing as npt

from . import _sdk
from .correction import raw_values

__all__ = ["to_celsius", "temperature_half"]

def to_celsius(raw: npt.ArrayLike, out: npt.NDArray[np.float32] | None = None) -> npt.NDArray[np.float32]:
    """Degrees Celsius of every raw temperature (1/64 K) in `raw`, as a
    float32 array of the same shape: each value equals
    `vorla_thermal_camera.temp_to_celsius` of that value (raw x 0.015625 -
    273.15, rounded once to single precision).

    `raw` is read as uint16: other integer dtypes are converted when their
    values lie in 0..65535 (ValueError otherwise), a float array is refused
    (TypeError) rather than cast; a C-contiguous uint16 array, such as a frame
    or its `temperature_half`, is read in place. `out`, when given, must be a C-contiguous float32 array of
    the same shape and receives the result.
    """
    values = raw_values(raw)
    if out is None:
        result: npt.NDArray[np.float32] = np.empty(values.shape, dtype=np.float32)
    else:
        if out.dtype != np.float32 or out.shape != values.shape or not out.flags.c_contiguous:
            raise ValueError(f"out must be a C-contiguous float32 array of shape {values.shape}")
        result = out
    if _sdk.library().vorla_raw_to_celsius(values.ctypes.data, result.ctypes.data, values.size) != 0:
        raise RuntimeError("the conversion refused its buffers")
    return result


def temperature_half(frame: npt.NDArray[np.uint16]) -> npt.NDArray[np.uint16]:
    """The lower half of a raw frame from `ThermalCamera.get_raw_frame()`:
    the raw temperatures once the camera is in temperature mode (a view,
    not a copy)."""
    if frame.ndim != 2:
        raise ValueError(f"a frame has two dimensions, not {frame.ndim}")
    return frame[frame.shape[0] // 2:]
