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
      .def("initialize", &VorlaThermalCamera::initialize, "Initialize the camera system")
      .def("get_device_list", &VorlaThermalCamera::get_device_list,
           "Get list of available thermal cameras")
      .def("open", &VorlaThermalCamera::open_camera, "Open thermal camera",
           py::arg("vid") = VorlaThermalCamera::kDefaultVendorId,
           py::arg("pid") = VorlaThermalCamera::kDefaultProductId)
      .def("close", &VorlaThermalCamera::close_camera, "Close thermal camera")
      .def("start_stream", &VorlaThermalCamera::start_streaming, "Start camera streaming",
           py::arg("enable_temperature_mode") = true, py::arg("wait_seconds") = 5)
      .def("start_streaming", &VorlaThermalCamera::start_streaming,
           "Start camera streaming (alias)", py::arg("enable_temperature_mode") = true,
           py::arg("wait_seconds") = 5)
      .def("stop_stream", &VorlaThermalCamera::stop_streaming, "Stop camera streaming")
      .def("get_camera_info", &VorlaThermalCamera::get_camera_info,
           "Get camera information (width, height, fps)")
      .def("get_raw_frame", &VorlaThermalCamera::get_raw_frame, "Get raw frame as numpy array")
      .def("is_open", &VorlaThermalCamera::is_camera_open, "Check if camera is open")
      .def("is_streaming", &VorlaThermalCamera::is_camera_streaming,
           "Check if camera is streaming")
      .def("__enter__", &VorlaThermalCamera::enter, "Context manager entry",
           py::return_value_policy::reference)
      .def("__exit__", &VorlaThermalCamera::exit, "Context manager exit")
      .def("capture_frame", &VorlaThermalCamera::capture_frame,
           "Capture temperature and image frames")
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
