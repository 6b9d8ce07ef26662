"""Frames to disk as they arrive: rotating TIFF segments, nothing kept in memory.

    from vorla_thermal_camera_controls import FrameReader
    from vorla_thermal_camera_controls.recorder import Recorder

    with Recorder("recordings", segment_seconds=600, keep_bytes=20 * 2**30,
                  metadata={"serial": "SN-1"}) as recorder:
        while running:
            timed = reader.read()
            if timed is not None:
                recorder.add(timed)

`add` hands the frame to the recorder's own thread and returns at once; the
thread writes it as one page of the current segment (tiff_files.py says what
a page carries). A segment is named PREFIX-YYYYmmdd-HHMMSS-NNNN.tif; while it
is being written its name ends in .tif.part, and it is renamed when closed.
A recorder started in a directory where a crash left a .part file cuts that
file after its last complete page and renames it (event "recovered").

Memory stays bounded: at most `queue_frames` frames wait for the disk; past
that, frames are dropped and counted (event "dropped", once per run of drops).
A disk that is full (or any write failure) ends the recording with one
"failed" event; the caller's stream goes on. `camera_gone()` closes the
segment, and the next frame starts a new one.
"""
from __future__ import annotations

import errno
import os
import queue
import threading
import time
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path
from types import TracebackType
from typing import Any

import numpy as np
import numpy.typing as npt

from .frames import TimedFrame
from .tiff_files import CLASSIC_LIMIT, FrameStamp, SegmentWriter, repair, tifffile_module

__all__ = ["Recorder", "RecorderEvent", "RecorderStats"]


@dataclass(frozen=True)
class RecorderEvent:
    """Something the recorder did: kind "opened", "closed", "deleted",
    "recovered", "dropped" or "failed"; one log line in `message`."""

    kind: str
    message: str
    path: Path | None = None


@dataclass(frozen=True)
class RecorderStats:
    frames_written: int
    frames_dropped: int
    bytes_written: int
    segments_closed: int
    failed: str | None


_CLOSE = object()
_STOP = object()


@dataclass(frozen=True)
class _Facts:
    facts: dict[str, Any]


class Recorder:
    """Writes frames into rotating TIFF segments in `directory` on a thread of its own.

    segment_seconds, segment_bytes: a segment is closed once it spans this
        long (by the frames' arrival) or would grow past this size.
    keep_segments, keep_bytes: older closed segments of this prefix are
        deleted beyond this many / this many bytes (None: keep all).
    temperature_half: record the lower half of each frame (what the camera
        sends in temperature mode) rather than the whole frame.
    metadata: JSON-serialisable facts for every segment's first page (the
        camera's serial, the measurement settings); `set_metadata` changes
        it for the next segment.
    on_event: called on the recorder's thread for each `RecorderEvent`.
    facts_provider: called on the recorder's thread when a segment opens;
        what it returns joins that segment's metadata (the camera's settings
        as read at that moment). A provider that raises adds nothing.
    """

    def __init__(self, directory: str | os.PathLike[str], *, prefix: str = "thermal",
                 segment_seconds: float = 600.0, segment_bytes: int = 2 * 1024 ** 3,
                 keep_segments: int | None = None, keep_bytes: int | None = None,
                 temperature_half: bool = True, metadata: dict[str, Any] | None = None,
                 on_event: Callable[[RecorderEvent], None] | None = None, queue_frames: int = 100,
                 sync_interval_s: float = 1.0,
                 facts_provider: Callable[[], dict[str, Any]] | None = None) -> None:
        tifffile_module()  # fail now, not on the first frame
        if not segment_seconds > 0:
            raise ValueError(f"segment_seconds must be above 0, not {segment_seconds}")
        if segment_bytes < 1024 ** 2:
            raise ValueError(f"segment_bytes must be at least 1 MiB, not {segment_bytes}")
        for name, limit in (("keep_segments", keep_segments), ("keep_bytes", keep_bytes)):
            if limit is not None and limit < 1:
                raise ValueError(f"{name} must be at least 1 or None, not {limit}")
        if queue_frames < 1:
            raise ValueError(f"queue_frames must be at least 1, not {queue_frames}")
        if not prefix or "/" in prefix:
            raise ValueError(f"prefix must be a plain file name part, not {prefix!r}")
        self.directory = Path(directory)
        self.directory.mkdir(parents=True, exist_ok=True)
        self._prefix = prefix
        self._segment_ns = int(segment_seconds * 1e9)
        self._segment_bytes = segment_bytes
        self._keep_segments = keep_segments
        self._keep_bytes = keep_bytes
        self._half = temperature_half
        self._metadata = dict(metadata or {})
        self._on_event = on_event
        self._facts_provider = facts_provider
        self._sync_ns = int(sync_interval_s * 1e9)
        self._queue: queue.Queue[Any] = queue.Queue(maxsize=queue_frames)
        self._lock = threading.Lock()
        self._written = self._dropped = self._bytes = self._closed = 0
        self._dropping = False
        self._failed: str | None = None
        self._segment: SegmentWriter | None = None
        self._segment_start_ns = 0
        self._segment_index = 0
        self._last_sync_ns = 0
        self._thread: threading.Thread | None = None
        self._recover()

    # ---- the caller's side ----------------------------------------------------

    def start(self) -> Recorder:
        if self._thread is None:
            self._thread = threading.Thread(target=self._run, name="vorla-recorder", daemon=True)
            self._thread.start()
        return self

    def __enter__(self) -> Recorder:
        return self.start()

    def __exit__(self, kind: type[BaseException] | None, error: BaseException | None,
                 trace: TracebackType | None) -> None:
        self.stop()

    def add(self, frame: TimedFrame | npt.NDArray[np.uint16], wall_ns: int | None = None) -> bool:
        """Queues a frame (a `TimedFrame`, or a bare frame stamped now);
        False when it was dropped: the recorder failed, stopped or is behind."""
        if self._failed is not None or self._thread is None:
            return False
        if not isinstance(frame, TimedFrame):
            frame = TimedFrame(np.asarray(frame), time.monotonic_ns(), 0, 0)
        item = (frame, time.time_ns() if wall_ns is None else wall_ns)
        try:
            self._queue.put_nowait(item)
        except queue.Full:
            with self._lock:
                self._dropped += 1
                first = not self._dropping
                self._dropping = True
            if first:
                self._emit("dropped", "recorder: the disk is behind, frames are being dropped")
            return False
        with self._lock:
            self._dropping = False
        return True

    def camera_gone(self) -> None:
        """The camera left: the segment is closed; the next frame opens a new one."""
        self._put_control(_CLOSE)

    def set_metadata(self, **facts: Any) -> None:
        """Changes the facts written into the segments that frames added
        from now on open (in order with the frames, so a segment never
        carries facts newer than its frames)."""
        if self._thread is None:
            self._metadata.update(facts)
        else:
            self._put_control(_Facts(facts))

    def stats(self) -> RecorderStats:
        with self._lock:
            return RecorderStats(self._written, self._dropped, self._bytes, self._closed, self._failed)

    def stop(self, timeout_s: float = 5.0) -> None:
        """Writes what is queued, closes the segment and ends the thread
        (bounded by `timeout_s`; a disk that hangs longer is left to it)."""
        thread, self._thread = self._thread, None
        if thread is None:
            return
        self._put_control(_STOP, timeout_s)
        thread.join(timeout_s)

    def _put_control(self, marker: object, timeout_s: float = 5.0) -> None:
        try:
            self._queue.put(marker, timeout=timeout_s)
        except queue.Full:
            pass  # the thread is stuck on the disk; nothing more can be done here

    # ---- the recorder's thread -------------------------------------------------

    def _emit(self, kind: str, message: str, path: Path | None = None) -> None:
        if self._on_event is not None:
            try:
                self._on_event(RecorderEvent(kind, message, path))
            except Exception:  # noqa: BLE001 - a listener's fault must not end the recording
                pass

    def _run(self) -> None:
        while True:
            item = self._queue.get()
            if item is _STOP:
                self._close_segment()
                return
            if item is _CLOSE:
                self._close_segment()
                continue
            if isinstance(item, _Facts):
                self._metadata.update(item.facts)
                continue
            if self._failed is not None:
                continue
            try:
                self._write(*item)
            except OSError as error:
                self._fail(error)

    def _write(self, timed: TimedFrame, wall_ns: int) -> None:
        frame = timed.frame
        if self._half and frame.ndim == 2:
            frame = frame[frame.shape[0] // 2:]
        page_bytes = frame.nbytes + 4096
        if self._segment is not None and (
                timed.arrived_ns - self._segment_start_ns >= self._segment_ns
                or self._segment.bytes_written + page_bytes > self._segment_bytes):
            self._close_segment()
        if self._segment is None:
            self._open_segment(timed.arrived_ns, wall_ns)
        assert self._segment is not None
        before = self._segment.bytes_written
        self._segment.write(frame, FrameStamp(timed.sequence, timed.arrived_ns, wall_ns))
        now = time.monotonic_ns()
        if now - self._last_sync_ns >= self._sync_ns:
            self._segment.sync()
            self._last_sync_ns = now
        with self._lock:
            self._written += 1
            self._bytes += self._segment.bytes_written - before

    def _open_segment(self, arrived_ns: int, wall_ns: int) -> None:
        stamp = time.strftime("%Y%m%d-%H%M%S", time.localtime(wall_ns / 1e9))
        while True:
            self._segment_index += 1
            name = f"{self._prefix}-{stamp}-{self._segment_index:04d}.tif"
            if not (self.directory / name).exists() and not (self.directory / (name + ".part")).exists():
                break
        extra: dict[str, Any] = {}
        if self._facts_provider is not None:
            try:
                extra = dict(self._facts_provider())
            except Exception:  # noqa: BLE001 - a camera that cannot answer now leaves the facts out
                extra = {}
        metadata = {**self._metadata, **extra, "segment": name, "started_wall_ns": wall_ns}
        path = self.directory / (name + ".part")
        self._segment = SegmentWriter(path, metadata, bigtiff=self._segment_bytes > CLASSIC_LIMIT)
        self._segment_start_ns = arrived_ns
        self._last_sync_ns = time.monotonic_ns()
        self._emit("opened", f"recorder: writing {name}", path)

    def _close_segment(self) -> None:
        segment, self._segment = self._segment, None
        if segment is None:
            return
        try:
            segment.close()
            final = segment.path.with_name(segment.path.name.removesuffix(".part"))
            os.replace(segment.path, final)
        except OSError as error:
            self._fail(error)
            return
        with self._lock:
            self._closed += 1
        self._emit("closed", f"recorder: closed {final.name} ({segment.pages} frames)", final)
        self._retain()

    def _fail(self, error: OSError) -> None:
        if self._failed is not None:
            return
        full = error.errno in (errno.ENOSPC, errno.EDQUOT)
        reason = "the disk is full" if full else f"writing failed ({error.strerror or error})"
        with self._lock:
            self._failed = reason
        segment, self._segment = self._segment, None
        path = segment.path if segment else None
        if segment is not None:
            try:
                segment.close()
            except OSError:
                pass  # what is on disk up to the last complete page stays readable
        self._emit("failed", f"recorder: recording stopped: {reason}"
                   + (f"; {path.name} holds the frames written before" if path else ""), path)

    def _retain(self) -> None:
        if self._keep_segments is None and self._keep_bytes is None:
            return
        closed = sorted(self.directory.glob(f"{self._prefix}-*.tif"))
        sizes = [p.stat().st_size for p in closed]
        total = sum(sizes)
        while closed and ((self._keep_segments is not None and len(closed) > self._keep_segments)
                          or (self._keep_bytes is not None and total > self._keep_bytes and len(closed) > 1)):
            oldest, size = closed.pop(0), sizes.pop(0)
            try:
                oldest.unlink()
            except OSError:
                return
            total -= size
            self._emit("deleted", f"recorder: deleted {oldest.name} (retention)", oldest)

    def _recover(self) -> None:
        for part in sorted(self.directory.glob(f"{self._prefix}-*.tif.part")):
            final = part.with_name(part.name.removesuffix(".part"))
            try:
                pages = repair(part)
                os.replace(part, final)
            except (OSError, ValueError) as error:
                # No complete frame in it: set aside, so that neither this run
                # nor the next trips over it again.
                aside = part.with_name(part.name + ".unreadable")
                try:
                    os.replace(part, aside)
                except OSError:
                    aside = part
                self._emit("failed", f"recorder: {part.name} left by an earlier run holds no readable frame "
                           f"({error}); kept as {aside.name}", aside)
                continue
            self._emit("recovered", f"recorder: recovered {final.name} ({pages} frames) left by an earlier run",
                       final)
