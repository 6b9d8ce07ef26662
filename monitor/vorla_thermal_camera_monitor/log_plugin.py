"""The monitor's built-in log: one line per stream event, and a line of
figures every `--log-every` seconds (frames, missed, the last frame's
temperatures) so that a journal shows the camera at work without a line
per second."""
from __future__ import annotations

import argparse

from vorla_thermal_camera_controls import StreamEvent, TimedFrame

from .logline import INFO, NOTICE, WARNING, LogLine
from .plugin import MonitorContext, SecondFigures

__all__ = ["LogPlugin", "add_arguments", "create"]

PRIORITIES = {"gone": WARNING, "stalled": WARNING, "started": NOTICE, "back": NOTICE, "stopped": NOTICE}


def add_arguments(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("log")
    group.add_argument("--log-every", type=float, default=60.0, metavar="S",
                       help="a line of figures every S seconds (default 60; 1 for every second; 0 for none)")


def create(args: argparse.Namespace) -> LogPlugin | None:
    every = float(args.log_every)
    if every < 0:
        raise ValueError(f"--log-every must be 0 or more, not {every}")
    return LogPlugin(every, getattr(args, "log_line", None) or LogLine())


class LogPlugin:
    name = "log"

    def __init__(self, every_s: float, log: LogLine) -> None:
        self._every = every_s
        self._log = log
        self._seconds = 0
        self._frames = 0
        self._missed = 0

    def start(self, context: MonitorContext) -> None:
        pass

    def on_frame(self, frame: TimedFrame) -> None:
        pass

    def on_event(self, event: StreamEvent) -> None:
        self._log(event.message, PRIORITIES.get(event.kind, INFO))

    def on_second(self, figures: SecondFigures) -> None:
        if self._every <= 0:
            return
        self._seconds += 1
        self._frames += figures.frames
        self._missed += figures.missed
        if self._seconds < self._every:
            return
        if figures.min_c is None or figures.max_c is None or figures.mean_c is None:
            temperatures = "no frame in the last second"
        else:
            temperatures = (f"last frame min {figures.min_c:.1f} °C, max {figures.max_c:.1f} °C, "
                            f"mean {figures.mean_c:.1f} °C")
        self._log(f"last {self._seconds} s: {self._frames} frames, {self._missed} missed; "
                  f"camera {figures.status}; {temperatures}")
        self._seconds = self._frames = self._missed = 0

    def stop(self) -> None:
        pass
