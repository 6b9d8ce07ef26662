// Pixel conversions: the integer formula with its clamping, sizes and
// steps, wrong formats, sources shorter than their size, and every vector
// kernel of this processor against an independent reference.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "pixel_kernels.h"
#include "vorla_uvc.h"

namespace uvc_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Returning frames through uvc_free_frame from a smart pointer releases them even when a failed
// ASSERT leaves a test early.
struct FrameFree {
  void operator()(UvcFrame *f) const { uvc_free_frame(f); }
};
using FramePtr = std::unique_ptr<UvcFrame, FrameFree>;

// The buffer is sized from the bytes, not from width and height, so a test can build a frame whose
// payload disagrees with its size. The sequence number and times are marks that a conversion has
// to carry over to its target.
FramePtr frame_of(UvcFrameFormat format, std::uint32_t width, std::uint32_t height,
                  const Bytes &bytes) {
  FramePtr f(uvc_allocate_frame(bytes.size()));
  // An empty vector may give a null data pointer, which memcpy must not get even for zero bytes;
  // the 0x0 case comes through here.
  if (!bytes.empty()) std::memcpy(f->data, bytes.data(), bytes.size());
  f->width = width;
  f->height = height;
  f->pixel_format = format;
  f->sequence = 7;
  f->capture_time = {11, 12};
  f->finish_time = {13, 14};
  return f;
}

// Copies data_size bytes, so a comparison with the result checks the length as well as the
// contents.
Bytes bytes_of(const UvcFrame &f) {
  const auto *p = static_cast<const std::uint8_t *>(f.data);
  return Bytes(p, p + f.data_size);
}

// The formula written out once more, independently of the library.
Bytes reference_rgb(int y, int u, int v) {
  // Coefficients are scaled by 16384, hence the shift by 14. For Y 100, U 90, V 200, du is -38 and
  // dv is 72: red gains 101 and gives 201, green loses 39 and gives 61, blue loses 68 and gives
  // 32. The right shift rounds negative values down; division would truncate towards zero and give
  // green 62 and blue 33.
  const auto clamp = [](int x) { return static_cast<std::uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x); };
  const int du = u - 128, dv = v - 128;
  const int r = (22987 * dv) >> 14;
  // Both products are summed before the one shift. With U and V at 127 the sum 17334 gives 1,
  // while shifting each product alone would give 0.
  const int g = (-11698 * dv - 5636 * du) >> 14;
  const int b = (29049 * du) >> 14;
  return {clamp(y + r), clamp(y + g), clamp(y + b)};
}

TEST(Convert, TheFourReferencePixels) {
  // Neutral chroma leaves grey unchanged, the second case clamps green at 0, the third clamps red
  // and blue at 255, and the fourth rounds negative terms without clamping.
  const struct {
    std::uint8_t y, u, v;
    Bytes rgb;
  } cases[] = {
      {128, 128, 128, {128, 128, 128}},
      {0, 128, 255, {178, 0, 0}},
      {255, 255, 255, {255, 120, 255}},
      {100, 90, 200, {201, 61, 32}},
  };
  for (const auto &c : cases) {
    // One four-byte group holds two pixels that share U and V. Both lumas are equal here, so both
    // output pixels must be too.
    FramePtr yuyv = frame_of(UVC_FRAME_FORMAT_YUYV, 2, 1, {c.y, c.u, c.y, c.v});
    FramePtr uyvy = frame_of(UVC_FRAME_FORMAT_UYVY, 2, 1, {c.u, c.y, c.v, c.y});
    // One target, empty at first, serves all four conversions, so they also have to work on a
    // frame that already holds an earlier result.
    FramePtr out(uvc_allocate_frame(0));
    const Bytes rgb2 = {c.rgb[0], c.rgb[1], c.rgb[2], c.rgb[0], c.rgb[1], c.rgb[2]};
    const Bytes bgr2 = {c.rgb[2], c.rgb[1], c.rgb[0], c.rgb[2], c.rgb[1], c.rgb[0]};
    ASSERT_EQ(uvc_yuyv2rgb(yuyv.get(), out.get()), UVC_SUCCESS);
    EXPECT_EQ(bytes_of(*out), rgb2);
    ASSERT_EQ(uvc_yuyv2bgr(yuyv.get(), out.get()), UVC_SUCCESS);
    EXPECT_EQ(bytes_of(*out), bgr2);
    ASSERT_EQ(uvc_uyvy2rgb(uyvy.get(), out.get()), UVC_SUCCESS);
    EXPECT_EQ(bytes_of(*out), rgb2);
    ASSERT_EQ(uvc_uyvy2bgr(uyvy.get(), out.get()), UVC_SUCCESS);
    EXPECT_EQ(bytes_of(*out), bgr2);
    // Ties the reference formula to the literal values, because the kernel test further down
    // relies on it alone.
    EXPECT_EQ(reference_rgb(c.y, c.u, c.v), c.rgb);
  }
}

TEST(Convert, SizesStepsAndHeaderOfA4x2Frame) {
  Bytes src;
  // Gives 3, 19, 35 up to 243: sixteen different values, so a swapped or shifted byte shows in the
  // plane checks.
  for (std::uint8_t i = 0; i < 16; ++i) src.push_back(static_cast<std::uint8_t>(i * 16 + 3));
  FramePtr in = frame_of(UVC_FRAME_FORMAT_YUYV, 4, 2, src);
  FramePtr out(uvc_allocate_frame(0));

  ASSERT_EQ(uvc_yuyv2rgb(in.get(), out.get()), UVC_SUCCESS);
  // Eight pixels of three bytes make 24, and a row of four makes a step of 12.
  EXPECT_EQ(out->data_size, 24u);
  EXPECT_EQ(out->step, 12u);
  EXPECT_EQ(out->width, 4u);
  EXPECT_EQ(out->height, 2u);
  EXPECT_EQ(out->pixel_format, UVC_FRAME_FORMAT_RGB);
  EXPECT_EQ(out->sequence, 7u);
  EXPECT_EQ(out->capture_time.tv_sec, 11);
  EXPECT_EQ(out->finish_time.tv_nsec, 14);

  ASSERT_EQ(uvc_yuyv2bgr(in.get(), out.get()), UVC_SUCCESS);
  EXPECT_EQ(out->pixel_format, UVC_FRAME_FORMAT_BGR);
  EXPECT_EQ(out->step, 12u);

  // The same target now shrinks from 24 bytes to 8; a size or step left over from the colour
  // conversion would show here.
  ASSERT_EQ(uvc_yuyv2y(in.get(), out.get()), UVC_SUCCESS);
  EXPECT_EQ(out->data_size, 8u);
  EXPECT_EQ(out->step, 4u);
  EXPECT_EQ(out->pixel_format, UVC_FRAME_FORMAT_GRAY8);
  EXPECT_EQ(bytes_of(*out), (Bytes{src[0], src[2], src[4], src[6], src[8], src[10], src[12], src[14]}));

  // The odd bytes are taken in order, so U and V alternate and a row of four pixels still takes
  // four bytes.
  ASSERT_EQ(uvc_yuyv2uv(in.get(), out.get()), UVC_SUCCESS);
  EXPECT_EQ(out->data_size, 8u);
  EXPECT_EQ(out->step, 4u);
  EXPECT_EQ(bytes_of(*out), (Bytes{src[1], src[3], src[5], src[7], src[9], src[11], src[13], src[15]}));
}

TEST(Convert, WrongSourceFormatsLeaveTheTargetAlone) {
  FramePtr uyvy = frame_of(UVC_FRAME_FORMAT_UYVY, 2, 1, {1, 2, 3, 4});
  FramePtr yuyv = frame_of(UVC_FRAME_FORMAT_YUYV, 2, 1, {1, 2, 3, 4});
  // Five bytes match neither the 6 of a 2x1 colour result nor the 2 of a luma or chroma one, so a
  // resize before the format check would be noticed.
  FramePtr out(uvc_allocate_frame(5));
  std::memset(out->data, 0xEE, 5);
  int (*const yuyv_only[])(const UvcFrame *, UvcFrame *) = {uvc_yuyv2rgb, uvc_yuyv2bgr, uvc_yuyv2y,
                                                             uvc_yuyv2uv};
  for (auto convert : yuyv_only) EXPECT_EQ(convert(uyvy.get(), out.get()), UVC_ERROR_INVALID_PARAM);
  EXPECT_EQ(uvc_uyvy2rgb(yuyv.get(), out.get()), UVC_ERROR_INVALID_PARAM);
  EXPECT_EQ(uvc_uyvy2bgr(yuyv.get(), out.get()), UVC_ERROR_INVALID_PARAM);
  EXPECT_EQ(out->data_size, 5u);
  EXPECT_EQ(bytes_of(*out), Bytes(5, 0xEE));
  EXPECT_EQ(out->pixel_format, UVC_FRAME_FORMAT_ANY);
}

// The dispatchers convert both packed YUV orders and copy a source already in the target format.
// They do not swap RGB and BGR into each other, and they refuse MJPEG.
TEST(Convert, DispatchersConvertCopyOrRefuse) {
  FramePtr yuyv = frame_of(UVC_FRAME_FORMAT_YUYV, 2, 1, {100, 90, 100, 200});
  FramePtr uyvy = frame_of(UVC_FRAME_FORMAT_UYVY, 2, 1, {90, 100, 200, 100});
  FramePtr rgb = frame_of(UVC_FRAME_FORMAT_RGB, 2, 1, {1, 2, 3, 4, 5, 6});
  FramePtr bgr = frame_of(UVC_FRAME_FORMAT_BGR, 2, 1, {6, 5, 4, 3, 2, 1});
  FramePtr mjpeg = frame_of(UVC_FRAME_FORMAT_MJPEG, 2, 1, {0xFF, 0xD8});
  FramePtr out(uvc_allocate_frame(0));

  ASSERT_EQ(uvc_any2rgb(yuyv.get(), out.get()), UVC_SUCCESS);
  EXPECT_EQ(bytes_of(*out), (Bytes{201, 61, 32, 201, 61, 32}));
  ASSERT_EQ(uvc_any2rgb(uyvy.get(), out.get()), UVC_SUCCESS);
  EXPECT_EQ(bytes_of(*out), (Bytes{201, 61, 32, 201, 61, 32}));
  ASSERT_EQ(uvc_any2rgb(rgb.get(), out.get()), UVC_SUCCESS);
  EXPECT_EQ(bytes_of(*out), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(uvc_any2rgb(bgr.get(), out.get()), UVC_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(uvc_any2rgb(mjpeg.get(), out.get()), UVC_ERROR_NOT_SUPPORTED);

  ASSERT_EQ(uvc_any2bgr(yuyv.get(), out.get()), UVC_SUCCESS);
  EXPECT_EQ(bytes_of(*out), (Bytes{32, 61, 201, 32, 61, 201}));
  ASSERT_EQ(uvc_any2bgr(uyvy.get(), out.get()), UVC_SUCCESS);
  EXPECT_EQ(bytes_of(*out), (Bytes{32, 61, 201, 32, 61, 201}));
  ASSERT_EQ(uvc_any2bgr(bgr.get(), out.get()), UVC_SUCCESS);
  EXPECT_EQ(bytes_of(*out), (Bytes{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(uvc_any2bgr(rgb.get(), out.get()), UVC_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(uvc_any2bgr(mjpeg.get(), out.get()), UVC_ERROR_NOT_SUPPORTED);
}

TEST(Convert, SourcesShorterThanTheirSizeAreRefused) {
  // Colour needs whole four-byte groups, while luma and chroma need just two bytes per pixel. A
  // 3x1 source therefore needs 8 bytes for RGB but 6 for the planes, which is why the two results
  // are listed apart.
  const struct {
    std::uint32_t width, height;
    std::size_t bytes;
    bool rgb_ok, y_ok;
  } cases[] = {
      {4, 2, 16, true, true},
      {4, 2, 15, false, false},  // one byte of a payload lost
      {3, 1, 6, false, true},    // odd pixel count: the last group is incomplete
      {3, 1, 8, true, true},
      {0, 0, 0, true, true},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 16, false, false},  // sizes that overflow
  };
  // In the last case the pixel count still fits in 64 bits, but twice that count does not; the
  // answer must be an error and not a wrapped, small size.
  for (const auto &c : cases) {
    FramePtr in = frame_of(UVC_FRAME_FORMAT_YUYV, c.width, c.height, Bytes(c.bytes, 0x80));
    FramePtr out(uvc_allocate_frame(0));
    EXPECT_EQ(uvc_yuyv2rgb(in.get(), out.get()), c.rgb_ok ? UVC_SUCCESS : UVC_ERROR_INVALID_PARAM)
        << c.width << "x" << c.height << " in " << c.bytes;
    EXPECT_EQ(uvc_yuyv2y(in.get(), out.get()), c.y_ok ? UVC_SUCCESS : UVC_ERROR_INVALID_PARAM)
        << c.width << "x" << c.height << " in " << c.bytes;
    EXPECT_EQ(uvc_yuyv2uv(in.get(), out.get()), c.y_ok ? UVC_SUCCESS : UVC_ERROR_INVALID_PARAM);
  }
  // With chroma at 128 each pixel becomes three copies of its luma. The fourth luma, 99, completes
  // the group but lies outside the width and must not reach the output.
  FramePtr three = frame_of(UVC_FRAME_FORMAT_YUYV, 3, 1, {10, 128, 20, 128, 30, 128, 99, 128});
  FramePtr out(uvc_allocate_frame(0));
  ASSERT_EQ(uvc_yuyv2rgb(three.get(), out.get()), UVC_SUCCESS);
  EXPECT_EQ(bytes_of(*out), (Bytes{10, 10, 10, 20, 20, 20, 30, 30, 30}));
}

TEST(Convert, ALayerOwnedTargetIsResizedACallersMustFit) {
  FramePtr in = frame_of(UVC_FRAME_FORMAT_YUYV, 4, 2, Bytes(16, 128));
  FramePtr out(uvc_allocate_frame(1000));
  ASSERT_EQ(uvc_yuyv2rgb(in.get(), out.get()), UVC_SUCCESS);
  EXPECT_EQ(out->data_size, 24u);

  // Twenty bytes are too few for the 24 of RGB and more than the 8 of luma, so one buffer covers
  // both outcomes. It is declared before the frame that borrows it and so outlives it.
  Bytes mine(20, 0x55);
  FramePtr caller(uvc_allocate_frame(0));
  caller->owns_buffers = false;
  caller->data = mine.data();
  caller->data_size = mine.size();
  EXPECT_EQ(uvc_yuyv2rgb(in.get(), caller.get()), UVC_ERROR_NO_MEM);
  // The size is checked before writing, so a refused conversion leaves no partial result.
  EXPECT_EQ(mine, Bytes(20, 0x55));
  ASSERT_EQ(uvc_yuyv2y(in.get(), caller.get()), UVC_SUCCESS);
  EXPECT_EQ(Bytes(mine.begin(), mine.begin() + 8), Bytes(8, 128));
  EXPECT_EQ(mine[8], 0x55);
  // For a caller's buffer data_size keeps telling the capacity, not the 8 bytes written.
  EXPECT_EQ(caller->data_size, 20u);
}

// Every (U, V) pair once, with luma values that sweep the clamping edges,
// over pixel counts that leave every possible tail after the vector loops.
TEST(Convert, EveryKernelMatchesTheReference) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(1234);
  Bytes yuyv(65536 * 4);
  // The low byte of i is U and the high byte is V: i = 0x1234 gives U 0x34 and V 0x12.
  for (std::size_t i = 0; i < 65536; ++i) {
    yuyv[4 * i + 0] = static_cast<std::uint8_t>(random());
    yuyv[4 * i + 1] = static_cast<std::uint8_t>(i & 0xFF);
    yuyv[4 * i + 2] = static_cast<std::uint8_t>(i % 3 == 0 ? 0 : i % 3 == 1 ? 255 : random());
    yuyv[4 * i + 3] = static_cast<std::uint8_t>(i >> 8);
  }
  Bytes uyvy(yuyv.size());
  for (std::size_t i = 0; i < yuyv.size(); i += 2) {
    uyvy[i] = yuyv[i + 1];
    uyvy[i + 1] = yuyv[i];
  }
  const std::size_t pixels_total = 65536 * 2;
  Bytes rgb(pixels_total * 3), bgr(pixels_total * 3), luma(pixels_total), chroma(pixels_total);
  for (std::size_t p = 0; p < pixels_total; ++p) {
    // Two neighbouring pixels share a group: pixel 5 lies in group 2, with luma at byte 10, U at 9
    // and V at 11.
    const std::size_t g = p / 2;
    const Bytes px = reference_rgb(yuyv[4 * g + (p % 2 ? 2 : 0)], yuyv[4 * g + 1], yuyv[4 * g + 3]);
    for (int c = 0; c < 3; ++c) {
      rgb[3 * p + c] = px[c];
      bgr[3 * p + c] = px[2 - c];
    }
    luma[p] = yuyv[2 * p];
    chroma[p] = yuyv[2 * p + 1];
  }

  // Every level this processor runs, not only the one the dispatch picks.
  for (const vorla::cpu::Level level : vorla::cpu::available_levels()) {
    const vorla::uvc::pixels::KernelSet *set =
        vorla::cpu::for_level(vorla::uvc::pixels::kKernelSets, level);
    // The checks below name the conversion and the count but not the kernel set; this adds it to
    // their failure messages.
    SCOPED_TRACE(set->name);
    // The odd counts end in the middle of a group, where just one of its two pixels may be
    // written.
    for (std::size_t pixels : {pixels_total, pixels_total - 2, std::size_t{62}, std::size_t{33},
                               std::size_t{17}, std::size_t{1}}) {
      Bytes out(pixels * 3 + 1, 0xEE);  // one guard byte after the end
      const auto check = [&](vorla::uvc::pixels::Kernel k, const Bytes &src, const Bytes &want,
                             std::size_t bpp, const char *what) {
        // Without the refill, correct bytes left by the previous kernel could hide pixels that
        // this one failed to write.
        std::fill(out.begin(), out.end(), 0xEE);
        k(src.data(), out.data(), pixels);
        // On failure this prints the name and count instead of up to 393216 bytes.
        EXPECT_TRUE(std::equal(want.begin(), want.begin() + pixels * bpp, out.begin()))
            << what << " " << pixels;
        // The guard directly follows the written pixels, so for the one-byte planes it lies at
        // out[pixels], well inside the buffer.
        EXPECT_EQ(out[pixels * bpp], 0xEE) << what << " wrote past " << pixels;
      };
      check(set->yuyv_to_rgb, yuyv, rgb, 3, "yuyv rgb");
      check(set->yuyv_to_bgr, yuyv, bgr, 3, "yuyv bgr");
      check(set->uyvy_to_rgb, uyvy, rgb, 3, "uyvy rgb");
      check(set->uyvy_to_bgr, uyvy, bgr, 3, "uyvy bgr");
      check(set->yuyv_luma, yuyv, luma, 1, "luma");
      check(set->yuyv_chroma, yuyv, chroma, 1, "chroma");
    }
  }
}

}  // namespace
}  // namespace uvc_test
