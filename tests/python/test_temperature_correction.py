"""The emissivity/reflection/atmosphere correction and the unit conversions,
against the radiometric equation written here once more in NumPy (float64):
a trapezoid over a fine wavelength grid and a bisection for the inverse,
nothing shared with the compiled table and search."""
from __future__ import annotations

import numpy as np
import numpy.typing as npt
import pytest

from vorla_thermal_camera_controls import (Conditions, PhysicalRangeError, Unit, correct_temperatures, to_celsius,
                                           to_temperature)

C2 = 14387.768775  # um K


def band_radiance(kelvin: npt.NDArray[np.float64], band: tuple[float, float] = (8.0, 14.0)) -> npt.NDArray[np.float64]:
    lam = np.linspace(band[0], band[1], 6001)[:, None]
    t = np.atleast_1d(np.asarray(kelvin, dtype=np.float64))[None, :]
    with np.errstate(over="ignore"):
        spectral = 1.0 / (lam ** 5 * np.expm1(C2 / (lam * t)))
    return np.asarray(np.trapezoid(spectral, lam[:, 0], axis=0))


def object_kelvin(raw: npt.NDArray[np.uint16], c: Conditions) -> npt.NDArray[np.float64]:
    measured = raw.astype(np.float64) / 64.0
    w_refl = band_radiance(np.array([c.reflected_c + 273.15]), c.band_um)[0]
    w_atm = band_radiance(np.array([c.atmosphere_c + 273.15]), c.band_um)[0]
    e, tau = c.emissivity, c.transmission
    target = (band_radiance(measured, c.band_um) - (1 - e) * tau * w_refl - (1 - tau) * w_atm) / (e * tau)
    lo, hi = np.full(target.shape, 1.0), np.full(target.shape, 2048.0)
    for _ in range(60):
        mid = (lo + hi) / 2
        below = band_radiance(mid, c.band_um) < target
        lo, hi = np.where(below, mid, lo), np.where(below, hi, mid)
    result = (lo + hi) / 2
    top = band_radiance(np.array([2048.0]), c.band_um)[0]
    return np.where((target > 0) & (target <= top), result, np.nan)


# Raw values from 0 degrees C to the top of the hot gain, and the edges.
EDGE_RAW = np.array([64 * 233, 17482, 18000, 18750, 19200, 20000, 25000, 30000, 40000, 50000], dtype=np.uint16)


@pytest.mark.parametrize("conditions", [
    Conditions(emissivity=0.95),
    Conditions(emissivity=0.2, reflected_c=100.0),        # low emissivity with a hot reflection
    Conditions(emissivity=0.5, reflected_c=80.0),         # objects colder than their reflection
    Conditions(emissivity=0.9, transmission=0.7, atmosphere_c=35.0),
    Conditions(emissivity=0.3, reflected_c=-40.0, band_um=(7.5, 13.5)),
], ids=["matt", "shiny-hot-reflection", "below-reflected", "hazy-air", "cold-sky-other-band"])
def test_correction_matches_the_equation(conditions: Conditions) -> None:
    expected = object_kelvin(EDGE_RAW, conditions)
    got = correct_temperatures(EDGE_RAW, conditions, Unit.KELVIN).astype(np.float64)
    assert np.array_equal(np.isnan(got), np.isnan(expected))
    finite = ~np.isnan(expected)
    assert finite.sum() >= 4
    np.testing.assert_allclose(got[finite], expected[finite], atol=0.01)


def test_emissivity_one_is_the_identity() -> None:
    raw = np.arange(0, 65536, dtype=np.uint16)
    kelvin = correct_temperatures(raw, Conditions(emissivity=1.0, reflected_c=500.0), Unit.KELVIN)
    assert np.array_equal(kelvin, (raw / 64.0).astype(np.float32))


def test_corrections_move_the_way_physics_says() -> None:
    raw = np.array([19200, 30000], dtype=np.uint16)  # 26.85 and 195.6 degrees C measured
    shiny = correct_temperatures(raw, Conditions(emissivity=0.5, reflected_c=20.0))
    assert shiny[0] > 26.85 + 5 and shiny[1] > 195.6 + 40   # colder reflection: the object is hotter
    lit = correct_temperatures(raw, Conditions(emissivity=0.5, reflected_c=40.0))
    assert -20 < lit[0] < 26.85 - 10                         # a warmer reflection made it look warmer


def test_a_reflection_brighter_than_the_measurement_gives_nan() -> None:
    raw = np.array([64 * 300, 64 * 700], dtype=np.uint16)
    out = correct_temperatures(raw, Conditions(emissivity=0.1, reflected_c=400.0))
    assert np.isnan(out[0]) and np.isfinite(out[1])


def test_units_from_one_call() -> None:
    raw = np.array([[0, 17482], [19200, 65535]], dtype=np.uint16)
    kelvin = raw / 64.0
    np.testing.assert_allclose(to_temperature(raw, Unit.KELVIN), kelvin, rtol=1e-7)
    np.testing.assert_allclose(to_temperature(raw, Unit.CELSIUS), kelvin - 273.15, atol=1e-4)
    np.testing.assert_allclose(to_temperature(raw, Unit.FAHRENHEIT), (kelvin - 273.15) * 1.8 + 32, atol=1e-3)
    assert to_temperature(raw).shape == (2, 2)
    np.testing.assert_array_equal(to_temperature(raw, Unit.CELSIUS), to_celsius(raw))


@pytest.mark.parametrize("changes, word", [
    ({"emissivity": 0.0}, "emissivity"), ({"emissivity": 1.01}, "emissivity"),
    ({"emissivity": float("nan")}, "emissivity"), ({"transmission": 0.0}, "transmission"),
    ({"transmission": 1.5}, "transmission"), ({"reflected_c": -273.15}, "reflected_c"),
    ({"atmosphere_c": -300.0}, "atmosphere_c"), ({"reflected_c": 2000.0}, "reflected_c"),
    ({"band_um": (14.0, 8.0)}, "band_um"), ({"band_um": (0.0, 14.0)}, "band_um"),
])
def test_unphysical_conditions_are_refused(changes: dict[str, object], word: str) -> None:
    with pytest.raises(PhysicalRangeError, match=word):
        correct_temperatures(np.array([19200], dtype=np.uint16), Conditions(**changes))  # type: ignore[arg-type]


@pytest.mark.parametrize("convert", [to_temperature, lambda raw: correct_temperatures(raw, Conditions(0.9))],
                         ids=["to_temperature", "correct_temperatures"])
def test_floats_and_out_of_range_integers_are_refused_not_cast(convert: object) -> None:
    with pytest.raises(TypeError, match="float64"):
        convert(np.array([-1.0, 19200.0]))  # type: ignore[operator]
    with pytest.raises(ValueError, match="0..65535"):
        convert(np.array([-1, 19200]))  # type: ignore[operator]
    np.testing.assert_array_equal(convert(np.array([19200], dtype=np.int64)),  # type: ignore[operator]
                                  convert(np.array([19200], dtype=np.uint16)))  # type: ignore[operator]


def test_to_celsius_refuses_floats() -> None:
    with pytest.raises(TypeError, match="float"):
        to_celsius(np.array([-1.0]))
    with pytest.raises(ValueError, match="0..65535"):
        to_celsius([70000])
