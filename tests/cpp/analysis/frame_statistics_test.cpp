// The statistics kernels of every vector level this processor runs against
// plain loops that follow the rules word for word: minimum from 0xFFFF and
// maximum from 0 replaced only by strictly smaller or larger values, a 64-bit
// sum, and the first position of the maximum in row-major order. Lengths
// leave every tail after the vector loops and cross the kernels' inner
// blocks (sums every 32768 values, hot-spot blocks of 2048, search chunks
// of 64).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "frame_statistics.h"

namespace {

using Values = std::vector<std::uint16_t>;
using vorla::cpu::Level;

struct Reference {
  std::uint16_t min = 0xFFFF;
  std::uint16_t max = 0;
  std::uint64_t sum = 0;
};

Reference reference_rows(const std::uint16_t *first, std::size_t stride, std::size_t rows,
                         std::size_t width) {
  Reference r;
  for (std::size_t y = 0; y < rows; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint16_t v = first[y * stride + x];
      if (v < r.min) r.min = v;
      if (v > r.max) r.max = v;
      r.sum += v;
    }
  return r;
}

vorla::Hottest reference_hottest(const Values &values) {
  vorla::Hottest best;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] > best.value) best = {i, values[i]};
  return best;
}

const std::size_t kLengths[] = {0,    1,    2,    7,     8,     15,    16,    17,   31,
                                32,   33,   63,   64,    65,    127,   129,   255,  2047,
                                2048, 2049, 4097, 32767, 32768, 32769, 65537, 100003};

// Noise over the whole range, values at the extremes, and a narrow band of
// room temperatures like a real frame's.
Values values_of(const std::string &kind, std::size_t n, std::mt19937 &random) {
  Values v(n);
  for (auto &x : v) {
    if (kind == "noise") x = static_cast<std::uint16_t>(random());
    if (kind == "extremes") x = random() % 2 ? 0xFFFF : static_cast<std::uint16_t>(random() % 3);
    if (kind == "room") x = static_cast<std::uint16_t>(18400 + random() % 1900);
    if (kind == "all_max") x = 0xFFFF;
  }
  return v;
}

std::string level_trace(Level level) { return vorla::cpu::level_name(level); }

// Calls check(kernels, values) at every level this processor runs, for every
// kind of values and every length, the case named in the failure's trace.
template <class Check>
void for_every_level_and_span(unsigned seed, Check check) {
  std::mt19937 random(seed);
  for (const Level level : vorla::cpu::available_levels()) {
    SCOPED_TRACE(level_trace(level));
    const vorla::StatsKernels &k = vorla::cpu::for_level(vorla::kStatsKernels, level);
    for (const char *kind : {"noise", "extremes", "room", "all_max"})
      for (const std::size_t n : kLengths) {
        SCOPED_TRACE(std::string(kind) + " " + std::to_string(n));
        check(k, values_of(kind, n, random));
      }
  }
}

TEST(FrameStatistics, EveryLevelMatchesTheReferenceOverWholeSpans) {
  for_every_level_and_span(20, [](const vorla::StatsKernels &k, const Values &v) {
    vorla::ValueStats got;
    k.stats_of_rows(v.data(), 0, 1, v.size(), got);
    const Reference want = reference_rows(v.data(), 0, 1, v.size());
    EXPECT_EQ(got.min, want.min);
    EXPECT_EQ(got.max, want.max);
    EXPECT_EQ(got.sum, want.sum);
  });
}

// Rectangles: the rows of a block inside a wider frame, folded into
// statistics that already hold earlier values (min 300, max 40000, sum 12345).
TEST(FrameStatistics, EveryLevelFoldsRowsOfARectangleIntoGivenStatistics) {
  std::mt19937 random(21);
  const std::size_t columns = 301;
  const std::size_t rows = 250;
  const Values frame = values_of("noise", columns * rows, random);
  struct Rect {
    std::size_t x, y, width, height;
  };
  const Rect rects[] = {{0, 0, columns, rows}, {5, 7, 180, 90}, {300, 0, 1, rows},
                        {0, 249, columns, 1},  {1, 1, 33, 200}, {17, 3, 0, 10},
                        {17, 3, 10, 0}};
  for (const Level level : vorla::cpu::available_levels()) {
    SCOPED_TRACE(level_trace(level));
    const vorla::StatsKernels &k = vorla::cpu::for_level(vorla::kStatsKernels, level);
    for (const Rect &r : rects) {
      SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                   std::to_string(r.width) + "x" + std::to_string(r.height));
      const std::uint16_t *first = frame.data() + r.y * columns + r.x;
      vorla::ValueStats got{300, 40000, 12345};
      k.stats_of_rows(first, columns, r.height, r.width, got);
      const Reference part = reference_rows(first, columns, r.height, r.width);
      EXPECT_EQ(got.min, std::min<std::uint16_t>(300, part.min));
      EXPECT_EQ(got.max, std::max<std::uint16_t>(40000, part.max));
      EXPECT_EQ(got.sum, 12345 + part.sum);
    }
  }
}

TEST(FrameStatistics, EveryLevelFindsTheFirstHottestValue) {
  for_every_level_and_span(22, [](const vorla::StatsKernels &k, const Values &v) {
    const vorla::Hottest got = k.find_hottest(v.data(), v.size());
    const vorla::Hottest want = reference_hottest(v);
    EXPECT_EQ(got.index, want.index);
    EXPECT_EQ(got.value, want.value);
  });
}

// Ties placed where the search's steps meet: in one chunk, in neighbouring
// chunks, in different blocks, and a later block whose maximum only equals
// the best so far. The first position must win every time.
TEST(FrameStatistics, EveryLevelResolvesTiesToTheFirstPosition) {
  struct Tie {
    std::size_t first, second;
  };
  const Tie ties[] = {{0, 1},      {62, 63},     {63, 64},     {64, 127},  {2047, 2048},
                      {100, 5000}, {2048, 2049}, {4095, 4096}, {0, 99999}, {99998, 99999}};
  const std::size_t n = 100000;
  for (const Level level : vorla::cpu::available_levels()) {
    SCOPED_TRACE(level_trace(level));
    const vorla::StatsKernels &k = vorla::cpu::for_level(vorla::kStatsKernels, level);
    for (const Tie &t : ties) {
      SCOPED_TRACE(std::to_string(t.first) + " and " + std::to_string(t.second));
      Values v(n, 19000);
      v[t.first] = 21000;
      v[t.second] = 21000;
      const vorla::Hottest got = k.find_hottest(v.data(), n);
      EXPECT_EQ(got.index, t.first);
      EXPECT_EQ(got.value, 21000);
    }
    const Values zeros(5000, 0);
    const vorla::Hottest none = k.find_hottest(zeros.data(), zeros.size());
    EXPECT_EQ(none.index, 0u);
    EXPECT_EQ(none.value, 0);
  }
}

// The functions the module calls take the processor's own level.
TEST(FrameStatistics, DispatchedFunctionsAgreeWithTheReference) {
  std::mt19937 random(23);
  const Values v = values_of("room", 49152, random);
  vorla::ValueStats got;
  vorla::accumulate_stats(v, got);
  const Reference want = reference_rows(v.data(), 0, 1, v.size());
  EXPECT_EQ(got.min, want.min);
  EXPECT_EQ(got.max, want.max);
  EXPECT_EQ(got.sum, want.sum);
  const vorla::Hottest hottest = vorla::find_hottest(v);
  EXPECT_EQ(hottest.index, reference_hottest(v).index);
}

}  // namespace
