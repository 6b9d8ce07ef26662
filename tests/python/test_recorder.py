"""The TIFF recorder and its files: what tifffile reads of ours, what our
reader reads of tifffile's, rotation, retention, crash leftovers, a full
disk, the camera leaving, and the single-frame outputs."""
from __future__ import annotations

import errno
import json
import threading
import time
import zlib
from pathlib import Path

import numpy as np
import numpy.typing as npt
import pytest

tifffile = pytest.importorskip("tifffile")

from vorla_thermal_camera_controls import TimedFrame  # noqa: E402
from vorla_thermal_camera_controls import tiff_files  # noqa: E402
from vorla_thermal_camera_controls.recorder import Recorder, RecorderEvent  # noqa: E402
from vorla_thermal_camera_controls.snapshots import save_celsius_csv, save_png  # noqa: E402
from vorla_thermal_camera_controls.tiff_files import (FILE_TAG, FRAME_TAG, FrameStamp, SegmentWriter,  # noqa: E402
                                                      read_recording, repair, save_snapshot)

SETTINGS = {"emissivity": 0.95, "distance": 100, "gain": "HIGH"}


def whole_frame(k: int) -> npt.NDArray[np.uint16]:
    """A camera frame: a picture half of noise and a temperature half with k in it."""
    rng = np.random.default_rng(k)
    frame = np.empty((384, 256), dtype=np.uint16)
    frame[:192] = rng.integers(0, 65535, size=(192, 256), dtype=np.uint16)
    frame[192:] = 19200 + rng.integers(0, 640, size=(192, 256), dtype=np.uint16)
    frame[192, 0] = k
    return frame


def timed(k: int, period_ns: int = 40_000_000) -> TimedFrame:
    return TimedFrame(whole_frame(k), 1_000_000_000 + k * period_ns, k, 0)


class Events:
    def __init__(self) -> None:
        self.items: list[RecorderEvent] = []
        self.lock = threading.Lock()

    def __call__(self, event: RecorderEvent) -> None:
        with self.lock:
            self.items.append(event)

    def kinds(self) -> list[str]:
        with self.lock:
            return [e.kind for e in self.items]


def record(directory: Path, frames: range, **options: object) -> Events:
    events = Events()
    with Recorder(directory, metadata={"serial": "SN-0000042", "settings": SETTINGS}, on_event=events,
                  **options) as recorder:  # type: ignore[arg-type]
        for k in frames:
            while not recorder.add(timed(k), wall_ns=1_700_000_000_000_000_000 + k):
                pass  # a slow disk in the test machine: try again rather than lose it
    return events


def test_tifffile_reads_our_recording(tmp_path: Path) -> None:
    record(tmp_path, range(1, 31))
    [segment] = sorted(tmp_path.glob("*.tif"))
    with tifffile.TiffFile(segment) as tif:
        stack = tif.asarray()
        assert stack.shape == (30, 192, 256) and stack.dtype == np.uint16
        assert np.array_equal(stack[4], whole_frame(5)[192:])
        assert tif.pages[6].tags[FRAME_TAG].value == (7, 1_000_000_000 + 7 * 40_000_000, 1_700_000_000_000_000_007)
        facts = json.loads(tif.pages[0].tags[FILE_TAG].value)
        assert facts["serial"] == "SN-0000042" and facts["settings"] == SETTINGS
        assert facts["scale"]["kelvin_per_raw"] == 1 / 64
        # ImageJ/Fiji: a stack whose values it calibrates to degrees Celsius.
        ij = tif.imagej_metadata
        assert ij["c0"] == -273.15 and ij["c1"] == 0.015625 and ij["vunit"] == "C"
        assert not tif.is_bigtiff


def test_our_reader_gives_frames_times_and_settings(tmp_path: Path) -> None:
    record(tmp_path, range(1, 11))
    rec = read_recording(tmp_path)
    assert rec.frames.shape == (10, 192, 256)
    assert rec.sequence.tolist() == list(range(1, 11))
    assert np.array_equal(np.diff(rec.arrived_ns), np.full(9, 40_000_000))
    assert rec.wall_ns[0] == 1_700_000_000_000_000_001
    assert rec.settings == SETTINGS and rec.metadata[0]["serial"] == "SN-0000042"
    assert np.array_equal(rec.frames[9], whole_frame(10)[192:])


def test_our_reader_reads_what_tifffile_writes(tmp_path: Path) -> None:
    known = np.arange(3 * 4 * 5, dtype=np.uint16).reshape(3, 4, 5) * 1000
    tifffile.imwrite(tmp_path / "other.tif", known, photometric="minisblack")
    rec = read_recording(tmp_path / "other.tif")
    assert np.array_equal(rec.frames, known)
    assert rec.sequence.tolist() == [1, 2, 3] and rec.arrived_ns.tolist() == [0, 0, 0]
    assert rec.settings == {}
    tifffile.imwrite(tmp_path / "float.tif", known.astype(np.float32), photometric="minisblack")
    with pytest.raises(ValueError, match="float32"):
        read_recording(tmp_path / "float.tif")


@pytest.mark.parametrize("options, segments", [
    ({"segment_seconds": 0.4}, [10, 10, 10, 5]),                 # 10 frames of 40 ms per segment
    ({"segment_bytes": 4 * 98_304 + 50_000 + 2**20}, [14, 14, 7]),  # whatever fits
], ids=["by-duration", "by-size"])
def test_segments_rotate(tmp_path: Path, options: dict[str, object], segments: list[int]) -> None:
    events = record(tmp_path, range(1, 36), **options)
    files = sorted(tmp_path.glob("thermal-*.tif"))
    counts = [len(read_recording(f).frames) for f in files]
    if "segment_bytes" in options:
        assert all(f.stat().st_size <= options["segment_bytes"] for f in files)  # type: ignore[operator]
        assert sum(counts) == 35 and len(counts) >= 2
    else:
        assert counts == segments
    assert read_recording(tmp_path).sequence.tolist() == list(range(1, 36))  # nothing lost between segments
    assert events.kinds().count("closed") == len(files)


def test_retention_keeps_the_newest(tmp_path: Path) -> None:
    events = record(tmp_path, range(1, 51), segment_seconds=0.4, keep_segments=2)
    files = sorted(tmp_path.glob("*.tif"))
    assert len(files) == 2
    assert read_recording(tmp_path).sequence.tolist() == list(range(31, 51))
    assert events.kinds().count("deleted") == 3


def test_retention_by_bytes(tmp_path: Path) -> None:
    record(tmp_path, range(1, 51), segment_seconds=0.4, keep_bytes=2_500_000)
    assert sum(f.stat().st_size for f in tmp_path.glob("*.tif")) <= 2_500_000
    assert read_recording(tmp_path).sequence[-1] == 50


def test_past_four_gib_segments_are_bigtiff(tmp_path: Path) -> None:
    record(tmp_path, range(1, 3), segment_bytes=5 * 1024 ** 3)
    [segment] = tmp_path.glob("*.tif")
    with tifffile.TiffFile(segment) as tif:
        assert tif.is_bigtiff and len(tif.pages) == 2
    assert read_recording(segment).sequence.tolist() == [1, 2]


def test_camera_gone_closes_the_segment_and_the_next_frame_opens_one(tmp_path: Path) -> None:
    events = Events()
    with Recorder(tmp_path, on_event=events) as recorder:
        for k in range(1, 6):
            assert recorder.add(timed(k))
        recorder.camera_gone()
        for k in range(1, 4):  # the camera back: its stream counts from 1 again
            assert recorder.add(timed(100 + k))
    files = sorted(tmp_path.glob("*.tif"))
    assert [len(read_recording(f).frames) for f in files] == [5, 3]
    assert events.kinds() == ["opened", "closed", "opened", "closed"]


def crashed_file(path: Path, pages: int, cut: int) -> bytes:
    writer = SegmentWriter(path, {"serial": "SN"})
    for k in range(1, pages + 1):
        writer.write(whole_frame(k)[192:], FrameStamp(k, k, k))
    writer.sync()
    data = path.read_bytes()
    writer.close()
    return data[:len(data) - cut]


@pytest.mark.parametrize("cut", [1, 50_000, 98_304 + 50_000], ids=["last-byte", "mid-pixels", "into-page-before"])
def test_a_file_cut_by_a_crash_reads_up_to_its_last_complete_page(tmp_path: Path, cut: int) -> None:
    part = tmp_path / "thermal-20260101-000000-0001.tif.part"
    part.write_bytes(crashed_file(tmp_path / "whole.tif", 8, cut))
    (tmp_path / "whole.tif").unlink()
    complete = 7 if cut < 98_304 else 6  # a page: its directory, then 98304 bytes of pixels
    assert read_recording(part).sequence.tolist() == list(range(1, complete + 1))
    events = Events()
    Recorder(tmp_path, on_event=events)  # a new run recovers what the crash left
    assert events.kinds() == ["recovered"]
    [recovered] = tmp_path.glob("*.tif")
    with tifffile.TiffFile(recovered) as tif:  # now whole for every tool
        assert tif.asarray().shape == (complete, 192, 256)
    assert read_recording(recovered).metadata[0]["serial"] == "SN"


@pytest.mark.parametrize("keep", [0, 8, 200], ids=["empty", "header-only", "first-page-cut"])
def test_a_crash_before_the_first_complete_page_is_set_aside(tmp_path: Path, keep: int) -> None:
    whole = crashed_file(tmp_path / "whole.tif", 1, 0)
    (tmp_path / "whole.tif").unlink()
    part = tmp_path / "thermal-20260101-000000-0001.tif.part"
    part.write_bytes(whole[:keep])
    assert read_recording(tmp_path).frames.shape[0] == 0  # before recovery too
    events = Events()
    Recorder(tmp_path, on_event=events)
    assert events.kinds() == ["failed"] and "holds no readable frame" in events.items[0].message
    assert not part.exists() and (tmp_path / (part.name + ".unreadable")).exists()
    assert read_recording(tmp_path).frames.shape[0] == 0  # the directory still reads
    events = Events()
    Recorder(tmp_path, on_event=events)
    assert events.kinds() == []  # not again


def test_a_full_disk_stops_recording_with_one_event(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    events = Events()
    real_write = SegmentWriter.write

    def write(self: SegmentWriter, frame: npt.NDArray[np.uint16], stamp: FrameStamp) -> None:
        if stamp.sequence >= 5:
            raise OSError(errno.ENOSPC, "No space left on device")
        real_write(self, frame, stamp)

    monkeypatch.setattr(SegmentWriter, "write", write)
    with Recorder(tmp_path, on_event=events) as recorder:
        for k in range(1, 5):
            assert recorder.add(timed(k))
        recorder.add(timed(5))
        deadline = time.monotonic() + 5
        while recorder.stats().failed is None and time.monotonic() < deadline:
            time.sleep(0.01)
        assert not recorder.add(timed(6))  # refused at once, the caller goes on
    assert events.kinds().count("failed") == 1
    failed = next(e for e in events.items if e.kind == "failed")
    assert "disk is full" in failed.message
    assert read_recording(tmp_path).sequence.tolist() == [1, 2, 3, 4]
    assert recorder.stats().failed == "the disk is full"


def test_a_slow_disk_drops_frames_and_says_so_once(tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    gate, writing = threading.Event(), threading.Event()
    real_write = SegmentWriter.write

    def slow(self: SegmentWriter, frame: npt.NDArray[np.uint16], stamp: FrameStamp) -> None:
        writing.set()
        gate.wait(5)
        real_write(self, frame, stamp)

    monkeypatch.setattr(SegmentWriter, "write", slow)
    events = Events()
    with Recorder(tmp_path, on_event=events, queue_frames=3) as recorder:
        assert recorder.add(timed(1))
        assert writing.wait(5)  # the disk is stuck on frame 1
        accepted = [recorder.add(timed(k)) for k in range(2, 11)]
        gate.set()
    assert accepted == [True] * 3 + [False] * 6 and events.kinds().count("dropped") == 1
    stats = recorder.stats()
    assert stats.frames_written + stats.frames_dropped == 10


def test_recorder_thread_ends(tmp_path: Path) -> None:
    recorder = Recorder(tmp_path).start()
    recorder.add(timed(1))
    recorder.stop()
    assert not any(t.name == "vorla-recorder" for t in threading.enumerate())


def test_snapshot_tiff_csv_and_png(tmp_path: Path) -> None:
    frame = whole_frame(3)[192:]
    save_snapshot(tmp_path / "snap.tif", frame, {"serial": "SN", "settings": SETTINGS}, FrameStamp(3, 9, 9))
    rec = read_recording(tmp_path / "snap.tif")
    assert np.array_equal(rec.frames[0], frame) and rec.settings == SETTINGS
    assert np.array_equal(tifffile.imread(tmp_path / "snap.tif"), frame)

    save_celsius_csv(tmp_path / "snap.csv", frame)
    table = np.loadtxt(tmp_path / "snap.csv", delimiter=",")
    assert table.shape == (192, 256)
    np.testing.assert_allclose(table, frame / 64.0 - 273.15, atol=0.005)

    png = save_png(tmp_path / "snap.png", frame).read_bytes()
    assert png.startswith(b"\x89PNG\r\n\x1a\n")
    width, height = int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")
    idat = png[png.index(b"IDAT") + 4:png.index(b"IEND") - 8]
    pixels = np.frombuffer(zlib.decompress(idat), dtype=np.uint8).reshape(height, 1 + width * 3)[:, 1:]
    image = pixels.reshape(height, width, 3)
    hot_y, hot_x = np.unravel_index(np.argmax(frame), frame.shape)
    assert image[hot_y * 2, hot_x * 2].tolist() == [255, 255, 255]  # the hottest pixel is the top of the scale
    assert width > 512 and height == 384
