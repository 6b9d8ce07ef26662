// The native object behind Python's ThermalCamera.
#pragma once

#include <tuple>

#include <pybind11/pytypes.h>

#include "numpy_frame.h"

namespace vorla {

class VorlaThermalCamera {
 public:
  VorlaThermalCamera() = default;
  VorlaThermalCamera(const VorlaThermalCamera &) = delete;
  VorlaThermalCamera &operator=(const VorlaThermalCamera &) = delete;

  // Statistics and hotspot of any frame; they use no camera state.
  pybind11::dict get_temperature_stats(const Frame &frame);
  std::tuple<std::tuple<int, int>, double> find_hotspot(const Frame &frame);
};

}  // namespace vorla
