#include "frame_statistics.h"

#include <algorithm>

#if VORLA_CPU_X86
#include <immintrin.h>
#endif

namespace vorla {
namespace {

// The sum is kept per block in 32 bits and folded into the 64-bit total after
// each block. Values enter it biased to signed 16 bits (v - 32768), so a block
// of 32768 values stays within +-2^30, far from overflow.
constexpr std::size_t kSumBlock = 32768;

// Hotspot search works on blocks small enough to stay in L1: the block's
// maximum is a vectorised reduction, and only a block that beats the best so
// far is searched again (from cache) for its first maximal position. On a
// real frame that happens a handful of times.
constexpr std::size_t kHotBlock = 2048;
static_assert(kHotBlock % 64 == 0, "the AVX2 hot spot reads a block in steps of four vectors");

// The loops below are written once and compiled for each vector level: the
// variants at the end of this file inline them into functions that carry
// their level's target attribute, so the compiler vectorises each copy with
// that level's instructions (SSE4.1 has the unsigned 16-bit min/max; AVX2
// doubles the width). The statistics of the vector levels are spelled out
// with intrinsics instead (see stats_of_rows_sse41). A 512-bit variant
// measured no faster: large frames are bound by memory bandwidth, and on
// camera-sized frames it was slower.

// Scans n values into lo, hi and a biased sum. The sum is written as a 16-bit
// by 16-bit product accumulated in 32 bits, the pattern compilers map to
// pmaddwd: one instruction that widens and adds pairs, where a plain widening
// sum costs shuffles. The factor is 1, hidden from the optimiser so that it
// cannot fold the product back into a plain sum.
[[gnu::always_inline]] inline void scan(const std::uint16_t *values, std::size_t n,
                                        std::uint16_t &lo, std::uint16_t &hi,
                                        std::int64_t &biased_sum) {
  std::int16_t one = 1;
#if defined(__GNUC__)
  asm("" : "+r"(one));
#endif
  while (n != 0) {
    const std::size_t block = std::min(n, kSumBlock);
    std::uint16_t block_lo = lo;
    std::uint16_t block_hi = hi;
    std::int32_t sum = 0;
    for (std::size_t i = 0; i < block; ++i) {
      const std::uint16_t v = values[i];
      block_lo = v < block_lo ? v : block_lo;
      block_hi = v > block_hi ? v : block_hi;
      sum += std::int32_t{static_cast<std::int16_t>(v ^ 0x8000u)} * std::int32_t{one};
    }
    lo = block_lo;
    hi = block_hi;
    biased_sum += sum;
    values += block;
    n -= block;
  }
}

[[gnu::always_inline]] inline void stats_of_rows(const std::uint16_t *first,
                                                 std::size_t row_stride, std::size_t rows,
                                                 std::size_t width, ValueStats &stats) {
  std::uint16_t lo = stats.min;
  std::uint16_t hi = stats.max;
  std::int64_t biased_sum = 0;
  for (std::size_t r = 0; r < rows; ++r) scan(first + r * row_stride, width, lo, hi, biased_sum);
  stats.min = lo;
  stats.max = hi;
  // Undo the bias: every value entered the sum as v - 32768.
  stats.sum += static_cast<std::uint64_t>(biased_sum) + std::uint64_t{32768} * rows * width;
}

[[gnu::always_inline]] inline std::uint16_t block_max(const std::uint16_t *values,
                                                     std::size_t count) {
  std::uint16_t hi = 0;
  for (std::size_t i = 0; i < count; ++i) hi = values[i] > hi ? values[i] : hi;
  return hi;
}

// Position of the first `value` in a block known to hold it. A plain search
// stops at the first match but compares one value at a time; testing short
// chunks with a vectorised any-equal first keeps the element-wise search to
// one chunk.
constexpr std::size_t kFindChunk = 64;

[[gnu::always_inline]] inline std::size_t first_index_of(const std::uint16_t *values,
                                                         std::size_t count, std::uint16_t value) {
  std::size_t start = 0;
  for (; start + kFindChunk < count; start += kFindChunk) {
    unsigned hits = 0;
    for (std::size_t i = 0; i < kFindChunk; ++i) hits |= values[start + i] == value;
    if (hits != 0) break;
  }
  std::size_t i = start;
  while (values[i] != value) ++i;  // the block holds the value: the search ends
  return i;
}

[[gnu::always_inline]] inline Hottest find_hottest(const std::uint16_t *values,
                                                  std::size_t count) {
  Hottest best;
  for (std::size_t start = 0; start < count; start += kHotBlock) {
    const std::size_t n = std::min(count - start, kHotBlock);
    const std::uint16_t *block = values + start;
    const std::uint16_t block_hi = block_max(block, n);
    if (block_hi > best.value) {
      best.value = block_hi;
      best.index = start + first_index_of(block, n, block_hi);
    }
  }
  return best;
}

// ------------------------------------------------- one variant per level --

void stats_of_rows_baseline(const std::uint16_t *first, std::size_t row_stride,
                            std::size_t rows, std::size_t width, ValueStats &stats) {
  stats_of_rows(first, row_stride, rows, width, stats);
}
Hottest find_hottest_baseline(const std::uint16_t *values, std::size_t count) {
  return find_hottest(values, count);
}

#if VORLA_CPU_X86
// The statistics of the vector levels, with the loop that scan() leaves to
// the compiler written out: unsigned 16-bit min and max, and the biased
// values summed by pmaddwd against ones into 32-bit lanes. Left to itself,
// clang (the wheel's compiler) vectorises scan() at half the register width
// and widens the sum with sign extensions, at about half GCC's speed. A row's
// last values that fill no vector go through scan(). The lanes are folded
// into the 64-bit sum after at most kSumBlock values, when each holds at most
// kSumBlock / lanes * 2 * 32768 in magnitude.

VORLA_TARGET_SSE41 void stats_of_rows_sse41(const std::uint16_t *first, std::size_t row_stride,
                                            std::size_t rows, std::size_t width,
                                            ValueStats &stats) {
  constexpr std::size_t kLanes = 8;
  const __m128i bias = _mm_set1_epi16(static_cast<std::int16_t>(0x8000));
  const __m128i ones = _mm_set1_epi16(1);
  __m128i lo = _mm_set1_epi16(static_cast<std::int16_t>(stats.min));
  __m128i hi = _mm_set1_epi16(static_cast<std::int16_t>(stats.max));
  std::uint16_t tail_lo = stats.min;
  std::uint16_t tail_hi = stats.max;
  std::int64_t biased_sum = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint16_t *row = first + r * row_stride;
    const std::size_t whole = width - width % kLanes;
    for (std::size_t start = 0; start < whole; start += kSumBlock) {
      const std::size_t end = std::min(whole, start + kSumBlock);
      __m128i sum = _mm_setzero_si128();
      for (std::size_t i = start; i < end; i += kLanes) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + i));
        lo = _mm_min_epu16(lo, v);
        hi = _mm_max_epu16(hi, v);
        sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_xor_si128(v, bias), ones));
      }
      alignas(16) std::int32_t lanes[4];
      _mm_store_si128(reinterpret_cast<__m128i *>(lanes), sum);
      for (const std::int32_t lane : lanes) biased_sum += lane;
    }
    scan(row + whole, width - whole, tail_lo, tail_hi, biased_sum);
  }
  alignas(16) std::uint16_t lo_lanes[kLanes], hi_lanes[kLanes];
  _mm_store_si128(reinterpret_cast<__m128i *>(lo_lanes), lo);
  _mm_store_si128(reinterpret_cast<__m128i *>(hi_lanes), hi);
  for (std::size_t k = 0; k < kLanes; ++k) {
    tail_lo = std::min(tail_lo, lo_lanes[k]);
    tail_hi = std::max(tail_hi, hi_lanes[k]);
  }
  stats.min = tail_lo;
  stats.max = tail_hi;
  stats.sum += static_cast<std::uint64_t>(biased_sum) + std::uint64_t{32768} * rows * width;
}
VORLA_TARGET_SSE41 Hottest find_hottest_sse41(const std::uint16_t *values, std::size_t count) {
  return find_hottest(values, count);
}

VORLA_TARGET_AVX2 void stats_of_rows_avx2(const std::uint16_t *first, std::size_t row_stride,
                                          std::size_t rows, std::size_t width,
                                          ValueStats &stats) {
  constexpr std::size_t kLanes = 16;
  const __m256i bias = _mm256_set1_epi16(static_cast<std::int16_t>(0x8000));
  const __m256i ones = _mm256_set1_epi16(1);
  __m256i lo = _mm256_set1_epi16(static_cast<std::int16_t>(stats.min));
  __m256i hi = _mm256_set1_epi16(static_cast<std::int16_t>(stats.max));
  std::uint16_t tail_lo = stats.min;
  std::uint16_t tail_hi = stats.max;
  std::int64_t biased_sum = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    const std::uint16_t *row = first + r * row_stride;
    const std::size_t whole = width - width % kLanes;
    for (std::size_t start = 0; start < whole; start += kSumBlock) {
      const std::size_t end = std::min(whole, start + kSumBlock);
      __m256i sum = _mm256_setzero_si256();
      for (std::size_t i = start; i < end; i += kLanes) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + i));
        lo = _mm256_min_epu16(lo, v);
        hi = _mm256_max_epu16(hi, v);
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_xor_si256(v, bias), ones));
      }
      alignas(32) std::int32_t lanes[8];
      _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), sum);
      for (const std::int32_t lane : lanes) biased_sum += lane;
    }
    scan(row + whole, width - whole, tail_lo, tail_hi, biased_sum);
  }
  alignas(32) std::uint16_t lo_lanes[kLanes], hi_lanes[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i *>(lo_lanes), lo);
  _mm256_store_si256(reinterpret_cast<__m256i *>(hi_lanes), hi);
  for (std::size_t k = 0; k < kLanes; ++k) {
    tail_lo = std::min(tail_lo, lo_lanes[k]);
    tail_hi = std::max(tail_hi, hi_lanes[k]);
  }
  stats.min = tail_lo;
  stats.max = tail_hi;
  stats.sum += static_cast<std::uint64_t>(biased_sum) + std::uint64_t{32768} * rows * width;
}
// The hot spot spelled out for AVX2, so that both compilers (GCC for the
// source build, Zig's clang for the wheel) run the same instructions: four
// independent maxima per block (the loads are not held up by one chain of
// max instructions), the block's maximum by minpos on the complement, and
// the first position of a new best by compare-and-movemask, 16 values at a
// time, from the block that sits in cache.
VORLA_TARGET_AVX2 std::size_t first_index_avx2(const std::uint16_t *block, std::size_t n,
                                               std::uint16_t value) {
  const __m256i wanted = _mm256_set1_epi16(static_cast<short>(value));
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(block + i));
    const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, wanted)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask)) / 2;
  }
  while (block[i] != value) ++i;  // the block holds the value
  return i;
}

VORLA_TARGET_AVX2 Hottest find_hottest_avx2(const std::uint16_t *values, std::size_t count) {
  Hottest best;
  std::size_t start = 0;
  for (; start + kHotBlock <= count; start += kHotBlock) {
    const std::uint16_t *block = values + start;
    const auto *v = reinterpret_cast<const __m256i *>(block);
    __m256i m0 = _mm256_loadu_si256(v), m1 = _mm256_loadu_si256(v + 1);
    __m256i m2 = _mm256_loadu_si256(v + 2), m3 = _mm256_loadu_si256(v + 3);
    for (std::size_t k = 4; k < kHotBlock / 16; k += 4) {
      m0 = _mm256_max_epu16(m0, _mm256_loadu_si256(v + k));
      m1 = _mm256_max_epu16(m1, _mm256_loadu_si256(v + k + 1));
      m2 = _mm256_max_epu16(m2, _mm256_loadu_si256(v + k + 2));
      m3 = _mm256_max_epu16(m3, _mm256_loadu_si256(v + k + 3));
    }
    const __m256i m = _mm256_max_epu16(_mm256_max_epu16(m0, m1), _mm256_max_epu16(m2, m3));
    const __m128i half = _mm_max_epu16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    // minpos finds the smallest of eight: of the complements, the largest value.
    const __m128i low = _mm_minpos_epu16(_mm_xor_si128(half, _mm_set1_epi16(-1)));
    const auto block_hi = static_cast<std::uint16_t>(~_mm_cvtsi128_si32(low));
    if (block_hi > best.value) {
      best.value = block_hi;
      best.index = start + first_index_avx2(block, kHotBlock, block_hi);
    }
  }
  if (start < count) {  // the last, partial block
    const Hottest tail = find_hottest(values + start, count - start);
    if (tail.value > best.value) best = {start + tail.index, tail.value};
  }
  return best;
}
#endif

}  // namespace

#if VORLA_CPU_X86
const std::array<StatsKernels, cpu::kLevelCount> kStatsKernels{{
    {stats_of_rows_baseline, find_hottest_baseline},
    {stats_of_rows_sse41, find_hottest_sse41},
    {stats_of_rows_avx2, find_hottest_avx2},
}};
#else
const std::array<StatsKernels, cpu::kLevelCount> kStatsKernels{{
    {stats_of_rows_baseline, find_hottest_baseline},
    {stats_of_rows_baseline, find_hottest_baseline},
    {stats_of_rows_baseline, find_hottest_baseline},
}};
#endif

void accumulate_stats(std::span<const std::uint16_t> values, ValueStats &stats) {
  cpu::for_this_cpu(kStatsKernels).stats_of_rows(values.data(), 0, 1, values.size(), stats);
}

void accumulate_stats(const std::uint16_t *first, std::size_t row_stride, std::size_t rows,
                      std::size_t width, ValueStats &stats) {
  if (rows == 0 || width == 0) return;
  cpu::for_this_cpu(kStatsKernels).stats_of_rows(first, row_stride, rows, width, stats);
}

Hottest find_hottest(std::span<const std::uint16_t> values) {
  return cpu::for_this_cpu(kStatsKernels).find_hottest(values.data(), values.size());
}

}  // namespace vorla
