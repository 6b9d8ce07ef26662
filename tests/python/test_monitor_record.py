"""The monitor's --record plugin against a small fake monitor: its options,
frames to segments, a segment per camera visit, the settings and serial in
the files, the missing-extra line."""
from __future__ import annotations

import argparse
import io
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any, TypeVar

import numpy as np
import pytest

pytest.importorskip("tifffile")

from vorla_thermal_camera_controls import CameraGone, CameraSettings, Gain, MeasurementParams, TimedFrame  # noqa: E402
from vorla_thermal_camera_controls.events import StreamEvent  # noqa: E402
from vorla_thermal_camera_controls.tiff_files import read_recording  # noqa: E402
from vorla_thermal_camera_monitor import record  # noqa: E402
from vorla_thermal_camera_monitor.logline import LogLine  # noqa: E402
from vorla_thermal_camera_monitor.plugin import CameraState  # noqa: E402
from vorla_thermal_camera_monitor.plugins import PLUGIN_MODULES, MissingExtra  # noqa: E402


T = TypeVar("T")


class FakeContext:
    def __init__(self) -> None:
        self.current = CameraSettings(emissivity=0.95, gain=Gain.LOW)
        self.present = True

    def state(self) -> CameraState:
        return CameraState("streaming", time.time_ns(), "", "SN-0000042")

    def settings(self) -> CameraSettings:
        return self.current

    def run_on_camera(self, action: Callable[[Any], T], timeout_s: float = 5.0) -> T:
        if not self.present:
            raise CameraGone("away")
        return action(self)

    def measurement_params(self) -> MeasurementParams:  # the controls the action is given
        return MeasurementParams(distance=100, tu=300, ta=300, ems=int(self.current.emissivity * 128),
                                 tau=128, gain=Gain.LOW)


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
    log = args.log_line._stream  # type: ignore[attr-defined]
    deadline = time.monotonic() + 5
    while "writing" not in log.getvalue() and time.monotonic() < deadline:
        time.sleep(0.01)  # the camera's facts are read when the segment opens: let the first one open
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
    # What the camera itself held when each segment opened.
    assert first.metadata[0]["camera_measurement_params"] == {"distance": 100, "tu": 300, "ta": 300, "ems": 121,
                                                              "tau": 128, "gain": "LOW"}
    assert second.metadata[0]["camera_measurement_params"]["ems"] == 64
    assert np.array_equal(second.frames[0], frame(11).frame[192:])
    assert "recording into" in log.getvalue() and "closed" in log.getvalue()


def test_a_camera_that_cannot_answer_leaves_its_facts_out(tmp_path: Path) -> None:
    plugin = record.create(parse("--record", str(tmp_path)))
    assert plugin is not None
    context = FakeContext()
    context.present = False
    plugin.start(context)  # type: ignore[arg-type]
    plugin.on_frame(frame(1))
    plugin.stop()
    meta = read_recording(tmp_path).metadata[0]
    assert "camera_measurement_params" not in meta and meta["serial"] == "SN-0000042"


def test_a_missing_tifffile_names_the_extra(monkeypatch: pytest.MonkeyPatch, tmp_path: Path) -> None:
    monkeypatch.setattr(record.importlib.util, "find_spec", lambda name: None)
    with pytest.raises(MissingExtra, match=r"pip install 'vorla_thermal_camera\[record\]'"):
        record.create(parse("--record", str(tmp_path)))
