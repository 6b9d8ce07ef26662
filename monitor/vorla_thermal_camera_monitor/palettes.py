"""Colour palettes of the picture, shared by the page (which draws frames
itself) and the snapshots (drawn here), so that both show the same colours."""
from __future__ import annotations

import numpy as np
import numpy.typing as npt

__all__ = ["PALETTES", "lookup_table", "colourise", "DEFAULT_PALETTE"]

# Anchor colours from coldest to hottest, spread evenly over the scale.
PALETTES: dict[str, tuple[tuple[int, int, int], ...]] = {
    "iron": ((0, 0, 0), (32, 0, 96), (128, 0, 140), (200, 40, 60), (240, 120, 0), (255, 200, 40),
             (255, 255, 255)),
    "rainbow": ((0, 0, 128), (0, 0, 255), (0, 200, 255), (0, 255, 0), (255, 255, 0), (255, 128, 0),
                (255, 0, 0)),
    "grey": ((0, 0, 0), (255, 255, 255)),
    "hot-red": ((40, 40, 40), (170, 170, 170), (255, 255, 255), (255, 0, 0)),
}
DEFAULT_PALETTE = "iron"


def lookup_table(name: str) -> npt.NDArray[np.uint8]:
    """256 RGB colours of a palette, linearly between its anchors."""
    anchors = np.array(PALETTES[name], dtype=np.float64)
    positions = np.linspace(0.0, 255.0, len(anchors))
    steps = np.arange(256, dtype=np.float64)
    table = np.stack([np.interp(steps, positions, anchors[:, c]) for c in range(3)], axis=1)
    return np.rint(table).astype(np.uint8)


def colourise(temps: npt.NDArray[np.uint16], low_raw: float, high_raw: float, name: str) -> npt.NDArray[np.uint8]:
    """An RGB picture (H x W x 3) of raw temperatures, `low_raw` to `high_raw`
    spread over the palette (values outside take its ends)."""
    span = max(high_raw - low_raw, 1.0)
    index = np.clip(np.rint((temps.astype(np.float32) - low_raw) * (255.0 / span)), 0, 255).astype(np.uint8)
    result: npt.NDArray[np.uint8] = lookup_table(name)[index]
    return result
