// Reductions over raw 16-bit temperature values. They are the per-frame hot
// path of a user's loop, so each makes one pass over its input and leaves the
// inner loops in a shape the compiler vectorises (with wider variants chosen
// at run time where the processor has them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace vorla
