"""Frames with the moment each arrived and the frames missed before it."""
from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Protocol

import numpy as np
import numpy.typing as npt

from . import _sdk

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

    def __init__(self, camera: CameraWithFrames) -> None:
        if not callable(getattr(camera, "get_raw_frame", None)):
            raise TypeError(f"camera must be a vorla_thermal_camera.ThermalCamera, not {type(camera).__name__}")
        self._camera = camera
        self._previous = 0

    def read(self) -> TimedFrame | None:
        frame = self._camera.get_raw_frame()
        if frame.size == 0:
            return None
        arrival = last_frame_arrival()
        # A sequence that did not grow belongs to a new stream.
        missed = arrival.sequence - self._previous - 1 if 0 < self._previous < arrival.sequence else 0
        self._previous = arrival.sequence
        return TimedFrame(frame, arrival.arrived_ns, arrival.sequence, missed)
