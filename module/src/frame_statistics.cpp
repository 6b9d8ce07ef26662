#include "frame_statistics.h"

#include <algorithm>

namespace vorla {
namespace {

// Per-lane sums are kept in 32 bits within a block and then folded into the
// 64-bit total: 65536 values of at most 65535 cannot overflow 32 bits.
constexpr std::size_t kSumBlock = 65536;

// Hotspot search works on blocks small enough to stay in L1: the block's
// maximum is a vectorised reduction, and only a block that beats the best so
// far is searched again (from cache) for its first maximal position.
constexpr std::size_t kHotBlock = 2048;

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VORLA_MULTIVERSION __attribute__((target_clones("avx2", "default")))
#else
#define VORLA_MULTIVERSION
#endif

VORLA_MULTIVERSION
void block_stats(const std::uint16_t *values, std::size_t count, std::uint16_t &min_out,
                 std::uint16_t &max_out, std::uint32_t &sum_out) {
  std::uint16_t lo = 0xFFFF;
  std::uint16_t hi = 0;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint16_t v = values[i];
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
    sum += v;
  }
  min_out = lo;
  max_out = hi;
  sum_out = sum;
}

VORLA_MULTIVERSION
std::uint16_t block_max(const std::uint16_t *values, std::size_t count) {
  std::uint16_t hi = 0;
  for (std::size_t i = 0; i < count; ++i) hi = values[i] > hi ? values[i] : hi;
  return hi;
}

}  // namespace

void accumulate_stats(std::span<const std::uint16_t> values, ValueStats &stats) {
  while (!values.empty()) {
    const std::size_t n = std::min(values.size(), kSumBlock);
    std::uint16_t lo = 0;
    std::uint16_t hi = 0;
    std::uint32_t sum = 0;
    block_stats(values.data(), n, lo, hi, sum);
    stats.min = std::min(stats.min, lo);
    stats.max = std::max(stats.max, hi);
    stats.sum += sum;
    values = values.subspan(n);
  }
}

Hottest find_hottest(std::span<const std::uint16_t> values) {
  Hottest best;
  for (std::size_t start = 0; start < values.size(); start += kHotBlock) {
    const std::size_t n = std::min(values.size() - start, kHotBlock);
    const std::uint16_t *block = values.data() + start;
    const std::uint16_t block_hi = block_max(block, n);
    if (block_hi > best.value) {
      best.value = block_hi;
      best.index = start + static_cast<std::size_t>(std::find(block, block + n, block_hi) - block);
    }
  }
  return best;
}

}  // namespace vorla
