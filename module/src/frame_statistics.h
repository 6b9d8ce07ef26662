// Reductions over raw 16-bit temperature values. They are the per-frame hot
// path of a user's loop, so each makes one pass over its input and leaves the
// inner loops in a shape the compiler vectorises, once for each vector level
// (vorla_cpu.h); the processor's level picks the variant at run time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vorla_cpu.h"

namespace vorla {

struct ValueStats {
  std::uint16_t min = 0xFFFF;  // replaced only by a strictly smaller value
  std::uint16_t max = 0;       // replaced only by a strictly larger value
  std::uint64_t sum = 0;
};

// Folds values into stats (min, max and the 64-bit sum).
void accumulate_stats(std::span<const std::uint16_t> values, ValueStats &stats);

// Folds a block of `rows` rows of `width` values into stats; row r starts at
// first + r * row_stride (strides in elements). One call per rectangle keeps
// the dispatch and the final reductions out of the per-row cost.
void accumulate_stats(const std::uint16_t *first, std::size_t row_stride, std::size_t rows,
                      std::size_t width, ValueStats &stats);

struct Hottest {
  std::size_t index = 0;  // first position (in the span) holding the maximum
  std::uint16_t value = 0;
};

// The largest value and its first position; a span of zeros (or an empty one)
// gives value 0 at index 0.
Hottest find_hottest(std::span<const std::uint16_t> values);

// The variants behind the functions above, one per vector level (index:
// cpu::Level), for tests that check every level this processor runs.
// stats_of_rows folds `rows` rows (rows and width may be 0);
// find_hottest searches `count` values.
struct StatsKernels {
  void (*stats_of_rows)(const std::uint16_t *first, std::size_t row_stride, std::size_t rows,
                        std::size_t width, ValueStats &stats);
  Hottest (*find_hottest)(const std::uint16_t *values, std::size_t count);
};
extern const std::array<StatsKernels, cpu::kLevelCount> kStatsKernels;

}  // namespace vorla
