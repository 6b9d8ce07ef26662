"""The module as Python sees it: names, docstrings, signatures, argument rules."""
import copy
import decimal
import pickle
import textwrap

import numpy as np
import pytest

import vorla_thermal_camera as vtc

from conftest import run_python

TP = vtc.TemperatureProcessor
ARRAY = "typing.Annotated[numpy.typing.ArrayLike, numpy.uint16]"
CAM = "self: vorla_thermal_camera.ThermalCamera"

# pybind11 3.0 annotates integer parameters "typing.SupportsInt"; 3.1 and later
# add "| typing.SupportsIndex". Either is pybind11's own rendering.
INT_ANNOTATIONS = ("typing.SupportsInt", "typing.SupportsInt | typing.SupportsIndex")

# (function, __doc__ with "{int}" standing for the integer annotation)
DOCS = [
    (vtc.ThermalCamera.get_temperature_stats,
     f"get_temperature_stats({CAM}, arg0: {ARRAY}) -> dict\n\nGet temperature statistics\n"),
    (vtc.ThermalCamera.find_hotspot,
     f"find_hotspot({CAM}, arg0: {ARRAY}) -> tuple[tuple[int, int], float]\n\n"
     "Find hottest point in temperature frame\n"),
    (TP.temp_to_celsius,
     "temp_to_celsius(arg0: {int}) -> float\n\nConvert raw temperature value to Celsius\n"),
    (TP.get_point_temp,
     f"get_point_temp(arg0: {ARRAY}, arg1: {{int}}, arg2: {{int}}) -> tuple[bool, float]\n\n"
     "Get temperature at specific point (x, y)\n"),
    (TP.get_rect_temp,
     f"get_rect_temp(arg0: {ARRAY}, arg1: {{int}}, arg2: {{int}}, arg3: {{int}}, arg4: {{int}})"
     " -> tuple[bool, float, float, float]\n\nGet temperature statistics for rectangle area\n"),
    (vtc.temp_to_celsius,
     "temp_to_celsius(arg0: {int}) -> float\n\nConvert raw temperature value to Celsius\n"),
]

# The Python surface in registration order, camera rows included: whatever of
# it is registered must appear in this order.
CAMERA_ENTRIES = ["__init__", "initialize", "get_device_list", "open", "close", "start_stream",
                  "start_streaming", "stop_stream", "get_camera_info", "get_raw_frame", "is_open",
                  "is_streaming", "__enter__", "__exit__", "capture_frame",
                  "get_temperature_stats", "find_hotspot"]
PROCESSOR_ENTRIES = ["temp_to_celsius", "get_point_temp", "get_rect_temp"]


def test_module_docstring_and_public_names():
    assert vtc.__doc__ == "Python bindings for Vorla Thermal Camera SDK"
    public = {name for name in vars(vtc) if not name.startswith("_")}
    assert public == {"ThermalCamera", "TemperatureProcessor", "temp_to_celsius"}


@pytest.mark.parametrize("function, template", DOCS, ids=lambda v: getattr(v, "__name__", ""))
def test_docstring_is_signature_blank_line_docstring(function, template):
    assert function.__doc__ in {template.format(int=a) for a in INT_ANNOTATIONS}


def test_help_shows_each_signature_and_docstring():
    import pydoc

    text = pydoc.render_doc(vtc, renderer=pydoc.plaintext)
    for function, _ in DOCS:
        signature, blank, docstring, _end = function.__doc__.split("\n")
        assert blank == ""
        assert signature in text and docstring in text


def test_classes_have_no_docstring():
    assert vtc.ThermalCamera.__doc__ is None
    assert TP.__doc__ is None


@pytest.mark.parametrize("cls, entries, required", [
    (vtc.ThermalCamera, CAMERA_ENTRIES, {"__init__", "get_temperature_stats", "find_hotspot"}),
    (TP, PROCESSOR_ENTRIES, set(PROCESSOR_ENTRIES)),
])
def test_entries_are_registered_in_table_order(cls, entries, required):
    registered = [name for name in vars(cls) if name in entries]
    assert registered == [name for name in entries if name in registered]
    assert required <= set(registered)


def test_processor_methods_are_static():
    for name in PROCESSOR_ENTRIES:
        assert isinstance(vars(TP)[name], staticmethod), name


def test_module_function_is_its_own_object_with_equal_results():
    assert vtc.temp_to_celsius is not TP.temp_to_celsius
    for raw in (0, 17482, 65535):
        assert vtc.temp_to_celsius(raw) == TP.temp_to_celsius(raw)


def test_temperature_processor_has_no_constructor():
    with pytest.raises(TypeError) as info:
        TP()
    assert str(info.value) == "vorla_thermal_camera.TemperatureProcessor: No constructor defined!"


def test_thermal_camera_takes_no_arguments():
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        vtc.ThermalCamera(1)


@pytest.mark.parametrize("operation", [copy.copy, copy.deepcopy, pickle.dumps])
def test_camera_cannot_be_copied_or_pickled(cam, operation):
    with pytest.raises(TypeError):
        operation(cam)


def test_camera_takes_no_dynamic_attributes(cam):
    with pytest.raises(AttributeError):
        cam.anything = 1


class Index:
    def __index__(self):
        return 2


class Integer:
    """A number with __int__ only: accepted in the conversion pass."""

    def __int__(self):
        return 2


@pytest.mark.parametrize("raw, expected", [
    (65535, 750.8343505859375),
    (np.uint16(2), -273.1187438964844),
    (Index(), -273.1187438964844),
    (Integer(), -273.1187438964844),
])
def test_temp_to_celsius_accepts_integers(raw, expected):
    assert vtc.temp_to_celsius(raw) == expected


@pytest.mark.parametrize("raw", [65536, -1, 1.0, np.float64(2.0), "2", None, 2**70])
@pytest.mark.parametrize("function", [vtc.temp_to_celsius, TP.temp_to_celsius])
def test_temp_to_celsius_rejects_everything_else(function, raw):
    with pytest.raises(TypeError, match=r"temp_to_celsius\(\): incompatible function arguments"):
        function(raw)


def test_coordinates_convert_like_int():
    frame = np.arange(12, dtype=np.uint16).reshape(3, 4)
    expected = TP.get_point_temp(frame, 2, 1)
    for x in (np.int64(2), Index(), Integer(), decimal.Decimal(2)):
        assert TP.get_point_temp(frame, x, 1) == expected
    # The extremes of a 32-bit int still reach the native code.
    assert TP.get_point_temp(frame, 2**31 - 1, -2**31) == (False, 0.0)


@pytest.mark.parametrize("x", [2.0, 2**31, -2**31 - 1, "2", None])
def test_coordinates_reject_floats_and_out_of_range(x):
    frame = np.zeros((3, 4), dtype=np.uint16)
    with pytest.raises(TypeError, match=r"get_point_temp\(\): incompatible function arguments"):
        TP.get_point_temp(frame, x, 0)


@pytest.mark.parametrize("call", [
    lambda f: TP.get_point_temp(f, x=1, y=2),
    lambda f: TP.get_rect_temp(f, 0, 0, width=1, height=1),
    lambda f: TP.get_point_temp(frame=f, x=1, y=2),
    lambda f: vtc.temp_to_celsius(arg0=1),
    lambda f: vtc.ThermalCamera().find_hotspot(arg0=f),
])
def test_unnamed_parameters_are_positional_only(call):
    frame = np.zeros((3, 4), dtype=np.uint16)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(frame)
    assert TP.get_point_temp(frame, 1, 2) == (True, -273.1499938964844)


def test_mismatch_message_lists_signature_and_arguments():
    with pytest.raises(TypeError) as info:
        vtc.temp_to_celsius(1.5)
    message = str(info.value)
    assert message.startswith("temp_to_celsius(): incompatible function arguments. "
                              "The following argument types are supported:\n    1. (arg0: ")
    assert message.endswith("Invoked with: 1.5")


def test_array_argument_that_numpy_cannot_convert_is_a_type_error(cam):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        cam.get_temperature_stats([[1, 2], [3]])  # ragged


NUMPY_BLOCKED = textwrap.dedent("""
    import sys

    class NoNumpy:
        def find_spec(self, name, path=None, target=None):
            if name == "numpy" or name.startswith("numpy."):
                raise ModuleNotFoundError(f"No module named {name!r}", name=name)

    sys.meta_path.insert(0, NoNumpy())
    import vorla_thermal_camera as vtc

    assert "numpy" not in sys.modules
    assert vtc.temp_to_celsius(19200) == 26.850000381469727
    cam = vtc.ThermalCamera()
    for call in (lambda: cam.get_temperature_stats([[1, 2]]),
                 lambda: cam.find_hotspot([[1, 2]]),
                 lambda: vtc.TemperatureProcessor.get_point_temp([[1]], 0, 0),
                 lambda: vtc.TemperatureProcessor.get_rect_temp([[1]], 0, 0, 1, 1)):
        try:
            call()
        except ImportError as error:
            print(type(error).__name__, error.name, error)
        else:
            print("no error")
""")


def test_imports_without_numpy_and_the_first_array_call_raises_numpys_import_error():
    result = run_python(NUMPY_BLOCKED)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["ModuleNotFoundError numpy No module named 'numpy'"] * 4


def test_numpy_is_imported_on_first_array_use_not_at_import():
    result = run_python(textwrap.dedent("""
        import sys
        import vorla_thermal_camera as vtc
        print("numpy" in sys.modules)
        vtc.ThermalCamera().find_hotspot([[1, 2]])
        print("numpy" in sys.modules)
    """))
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["False", "True"]
