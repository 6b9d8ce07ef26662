#include "temperature_processor.h"

#include <cstdint>

#include "frame_statistics.h"

namespace vorla {
namespace {

constexpr std::tuple<bool, float, float, float> kNoRect{false, 0.0f, 0.0f, 0.0f};

}  // namespace

float TemperatureProcessor::temp_to_celsius(std::uint16_t raw) {
  return static_cast<float>(raw_to_celsius(raw));
}

std::tuple<bool, float> TemperatureProcessor::get_point_temperature(const RawFrame &frame, int x,
                                                                    int y) {
  if (frame.ndim() != 2) return {false, 0.0f};
  const auto rows = frame.shape(0);
  const auto columns = frame.shape(1);
  if (x < 0 || x >= columns || y < 0 || y >= rows) return {false, 0.0f};
  const std::uint16_t raw = frame.data()[static_cast<std::size_t>(y) * columns + x];
  return {true, temp_to_celsius(raw)};
}

std::tuple<bool, float, float, float> TemperatureProcessor::get_rect_temperature(
    const RawFrame &frame, int x, int y, int width, int height) {
  if (frame.ndim() != 2) return kNoRect;
  const std::int64_t rows = frame.shape(0);
  const std::int64_t columns = frame.shape(1);
  if (x < 0 || y < 0 || width < 1 || height < 1) return kNoRect;
  if (std::int64_t{x} + width > columns || std::int64_t{y} + height > rows) return kNoRect;

  ValueStats stats;
  const auto all = values_of(frame);
  for (std::int64_t row = y; row < std::int64_t{y} + height; ++row) {
    accumulate_stats(all.subspan(static_cast<std::size_t>(row * columns + x),
                                 static_cast<std::size_t>(width)),
                     stats);
  }
  const std::uint64_t count = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  const auto mean = static_cast<std::uint32_t>(stats.sum / count);
  return {true, temp_to_celsius(stats.max), temp_to_celsius(stats.min),
          static_cast<float>(raw_to_celsius(mean))};
}

pybind11::dict TemperatureProcessor::temperature_stats(const RawFrame &frame) {
  pybind11::dict result;
  if (frame.ndim() >= 1 && frame.size() == 0) return result;
  ValueStats stats;
  accumulate_stats(values_of(frame), stats);
  const auto count = static_cast<std::uint64_t>(frame.size());  // 1 for a 0-d array
  const double min_c = raw_to_celsius(stats.min);
  const double max_c = raw_to_celsius(stats.max);
  const double mean_c = raw_to_celsius(static_cast<std::uint32_t>(stats.sum / count));
  result["min"] = min_c;
  result["max"] = max_c;
  result["mean"] = mean_c;
  result["range"] = max_c - min_c;
  return result;
}

std::tuple<std::tuple<int, int>, double> TemperatureProcessor::hotspot(const RawFrame &frame) {
  if (frame.ndim() != 2 || frame.size() == 0) return {{0, 0}, 0.0};
  const auto columns = static_cast<std::size_t>(frame.shape(1));
  const Hottest hottest = find_hottest(values_of(frame));
  return {{static_cast<int>(hottest.index % columns), static_cast<int>(hottest.index / columns)},
          raw_to_celsius(hottest.value)};
}

}  // namespace vorla
