"""A small stand-in for the monitor around one plug-in: a context whose state,
settings and camera calls the test controls, and synthetic frames."""
from __future__ import annotations

import threading
import time
from dataclasses import dataclass, field, replace

import numpy as np

from vorla_thermal_camera_controls import TimedFrame

BACKGROUND = 18762            # 20.0 °C
HOT, HOT_AT = 21322, (200, 40)   # 60.0 °C at (x, y)
COLD, COLD_AT = 18000, (10, 150)


def scene(hot=HOT, hot_at=HOT_AT, cold=COLD, cold_at=COLD_AT, background=BACKGROUND):
    """A camera frame (384 x 256: picture half, then temperatures): a flat
    background with one hot and one cold pixel."""
    frame = np.zeros((384, 256), dtype=np.uint16)
    temps = frame[192:]
    temps[:] = background
    temps[hot_at[1], hot_at[0]] = hot
    temps[cold_at[1], cold_at[0]] = cold
    return frame


def timed(frame, sequence=1, missed=0, arrived_ns=None):
    return TimedFrame(frame, time.monotonic_ns() if arrived_ns is None else arrived_ns, sequence, missed)


@dataclass(frozen=True)
class State:
    status: str = "streaming"
    since_ns: int = 0
    reason: str = ""
    serial: str = "VC0001"


@dataclass(frozen=True)
class Settings:
    emissivity: float | None = None
    gain: object = None
    distance: int | None = None
    auto_shutter: bool | None = None


@dataclass(frozen=True)
class Event:
    kind: str
    at_ns: int
    message: str
    reason: str = ""


@dataclass(frozen=True)
class Figures:
    frames: int
    missed: int


class CameraRecorder:
    """Stands in for CameraControls: records what the page asked the camera."""

    def __init__(self):
        object.__setattr__(self, "calls", [])
        for name, value in (("emissivity", 0.95), ("gain", None), ("distance", 0)):
            object.__setattr__(self, name, value)

    def __setattr__(self, name, value):
        if name != "calls":
            self.calls.append((name, value))
        object.__setattr__(self, name, value)

    def trigger_shutter(self, wait=True):
        # The monitor never waits on the frames its own stream reads.
        self.calls.append(("trigger_shutter", None if wait is False else "waited"))

    def set_auto_shutter(self, on):
        self.calls.append(("set_auto_shutter", on))


@dataclass
class FakeContext:
    current: State = field(default_factory=State)
    newest: TimedFrame | None = None
    camera: CameraRecorder = field(default_factory=CameraRecorder)
    recorded: Settings = field(default_factory=Settings)
    camera_gone: bool = False
    stop_requested: bool = False
    lock: threading.Lock = field(default_factory=threading.Lock)

    def state(self):
        return self.current

    def latest(self):
        return self.newest

    def settings(self):
        return self.recorded

    def run_on_camera(self, action, timeout_s=5.0):
        if self.camera_gone:
            raise RuntimeError("the camera is gone")
        with self.lock:
            return action(self.camera)

    def update_settings(self, **changes):
        """Applies on the camera and keeps, as the monitor does."""
        if self.camera_gone:
            raise RuntimeError("the camera is gone")
        for name, value in changes.items():
            if name == "auto_shutter":
                self.camera.set_auto_shutter(value)
            else:
                setattr(self.camera, name, value)
        self.recorded = replace(self.recorded, **changes)
        return self.recorded

    def request_stop(self):
        self.stop_requested = True
