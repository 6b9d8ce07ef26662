#include "vorla_cpu.h"

#if VORLA_CPU_X86
#include <cpuid.h>
#endif

#include <cstdint>

namespace vorla::cpu {
namespace {

#if VORLA_CPU_X86
// Bits of cpuid leaf 1 (ECX) and leaf 7 sub-leaf 0 (EBX).
constexpr unsigned kSsse3 = 1u << 9;
constexpr unsigned kSse41 = 1u << 19;
constexpr unsigned kOsxsave = 1u << 27;
constexpr unsigned kAvx = 1u << 28;
constexpr unsigned kAvx2 = 1u << 5;
// XCR0: the system saves the SSE (bit 1) and the upper AVX (bit 2) state.
constexpr std::uint64_t kSseAndAvxState = 0x6;

std::uint64_t read_xcr0() {
  std::uint32_t low = 0, high = 0;
  // xgetbv by its encoding: the instruction needs no target attribute this
  // way, and is reached only when cpuid reports OSXSAVE.
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(0));
  return (std::uint64_t{high} << 32) | low;
}

Level detect() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return Level::kBaseline;
  if ((ecx & kSsse3) == 0 || (ecx & kSse41) == 0) return Level::kBaseline;
  const unsigned leaf1_ecx = ecx;
  if ((leaf1_ecx & kOsxsave) == 0 || (leaf1_ecx & kAvx) == 0) return Level::kSse41;
  if ((read_xcr0() & kSseAndAvxState) != kSseAndAvxState) return Level::kSse41;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return Level::kSse41;
  return (ebx & kAvx2) != 0 ? Level::kAvx2 : Level::kSse41;
}
#else
Level detect() { return Level::kBaseline; }
#endif

constexpr std::array<Level, kLevelCount> kAllLevels{Level::kBaseline, Level::kSse41,
                                                    Level::kAvx2};

}  // namespace

Level detected_level() {
  static const Level level = detect();
  return level;
}

std::span<const Level> available_levels() {
  return {kAllLevels.data(), static_cast<std::size_t>(detected_level()) + 1};
}

const char *level_name(Level level) {
  switch (level) {
    case Level::kBaseline: return "baseline";
    case Level::kSse41: return "sse4.1";
    case Level::kAvx2: return "avx2";
  }
  return "baseline";
}

}  // namespace vorla::cpu

extern "C" const char *vorla_vector_level(void) {
  return vorla::cpu::level_name(vorla::cpu::detected_level());
}
