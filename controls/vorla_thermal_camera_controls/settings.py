"""What a user set on the camera, kept so that it can be put back after the
camera was replugged or reset (a camera that powers up again forgets it)."""
from __future__ import annotations

import dataclasses
from dataclasses import dataclass
from typing import Protocol

from .records import Gain, MeasurementParam, PseudoColor

__all__ = ["CameraSettings", "SettingsTarget"]


class SettingsTarget(Protocol):
    """What `CameraSettings.apply` needs: `CameraControls`."""

    emissivity: float
    gain: Gain
    distance: int
    pseudo_color: PseudoColor

    def set_measurement_param(self, param: MeasurementParam, value: int) -> None: ...
    def set_auto_shutter(self, enabled: bool) -> None: ...


@dataclass(frozen=True)
class CameraSettings:
    """Settings to hold on the camera; None leaves a setting as the camera has it."""

    emissivity: float | None = None
    """1/128 to 1.0."""
    gain: Gain | None = None
    distance: int | None = None
    """Distance to the object, 0 to 32767 (the camera's units)."""
    reflected_temperature_k: int | None = None
    """Reflected (surroundings) temperature, 230 to 900 K."""
    atmospheric_temperature_k: int | None = None
    """Air temperature, 230 to 900 K."""
    transmission: float | None = None
    """Transmittance of the air (and any window), 1/128 to 1.0."""
    pseudo_color: PseudoColor | None = None
    auto_shutter: bool | None = None

    def __post_init__(self) -> None:
        _check_fraction(self.emissivity, "emissivity")
        _check_fraction(self.transmission, "transmission")
        if self.gain is not None and not isinstance(self.gain, Gain):
            raise TypeError("gain must be Gain.HIGH or Gain.LOW")
        _check_int(self.distance, "distance", 0, 32767)
        _check_int(self.reflected_temperature_k, "reflected_temperature_k", 230, 900)
        _check_int(self.atmospheric_temperature_k, "atmospheric_temperature_k", 230, 900)
        if self.pseudo_color is not None and not isinstance(self.pseudo_color, PseudoColor):
            raise TypeError("pseudo_color must be a PseudoColor")
        if self.auto_shutter is not None and not isinstance(self.auto_shutter, bool):
            raise TypeError("auto_shutter must be True or False")

    def changed(self, **changes: object) -> CameraSettings:
        """A copy with `changes` (field names as keywords); a name that is not
        a setting raises TypeError, a value out of range ValueError."""
        unknown = set(changes) - {f.name for f in dataclasses.fields(self)}
        if unknown:
            raise TypeError(f"not a camera setting: {', '.join(sorted(unknown))}")
        return dataclasses.replace(self, **changes)  # type: ignore[arg-type]

    def is_empty(self) -> bool:
        return all(getattr(self, f.name) is None for f in dataclasses.fields(self))

    def apply(self, controls: SettingsTarget) -> list[str]:
        """Sends every setting that is not None; returns their names in the
        order sent. An SdkError of the camera propagates."""
        sent: list[str] = []
        if self.gain is not None:
            # First: the gain picks the calibration the other values refer to.
            controls.gain = self.gain
            sent.append("gain")
        if self.emissivity is not None:
            controls.emissivity = self.emissivity
            sent.append("emissivity")
        if self.distance is not None:
            controls.distance = self.distance
            sent.append("distance")
        if self.reflected_temperature_k is not None:
            controls.set_measurement_param(MeasurementParam.TU, self.reflected_temperature_k)
            sent.append("reflected_temperature_k")
        if self.atmospheric_temperature_k is not None:
            controls.set_measurement_param(MeasurementParam.TA, self.atmospheric_temperature_k)
            sent.append("atmospheric_temperature_k")
        if self.transmission is not None:
            controls.set_measurement_param(MeasurementParam.TAU, round(self.transmission * 128))
            sent.append("transmission")
        if self.pseudo_color is not None:
            controls.pseudo_color = self.pseudo_color
            sent.append("pseudo_color")
        if self.auto_shutter is not None:
            controls.set_auto_shutter(self.auto_shutter)
            sent.append("auto_shutter")
        return sent


def _check_fraction(value: float | None, name: str) -> None:
    if value is None:
        return
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{name} must be a number")
    if not 1 / 128 <= value <= 1.0:
        raise ValueError(f"{name} must be 1/128 to 1.0, not {value}")


def _check_int(value: int | None, name: str, low: int, high: int) -> None:
    if value is None:
        return
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an integer")
    if not low <= value <= high:
        raise ValueError(f"{name} must be {low} to {high}, not {value}")
