// Vector pixel kernels for x86 processors: SSSE3 (16 pixels a step) and
// AVX2 (32 pixels a step). The library is built for the baseline x86-64
// instruction set; these functions carry the target attribute of their
// vector level and run only on a processor that has it (vorla_cpu.h).
//
// The arithmetic is that of the portable kernels, exactly: each group's
// chroma pair (U', V') sits in one 32-bit lane, pmaddwd forms
// cu U' + cv V' in 32 bits without rounding, an arithmetic shift by 14
// follows, and the 16-bit result is copied to both pixels of the group.
// Y + offset fits 16 bits, and the unsigned saturating pack is the clamp.
#include "pixel_kernels.h"

#if VORLA_CPU_X86

#include <immintrin.h>

#include <array>

#include "pixel_kernels_portable.h"

namespace vorla::uvc::pixels {
namespace {

using Mask = std::array<std::uint8_t, 16>;

// pshufb masks that interleave three planes of 16 bytes into 48 bytes of
// 3-byte pixels: kInterleave[k][c] picks, for output bytes 16k .. 16k + 15,
// the bytes of plane c (0x80 writes 0).
constexpr std::array<std::array<Mask, 3>, 3> make_interleave_masks() {
  std::array<std::array<Mask, 3>, 3> masks{};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 16; ++i) {
        const int out = 16 * k + i;
        masks[k][c][i] = static_cast<std::uint8_t>(out % 3 == c ? out / 3 : 0x80);
      }
  return masks;
}
constexpr auto kInterleave = make_interleave_masks();

// pshufb mask that copies the low 16 bits of each 32-bit lane into both of
// its halves.
constexpr Mask kDuplicateLow16{0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13};

// The three weights per chroma lane for pmaddwd: (U weight, V weight).
constexpr std::int16_t kRedU = 0, kRedV = 22987;
constexpr std::int16_t kGreenU = -5636, kGreenV = -11698;
constexpr std::int16_t kBlueU = 29049, kBlueV = 0;

// ---------------------------------------------------------------- SSSE3 --

VORLA_TARGET_SSE41 inline __m128i load_mask(const Mask &m) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(m.data()));
}

// Luma and chroma bytes of 16 source bytes as 16-bit lanes.
template <Packing P>
VORLA_TARGET_SSE41 inline void split(__m128i v, __m128i &luma, __m128i &chroma) {
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  if constexpr (P == Packing::Yuyv) {
    luma = _mm_and_si128(v, low_bytes);
    chroma = _mm_srli_epi16(v, 8);
  } else {
    luma = _mm_srli_epi16(v, 8);
    chroma = _mm_and_si128(v, low_bytes);
  }
}

// Y + offset for 8 pixels whose 4 chroma pairs are in `chroma` (U', V').
VORLA_TARGET_SSE41 inline __m128i add_offset(__m128i luma, __m128i chroma, __m128i weights,
                                      __m128i duplicate) {
  const __m128i offset = _mm_srai_epi32(_mm_madd_epi16(chroma, weights), 14);
  return _mm_add_epi16(luma, _mm_shuffle_epi8(offset, duplicate));
}

VORLA_TARGET_SSE41 inline void store_interleaved(std::uint8_t *dst, __m128i p0, __m128i p1,
                                          __m128i p2) {
  for (int k = 0; k < 3; ++k) {
    const __m128i out = _mm_or_si128(
        _mm_or_si128(_mm_shuffle_epi8(p0, load_mask(kInterleave[k][0])),
                     _mm_shuffle_epi8(p1, load_mask(kInterleave[k][1]))),
        _mm_shuffle_epi8(p2, load_mask(kInterleave[k][2])));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + 16 * k), out);
  }
}

template <Packing P, Order O>
VORLA_TARGET_SSE41 void to_rgb_ssse3(const std::uint8_t *src, std::uint8_t *dst,
                              std::size_t pixels) {
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i red = _mm_setr_epi16(kRedU, kRedV, kRedU, kRedV, kRedU, kRedV, kRedU, kRedV);
  const __m128i green = _mm_setr_epi16(kGreenU, kGreenV, kGreenU, kGreenV, kGreenU, kGreenV,
                                       kGreenU, kGreenV);
  const __m128i blue =
      _mm_setr_epi16(kBlueU, kBlueV, kBlueU, kBlueV, kBlueU, kBlueV, kBlueU, kBlueV);
  const __m128i duplicate = load_mask(kDuplicateLow16);
  const std::size_t blocks = pixels / 16;
  for (std::size_t i = 0; i < blocks; ++i, src += 32, dst += 48) {
    __m128i ya, ca, yb, cb;
    split<P>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src)), ya, ca);
    split<P>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16)), yb, cb);
    ca = _mm_sub_epi16(ca, bias);
    cb = _mm_sub_epi16(cb, bias);
    const __m128i r = _mm_packus_epi16(add_offset(ya, ca, red, duplicate),
                                       add_offset(yb, cb, red, duplicate));
    const __m128i g = _mm_packus_epi16(add_offset(ya, ca, green, duplicate),
                                       add_offset(yb, cb, green, duplicate));
    const __m128i b = _mm_packus_epi16(add_offset(ya, ca, blue, duplicate),
                                       add_offset(yb, cb, blue, duplicate));
    if constexpr (O == Order::Rgb)
      store_interleaved(dst, r, g, b);
    else
      store_interleaved(dst, b, g, r);
  }
  yuv422_to_rgb_portable<P, O>(src, dst, pixels - 16 * blocks);
}

// dst[i] = src[2 i + Odd] for `pixels` values.
template <bool Odd>
VORLA_TARGET_SSE41 void every_other_ssse3(const std::uint8_t *src, std::uint8_t *dst,
                                   std::size_t pixels) {
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  const std::size_t blocks = pixels / 16;
  for (std::size_t i = 0; i < blocks; ++i, src += 32, dst += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 16));
    if constexpr (Odd) {
      a = _mm_srli_epi16(a, 8);
      b = _mm_srli_epi16(b, 8);
    } else {
      a = _mm_and_si128(a, low_bytes);
      b = _mm_and_si128(b, low_bytes);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(a, b));
  }
  every_other_byte_portable(src + (Odd ? 1 : 0), dst, pixels - 16 * blocks);
}

// ----------------------------------------------------------------- AVX2 --

VORLA_TARGET_AVX2 inline __m256i load_mask2(const Mask &m) {
  return _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(m.data())));
}

template <Packing P>
VORLA_TARGET_AVX2 inline void split2(__m256i v, __m256i &luma, __m256i &chroma) {
  const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
  if constexpr (P == Packing::Yuyv) {
    luma = _mm256_and_si256(v, low_bytes);
    chroma = _mm256_srli_epi16(v, 8);
  } else {
    luma = _mm256_srli_epi16(v, 8);
    chroma = _mm256_and_si256(v, low_bytes);
  }
}

VORLA_TARGET_AVX2 inline __m256i add_offset2(__m256i luma, __m256i chroma, __m256i weights,
                                      __m256i duplicate) {
  const __m256i offset = _mm256_srai_epi32(_mm256_madd_epi16(chroma, weights), 14);
  return _mm256_add_epi16(luma, _mm256_shuffle_epi8(offset, duplicate));
}

// 32 bytes of one plane in pixel order from two 16-pixel halves: the pack
// works per 128-bit lane, so the quadwords come out as 0, 2, 1, 3.
VORLA_TARGET_AVX2 inline __m256i pack_plane(__m256i first, __m256i second) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), 0xD8);
}

// Planes hold pixels 0-15 in the low lane and 16-31 in the high lane, so
// one in-lane shuffle builds output bytes 0-47 in the low lanes and 48-95 in
// the high lanes; the 128-bit permutes put them in order.
VORLA_TARGET_AVX2 inline void store_interleaved2(std::uint8_t *dst, __m256i p0, __m256i p1,
                                          __m256i p2) {
  __m256i out[3];
  for (int k = 0; k < 3; ++k)
    out[k] = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(p0, load_mask2(kInterleave[k][0])),
                        _mm256_shuffle_epi8(p1, load_mask2(kInterleave[k][1]))),
        _mm256_shuffle_epi8(p2, load_mask2(kInterleave[k][2])));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst),
                      _mm256_permute2x128_si256(out[0], out[1], 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 32),
                      _mm256_permute2x128_si256(out[2], out[0], 0x30));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 64),
                      _mm256_permute2x128_si256(out[1], out[2], 0x31));
}

template <Packing P, Order O>
VORLA_TARGET_AVX2 void to_rgb_avx2(const std::uint8_t *src, std::uint8_t *dst, std::size_t pixels) {
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i red = _mm256_set1_epi32(static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<std::uint16_t>(kRedU)) |
      (static_cast<std::uint32_t>(static_cast<std::uint16_t>(kRedV)) << 16)));
  const __m256i green = _mm256_set1_epi32(static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<std::uint16_t>(kGreenU)) |
      (static_cast<std::uint32_t>(static_cast<std::uint16_t>(kGreenV)) << 16)));
  const __m256i blue = _mm256_set1_epi32(static_cast<std::int32_t>(
      static_cast<std::uint32_t>(static_cast<std::uint16_t>(kBlueU)) |
      (static_cast<std::uint32_t>(static_cast<std::uint16_t>(kBlueV)) << 16)));
  const __m256i duplicate = load_mask2(kDuplicateLow16);
  const std::size_t blocks = pixels / 32;
  for (std::size_t i = 0; i < blocks; ++i, src += 64, dst += 96) {
    __m256i ya, ca, yb, cb;
    split2<P>(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(src)), ya, ca);
    split2<P>(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32)), yb, cb);
    ca = _mm256_sub_epi16(ca, bias);
    cb = _mm256_sub_epi16(cb, bias);
    const __m256i r = pack_plane(add_offset2(ya, ca, red, duplicate),
                                 add_offset2(yb, cb, red, duplicate));
    const __m256i g = pack_plane(add_offset2(ya, ca, green, duplicate),
                                 add_offset2(yb, cb, green, duplicate));
    const __m256i b = pack_plane(add_offset2(ya, ca, blue, duplicate),
                                 add_offset2(yb, cb, blue, duplicate));
    if constexpr (O == Order::Rgb)
      store_interleaved2(dst, r, g, b);
    else
      store_interleaved2(dst, b, g, r);
  }
  yuv422_to_rgb_portable<P, O>(src, dst, pixels - 32 * blocks);
}

template <bool Odd>
VORLA_TARGET_AVX2 void every_other_avx2(const std::uint8_t *src, std::uint8_t *dst,
                                 std::size_t pixels) {
  const __m256i low_bytes = _mm256_set1_epi16(0x00FF);
  const std::size_t blocks = pixels / 32;
  for (std::size_t i = 0; i < blocks; ++i, src += 64, dst += 32) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + 32));
    if constexpr (Odd) {
      a = _mm256_srli_epi16(a, 8);
      b = _mm256_srli_epi16(b, 8);
    } else {
      a = _mm256_and_si256(a, low_bytes);
      b = _mm256_and_si256(b, low_bytes);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), pack_plane(a, b));
  }
  every_other_byte_portable(src + (Odd ? 1 : 0), dst, pixels - 32 * blocks);
}

}  // namespace

const KernelSet kSsse3Kernels{
    "ssse3",
    to_rgb_ssse3<Packing::Yuyv, Order::Rgb>,
    to_rgb_ssse3<Packing::Yuyv, Order::Bgr>,
    to_rgb_ssse3<Packing::Uyvy, Order::Rgb>,
    to_rgb_ssse3<Packing::Uyvy, Order::Bgr>,
    every_other_ssse3<false>,
    every_other_ssse3<true>,
};

const KernelSet kAvx2Kernels{
    "avx2",
    to_rgb_avx2<Packing::Yuyv, Order::Rgb>,
    to_rgb_avx2<Packing::Yuyv, Order::Bgr>,
    to_rgb_avx2<Packing::Uyvy, Order::Rgb>,
    to_rgb_avx2<Packing::Uyvy, Order::Bgr>,
    every_other_avx2<false>,
    every_other_avx2<true>,
};

}  // namespace vorla::uvc::pixels

#endif
