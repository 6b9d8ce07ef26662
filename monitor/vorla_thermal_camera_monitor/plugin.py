"""What the monitor offers its plugins, and what a plugin offers the monitor.

A plugin (a recorder, a web view, alarms, MQTT) gets a `MonitorContext` at
`start`, then every frame and event on the monitor's reader thread, and the
figures of every second on the same thread. It must return from `on_frame`,
`on_event` and `on_second` at once: hand the work to a thread of its own and
end that thread in `stop`, within a second.
"""
from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass
from typing import Protocol, TypeVar

from vorla_thermal_camera_controls import CameraControls, CameraSettings, StreamEvent, TimedFrame

__all__ = ["CameraState", "SecondFigures", "MonitorContext", "MonitorPlugin", "STATUSES"]

T = TypeVar("T")
STATUSES = ("starting", "streaming", "gone", "reconnecting", "stopped")


@dataclass(frozen=True)
class CameraState:
    """Where the camera is: `status` one of STATUSES, since `since_ns`
    (`time.time_ns()`), with the `reason` of the last loss ("" when none) and
    the camera's `serial` ("" before it told it)."""

    status: str
    since_ns: int
    reason: str = ""
    serial: str = ""


@dataclass(frozen=True)
class SecondFigures:
    """One second of the stream: frames received, frames missed, and the
    minimum, maximum and mean temperature (°C) of its last frame; the
    temperatures are None when no frame came in that second."""

    at_ns: int
    frames: int
    missed: int
    min_c: float | None
    max_c: float | None
    mean_c: float | None
    status: str


class MonitorContext(Protocol):
    def state(self) -> CameraState: ...

    def latest(self) -> TimedFrame | None:
        """The newest frame, shared between all callers: never change it."""
        ...

    def settings(self) -> CameraSettings: ...

    def run_on_camera(self, action: Callable[[CameraControls], T], timeout_s: float = 5.0) -> T:
        """Runs a control call serialised with the stream; raises CameraGone
        when the camera is away."""
        ...

    def update_settings(self, **changes: object) -> CameraSettings:
        """Changes settings on the camera and keeps them across reconnects."""
        ...

    def request_stop(self) -> None: ...


class MonitorPlugin(Protocol):
    name: str

    def start(self, context: MonitorContext) -> None: ...
    def on_frame(self, frame: TimedFrame) -> None: ...
    def on_event(self, event: StreamEvent) -> None: ...
    def on_second(self, figures: SecondFigures) -> None: ...
    def stop(self) -> None: ...
