"""The monitor: a reconnecting stream run headless, its frames and events
handed to plugins, figures kept per second.

Threads: the reader thread iterates the stream and calls every plugin's
`on_frame` and `on_event`; the thread that called `run` (the command's main
thread) wakes once a second for `on_second` and for a stop request. `run`
returns after the stream has closed the camera and every plugin was stopped.
"""
from __future__ import annotations

import threading
import time
from collections.abc import Callable
from typing import TypeVar

import numpy as np

from vorla_thermal_camera_controls import (CameraControls, CameraSettings, ReconnectingStream, StreamEvent,
                                           TimedFrame, temperature_half, to_celsius)

from .logline import ERR, LogLine
from .plugin import CameraState, MonitorPlugin, SecondFigures

__all__ = ["Monitor"]

T = TypeVar("T")
STATUS_AFTER = {"started": "streaming", "back": "streaming", "gone": "gone", "stalled": "reconnecting",
                "stopped": "stopped"}


class Monitor:
    """Implements `MonitorContext` for its plugins."""

    def __init__(self, stream: ReconnectingStream, plugins: list[MonitorPlugin], log: LogLine) -> None:
        self._stream = stream
        self._plugins = plugins
        self._log = log
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._state = CameraState("starting", time.time_ns())
        self._latest: TimedFrame | None = None
        self._frames = 0
        self._missed = 0
        self._reader: threading.Thread | None = None
        self.failure: BaseException | None = None

    # ---- MonitorContext ------------------------------------------------------

    def state(self) -> CameraState:
        return self._state

    def latest(self) -> TimedFrame | None:
        return self._latest

    def settings(self) -> CameraSettings:
        return self._stream.settings

    def run_on_camera(self, action: Callable[[CameraControls], T], timeout_s: float = 5.0) -> T:
        return self._stream.run_on_camera(action, timeout_s)

    def update_settings(self, **changes: object) -> CameraSettings:
        return self._stream.update_settings(**changes)

    def request_stop(self) -> None:
        self._stop.set()
        self._stream.stop(timeout_s=0)

    # ---- running -----------------------------------------------------------------

    def run(self) -> int:
        """Runs until `request_stop`; 0, or 1 when the reader failed."""
        started: list[MonitorPlugin] = []
        try:
            for plugin in self._plugins:
                plugin.start(self)
                started.append(plugin)
            self._reader = threading.Thread(target=self._read, name="monitor-reader", daemon=True)
            self._reader.start()
            next_second = time.monotonic() + 1.0
            while not self._stop.wait(max(0.0, next_second - time.monotonic())):
                next_second += 1.0
                if time.monotonic() > next_second:  # a suspended machine: no burst of seconds
                    next_second = time.monotonic() + 1.0
                self._second()
        finally:
            self._stream.stop(timeout_s=2.0)
            if self._reader is not None:
                self._reader.join(timeout=2.0)
                if self._reader.is_alive():
                    self._log("the reader thread did not end within 2 s", ERR)
            for plugin in reversed(started):
                try:
                    plugin.stop()
                except Exception as error:  # one plugin's failure must not keep the others running
                    self._log(f"plugin {plugin.name} failed to stop: {error!r}", ERR)
        return 1 if self.failure is not None else 0

    def _read(self) -> None:
        try:
            for item in self._stream:
                if isinstance(item, StreamEvent):
                    self._event(item)
                else:
                    self._frame(item)
        except BaseException as error:  # reported by run(); the monitor stops
            self.failure = error
            self._log(f"the stream failed: {error!r}", ERR)
        finally:
            self._stop.set()

    def _event(self, event: StreamEvent) -> None:
        status = STATUS_AFTER.get(event.kind)
        if status is not None:
            reason = "" if status == "streaming" else (getattr(event, "reason", "") or self._state.reason)
            self._state = CameraState(status, event.at_ns, reason, self._stream.serial)
        for plugin in self._plugins:
            self._call(plugin, "on_event", event)

    def _frame(self, frame: TimedFrame) -> None:
        self._latest = frame
        with self._lock:
            self._frames += 1
            self._missed += frame.missed
        for plugin in self._plugins:
            self._call(plugin, "on_frame", frame)

    def _call(self, plugin: MonitorPlugin, method: str, argument: object) -> None:
        try:
            getattr(plugin, method)(argument)
        except Exception as error:
            self._log(f"plugin {plugin.name} failed in {method}: {error!r}", ERR)

    def _second(self) -> None:
        with self._lock:
            frames, missed = self._frames, self._missed
            self._frames = self._missed = 0
        latest = self._latest
        low = high = mean = None
        if frames and latest is not None:
            celsius = to_celsius(temperature_half(latest.frame))
            low, high, mean = float(celsius.min()), float(celsius.max()), float(np.mean(celsius, dtype=np.float64))
        figures = SecondFigures(time.time_ns(), frames, missed, low, high, mean, self._state.status)
        for plugin in self._plugins:
            self._call(plugin, "on_second", figures)
