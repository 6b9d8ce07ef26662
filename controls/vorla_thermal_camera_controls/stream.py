"""Frames of a streaming `ThermalCamera` that tell a camera that is gone from
one that has no frame yet.

    reader = StreamReader(cam)          # cam streams (start_stream)
    try:
        for timed in reader:            # TimedFrame: frame, arrived_ns, sequence, missed
            ...
    except CameraGone as gone:
        print("camera lost:", gone.reason)

`ThermalCamera.get_raw_frame()` answers a camera that left the bus with an
empty array at once, again and again; a loop over it spins. The reader asks
the SDK, whenever a wait ends without a frame, whether the stream can still
deliver anything, and raises `CameraGone` when it cannot: within one frame
wait of the loss, and never in a busy loop.

The reader waits for frames through the SDK's own frame wait called with the
interpreter lock released, so other Python threads (a web server, a
recorder) run while it waits; `get_raw_frame()` would hold the lock for the
whole wait. The arrays are those `get_raw_frame()` returns: uint16, shape
(height, width), a new array per frame.
"""
from __future__ import annotations

import ctypes
import threading
import time
from collections.abc import Iterator
from typing import Protocol

import numpy as np
import numpy.typing as npt

from . import _sdk
from .errors import CameraError, CameraGone
from .flat_field import frozen
from .frames import TimedFrame, last_frame_arrival

__all__ = ["StreamReader", "StreamingCamera", "NotStreamingError", "stream_condition", "CONDITIONS"]

# What the SDK says of a stream that can deliver no frame any more.
CONDITIONS: dict[int, str] = {
    1: "the camera left the bus",
    2: "the camera's video endpoint stayed halted",
    3: "every USB transfer of the stream failed",
}


class NotStreamingError(CameraError):
    """The camera given to the reader is not streaming: start_stream() first."""


class StreamingCamera(Protocol):
    """What the reader needs of a camera object: `vorla_thermal_camera.ThermalCamera`."""

    def is_open(self) -> bool: ...
    def is_streaming(self) -> bool: ...
    def get_camera_info(self) -> tuple[int, int, int]: ...


def stream_condition() -> str | None:
    """Why the running stream can deliver no frame any more, or None while
    frames can still come (or no stream runs). Never waits."""
    condition = ctypes.c_int()
    if _sdk.library().vorla_stream_condition(ctypes.byref(condition)) != 0:
        raise RuntimeError("the stream condition refused its argument")
    return CONDITIONS.get(condition.value, f"the stream ended (condition {condition.value})") \
        if condition.value else None


class StreamReader:
    """Iterates the frames of a streaming camera as `TimedFrame`s.

    - `read()` waits up to one frame wait (about a second) and returns the
      newest frame, or None when none came while the stream can still
      deliver (a camera that is slow, or whose firmware hangs);
    - iterating yields frames until `stop` (a `threading.Event`) is set, and
      raises `CameraGone` when the camera is gone, or when `silence_s` is
      given and no frame came for that long (a watchdog for a camera that
      stays on the bus but sends nothing).
    """

    def __init__(self, camera: StreamingCamera, *, silence_s: float | None = None,
                 stop: threading.Event | None = None) -> None:
        if silence_s is not None and silence_s <= 0:
            raise ValueError(f"silence_s must be above 0, not {silence_s}")
        self._camera = camera
        self._silence_s = silence_s
        self._stop = stop if stop is not None else threading.Event()
        self._previous = 0
        self._last_frame_ns = time.monotonic_ns()
        self._last_frame: npt.NDArray[np.uint16] | None = None

    @property
    def stop_event(self) -> threading.Event:
        """Set it (from any thread) to end the iteration after the current wait."""
        return self._stop

    def _geometry(self) -> tuple[int, int]:
        if not self._camera.is_open():
            raise NotStreamingError("no camera is open: open() and start_stream() first")
        if not self._camera.is_streaming():
            raise NotStreamingError("the camera is not streaming: start_stream() first")
        width, height, _fps = self._camera.get_camera_info()
        return height, width

    def read(self) -> TimedFrame | None:
        rows, columns = self._geometry()
        frame = np.empty((rows, columns), dtype=np.uint16)
        # ctypes releases the interpreter lock for the call; the SDK copies
        # exactly rows x columns x 2 bytes, the size of its hand-off frame.
        if _sdk.library().uvc_frame_get(frame.ctypes.data) == 0:
            arrival = last_frame_arrival()
            # A sequence that did not grow belongs to a new stream.
            missed = arrival.sequence - self._previous - 1 if 0 < self._previous < arrival.sequence else 0
            self._previous = arrival.sequence
            self._last_frame_ns = time.monotonic_ns()
            # Frames of a flat-field correction repeat the one before: marked, not dropped.
            still = frozen(frame, self._last_frame)
            self._last_frame = frame
            return TimedFrame(frame, arrival.arrived_ns, arrival.sequence, missed, still)
        why = stream_condition()
        if why is not None:
            raise CameraGone(why)
        return None

    def silent_for_s(self) -> float:
        """Seconds since the last frame (or since the reader was made)."""
        return (time.monotonic_ns() - self._last_frame_ns) / 1e9

    def __iter__(self) -> Iterator[TimedFrame]:
        self._last_frame_ns = time.monotonic_ns()
        while not self._stop.is_set():
            timed = self.read()
            if timed is not None:
                yield timed
                continue
            if self._silence_s is not None and self.silent_for_s() >= self._silence_s:
                raise CameraGone(f"no frame for {self.silent_for_s():.1f} s, the camera stopped answering")
