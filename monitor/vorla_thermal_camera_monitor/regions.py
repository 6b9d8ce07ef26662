"""Named rectangles of the temperature image and their figures."""
from __future__ import annotations

import re
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

__all__ = ["Region", "RegionFigures", "parse_region", "region_figures", "temperatures", "WHOLE_FRAME",
           "celsius"]

# The temperature image the camera measures on.
WIDTH, HEIGHT = 256, 192
WHOLE_FRAME = "frame"
_NAME = re.compile(r"[A-Za-z0-9_-]{1,32}")


def celsius(raw: float) -> float:
    """Degrees Celsius of a raw temperature (1/64 K)."""
    return raw * 0.015625 - 273.15


@dataclass(frozen=True)
class Region:
    """A rectangle of the temperature image: top-left (x, y), width and height in pixels."""

    name: str
    x: int
    y: int
    width: int
    height: int

    def __post_init__(self) -> None:
        if not _NAME.fullmatch(self.name) or self.name == WHOLE_FRAME:
            raise ValueError(f"region name {self.name!r}: 1 to 32 letters, digits, '_' or '-', and not "
                             f"{WHOLE_FRAME!r}")
        if not (0 <= self.x < WIDTH and 0 <= self.y < HEIGHT and self.width >= 1 and self.height >= 1
                and self.x + self.width <= WIDTH and self.y + self.height <= HEIGHT):
            raise ValueError(f"region {self.name!r} ({self.x},{self.y} {self.width}x{self.height}) does not lie "
                             f"inside the {WIDTH}x{HEIGHT} temperature image")


@dataclass(frozen=True)
class RegionFigures:
    """Minimum, maximum and mean in °C of one region of one frame, and where its extremes lie."""

    min_c: float
    max_c: float
    mean_c: float
    hottest: tuple[int, int]
    coldest: tuple[int, int]


def parse_region(text: str) -> Region:
    """`NAME=X,Y,W,H` (pixels of the 256x192 temperature image) as a Region."""
    name, sep, rest = text.partition("=")
    parts = rest.split(",")
    if not sep or len(parts) != 4:
        raise ValueError(f"region {text!r}: write NAME=X,Y,WIDTH,HEIGHT, e.g. door=10,20,40,30")
    try:
        x, y, w, h = (int(p) for p in parts)
    except ValueError:
        raise ValueError(f"region {text!r}: X, Y, WIDTH and HEIGHT are whole numbers") from None
    return Region(name.strip(), x, y, w, h)


def temperatures(frame: npt.NDArray[np.uint16]) -> npt.NDArray[np.uint16]:
    """The raw temperatures of a frame as `get_raw_frame()` returns it: its
    lower half when it has the camera's double height, else the frame itself."""
    if frame.ndim != 2:
        raise ValueError(f"a frame has two dimensions, not {frame.ndim}")
    if frame.shape == (2 * HEIGHT, WIDTH):
        return frame[HEIGHT:]
    return frame


def region_figures(temps: npt.NDArray[np.uint16], region: Region | None) -> RegionFigures:
    """The figures of `region` (the whole image for None) of a temperature image."""
    x0, y0 = (0, 0) if region is None else (region.x, region.y)
    part = temps if region is None else temps[region.y:region.y + region.height, region.x:region.x + region.width]
    hot = int(np.argmax(part))
    cold = int(np.argmin(part))
    w = part.shape[1]
    return RegionFigures(min_c=celsius(int(part.flat[cold])), max_c=celsius(int(part.flat[hot])),
                         mean_c=celsius(float(part.mean(dtype=np.float64))),
                         hottest=(x0 + hot % w, y0 + hot // w), coldest=(x0 + cold % w, y0 + cold // w))
