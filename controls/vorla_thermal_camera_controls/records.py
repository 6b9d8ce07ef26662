"""Enumerations and records of the camera controls."""
from __future__ import annotations

import enum
import operator
from dataclasses import dataclass
from typing import SupportsIndex

__all__ = [
    "Gain", "PseudoColor", "LogLevel", "AutoShutterParam", "MeasurementParam", "ImageParam",
    "PropertyGroup", "CalibrationTable", "Point", "ShutterStatus", "AutoShutterParams",
    "MeasurementParams", "CameraTemperature", "FrameTemperatures", "RegionTemperatures",
    "DeviceInfo", "PreviewParams", "RAW_PER_KELVIN", "raw_to_celsius",
]

# Raw temperatures count 1/64 kelvin, as in the camera's temperature frames.
RAW_PER_KELVIN = 64


def raw_to_celsius(raw: int) -> float:
    """Degrees Celsius of a raw temperature (1/64 K, 0 to 65535), in double
    precision; TypeError for a non-integer, ValueError out of range."""
    if isinstance(raw, bool) or not isinstance(raw, SupportsIndex):
        raise TypeError(f"raw must be an integer, not {type(raw).__name__}")
    value = operator.index(raw)
    if not 0 <= value <= 0xFFFF:
        raise ValueError(f"a raw temperature is 0 to 65535, not {value}")
    return value * 0.015625 - 273.15


class Gain(enum.IntEnum):
    """The camera's gain (temperature-measurement property 5), which also
    picks the set of calibration tables the camera measures with."""

    LOW = 0
    """Low gain: the wide range, for hot objects."""
    HIGH = 1
    """High gain: the fine range for everyday temperatures (the default)."""


class PseudoColor(enum.IntEnum):
    """The camera's colour palettes of its picture stream (1 to 11)."""

    PALETTE_1 = 1
    PALETTE_2 = 2
    PALETTE_3 = 3
    PALETTE_4 = 4
    PALETTE_5 = 5
    PALETTE_6 = 6
    PALETTE_7 = 7
    PALETTE_8 = 8
    PALETTE_9 = 9
    PALETTE_10 = 10
    PALETTE_11 = 11


class LogLevel(enum.IntEnum):
    """What the SDK prints on standard output."""

    ALL = 0
    """Errors and progress lines."""
    ERRORS = 1
    """Error lines only."""
    OFF = 2
    """Nothing (the SDK's state at load)."""


class AutoShutterParam(enum.IntEnum):
    """Named properties of the automatic shutter (ids of the property group)."""

    MIN_INTERVAL = 1
    MAX_INTERVAL = 2
    ANY_INTERVAL = 6
    PREVIEW_START_1ST_DELAY = 9
    PREVIEW_START_2ND_DELAY = 10
    CHANGE_GAIN_1ST_DELAY = 11
    CHANGE_GAIN_2ND_DELAY = 12


class MeasurementParam(enum.IntEnum):
    """Properties of the temperature-measurement block."""

    DISTANCE = 0
    """Distance to the object, 0 to 32767 (the camera's units)."""
    TU = 1
    """TU, 230 to 900 (kelvin)."""
    TA = 2
    """TA, 230 to 900 (kelvin)."""
    EMS = 3
    """Emissivity in 1/128: 1 to 128 (128 is a black body, 1.0)."""
    TAU = 4
    """Transmittance in 1/128: 1 to 128."""
    GAIN = 5
    """The gain (`Gain`)."""


class ImageParam(enum.IntEnum):
    """Properties of the picture's image processing."""

    TNR = 0
    SNR = 1
    DDE = 2
    BRIGHTNESS = 3
    CONTRAST = 4
    AGC = 5
    MAX_GAIN = 6
    BOS = 7
    MIRROR_FLIP = 9


class PropertyGroup(enum.IntEnum):
    """Property groups whose defaults `restore_default_properties` reloads,
    named by the group's set command."""

    ALL = 0
    AUTO_SHUTTER = 0xC214
    IMAGE = 0xC314
    OVEREXPOSURE = 0xC414
    MEASUREMENT = 0xC514


class CalibrationTable(enum.Enum):
    """The calibration tables kept in the camera's flash, one set per gain."""

    KT = "kt"
    BT = "bt"
    NUC_T = "nuc_t"

    @property
    def values(self) -> int:
        """Number of 16-bit values in the table."""
        return 8192 if self is CalibrationTable.NUC_T else 1201


@dataclass(frozen=True)
class Point:
    """A pixel of the 256 x 192 temperature image: column x (0-255), row y (0-191)."""

    x: int
    y: int


@dataclass(frozen=True)
class ShutterStatus:
    """The two status bytes of the shutter: `mode` is what
    `set_auto_shutter` wrote (1 automatic, 0 manual), `state` the second byte."""

    mode: int
    state: int

    @property
    def automatic(self) -> bool:
        return self.mode != 0


@dataclass(frozen=True)
class AutoShutterParams:
    """The automatic shutter's named properties, in the camera's units."""

    min_interval: int
    max_interval: int
    any_interval: int
    preview_start_1st_delay: int
    preview_start_2nd_delay: int
    change_gain_1st_delay: int
    change_gain_2nd_delay: int


@dataclass(frozen=True)
class MeasurementParams:
    """The temperature-measurement property block."""

    distance: int
    tu: int
    ta: int
    ems: int
    tau: int
    gain: Gain | int

    @property
    def emissivity(self) -> float:
        """`ems` as a fraction (128 is 1.0)."""
        return self.ems / 128


@dataclass(frozen=True)
class CameraTemperature:
    """A temperature the camera measured itself, in raw units (1/64 K)."""

    raw: int

    @property
    def celsius(self) -> float:
        return raw_to_celsius(self.raw)


@dataclass(frozen=True)
class FrameTemperatures:
    """The camera's own hottest and coldest pixel of the frame."""

    max: CameraTemperature
    max_at: Point
    min: CameraTemperature
    min_at: Point


@dataclass(frozen=True)
class RegionTemperatures:
    """The camera's own statistics along a line or inside a rectangle."""

    max: CameraTemperature
    max_at: Point
    min: CameraTemperature
    min_at: Point
    mean: CameraTemperature


@dataclass(frozen=True)
class DeviceInfo:
    """What the camera tells about itself."""

    serial_number: str
    part_number: str
    customer_main_id: int
    customer_sub_id: int
    identification: bytes
    """The 8-byte identification record (device information item 0)."""
    ir_id: bytes
    """The 4-byte sensor id (device information item 8)."""


@dataclass(frozen=True)
class PreviewParams:
    """The preview-start record: channel, switch (0 or 1), frame size, rate, mode."""

    channel: int = 0
    switch: int = 0
    width: int = 256
    height: int = 192
    fps: int = 25
    mode: int = 0
