"""Raw temperature frames in multi-page 16-bit TIFF files, and back.

The files are plain TIFF written with tifffile, so every tool that reads
16-bit TIFF stacks (ImageJ/Fiji, tifffile, MATLAB, QGIS, GDAL) opens them:

* every page is one frame of raw temperatures, uint16, 1/64 K each
  (degrees Celsius = raw / 64 - 273.15);
* the first page's ImageDescription is ImageJ's, with the calibration
  `c0=-273.15 c1=0.015625 vunit=C`, so Fiji shows degrees Celsius;
* every page carries private tag 65100 (three uint64): the frame's sequence
  number, its arrival on the recording host's monotonic clock (ns) and on the
  wall clock (ns since 1970);
* the first page carries private tag 65101 (ASCII): JSON with the
  temperature scale, the camera's serial number and measurement settings.

A page is written whole (its directory, then its pixels) and flushed before
the next frame: a process killed at any moment leaves a file whose complete
pages are all readable. `read_recording` stops at the first incomplete page;
`repair` cuts such a file after its last complete page so that other tools
open it too.

tifffile is an optional dependency: pip install 'vorla_thermal_camera[record]'.
"""
from __future__ import annotations

import json
import os
import struct
from collections.abc import Iterable
from dataclasses import dataclass, field
from pathlib import Path
from types import ModuleType
from typing import Any

import numpy as np
import numpy.typing as npt

__all__ = ["RecordingMissingDependency", "Recording", "FrameStamp", "SegmentWriter", "read_recording",
           "repair", "save_snapshot", "FRAME_TAG", "FILE_TAG", "SCALE"]

FRAME_TAG = 65100
FILE_TAG = 65101
SCALE = {"unit": "raw", "kelvin_per_raw": 1 / 64, "celsius": "raw / 64 - 273.15"}
IMAGEJ_DESCRIPTION = "ImageJ=1.11a\nunit=pixel\ncf=0\nc0=-273.15\nc1=0.015625\nvunit=C\nloop=false\n"
# Classic TIFF addresses 4 GiB; past this size a file is written as BigTIFF.
CLASSIC_LIMIT = 4 * 1024 ** 3 - 64 * 1024 ** 2


class RecordingMissingDependency(ImportError):
    """tifffile, which writes and reads the recordings, is not installed."""


def tifffile_module() -> ModuleType:
    """tifffile, or `RecordingMissingDependency` naming the extra to install."""
    try:
        import tifffile
    except ImportError:
        raise RecordingMissingDependency(
            "recording to TIFF needs tifffile: pip install 'vorla_thermal_camera[record]'") from None
    return tifffile


@dataclass(frozen=True)
class FrameStamp:
    """What a page records about its frame besides the pixels."""

    sequence: int
    arrived_ns: int
    """Arrival on the recording host's `time.monotonic_ns()` clock."""
    wall_ns: int
    """Arrival on the wall clock, `time.time_ns()`."""


class SegmentWriter:
    """One TIFF file being written page by page.

    `metadata` (JSON-serialisable) goes into the first page with the
    temperature scale. `bigtiff` is needed for files that may grow past
    4 GiB. Each `write` puts one complete page on disk (flushed to the
    kernel); `sync` also asks the kernel to put it on the medium."""

    def __init__(self, path: str | os.PathLike[str], metadata: dict[str, Any], bigtiff: bool = False) -> None:
        tifffile = tifffile_module()
        self.path = Path(path)
        self.pages = 0
        self._metadata = json.dumps({"scale": SCALE, **metadata}, sort_keys=True, default=str)
        self._tif = tifffile.TiffWriter(self.path, bigtiff=bigtiff, byteorder="<")
        self._handle = self._tif.filehandle

    @property
    def bytes_written(self) -> int:
        return int(self._handle.tell())

    def write(self, frame: npt.NDArray[np.uint16], stamp: FrameStamp) -> None:
        if frame.dtype != np.uint16 or frame.ndim != 2:
            raise ValueError(f"a page is a 2-D uint16 frame, not {frame.dtype} {frame.shape}")
        tags: list[tuple[int, str, int, Any, bool]] = [
            (FRAME_TAG, "Q", 3, (stamp.sequence & 0xFFFFFFFFFFFFFFFF, max(0, stamp.arrived_ns),
                                 max(0, stamp.wall_ns)), True)]
        extra: dict[str, Any] = {}
        if self.pages == 0:
            tags.append((FILE_TAG, "s", 0, self._metadata, True))
            extra["description"] = IMAGEJ_DESCRIPTION
        self._tif.write(np.ascontiguousarray(frame), contiguous=False, metadata=None, photometric="minisblack",
                        extratags=tags, **extra)
        self._handle.flush()
        self.pages += 1

    def sync(self) -> None:
        self._handle.flush()
        os.fsync(self._handle.fileno())

    def close(self) -> None:
        """Closes the file (after an fsync); once only."""
        if self._tif is None:
            return
        tif, self._tif = self._tif, None
        try:
            self._handle.flush()
            os.fsync(self._handle.fileno())
        finally:
            tif.close()


@dataclass
class Recording:
    """A recording read back: NumPy arrays of every complete frame, in order."""

    frames: npt.NDArray[np.uint16]
    """(N, rows, columns) raw temperatures, 1/64 K."""
    sequence: npt.NDArray[np.int64]
    arrived_ns: npt.NDArray[np.int64]
    """Monotonic arrival times (ns); 0 where a file carries none."""
    wall_ns: npt.NDArray[np.int64]
    metadata: list[dict[str, Any]] = field(default_factory=list)
    """Per file: the scale, serial number and measurement settings recorded."""
    files: list[Path] = field(default_factory=list)

    @property
    def settings(self) -> dict[str, Any]:
        """The measurement settings of the first file (empty when none were recorded)."""
        for meta in self.metadata:
            if meta.get("settings"):
                return dict(meta["settings"])
        return {}

    @property
    def celsius(self) -> npt.NDArray[np.float64]:
        return self.frames.astype(np.float64) / 64.0 - 273.15


def _complete_pages(tif: Any, size: int) -> list[Any]:
    """The pages of `tif` whose pixels lie wholly inside the file."""
    pages = []
    try:
        for page in tif.pages:
            offsets, counts = page.dataoffsets, page.databytecounts
            if not offsets or any(o + c > size for o, c in zip(offsets, counts)):
                break
            pages.append(page)
    except Exception:  # noqa: BLE001 - a directory cut by a crash ends the readable part
        pass
    return pages


def _segment_files(path: Path) -> list[Path]:
    if path.is_dir():
        return sorted(p for p in path.iterdir() if p.suffix in (".tif", ".tiff") or p.name.endswith(".tif.part"))
    return [path]


def read_recording(path: str | os.PathLike[str] | Iterable[str | os.PathLike[str]]) -> Recording:
    """Every complete frame of a TIFF file, of a directory of segments (in
    name order, which is recording order) or of a list of files, with their
    sequence numbers, arrival times and the files' metadata. Files written
    by other programs read too (their times are 0, their metadata empty)."""
    tifffile = tifffile_module()
    if isinstance(path, (str, os.PathLike)):
        files = _segment_files(Path(path))
    else:
        files = [Path(p) for p in path]
    frames: list[npt.NDArray[np.uint16]] = []
    stamps: list[tuple[int, int, int]] = []
    metadata: list[dict[str, Any]] = []
    for file in files:
        size = file.stat().st_size
        try:
            tif = tifffile.TiffFile(file)
        except (tifffile.TiffFileError, ValueError, OSError, EOFError):
            if file.name.endswith(".part"):
                continue  # a crash before its first page was whole: no frame in it
            raise
        with tif:
            pages = _complete_pages(tif, size)
            meta: dict[str, Any] = {}
            if pages and FILE_TAG in pages[0].tags:
                try:
                    meta = json.loads(pages[0].tags[FILE_TAG].value)
                except (ValueError, TypeError):
                    meta = {}
            metadata.append(meta)
            for index, page in enumerate(pages):
                pixels = page.asarray()
                if pixels.dtype != np.uint16:
                    raise ValueError(f"{file}: page {index} holds {pixels.dtype}, not uint16 raw temperatures")
                for plane in pixels.reshape(-1, *pixels.shape[-2:]):
                    frames.append(plane)
                    tag = page.tags.get(FRAME_TAG)
                    if tag is not None and len(tag.value) == 3:
                        sequence, arrived, wall = (int(v) for v in tag.value)
                        stamps.append((sequence, arrived, wall))
                    else:
                        stamps.append((len(stamps) + 1, 0, 0))
    if frames and len({f.shape for f in frames}) != 1:
        raise ValueError(f"the frames differ in size: {sorted({f.shape for f in frames})}")
    stack = np.stack(frames) if frames else np.zeros((0, 0, 0), dtype=np.uint16)
    columns = np.array(stamps, dtype=np.int64).reshape(-1, 3)
    return Recording(stack, columns[:, 0].copy(), columns[:, 1].copy(), columns[:, 2].copy(), metadata, files)


def repair(path: str | os.PathLike[str]) -> int:
    """Cuts a TIFF file after its last complete page and ends its chain of
    pages there, so that any tool opens it; returns the pages kept."""
    tifffile = tifffile_module()
    file = Path(path)
    size = file.stat().st_size
    with tifffile.TiffFile(file) as tif:
        pages = _complete_pages(tif, size)
        big = tif.is_bigtiff
        if not pages:
            raise ValueError(f"{file}: no complete page to keep")
        last = pages[-1]
        end = max(o + c for o, c in zip(last.dataoffsets, last.databytecounts))
        ifd = last.offset
    with open(file, "r+b") as f:
        f.seek(ifd)
        count = struct.unpack("<Q", f.read(8))[0] if big else struct.unpack("<H", f.read(2))[0]
        next_pointer = ifd + (8 + count * 20 if big else 2 + count * 12)
        f.seek(next_pointer)
        f.write(b"\0" * (8 if big else 4))
        # The directory's values outside it (the long tags) may lie after the pixels.
        f.truncate(max(end, next_pointer + (8 if big else 4), _directory_end(f, ifd, count, big)))
        f.flush()
        os.fsync(f.fileno())
    return len(pages)


def _directory_end(f: Any, ifd: int, count: int, big: bool) -> int:
    """The end of the last value a directory points to."""
    sizes = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 16: 8, 17: 8, 18: 8}
    end = 0
    entry, inline = (20, 8) if big else (12, 4)
    for k in range(count):
        f.seek(ifd + (8 if big else 2) + k * entry)
        raw = f.read(entry)
        _, kind = struct.unpack("<HH", raw[:4])
        n = struct.unpack("<Q", raw[4:12])[0] if big else struct.unpack("<I", raw[4:8])[0]
        length = sizes.get(kind, 1) * n
        if length > inline:
            at = struct.unpack("<Q", raw[12:20])[0] if big else struct.unpack("<I", raw[8:12])[0]
            end = max(end, at + length)
    return end


def save_snapshot(path: str | os.PathLike[str], frame: npt.NDArray[np.uint16], metadata: dict[str, Any],
                  stamp: FrameStamp | None = None) -> Path:
    """One frame as a radiometric TIFF: the recording format with one page."""
    writer = SegmentWriter(path, metadata)
    try:
        writer.write(frame, stamp or FrameStamp(0, 0, 0))
    finally:
        writer.close()
    return writer.path

