// The arithmetic of the conversions, shared by the portable kernels and the
// tails of the vector kernels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorla::uvc::pixels {

enum class Packing { Yuyv, Uyvy };  // Y0 U Y1 V, or U Y0 V Y1
enum class Order { Rgb, Bgr };

// The three chroma offsets of one 4-byte group.
struct ChromaOffsets {
  int r, g, b;
};

constexpr ChromaOffsets chroma_offsets(int u, int v) {
  const int du = u - 128;
  const int dv = v - 128;
  // Arithmetic right shifts: divisions by 16384 rounding toward minus
  // infinity, one shift of the sum for green.
  return {(22987 * dv) >> 14, (-11698 * dv - 5636 * du) >> 14, (29049 * du) >> 14};
}

constexpr std::uint8_t clamp_byte(int value) {
  return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

template <Order O>
inline void put_pixel(std::uint8_t *out, int y, const ChromaOffsets &c) {
  const std::uint8_t r = clamp_byte(y + c.r);
  const std::uint8_t g = clamp_byte(y + c.g);
  const std::uint8_t b = clamp_byte(y + c.b);
  out[0] = O == Order::Rgb ? r : b;
  out[1] = g;
  out[2] = O == Order::Rgb ? b : r;
}

// Converts `pixels` pixels; an odd count converts only Y0 of the last group
// (whose four bytes the source must still hold).
template <Packing P, Order O>
void yuv422_to_rgb_portable(const std::uint8_t *src, std::uint8_t *dst, std::size_t pixels) {
  constexpr int y0 = P == Packing::Yuyv ? 0 : 1;
  constexpr int u = P == Packing::Yuyv ? 1 : 0;
  constexpr int y1 = P == Packing::Yuyv ? 2 : 3;
  constexpr int v = P == Packing::Yuyv ? 3 : 2;
  for (std::size_t done = 0; done < pixels; done += 2, src += 4, dst += 6) {
    const ChromaOffsets c = chroma_offsets(src[u], src[v]);
    put_pixel<O>(dst, src[y0], c);
    if (done + 1 < pixels) put_pixel<O>(dst + 3, src[y1], c);
  }
}

// dst[i] = src[2 i] for i < count.
inline void every_other_byte_portable(const std::uint8_t *src, std::uint8_t *dst,
                                      std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = src[2 * i];
}

}  // namespace vorla::uvc::pixels
