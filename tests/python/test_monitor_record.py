"""The monitor's --record plugin against a small fake monitor: its options,
frames to segments, a segment per camera visit, the settings and serial in
the files, the missing-extra line."""
from __future__ import annotations

import argparse
import io
import time
from pathlib import Path

import numpy as np
import pytest

pytest.importorskip("tifffile")

from vorla_thermal_camera_controls import CameraSettings, Gain, TimedFrame  # noqa: E402
from vorla_thermal_camera_controls.events import StreamEvent  # noqa: E402
from vorla_thermal_camera_controls.tiff_files import read_recording  # noqa: E402
from vorla_thermal_camera_monitor import record  # noqa: E402
from vorla_thermal_camera_monitor.logline import LogLine  # noqa: E402
from vorla_thermal_camera_monitor.plugin import CameraState  # noqa: E402
from vorla_thermal_camera_monitor.plugins import PLUGIN_MODULES, MissingExtra  # noqa: E402


class FakeContext:
    def __init__(self) -> None:
        self.current = CameraSettings(emissivity=0.95, gain=Gain.LOW)

    def state(self) -> CameraState:
        return CameraState("streaming", time.time_ns(), "", "SN-0000042")

    def settings(self) -> CameraSettings:
        return self.current


def event(kind: str) -> StreamEvent:
    return StreamEvent(kind=kind, at_ns=time.time_ns(), message=kind)


def parse(*argv: str) -> argparse.Namespace:
    parser = argparse.ArgumentParser()
    record.add_arguments(parser)
    args = parser.parse_args(list(argv))
    args.log_line = LogLine(io.StringIO(), journal=True)
    return args


def frame(k: int) -> TimedFrame:
    whole = np.full((384, 256), 19000, dtype=np.uint16)
    whole[192:] += k
    return TimedFrame(whole, k * 40_000_000, k, 0)


def test_the_plugin_is_registered_and_absent_without_its_option() -> None:
    assert "vorla_thermal_camera_monitor.record" in PLUGIN_MODULES
    assert record.create(parse()) is None


def test_frames_go_to_a_segment_per_visit_of_the_camera(tmp_path: Path) -> None:
    args = parse("--record", str(tmp_path), "--segment-minutes", "5", "--keep-segments", "10")
    plugin = record.create(args)
    assert plugin is not None
    context = FakeContext()
    plugin.start(context)  # type: ignore[arg-type]
    for k in range(1, 6):
        plugin.on_frame(frame(k))
    plugin.on_event(event("gone"))
    context.current = CameraSettings(emissivity=0.5)
    plugin.on_event(event("back"))
    for k in range(1, 4):
        plugin.on_frame(frame(10 + k))
    started = time.monotonic()
    plugin.stop()
    assert time.monotonic() - started < 1.5
    files = sorted(tmp_path.glob("*.tif"))
    first, second = (read_recording(f) for f in files)
    assert first.sequence.tolist() == [1, 2, 3, 4, 5] and second.sequence.tolist() == [11, 12, 13]
    assert first.metadata[0]["serial"] == "SN-0000042"
    assert first.settings["emissivity"] == 0.95 and first.settings["gain"] == "LOW"
    assert second.settings["emissivity"] == 0.5  # what was re-applied after the camera came back
    assert np.array_equal(second.frames[0], frame(11).frame[192:])
    log = args.log_line._stream.getvalue()  # type: ignore[union-attr]
    assert "recording into" in log and "closed" in log


def test_a_missing_tifffile_names_the_extra(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    monkeypatch.setattr(record.importlib.util, "find_spec", lambda name: None)
    with pytest.raises(MissingExtra, match=r"pip install 'vorla_thermal_camera\[record\]'"):
        record.create(parse("--record", str(tmp_path)))
