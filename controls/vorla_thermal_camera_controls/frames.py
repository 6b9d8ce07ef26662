"""Frames with the moment each arrived and the frames missed before it."""
from __future__ import annotations

import ctypes
import time
from dataclasses import dataclass
from typing import Literal, Protocol

import numpy as np
import numpy.typing as npt

from . import _sdk
from .flat_field import FLAT_FIELD_BOUND_S, frozen

__all__ = ["FrameArrival", "TimedFrame", "FrameReader", "CameraWithFrames", "last_frame_arrival"]


@dataclass(frozen=True)
class FrameArrival:
    """When the frame the last `get_raw_frame()` returned arrived."""

    arrived_ns: int
    """The moment the frame was complete on the host, on the clock of
    `time.monotonic_ns()`."""
    sequence: int
    """The frame's number in its stream, from 1 at each stream start; a gap
    between two frames counts the frames missed between them."""


@dataclass(frozen=True)
class TimedFrame:
    """A frame from `ThermalCamera.get_raw_frame()` with its arrival."""

    frame: npt.NDArray[np.uint16]
    arrived_ns: int
    sequence: int
    missed: int
    """Frames the camera completed after the frame this reader returned
    before, and that nobody read: the reader was slower than the camera."""
    frozen: bool = False
    """The frame repeats the temperatures of the frame before it: the
    shutter is closed for a flat-field correction (flat_field.py)."""


def last_frame_arrival() -> FrameArrival:
    """The arrival of the frame the process's last `get_raw_frame()` (or
    `capture_frame()`) returned; sequence 0 before any."""
    arrived_ns, sequence = ctypes.c_uint64(), ctypes.c_uint32()
    if _sdk.library().vorla_last_frame_arrival(ctypes.byref(arrived_ns), ctypes.byref(sequence)) != 0:
        raise RuntimeError("the frame arrival refused its arguments")
    return FrameArrival(arrived_ns.value, sequence.value)


class CameraWithFrames(Protocol):
    """What `FrameReader` needs of a camera object: `vorla_thermal_camera.ThermalCamera`."""

    def get_raw_frame(self) -> npt.NDArray[np.uint16]: ...


class FrameReader:
    """Reads frames from a streaming `ThermalCamera` with the moment each
    arrived and the count of frames missed since the one before:

        reader = FrameReader(cam)
        timed = reader.read()       # None when no frame came within a second
        timed.frame, timed.arrived_ns, timed.missed
    """

    def __init__(self, camera: CameraWithFrames, flat_field: Literal["mark", "skip"] = "mark") -> None:
        """`flat_field`: "mark" returns the frames of a flat-field correction
        with `frozen` set; "skip" leaves them out (`read` then waits for the
        next live frame, at most about a second more than the freeze)."""
        if flat_field not in ("mark", "skip"):
            raise ValueError(f"flat_field must be 'mark' or 'skip', not {flat_field!r}")
        if not callable(getattr(camera, "get_raw_frame", None)):
            raise TypeError(f"camera must be a vorla_thermal_camera.ThermalCamera, not {type(camera).__name__}")
        self._camera = camera
        self._previous = 0
        self._skip = flat_field == "skip"
        self._last_frame: npt.NDArray[np.uint16] | None = None

    def read(self) -> TimedFrame | None:
        deadline = time.monotonic() + FLAT_FIELD_BOUND_S
        missed_before = 0
        while True:
            frame = self._camera.get_raw_frame()
            if frame.size == 0:
                return None
            arrival = last_frame_arrival()
            # A sequence that did not grow belongs to a new stream.
            missed = arrival.sequence - self._previous - 1 if 0 < self._previous < arrival.sequence else 0
            self._previous = arrival.sequence
            still = frozen(frame, self._last_frame)
            self._last_frame = frame
            if still and self._skip and time.monotonic() < deadline:
                missed_before += missed  # frozen frames left out on purpose are not missed
                continue
            return TimedFrame(frame, arrival.arrived_ns, arrival.sequence, missed_before + missed, still)
