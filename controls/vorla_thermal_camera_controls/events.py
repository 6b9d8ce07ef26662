"""What a reconnecting stream reports besides frames: one frozen record per
event, each with the moment it happened (wall clock, `time.time_ns()`) and
one line of text fit for a log."""
from __future__ import annotations

from dataclasses import dataclass, field

__all__ = ["StreamEvent", "StreamStarted", "CameraWentAway", "CameraBack", "StreamStalled", "StreamStopped"]


@dataclass(frozen=True)
class StreamEvent:
    """Base of every event; `kind` names it: "started", "gone", "back",
    "stalled" or "stopped"."""

    kind: str
    at_ns: int
    message: str


@dataclass(frozen=True)
class StreamStarted(StreamEvent):
    """The stream runs for the first time; `serial` of the camera when it told it."""

    kind: str = field(default="started", init=False)
    serial: str = ""


@dataclass(frozen=True)
class CameraWentAway(StreamEvent):
    """The camera left the bus, was reset, or its stream ended; `reason` says why."""

    kind: str = field(default="gone", init=False)
    reason: str = ""


@dataclass(frozen=True)
class StreamStalled(StreamEvent):
    """The camera stayed open but sent no frame for `silent_s` seconds (the
    watchdog); the stream treats it as gone and power-cycles nothing: it closes
    and reopens the camera."""

    kind: str = field(default="stalled", init=False)
    silent_s: float = 0.0


@dataclass(frozen=True)
class CameraBack(StreamEvent):
    """The camera streams again: the gap lasted `gap_s` seconds (from the last
    frame before the loss to the first after it) and `missed_frames` frames
    were not received in it, at the camera's frame rate."""

    kind: str = field(default="back", init=False)
    gap_s: float = 0.0
    missed_frames: int = 0
    reason: str = ""
    """Why it had gone (the reason of the "gone" event before it)."""
    attempts: int = 0
    """Opens tried before this one succeeded."""


@dataclass(frozen=True)
class StreamStopped(StreamEvent):
    """The stream was stopped (a method, SIGTERM, Ctrl-C); the camera is closed."""

    kind: str = field(default="stopped", init=False)
