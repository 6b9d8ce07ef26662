/*
 * Answers temperature questions about a raw 16-bit frame: one cell, a rectangle, the whole array,
 * or its hottest cell. The shape is checked first, then the search or summing runs on raw
 * integers, and conversion to Celsius comes last. Unsuitable shapes are reported through the
 * return value, not by an exception. The dict keys are the one thing kept between calls.
 */
#include "temperature_processor.h"

#include <array>
#include <cstdint>

#include <pybind11/gil_safe_call_once.h>

#include "frame_statistics.h"

namespace vorla {
namespace {

constexpr std::tuple<bool, float, float, float> kNoRect{false, 0.0f, 0.0f, 0.0f};

// The statistics dict is built on every frame of a user's loop: its keys are
// made (and interned) once rather than per call. The storage is never freed,
// so it cannot outlive the interpreter's objects at exit.
using StatsKeys = std::array<pybind11::object, 4>;

const StatsKeys &stats_keys() {
  // A plain function-local static could deadlock here: one thread holds its guard and waits for
  // the interpreter lock while another holds that lock and waits for the guard.
  PYBIND11_CONSTINIT static pybind11::gil_safe_call_once_and_store<StatsKeys> storage;
  return storage
      .call_once_and_store_result([] {
        StatsKeys keys;
        const char *names[] = {"min", "max", "mean", "range"};
        for (std::size_t i = 0; i < keys.size(); ++i) {
          // The call returns a new reference, so it is stolen; borrowing would leak one count per
          // key.
          keys[i] = pybind11::reinterpret_steal<pybind11::object>(
              PyUnicode_InternFromString(names[i]));
          if (!keys[i]) throw pybind11::error_already_set();
        }
        return keys;
      })
      .get_stored();
}

}  // namespace

float TemperatureProcessor::temp_to_celsius(std::uint16_t raw) {
  return static_cast<float>(raw_to_celsius(raw));
}

std::tuple<bool, float> TemperatureProcessor::get_point_temperature(const Frame &frame, int x,
                                                                    int y) {
  if (frame.ndim() != 2) return {false, 0.0f};
  const auto rows = frame.shape(0);
  const auto columns = frame.shape(1);
  // x is checked against shape(1) and y against shape(0), as frames are stored row by row.
  if (x < 0 || x >= columns || y < 0 || y >= rows) return {false, 0.0f};
  const std::uint16_t raw = frame.data()[static_cast<std::size_t>(y) * columns + x];
  return {true, temp_to_celsius(raw)};
}

std::tuple<bool, float, float, float> TemperatureProcessor::get_rect_temperature(
    const Frame &frame, int x, int y, int width, int height) {
  if (frame.ndim() != 2) return kNoRect;
  const std::int64_t rows = frame.shape(0);
  const std::int64_t columns = frame.shape(1);
  if (x < 0 || y < 0 || width < 1 || height < 1) return kNoRect;
  // In 64 bits the sums cannot overflow.
  if (std::int64_t{x} + width > columns || std::int64_t{y} + height > rows) return kNoRect;

  ValueStats stats;
  const auto stride = static_cast<std::size_t>(columns);
  // Points at the rectangle's first cell and steps a whole frame row each time: with 5 columns,
  // (2, 1) starts at offset 7.
  accumulate_stats(frame.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x),
                   stride, static_cast<std::size_t>(height), static_cast<std::size_t>(width), stats);
  const std::uint64_t count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  // Width and height are at least 1 here, so count is not zero. Raw 19200 and 19201 average to
  // 19200, which is 26.85 degrees.
  const auto mean = static_cast<std::uint16_t>(stats.sum / count);  // floor; never above max
  return {true, temp_to_celsius(stats.max), temp_to_celsius(stats.min), temp_to_celsius(mean)};
}

pybind11::dict TemperatureProcessor::temperature_stats(const Frame &frame) {
  pybind11::dict result;
  // Returning early also keeps the division by count below from dividing by zero.
  if (frame.ndim() >= 1 && frame.size() == 0) return result;
  ValueStats stats;
  accumulate_stats(frame.values(), stats);
  const std::uint64_t count = frame.size();  // 1 for a 0-d array
  const double min_c = raw_to_celsius(stats.min);
  const double max_c = raw_to_celsius(stats.max);
  const double mean_c = raw_to_celsius(static_cast<std::uint16_t>(stats.sum / count));
  // The order must match the names in stats_keys(), since both are paired by index.
  const double values[] = {min_c, max_c, mean_c, max_c - min_c};
  const StatsKeys &keys = stats_keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const pybind11::float_ value(values[i]);
    // PyDict_SetItem takes its own references, so value may drop its own at the end of each pass.
    if (PyDict_SetItem(result.ptr(), keys[i].ptr(), value.ptr()) != 0) {
      throw pybind11::error_already_set();
    }
  }
  return result;
}

std::tuple<std::tuple<std::int64_t, std::int64_t>, double> TemperatureProcessor::hotspot(const Frame &frame) {
  if (frame.ndim() != 2 || frame.size() == 0) return {{0, 0}, 0.0};
  const auto columns = static_cast<std::size_t>(frame.shape(1));
  // The flat index splits by row length: with 5 columns, index 7 is x 2, y 1.
  const Hottest hottest = find_hottest(frame.values());
  // An axis may hold more than 2^31 - 1 cells: the position stays 64-bit.
  return {{static_cast<std::int64_t>(hottest.index % columns),
           static_cast<std::int64_t>(hottest.index / columns)},
          raw_to_celsius(hottest.value)};
}

}  // namespace vorla
