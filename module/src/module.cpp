// Module entry: the version gate (pybind11's, run first in PyInit) and the
// registration of the Python surface. The bindings only convert arguments
// and results; behaviour lives in the native classes.
//
// Registration order is the order users see in help() and in each class's
// __dict__: ThermalCamera's entries in one run (constructor, camera methods,
// then the two analysis methods), then TemperatureProcessor and its static
// methods, then the module-level function.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "numpy_frame.h"  // the array argument's caster
#include "temperature_processor.h"
#include "thermal_camera.h"

namespace py = pybind11;
using vorla::TemperatureProcessor;
using vorla::VorlaThermalCamera;

PYBIND11_MODULE(vorla_thermal_camera, m, py::multiple_interpreters::not_supported()) {
  m.doc() = "Python bindings for Vorla Thermal Camera SDK";

  py::class_<VorlaThermalCamera>(m, "ThermalCamera")
      .def(py::init<>())
      // The camera's own methods go here, ahead of the analysis methods.
      .def("get_temperature_stats", &VorlaThermalCamera::get_temperature_stats,
           "Get temperature statistics")
      .def("find_hotspot", &VorlaThermalCamera::find_hotspot,
           "Find hottest point in temperature frame");

  // No constructor is bound: the class only groups static functions.
  py::class_<TemperatureProcessor>(m, "TemperatureProcessor")
      .def_static("temp_to_celsius", &TemperatureProcessor::temp_to_celsius,
                  "Convert raw temperature value to Celsius")
      .def_static("get_point_temp", &TemperatureProcessor::get_point_temperature,
                  "Get temperature at specific point (x, y)")
      .def_static("get_rect_temp", &TemperatureProcessor::get_rect_temperature,
                  "Get temperature statistics for rectangle area");

  // A function object of its own, not an alias of the static method.
  m.def("temp_to_celsius", &TemperatureProcessor::temp_to_celsius,
        "Convert raw temperature value to Celsius");
}
