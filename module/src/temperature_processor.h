// Conversion of raw temperatures (1/64 K) to degrees Celsius and analysis of
// raw frames. None of this touches a camera.
#pragma once

#include <cstdint>
#include <tuple>

#include <pybind11/pytypes.h>

#include "numpy_frame.h"

namespace vorla {

// Celsius in double precision: raw * 0.015625 - 273.15.
inline double raw_to_celsius(std::uint32_t raw) { return raw * 0.015625 - 273.15; }

class TemperatureProcessor {
 public:
  TemperatureProcessor() = delete;

  // The double-precision conversion rounded to the nearest single-precision value.
  static float temp_to_celsius(std::uint16_t raw);

  // (ok, celsius) of the value at column x, row y of a two-dimensional frame.
  static std::tuple<bool, float> get_point_temperature(const Frame &frame, int x, int y);

  // (ok, max, min, mean) over the rectangle whose top-left cell is (x, y).
  static std::tuple<bool, float, float, float> get_rect_temperature(const Frame &frame, int x,
                                                                    int y, int width, int height);

  // {"min", "max", "mean", "range"} in double precision over every element;
  // an empty dict for an array with no elements.
  static pybind11::dict temperature_stats(const Frame &frame);

  // ((x, y), celsius) of the first hottest cell in row-major order.
  static std::tuple<std::tuple<std::int64_t, std::int64_t>, double> hotspot(const Frame &frame);
};

}  // namespace vorla
