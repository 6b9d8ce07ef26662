"""Whole frames of raw temperatures to degrees Celsius."""
from __future__ import annotations

import numpy as np
import numpy.typing as npt

from . import _sdk
from .correction import raw_values

__all__ = ["to_celsius", "temperature_half"]


def _checked_out(out: object, shape: tuple[int, ...]) -> npt.NDArray[np.float32]:
    """`out` when compiled code may write `shape` float32 values into it in
    place: TypeError for what is no array, ValueError for an array that
    does not fit."""
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy.ndarray, not {type(out).__name__}")
    if out.dtype != np.float32:
        raise ValueError(f"out must be float32, not {out.dtype}")
    if out.shape != shape:
        raise ValueError(f"out must be of the shape of raw, {shape}, not {out.shape}")
    if not out.flags.c_contiguous:
        raise ValueError("out must be C-contiguous")
    # Read-only memory (a read-only mapping, a bytes object's buffer) would
    # be written through a raw pointer: refuse it, as NumPy does.
    if not out.flags.writeable:
        raise ValueError("out must be writeable; this array is read-only")
    return out


def to_celsius(raw: npt.ArrayLike, out: npt.NDArray[np.float32] | None = None) -> npt.NDArray[np.float32]:
    """Degrees Celsius of every raw temperature (1/64 K) in `raw`, as a
    float32 array of the same shape: each value equals
    `vorla_thermal_camera.temp_to_celsius` of that value (raw x 0.015625 -
    273.15, rounded once to single precision).

    `raw` is read as uint16: other integer dtypes are converted when their
    values lie in 0..65535 (ValueError otherwise); a float array, or anything
    that is not integers, is refused (TypeError) rather than cast; a
    C-contiguous uint16 array, such as a frame or its `temperature_half`, is
    read in place. `out`, when given, must be a writeable,
    C-contiguous float32 `numpy.ndarray` of the same shape and receives the
    result (TypeError for what is no array; ValueError for another dtype
    or shape, a non-contiguous or a read-only array).
    """
    values = raw_values(raw)
    result: npt.NDArray[np.float32]
    if out is None:
        result = np.empty(values.shape, dtype=np.float32)
    else:
        result = _checked_out(out, values.shape)
    # An `out` that shares memory with `raw` would be overwritten while it is
    # still being read: convert into fresh memory, then copy.
    target = np.empty_like(result) if out is not None and np.may_share_memory(values, result) else result
    if _sdk.library().vorla_raw_to_celsius(values.ctypes.data, target.ctypes.data, values.size) != 0:
        raise RuntimeError("the conversion refused its buffers")
    if target is not result:
        np.copyto(result, target)
    return result


def temperature_half(frame: npt.NDArray[np.uint16]) -> npt.NDArray[np.uint16]:
    """The lower half of a raw frame from `ThermalCamera.get_raw_frame()`:
    the raw temperatures once the camera is in temperature mode (a view,
    not a copy)."""
    if not isinstance(frame, np.ndarray):
        raise TypeError(f"frame must be a numpy.ndarray, not {type(frame).__name__}")
    if frame.ndim != 2:
        raise ValueError(f"a frame has two dimensions, not {frame.ndim}")
    return frame[frame.shape[0] // 2:]
