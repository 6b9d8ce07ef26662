// Choosing the pixel kernels for the processor at hand, once.
#include "pixel_kernels.h"

#include <array>

namespace vorla::uvc::pixels {
namespace {

struct Available {
  std::array<const KernelSet *, 3> sets{};
  std::size_t count = 0;
};

Available detect() {
  Available a;
  a.sets[a.count++] = &kPortableKernels;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("ssse3")) a.sets[a.count++] = &kSsse3Kernels;
  if (__builtin_cpu_supports("avx2")) a.sets[a.count++] = &kAvx2Kernels;
#endif
  return a;
}

const Available &available() {
  static const Available a = detect();
  return a;
}

}  // namespace

const KernelSet &kernels() {
  const Available &a = available();
  return *a.sets[a.count - 1];
}

std::span<const KernelSet *const> available_kernel_sets() {
  const Available &a = available();
  return {a.sets.data(), a.count};
}

}  // namespace vorla::uvc::pixels
