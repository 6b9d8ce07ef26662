"""What the web view, the alarms and the broker share within one monitor run:
the configured regions, the alarm feed and the latest figures of each region.

The plugins are created one by one from the same parsed command line, so the
one `Shared` of a run hangs on that namespace; whichever plugin asks first
makes it."""
from __future__ import annotations

import argparse
import threading
from collections.abc import Callable
from dataclasses import dataclass, field

from .logline import ERR, LogLine
from .regions import Region, RegionFigures

__all__ = ["AlarmEvent", "Shared", "shared"]



@dataclass(frozen=True)
class AlarmEvent:
    """An alarm raised or cleared."""

    kind: str
    """"raised" or "cleared"."""
    name: str
    region: str
    """The region's name, "frame" for the whole image, "camera" for the camera itself."""
    value_c: float | None
    threshold_c: float | None
    at_ns: int
    """When, on the wall clock (`time.time_ns()`)."""
    message: str
    """The event as one log line."""


AlarmListener = Callable[[AlarmEvent], None]


@dataclass
class Shared:
    regions: tuple[Region, ...] = ()
    alarm_names: tuple[str, ...] = ()
    log: Callable[..., None] = field(default_factory=LogLine)
    """The monitor's log: `log(text, priority)`, one line per event."""
    _listeners: list[AlarmListener] = field(default_factory=list)
    _active: dict[str, AlarmEvent] = field(default_factory=dict)
    _figures: dict[str, RegionFigures] = field(default_factory=dict)
    _lock: threading.Lock = field(default_factory=threading.Lock)

    def subscribe(self, listener: AlarmListener) -> None:
        """`listener` hears every alarm event from now on; it runs on the
        thread that raised the event and must return fast."""
        with self._lock:
            self._listeners.append(listener)

    def unsubscribe(self, listener: AlarmListener) -> None:
        with self._lock:
            if listener in self._listeners:
                self._listeners.remove(listener)

    def publish(self, event: AlarmEvent) -> None:
        with self._lock:
            if event.kind == "raised":
                self._active[event.name] = event
            else:
                self._active.pop(event.name, None)
            listeners = list(self._listeners)
        for listener in listeners:
            try:
                listener(event)
            except Exception as error:  # a listener's fault must not stop the alarms of the others
                self.log(f"alarm listener {listener!r} failed: {error!r}", ERR)

    def active_alarms(self) -> list[AlarmEvent]:
        """The alarms raised and not cleared, oldest first."""
        with self._lock:
            return sorted(self._active.values(), key=lambda e: e.at_ns)

    def set_region_figures(self, figures: dict[str, RegionFigures]) -> None:
        with self._lock:
            self._figures = dict(figures)

    def region_figures(self) -> dict[str, RegionFigures]:
        """The figures of each configured region in the last second's frame (empty while gone)."""
        with self._lock:
            return dict(self._figures)


_ATTRIBUTE = "_vorla_monitor_shared"


def shared(args: argparse.Namespace) -> Shared:
    """The run's shared state, made on first use from `args`."""
    found = getattr(args, _ATTRIBUTE, None)
    if isinstance(found, Shared):
        return found
    made = Shared()
    log = getattr(args, "log_line", None)
    if callable(log):
        made.log = log
    setattr(args, _ATTRIBUTE, made)
    return made
