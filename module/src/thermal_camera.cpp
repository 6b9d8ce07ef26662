#include "thermal_camera.h"

#include "temperature_processor.h"

namespace vorla {

pybind11::dict VorlaThermalCamera::get_temperature_stats(const Frame &frame) {
  return TemperatureProcessor::temperature_stats(frame);
}

std::tuple<std::tuple<int, int>, double> VorlaThermalCamera::find_hotspot(const Frame &frame) {
  return TemperatureProcessor::hotspot(frame);
}

}  // namespace vorla
