"""Object temperatures from measured ones, and raw values in any unit.

    from vorla_thermal_camera_controls import Conditions, Unit, correct_temperatures, to_temperature

    kelvin = to_temperature(raw, Unit.KELVIN)
    steel = correct_temperatures(raw, Conditions(emissivity=0.3, reflected_c=45.0), Unit.CELSIUS)

The camera's raw values are apparent temperatures: those of a black body
that would send the same radiation. A real surface emits less (its
emissivity) and reflects its surroundings; the air between absorbs a little
and adds its own. `correct_temperatures` undoes that with the radiometric
equation over the sensor's band (8 to 14 um by default), in compiled code:

    W(T_meas) = e*tau*W(T_obj) + (1-e)*tau*W(T_refl) + (1-tau)*W(T_atm)

with W Planck's radiance integrated over the band. Pixels for which no
object temperature fits (the reflection alone is brighter than what was
measured) or whose object would be hotter than 2048 K come out as NaN.
"""
from __future__ import annotations

import ctypes
import enum
import math
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt

from . import _sdk

RAW_MAX = 0xFFFF  # raw temperatures are 16-bit
__all__ = ["Unit", "Conditions", "PhysicalRangeError", "correct_temperatures", "to_temperature", "raw_values"]

MAX_KELVIN = 2048.0
ZERO_CELSIUS_K = 273.15


class PhysicalRangeError(ValueError):
    """A measurement condition outside what is physically possible."""


class Unit(enum.IntEnum):
    """The unit of a converted temperature."""

    KELVIN = 0
    CELSIUS = 1
    FAHRENHEIT = 2


@dataclass(frozen=True)
class Conditions:
    """The conditions of a measurement. Temperatures in degrees Celsius."""

    emissivity: float = 1.0
    """Of the object: 1 a black body, 0.95 most matt, painted or organic
    surfaces, 0.1 to 0.3 bare metal."""
    reflected_c: float = 20.0
    """Apparent temperature of what the object reflects (the room, the sky)."""
    atmosphere_c: float = 20.0
    """Temperature of the air between camera and object."""
    transmission: float = 1.0
    """Of that air: 1 at the short distances of this camera; below 1 over
    tens of metres or through smoke and steam."""
    band_um: tuple[float, float] = (8.0, 14.0)
    """The sensor's band in micrometres (a long-wave microbolometer)."""

    def checked(self) -> _sdk.VorlaCorrection:
        """The C record, or `PhysicalRangeError` naming the first condition out of range."""
        def number(name: str, value: object) -> float:
            if isinstance(value, bool) or not isinstance(value, (int, float)):
                raise TypeError(f"{name} must be a number, not {type(value).__name__}")
            return float(value)

        e = number("emissivity", self.emissivity)
        tau = number("transmission", self.transmission)
        refl = number("reflected_c", self.reflected_c) + ZERO_CELSIUS_K
        atm = number("atmosphere_c", self.atmosphere_c) + ZERO_CELSIUS_K
        low, high = (number("band_um", v) for v in self.band_um)
        if not 0.0 < e <= 1.0:
            raise PhysicalRangeError(f"emissivity must be above 0 and at most 1, not {self.emissivity}")
        if not 0.0 < tau <= 1.0:
            raise PhysicalRangeError(f"transmission must be above 0 and at most 1, not {self.transmission}")
        for name, kelvin in (("reflected_c", refl), ("atmosphere_c", atm)):
            if not 0.0 < kelvin <= MAX_KELVIN:
                raise PhysicalRangeError(f"{name} must be above -273.15 and at most "
                                         f"{MAX_KELVIN - ZERO_CELSIUS_K:.2f} degrees C, not {kelvin - ZERO_CELSIUS_K}")
        if not (math.isfinite(low) and math.isfinite(high) and 0.1 <= low < high <= 1000.0):
            raise PhysicalRangeError(f"band_um must be (low, high) micrometres with 0.1 <= low < high <= 1000, "
                                     f"not {self.band_um}")
        return _sdk.VorlaCorrection(e, tau, refl, atm, low, high)


def raw_values(raw: npt.ArrayLike) -> npt.NDArray[np.uint16]:
    """`raw` as a C-contiguous uint16 array of its own shape (0-d stays 0-d),
    read in place where it already is one.

    Raw temperatures are whole numbers: a float array is refused (TypeError)
    rather than cast, since -1.0 would silently become 65535, and so is
    anything that is not numbers; integers outside 0..65535 would wrap around
    to another temperature and are refused (ValueError)."""
    try:
        array = np.asarray(raw)
    except (OverflowError, ValueError) as error:  # ragged nesting, integers beyond 64 bits
        raise ValueError(f"raw must be an array of raw temperatures 0 to {RAW_MAX}: {error}") from None
    # np.require keeps a 0-d array 0-d (np.ascontiguousarray makes it 1-d).
    if array.dtype == np.uint16:
        return np.require(array, requirements="C")
    if array.dtype == object and array.size and \
            all(isinstance(v, int) and not isinstance(v, bool) for v in array.flat):
        # NumPy keeps Python integers beyond 64 bits as objects.
        raise ValueError(f"raw temperatures lie in 0..{RAW_MAX}; {max(array.flat)} is out of range")
    if array.dtype == np.bool_ or not np.issubdtype(array.dtype, np.integer):
        raise TypeError(f"raw temperatures are unsigned 16-bit integers (1/64 K), not {array.dtype}: "
                        "convert them on purpose, e.g. np.round(kelvin * 64).astype(np.uint16)")
    if array.size and (int(array.min()) < 0 or int(array.max()) > RAW_MAX):
        raise ValueError(f"raw temperatures lie in 0..{RAW_MAX}, not {int(array.min())}..{int(array.max())}")
    return np.require(array.astype(np.uint16), requirements="C")


def _run(raw: npt.ArrayLike, record: _sdk.VorlaCorrection, unit: Unit) -> npt.NDArray[np.float32]:
    values = raw_values(raw)
    unit = Unit(unit)
    result: npt.NDArray[np.float32] = np.empty(values.shape, dtype=np.float32)
    code = _sdk.library().vorla_correct_temperatures(values.ctypes.data, result.ctypes.data, values.size,
                                                     ctypes.byref(record), int(unit))
    if code != 0:
        raise RuntimeError(f"the temperature correction refused its arguments ({code})")
    return result


def to_temperature(raw: npt.ArrayLike, unit: Unit = Unit.CELSIUS) -> npt.NDArray[np.float32]:
    """Raw temperatures (1/64 K) as a float32 array in `unit`, uncorrected."""
    return _run(raw, Conditions().checked(), unit)


def correct_temperatures(raw: npt.ArrayLike, conditions: Conditions,
                         unit: Unit = Unit.CELSIUS) -> npt.NDArray[np.float32]:
    """Object temperatures (float32, in `unit`) of the raw apparent
    temperatures `raw` under `conditions`; NaN where no object temperature fits."""
    return _run(raw, conditions.checked(), unit)
