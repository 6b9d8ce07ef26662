"""The share of the USB bandwidth the camera's stream asks for."""
from __future__ import annotations

import ctypes
import math

from . import _sdk

__all__ = ["set_bandwidth_factor", "bandwidth_factor"]


def set_bandwidth_factor(factor: float) -> None:
    """The share (0 to 1) of the negotiated isochronous bandwidth that the
    next stream start asks for: below 1 when other devices on the same USB
    controller (webcams, audio) leave too little; 0 takes the smallest
    setting that has bandwidth. 1.0 at load."""
    if isinstance(factor, bool) or not isinstance(factor, (int, float)):
        raise TypeError("factor must be a number")
    # Compared as given: float() of a huge int would raise OverflowError.
    if not (0 <= factor <= 1 and (isinstance(factor, int) or math.isfinite(factor))):
        raise ValueError(f"factor must be 0 to 1, not {factor}")
    _sdk.call("uvc_camera_set_bandwidth_factor", float(factor))


def bandwidth_factor() -> float:
    """The share the next stream start asks for."""
    value = ctypes.c_float()
    _sdk.call("uvc_camera_get_bandwidth_factor", ctypes.byref(value))
    return value.value
