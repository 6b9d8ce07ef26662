// The portable pixel kernels: one pass, integer only. They are the
// reference that the vector kernels must match byte for byte, and they
// finish the last few pixels that a vector kernel leaves.
#include <algorithm>

#include "pixel_kernels.h"
#include "pixel_kernels_portable.h"

namespace vorla::uvc::pixels {
namespace {

template <Packing P, Order O>
void to_rgb(const std::uint8_t *src, std::uint8_t *dst, std::size_t pixels) {
  yuv422_to_rgb_portable<P, O>(src, dst, pixels);
}

void luma(const std::uint8_t *src, std::uint8_t *dst, std::size_t pixels) {
  every_other_byte_portable(src, dst, pixels);
}

void chroma(const std::uint8_t *src, std::uint8_t *dst, std::size_t pixels) {
  every_other_byte_portable(src + 1, dst, pixels);
}

}  // namespace

const KernelSet kPortableKernels{
    "portable",
    to_rgb<Packing::Yuyv, Order::Rgb>,
    to_rgb<Packing::Yuyv, Order::Bgr>,
    to_rgb<Packing::Uyvy, Order::Rgb>,
    to_rgb<Packing::Uyvy, Order::Bgr>,
    luma,
    chroma,
};

}  // namespace vorla::uvc::pixels
