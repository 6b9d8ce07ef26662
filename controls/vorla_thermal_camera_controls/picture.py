"""The camera's own picture: the upper half of every frame, YUYV, as the
camera paints it in its pseudo-colour palette (`CameraControls.pseudo_color`).

    rgb = picture_rgb(cam.get_raw_frame())          # (192, 256, 3) uint8, R G B
    bgr = picture_rgb(frame, order="BGR")           # for OpenCV's imshow

The conversion is the UVC layer's, in compiled code, one pass, no Python loop.
"""
from __future__ import annotations

from typing import Literal

import numpy as np
import numpy.typing as npt

from . import _sdk

__all__ = ["picture_rgb"]


def picture_rgb(frame: npt.NDArray[np.uint16], order: Literal["RGB", "BGR"] = "RGB",
                out: npt.NDArray[np.uint8] | None = None) -> npt.NDArray[np.uint8]:
    """The picture half of a raw frame from `ThermalCamera.get_raw_frame()`
    as a (rows / 2, columns, 3) uint8 array in `order`; `out`, when given,
    must be a C-contiguous uint8 array of that shape and receives it."""
    if not isinstance(frame, np.ndarray) or frame.dtype != np.uint16 or frame.ndim != 2:
        raise TypeError("frame must be a 2-D uint16 array as get_raw_frame() returns it, not "
                        f"{getattr(frame, 'dtype', type(frame).__name__)} {getattr(frame, 'shape', '')}")
    if order not in ("RGB", "BGR"):
        raise ValueError(f"order must be 'RGB' or 'BGR', not {order!r}")
    rows, columns = frame.shape[0] // 2, frame.shape[1]
    if rows == 0 or columns == 0 or columns % 2:
        raise ValueError(f"a frame of {frame.shape} has no YUYV picture half (even width, two halves)")
    picture = np.ascontiguousarray(frame[:rows])
    shape = (rows, columns, 3)
    if out is None:
        result: npt.NDArray[np.uint8] = np.empty(shape, dtype=np.uint8)
    else:
        if out.dtype != np.uint8 or out.shape != shape or not out.flags.c_contiguous:
            raise ValueError(f"out must be a C-contiguous uint8 array of shape {shape}")
        result = out
    code = _sdk.library().vorla_yuyv_to_rgb(picture.ctypes.data, picture.nbytes, columns, rows,
                                            result.ctypes.data, result.nbytes, int(order == "BGR"))
    if code != 0:
        raise RuntimeError(f"the picture conversion refused its buffers ({code})")
    return result
