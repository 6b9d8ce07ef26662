"""One camera stream shared by every viewer of the page.

The reader thread only drops the newest frame into a slot and, when anybody
watches, wakes the event loop once; each viewer's sender then takes whatever
is newest when it is ready. A viewer whose socket drains slowly therefore
skips frames instead of queueing them, and no viewer ever holds up the reader.
"""
from __future__ import annotations

import asyncio
import json
import struct
import threading
import time
from collections import deque
from typing import TYPE_CHECKING

import numpy as np

from .regions import temperatures

if TYPE_CHECKING:
    from vorla_thermal_camera_controls import TimedFrame

__all__ = ["FrameHub", "Viewer", "FRAME_MAGIC", "HEADER"]

# Binary frame message: magic, sequence, width, height, frames missed by the
# reader before it, the frame's arrival on the wall clock (ns), then width x
# height little-endian uint16 raw temperatures (1/64 K).
FRAME_MAGIC = b"VTF1"
HEADER = struct.Struct("<4sIHHIQ")
# Text messages (state, alarms, figures) a viewer that does not read may fall
# behind by before the oldest are dropped.
MAX_PENDING_TEXT = 64


class Viewer:
    def __init__(self) -> None:
        self.wake = asyncio.Event()
        self.texts: deque[str] = deque(maxlen=MAX_PENDING_TEXT)
        self.last_sequence = -1
        self.frames_sent = 0
        self.bytes_sent = 0


class FrameHub:
    """Lives on the web server's event loop; `offer` is called on the reader thread."""

    def __init__(self, loop: asyncio.AbstractEventLoop) -> None:
        self._loop = loop
        self._latest: TimedFrame | None = None
        self._viewers: set[Viewer] = set()
        self._watching = 0  # read by the reader thread without a lock: a stale count costs one wake-up
        self._wake_pending = threading.Event()
        self._encoded: tuple[int, bytes] | None = None
        # monotonic -> wall clock, taken once: the page compares arrival with its own clock
        self._wall_offset_ns = time.time_ns() - time.monotonic_ns()

    # ---- reader thread -------------------------------------------------------

    def offer(self, frame: TimedFrame) -> None:
        self._latest = frame
        if self._watching and not self._wake_pending.is_set():
            self._wake_pending.set()
            self._loop.call_soon_threadsafe(self._wake_all)

    def announce(self, message: dict[str, object]) -> None:
        """Sends a JSON message to every viewer (any thread)."""
        text = json.dumps(message, separators=(",", ":"))
        self._loop.call_soon_threadsafe(self._queue_text, text)

    # ---- event loop ------------------------------------------------------------

    def _wake_all(self) -> None:
        self._wake_pending.clear()
        for viewer in self._viewers:
            viewer.wake.set()

    def _queue_text(self, text: str) -> None:
        for viewer in self._viewers:
            viewer.texts.append(text)
            viewer.wake.set()

    def join(self, viewer: Viewer) -> None:
        self._viewers.add(viewer)
        self._watching = len(self._viewers)
        viewer.wake.set()  # the newest frame at once, not at the next one

    def leave(self, viewer: Viewer) -> None:
        self._viewers.discard(viewer)
        self._watching = len(self._viewers)

    @property
    def viewers(self) -> int:
        return len(self._viewers)

    def latest(self) -> TimedFrame | None:
        return self._latest

    def encoded_latest(self) -> tuple[int, bytes] | None:
        """(sequence, message) of the newest frame, encoded once for all viewers."""
        frame = self._latest
        if frame is None:
            return None
        if self._encoded is not None and self._encoded[0] == frame.sequence:
            return self._encoded
        temps = temperatures(frame.frame)
        height, width = temps.shape
        header = HEADER.pack(FRAME_MAGIC, frame.sequence & 0xFFFFFFFF, width, height,
                             min(max(frame.missed, 0), 0xFFFFFFFF), frame.arrived_ns + self._wall_offset_ns)
        body = np.ascontiguousarray(temps, dtype="<u2").tobytes()
        self._encoded = (frame.sequence, header + body)
        return self._encoded
