"""Single frames for people and spreadsheets: a CSV of degrees Celsius and a
false-colour PNG with its temperature scale. (The radiometric TIFF of one
frame is `tiff_files.save_snapshot`.) Neither needs anything beyond NumPy:
the PNG is written with zlib, its scale labels with a small built-in font.
"""
from __future__ import annotations

import os
import struct
import zlib
from pathlib import Path

import numpy as np
import numpy.typing as npt

from .correction import raw_values

__all__ = ["save_celsius_csv", "save_png", "iron_palette"]


def save_celsius_csv(path: str | os.PathLike[str], raw: npt.ArrayLike, decimals: int = 2) -> Path:
    """The frame's temperatures in degrees Celsius, one CSV row per image row."""
    values = raw_values(raw)
    if values.ndim != 2:
        raise ValueError(f"a frame has two dimensions, not {values.ndim}")
    celsius = values.astype(np.float64) / 64.0 - 273.15
    np.savetxt(path, celsius, fmt=f"%.{int(decimals)}f", delimiter=",")
    return Path(path)


def iron_palette() -> npt.NDArray[np.uint8]:
    """256 RGB colours from black through blue-violet, red and orange to white."""
    anchors = np.array([[0, 0, 0], [32, 0, 96], [128, 0, 160], [208, 32, 96], [240, 96, 0], [255, 192, 0],
                        [255, 255, 255]], dtype=np.float64)
    where = np.linspace(0, len(anchors) - 1, 256)
    low = np.floor(where).astype(int).clip(0, len(anchors) - 2)
    t = (where - low)[:, None]
    return np.asarray(np.round(anchors[low] * (1 - t) + anchors[low + 1] * t), dtype=np.uint8)


# 3 x 5 glyphs, one bit per pixel, rows top to bottom.
_GLYPHS = {
    "0": "111101101101111", "1": "010110010010111", "2": "111001111100111", "3": "111001111001111",
    "4": "101101111001001", "5": "111100111001111", "6": "111100111101111", "7": "111001010010010",
    "8": "111101111101111", "9": "111101111001111", "-": "000000111000000", ".": "000000000000010",
    "C": "111100100100111", " ": "000000000000000",
}


def _text(image: npt.NDArray[np.uint8], text: str, x: int, y: int, scale: int = 2) -> None:
    for char in text:
        bits = _GLYPHS.get(char, _GLYPHS[" "])
        for k, bit in enumerate(bits):
            if bit == "1":
                row, col = y + (k // 3) * scale, x + (k % 3) * scale
                image[row:row + scale, col:col + scale] = 255
        x += 4 * scale


def _png(path: Path, rgb: npt.NDArray[np.uint8]) -> None:
    height, width, _ = rgb.shape
    rows = b"".join(b"\0" + rgb[y].tobytes() for y in range(height))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def save_png(path: str | os.PathLike[str], raw: npt.ArrayLike, scale: int = 2,
             span_c: tuple[float, float] | None = None) -> Path:
    """The frame in false colour (`iron_palette`), enlarged `scale` times,
    with a colour bar on the right labelled with its hottest and coldest
    temperature in degrees Celsius (or the span given)."""
    values = raw_values(raw)
    if values.ndim != 2 or values.size == 0:
        raise ValueError(f"a frame is a non-empty 2-D array, not of shape {values.shape}")
    celsius = values.astype(np.float64) / 64.0 - 273.15
    low, high = span_c if span_c is not None else (float(celsius.min()), float(celsius.max()))
    if not high > low:
        high = low + 1.0
    palette = iron_palette()
    index = np.clip((celsius - low) / (high - low) * 255.0, 0, 255).astype(np.uint8)
    picture = np.repeat(np.repeat(palette[index], scale, axis=0), scale, axis=1)
    rows = picture.shape[0]
    label_width = 4 * 2 * 8
    canvas = np.zeros((max(rows, 40), picture.shape[1] + 8 + 16 + 6 + label_width, 3), dtype=np.uint8)
    canvas[:rows, :picture.shape[1]] = picture
    bar_x = picture.shape[1] + 8
    ramp = palette[np.linspace(255, 0, rows).astype(np.uint8)]
    canvas[:rows, bar_x:bar_x + 16] = ramp[:, None, :]
    _text(canvas, f"{high:.1f}C", bar_x + 22, 2)
    _text(canvas, f"{low:.1f}C", bar_x + 22, rows - 12)
    target = Path(path)
    _png(target, canvas)
    return target
