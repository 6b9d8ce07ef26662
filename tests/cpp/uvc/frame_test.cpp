// Frames: allocation, sizing of layer-owned and caller-owned buffers,
// duplication and release.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "vorla_uvc.h"

namespace uvc_test {
namespace {

// Frees through uvc_free_frame when a FramePtr goes out of scope, so a test that leaves early at a
// failed ASSERT still releases its frames.
struct FrameFree {
  void operator()(UvcFrame *f) const { uvc_free_frame(f); }
};
using FramePtr = std::unique_ptr<UvcFrame, FrameFree>;

FramePtr allocate(std::size_t size) { return FramePtr(uvc_allocate_frame(size)); }

// A layer-owned source frame of `size` bytes with a recognisable header.
FramePtr source(std::size_t size, std::uint8_t fill) {
  FramePtr f = allocate(size);
  std::memset(f->data, fill, size);
  f->width = 256;
  f->height = 192;
  f->pixel_format = UVC_FRAME_FORMAT_YUYV;
  // Two bytes per YUYV pixel: 256 * 2 = 512, and 512 * 192 rows = 98304, the size of the full
  // frame used below.
  f->step = 512;
  f->sequence = 42;
  // Four different values, so a copy that swaps the two times, or seconds with their fraction,
  // shows up. The fraction is tv_usec here but tv_nsec in finish_time.
  f->capture_time = {1, 2};
  f->finish_time = {3, 4};
  // A made-up address that the tests only compare, to see that duplication carries the pointer
  // over.
  f->source_handle = reinterpret_cast<UvcDeviceHandle *>(0x1234);
  return f;
}

TEST(Frame, AllocationOwnsABufferOfExactlyTheSize) {
  FramePtr f = allocate(98304);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->owns_buffers);
  EXPECT_NE(f->data, nullptr);
  EXPECT_EQ(f->data_size, 98304u);
  EXPECT_EQ(f->metadata, nullptr);
  // Size zero still yields a frame record, just without a buffer; later tests use such a frame as
  // an empty target.
  FramePtr empty = allocate(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->data, nullptr);
  EXPECT_EQ(empty->data_size, 0u);
}

TEST(Frame, DuplicateGrowsThenShrinksALayerOwnedTarget) {
  FramePtr target = allocate(0);
  FramePtr big = source(98304, 0xAB);
  ASSERT_EQ(uvc_duplicate_frame(big.get(), target.get()), UVC_SUCCESS);
  EXPECT_EQ(target->data_size, 98304u);
  EXPECT_EQ(0, std::memcmp(target->data, big->data, 98304));
  EXPECT_EQ(target->width, 256u);
  EXPECT_EQ(target->height, 192u);
  EXPECT_EQ(target->pixel_format, UVC_FRAME_FORMAT_YUYV);
  EXPECT_EQ(target->step, 512u);
  EXPECT_EQ(target->sequence, 42u);
  EXPECT_EQ(target->capture_time.tv_sec, 1);
  EXPECT_EQ(target->capture_time.tv_usec, 2);
  EXPECT_EQ(target->finish_time.tv_sec, 3);
  EXPECT_EQ(target->finish_time.tv_nsec, 4);
  EXPECT_EQ(target->source_handle, big->source_handle);

  // Half the first size and another fill byte: the target must report the smaller size, and any
  // 0xAB left from the big frame would fail the comparison.
  FramePtr small = source(49152, 0xCD);
  ASSERT_EQ(uvc_duplicate_frame(small.get(), target.get()), UVC_SUCCESS);
  EXPECT_EQ(target->data_size, 49152u);
  EXPECT_EQ(0, std::memcmp(target->data, small->data, 49152));
}

TEST(Frame, EnsureSizeOfALayerOwnedFrameIsExact) {
  FramePtr f = allocate(100);
  const void *before = f->data;
  EXPECT_EQ(uvc_ensure_frame_size(f.get(), 100), UVC_SUCCESS);
  EXPECT_EQ(f->data, before) << "a buffer of the right size is reused";
  EXPECT_EQ(uvc_ensure_frame_size(f.get(), 40), UVC_SUCCESS);
  EXPECT_EQ(f->data_size, 40u);
  // Shrinking to zero brings the frame to the same state as allocate(0): null data and size 0.
  EXPECT_EQ(uvc_ensure_frame_size(f.get(), 0), UVC_SUCCESS);
  EXPECT_EQ(f->data, nullptr);
  EXPECT_EQ(f->data_size, 0u);
  EXPECT_EQ(uvc_ensure_frame_size(nullptr, 1), UVC_ERROR_INVALID_PARAM);
}

TEST(Frame, CallerOwnedBuffersAreNeverResizedOrFreed) {
  std::vector<std::uint8_t> buffer(100, 0x77);
  auto f = FramePtr(uvc_allocate_frame(0));
  // Must be cleared before the frame is released, since `data` will point into the vector.
  // Starting from allocate(0) means no layer buffer is lost when the pointer is overwritten.
  f->owns_buffers = false;
  f->data = buffer.data();
  f->data_size = buffer.size();
  EXPECT_EQ(uvc_ensure_frame_size(f.get(), 200), UVC_ERROR_NO_MEM);
  EXPECT_EQ(f->data, buffer.data());
  EXPECT_EQ(f->data_size, 100u);
  EXPECT_EQ(uvc_ensure_frame_size(f.get(), 60), UVC_SUCCESS);
  // For a caller-owned buffer data_size is its capacity, so asking for 60 of 100 bytes succeeds
  // and leaves it at 100.
  EXPECT_EQ(f->data_size, 100u);

  FramePtr too_big = source(150, 0x11);
  EXPECT_EQ(uvc_duplicate_frame(too_big.get(), f.get()), UVC_ERROR_NO_MEM);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(100, 0x77)) << "nothing is written";
  // The refused copy leaves the header alone too; the source carries sequence 42.
  EXPECT_EQ(f->sequence, 0u);

  FramePtr fits = source(80, 0x22);
  ASSERT_EQ(uvc_duplicate_frame(fits.get(), f.get()), UVC_SUCCESS);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 80),
            std::vector<std::uint8_t>(80, 0x22));
  // Bytes 0 to 79 were copied, so index 80 is the first that must keep the old fill.
  EXPECT_EQ(buffer[80], 0x77);
  EXPECT_EQ(f->sequence, 42u);
  // uvc_free_frame (through FramePtr) frees the record only; `buffer` is
  // released by its vector, so a double free would show under sanitizers.
}

TEST(Frame, MetadataIsCopiedWithTheFrameAndNotLeftOverFromAnother) {
  FramePtr with = source(16, 1);
  const std::uint8_t meta[] = {9, 8, 7, 6};
  // On the heap because the layer-owned frame takes the block over; the test does not free it
  // itself.
  with->metadata = std::malloc(sizeof meta);
  std::memcpy(with->metadata, meta, sizeof meta);
  with->metadata_size = sizeof meta;

  FramePtr target = allocate(0);
  ASSERT_EQ(uvc_duplicate_frame(with.get(), target.get()), UVC_SUCCESS);
  ASSERT_EQ(target->metadata_size, 4u);
  EXPECT_EQ(0, std::memcmp(target->metadata, meta, 4));

  // Reuses the target that still holds four metadata bytes, so a stale size would be seen.
  FramePtr without = source(16, 2);
  ASSERT_EQ(uvc_duplicate_frame(without.get(), target.get()), UVC_SUCCESS);
  EXPECT_EQ(target->metadata_size, 0u) << "the copy describes a frame without metadata";

  // A caller's metadata buffer that is too small is not replaced.
  std::uint8_t small[2] = {0, 0};
  auto caller = FramePtr(uvc_allocate_frame(0));
  std::vector<std::uint8_t> data(64);
  caller->owns_buffers = false;
  caller->data = data.data();
  caller->data_size = data.size();
  caller->metadata = small;
  caller->metadata_size = sizeof small;
  // The 16 data bytes would fit in 64, but 4 metadata bytes do not fit in 2. The source is filled
  // with 1, so the all-zero check below proves that no data was copied before the refusal.
  EXPECT_EQ(uvc_duplicate_frame(with.get(), caller.get()), UVC_ERROR_NO_MEM);
  EXPECT_EQ(caller->metadata, small);
  EXPECT_EQ(data, std::vector<std::uint8_t>(64, 0));
}

TEST(Frame, DuplicateRefusesMissingFrames) {
  FramePtr f = allocate(4);
  EXPECT_EQ(uvc_duplicate_frame(nullptr, f.get()), UVC_ERROR_INVALID_PARAM);
  EXPECT_EQ(uvc_duplicate_frame(f.get(), nullptr), UVC_ERROR_INVALID_PARAM);
  // Called directly because unique_ptr skips its deleter for null; the call only has to return.
  uvc_free_frame(nullptr);
}

}  // namespace
}  // namespace uvc_test
