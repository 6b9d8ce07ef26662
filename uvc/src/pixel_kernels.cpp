// The pixel kernel set of each vector level.
#include "pixel_kernels.h"

namespace vorla::uvc::pixels {

#if VORLA_CPU_X86
const std::array<const KernelSet *, cpu::kLevelCount> kKernelSets{
    &kPortableKernels, &kSsse3Kernels, &kAvx2Kernels};
#else
const std::array<const KernelSet *, cpu::kLevelCount> kKernelSets{
    &kPortableKernels, &kPortableKernels, &kPortableKernels};
#endif

}  // namespace vorla::uvc::pixels
