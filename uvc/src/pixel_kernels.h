// Pixel kernels of the frame conversions: packed YUV 4:2:2 to 24-bit RGB or
// BGR, and the luma or chroma bytes of YUYV. Each works on a whole number
// of pixels laid out row after row; the caller has checked that the source
// holds them (2 bytes per pixel, rounded up to whole 4-byte groups for the
// colour kernels) and that the target has room (3 or 1 bytes per pixel).
//
// Colour: with U' = U - 128 and V' = V - 128,
//   r = (22987 V') >> 14, g = (-11698 V' - 5636 U') >> 14, b = (29049 U') >> 14
// (arithmetic shifts), and each pixel is clamp(Y + r), clamp(Y + g),
// clamp(Y + b) with clamp to 0..255. Every implementation gives exactly the
// bytes of the portable one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vorla_cpu.h"

namespace vorla::uvc::pixels {

using Kernel = void (*)(const std::uint8_t *src, std::uint8_t *dst, std::size_t pixels);

struct KernelSet {
  const char *name;  // "portable", "ssse3", "avx2"
  Kernel yuyv_to_rgb;
  Kernel yuyv_to_bgr;
  Kernel uyvy_to_rgb;
  Kernel uyvy_to_bgr;
  Kernel yuyv_luma;    // every even byte
  Kernel yuyv_chroma;  // every odd byte
};

// One set per vector level (index: cpu::Level); a set uses no instruction
// above its level.
extern const std::array<const KernelSet *, cpu::kLevelCount> kKernelSets;

// The set for this processor.
inline const KernelSet &kernels() { return *cpu::for_this_cpu(kKernelSets); }

// The portable set, written so that it is correct on any processor.
extern const KernelSet kPortableKernels;

#if VORLA_CPU_X86
extern const KernelSet kSsse3Kernels;
extern const KernelSet kAvx2Kernels;
#endif

}  // namespace vorla::uvc::pixels
