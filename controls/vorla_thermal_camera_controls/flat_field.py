"""The flat-field correction seen from the frames.

While the shutter is closed the camera keeps sending the last picture: its
temperatures repeat bit for bit. A live microbolometer picture never does
(every pixel carries its own noise), so a frame whose temperature half equals
the one before it belongs to a flat-field correction. The camera's command
set reports no shutter activity that could say so instead.
"""
from __future__ import annotations

import time
from typing import Any

import numpy as np
import numpy.typing as npt

__all__ = ["FLAT_FIELD_BOUND_S", "TYPICAL_FREEZE_S", "frozen", "wait_for_live_picture"]

TYPICAL_FREEZE_S = 0.5
"""How long the picture stands still during a flat-field correction."""
FLAT_FIELD_BOUND_S = 2.0
"""The default bound of a wait for the picture to come back."""
# A freeze starts within a few frames of the command; none seen by then: none happened.
_FREEZE_START_S = 0.3


def frozen(frame: npt.NDArray[np.uint16], previous: npt.NDArray[np.uint16] | None) -> bool:
    """Whether `frame` repeats the temperatures (lower half) of `previous`."""
    if previous is None or previous.shape != frame.shape or frame.ndim != 2:
        return False
    half = frame.shape[0] // 2
    return bool(np.array_equal(frame[half:], previous[half:]))


def wait_for_live_picture(camera: Any, timeout_s: float) -> None:
    """Waits, bounded by `timeout_s`, until the picture moves again after a
    shutter command. Reads (and so consumes) the frames of a streaming
    `camera`; a camera that does not stream is given the typical freeze."""
    deadline = time.monotonic() + timeout_s
    streaming = getattr(camera, "is_streaming", None)
    if not (callable(streaming) and streaming() and hasattr(camera, "get_raw_frame")):
        time.sleep(min(TYPICAL_FREEZE_S, timeout_s))
        return
    previous: npt.NDArray[np.uint16] | None = None
    seen_freeze = False
    start = time.monotonic()
    while time.monotonic() < deadline:
        frame = camera.get_raw_frame()
        if frame.size == 0:
            continue  # no frame within the SDK's wait; the deadline still holds
        if frozen(frame, previous):
            seen_freeze = True
        elif previous is not None and (seen_freeze or time.monotonic() - start > _FREEZE_START_S):
            return  # moving again after the freeze, or no freeze came at all
        previous = frame
    raise TimeoutError(f"the picture was still frozen {timeout_s:g} s after the shutter closed")
