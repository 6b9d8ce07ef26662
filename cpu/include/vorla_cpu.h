// The run-time choice of vector kernels, one mechanism for every kernel
// family that has vector variants (the pixel conversions, the temperature
// statistics) and for both compilers the project builds with: GCC for the
// source build, Zig's clang for the wheel.
//
// The processor is asked with cpuid itself, and the operating system with
// xgetbv whether it saves the 256-bit registers. The compilers' own
// __builtin_cpu_supports depends on their runtime library, and Zig's answers
// "no" to every feature, which kept the wheel on its portable loops.
//
// A family compiles each variant as a function carrying the target attribute
// of its level (VORLA_TARGET_SSE41, VORLA_TARGET_AVX2) in a library built for
// the x86-64 baseline, keeps the variants in an array indexed by Level, and
// calls the entry of detected_level(). Tests call every entry up to it.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace vorla::cpu {

// Each level includes the ones below it.
enum class Level : unsigned char {
  kBaseline = 0,  // x86-64 as every such processor runs it (SSE2)
  kSse41 = 1,     // SSSE3 and SSE4.1 (byte shuffles, unsigned 16-bit min/max)
  kAvx2 = 2,      // AVX2, with the 256-bit registers saved by the system
};
inline constexpr std::size_t kLevelCount = 3;

// The highest level this processor runs, found on the first call.
Level detected_level();

// Every level this processor runs, lowest first.
std::span<const Level> available_levels();

// "baseline", "sse4.1" or "avx2".
const char *level_name(Level level);

// The variant of a family for this processor.
template <class Variant>
const Variant &for_this_cpu(const std::array<Variant, kLevelCount> &variants) {
  return variants[static_cast<std::size_t>(detected_level())];
}

template <class Variant>
const Variant &for_level(const std::array<Variant, kLevelCount> &variants, Level level) {
  return variants[static_cast<std::size_t>(level)];
}

}  // namespace vorla::cpu

#if defined(__x86_64__) || defined(__i386__)
#define VORLA_CPU_X86 1
#define VORLA_TARGET_SSE41 __attribute__((target("ssse3,sse4.1")))
#define VORLA_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define VORLA_CPU_X86 0
#endif

// The level the kernels run at in this process, by name ("avx2", "sse4.1",
// "baseline"), exported from the module's shared object so that a test of an
// installed build can read the choice as a fact (through ctypes) without a
// name in the Python module. Not part of the SDK's or the UVC layer's C
// interface.
extern "C" __attribute__((visibility("default"))) const char *vorla_vector_level(void);
