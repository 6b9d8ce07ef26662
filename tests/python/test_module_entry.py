"""The module object as Python sees it after import."""
import vorla_thermal_camera as vtc


def test_module_docstring_and_public_names():
    assert vtc.__doc__ == "Python bindings for Vorla Thermal Camera SDK"
    for name in ("ThermalCamera", "TemperatureProcessor", "temp_to_celsius"):
        assert hasattr(vtc, name), name
