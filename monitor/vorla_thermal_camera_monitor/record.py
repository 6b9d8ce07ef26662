"""The monitor's recorder: `--record DIR` writes every frame into rotating
16-bit TIFF segments (vorla_thermal_camera_controls.recorder).

    vorla-thermal-monitor --record /var/lib/thermal --segment-minutes 10 --keep-gib 50

A segment closes when the camera leaves and the next opens when it is back;
a full disk ends the recording with one log line while the monitor goes on.
Needs tifffile: pip install 'vorla_thermal_camera[record]'.
"""
from __future__ import annotations

import argparse
import dataclasses
import enum
import importlib.util
from typing import TYPE_CHECKING, Any

from vorla_thermal_camera_controls import StreamEvent, TimedFrame

from .logline import ERR, INFO, WARNING, LogLine
from .plugin import MonitorContext, SecondFigures
from .plugins import MissingExtra

if TYPE_CHECKING:
    from vorla_thermal_camera_controls.recorder import Recorder, RecorderEvent

__all__ = ["add_arguments", "create", "RecordPlugin"]

EXTRA = "pip install 'vorla_thermal_camera[record]'"


def add_arguments(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("recording (needs tifffile: " + EXTRA + ")")
    group.add_argument("--record", metavar="DIR", help="write every frame into 16-bit TIFF segments in DIR")
    group.add_argument("--segment-minutes", type=float, default=10.0, metavar="M",
                       help="start a new segment after M minutes (default 10)")
    group.add_argument("--segment-mib", type=int, default=2048, metavar="MIB",
                       help="start a new segment before one grows past MIB MiB (default 2048; "
                            "past 4096 segments are BigTIFF)")
    group.add_argument("--keep-gib", type=float, default=None, metavar="GIB",
                       help="delete the oldest segments beyond GIB GiB in DIR")
    group.add_argument("--keep-segments", type=int, default=None, metavar="N",
                       help="delete the oldest segments beyond N in DIR")


def create(args: argparse.Namespace) -> RecordPlugin | None:
    if not getattr(args, "record", None):
        return None
    if importlib.util.find_spec("tifffile") is None:
        raise MissingExtra("--record", "record")
    for name in ("segment_minutes", "segment_mib", "keep_gib", "keep_segments"):
        value = getattr(args, name)
        if value is not None and value <= 0:
            raise SystemExit(f"--{name.replace('_', '-')} must be above 0, not {value}")
    return RecordPlugin(args.record, segment_seconds=args.segment_minutes * 60,
                        segment_bytes=args.segment_mib * 1024 ** 2,
                        keep_bytes=None if args.keep_gib is None else int(args.keep_gib * 1024 ** 3),
                        keep_segments=args.keep_segments, log=getattr(args, "log_line", None) or LogLine())


def _settings_facts(settings: object) -> dict[str, Any]:
    """The settings the monitor keeps, as JSON-friendly values (None: as the camera has it)."""
    if dataclasses.is_dataclass(settings) and not isinstance(settings, type):
        return {k: (v.name if isinstance(v, enum.Enum) else v) for k, v in dataclasses.asdict(settings).items()}
    return {}


class RecordPlugin:
    """Hands each frame to a `Recorder`; never touches the disk on the reader's thread."""

    name = "record"

    def __init__(self, directory: str, log: LogLine, **options: Any) -> None:
        self._directory = directory
        self._log_line = log
        self._options = options
        self._recorder: Recorder | None = None
        self._context: MonitorContext | None = None

    def start(self, context: MonitorContext) -> None:
        from vorla_thermal_camera_controls.recorder import Recorder

        self._context = context
        self._recorder = Recorder(self._directory, on_event=self._log, metadata=self._facts(),
                                  facts_provider=self._camera_facts, **self._options)
        self._recorder.start()
        self._log_line(f"recorder: recording into {self._directory}", INFO)

    def _facts(self) -> dict[str, Any]:
        if self._context is None:
            return {}
        state = self._context.state()
        return {"serial": getattr(state, "serial", None), "settings": _settings_facts(self._context.settings())}

    def _camera_facts(self) -> dict[str, Any]:
        """What the camera itself holds, read when a segment opens (on the
        recorder's thread, never the reader's): its measurement block."""
        if self._context is None:
            return {}
        params = self._context.run_on_camera(lambda controls: controls.measurement_params(), timeout_s=0.5)
        block = {k: (v.name if isinstance(v, enum.Enum) else v) for k, v in dataclasses.asdict(params).items()}
        return {"camera_measurement_params": block}

    def _log(self, event: RecorderEvent) -> None:
        priority = ERR if event.kind == "failed" else WARNING if event.kind == "dropped" else INFO
        self._log_line(event.message, priority)

    def on_frame(self, frame: TimedFrame) -> None:
        if self._recorder is not None:
            self._recorder.add(frame)

    def on_event(self, event: StreamEvent) -> None:
        if self._recorder is None:
            return
        if event.kind in ("gone", "stalled", "stopped"):
            self._recorder.camera_gone()
        elif event.kind in ("back", "started"):
            self._recorder.set_metadata(**self._facts())

    def on_second(self, figures: SecondFigures) -> None:
        pass

    def stop(self) -> None:
        recorder, self._recorder = self._recorder, None
        if recorder is not None:
            recorder.stop(timeout_s=1.0)
