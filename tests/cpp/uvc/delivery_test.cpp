// Frame delivery without USB: polling with its three time-out modes, the
// callback rule, and the stream's own frame, on a stream that runs with a
// transfer slot occupied but no device behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "parsed_tree.h"
#include "stream_internal.h"

namespace uvc_test {
namespace {

// A started stream as the event thread sees it: running, one transfer "in
// flight" (allocated, never submitted), frames made by feeding payloads.
class RunningStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vorla::uvc::allocate_stream_buffers(s), UVC_SUCCESS);
    vorla::uvc::reset_for_start(s);
    s.transfers[0].transfer.reset(libusb_alloc_transfer(0));
    s.is_running = true;
  }
  // One whole frame in one payload, with `meta` metadata bytes.
  void complete_frame(std::uint8_t value, std::size_t meta = 0) {
    Bytes p{static_cast<std::uint8_t>(2 + meta), 0x02};
    p.resize(2 + meta, 0xEE);
    p.insert(p.end(), {value, value, value});
    _uvc_process_payload(&s.pub, p.data(), p.size());
  }
  void retire_transfer() {
    const std::lock_guard lock(s.lock);
    s.transfers[0].transfer.reset();
    s.frame_ready.notify_all();
  }
  int poll(UvcFrame *&frame, std::int32_t timeout_us) {
    frame = reinterpret_cast<UvcFrame *>(0x1);  // must be overwritten
    return uvc_stream_get_frame(&s.pub, &frame, timeout_us);
  }
  UvcStreamHandlePrivate s;
};

TEST_F(RunningStream, PollingTimeOutModesWithoutAFrame) {
  UvcFrame *frame = nullptr;
  EXPECT_EQ(poll(frame, -1), UVC_SUCCESS) << "-1: no wait";
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(poll(frame, 100000), UVC_ERROR_TIMEOUT);
  EXPECT_EQ(frame, nullptr);
  // The next poll works normally.
  complete_frame(7);
  ASSERT_EQ(poll(frame, 100000), UVC_SUCCESS);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->sequence, 1u);
  EXPECT_EQ(frame->data_size, 3u);
  EXPECT_EQ(static_cast<std::uint8_t *>(frame->data)[0], 7);
  // A frame is handed out once.
  EXPECT_EQ(poll(frame, -1), UVC_SUCCESS);
  EXPECT_EQ(frame, nullptr);
}

TEST_F(RunningStream, AReadyFrameIsHandedOutWhateverTheTimeOut) {
  for (std::int32_t timeout : {-1, 0, 1000}) {
    complete_frame(static_cast<std::uint8_t>(timeout & 0xFF));
    UvcFrame *frame = nullptr;
    ASSERT_EQ(poll(frame, timeout), UVC_SUCCESS) << timeout;
    ASSERT_NE(frame, nullptr) << timeout;
    EXPECT_EQ(frame, &s.user_frame.frame) << "the stream's own frame";
  }
}

TEST_F(RunningStream, AWaitWithoutLimitEndsWithTheNextFrame) {
  std::thread producer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    complete_frame(3);
  });
  UvcFrame *frame = nullptr;
  EXPECT_EQ(poll(frame, 0), UVC_SUCCESS);
  producer.join();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->sequence, 1u);
}

TEST_F(RunningStream, ARetiredTransferEndsTheWaitWithoutAFrame) {
  std::thread retirer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    retire_transfer();
  });
  UvcFrame *frame = nullptr;
  EXPECT_EQ(poll(frame, 0), UVC_SUCCESS);
  retirer.join();
  EXPECT_EQ(frame, nullptr);
  // With nothing left in flight no frame can come: polls return at once.
  EXPECT_EQ(poll(frame, 0), UVC_SUCCESS);
  EXPECT_EQ(frame, nullptr);
}

TEST_F(RunningStream, PollingRules) {
  UvcFrame *frame = nullptr;
  EXPECT_EQ(uvc_stream_get_frame(&s.pub, nullptr, 0), UVC_ERROR_INVALID_PARAM);
  EXPECT_EQ(uvc_stream_get_frame(nullptr, &frame, 0), UVC_ERROR_INVALID_PARAM);
  s.user_callback = [](UvcFrame *, void *) {};
  complete_frame(1);
  EXPECT_EQ(poll(frame, -1), UVC_ERROR_CALLBACK_EXISTS);
  EXPECT_EQ(frame, nullptr);
  s.user_callback = nullptr;
  s.is_running = false;
  EXPECT_EQ(poll(frame, -1), UVC_ERROR_INVALID_PARAM);
  EXPECT_EQ(frame, nullptr);
}

TEST_F(RunningStream, MetadataBelongsToItsOwnFrame) {
  UvcFrame *frame = nullptr;
  complete_frame(1, 6);
  ASSERT_EQ(poll(frame, -1), UVC_SUCCESS);
  ASSERT_NE(frame, nullptr);
  ASSERT_EQ(frame->metadata_size, 6u);
  EXPECT_EQ(static_cast<std::uint8_t *>(frame->metadata)[5], 0xEE);
  complete_frame(2, 0);
  ASSERT_EQ(poll(frame, -1), UVC_SUCCESS);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->metadata_size, 0u);
}

TEST_F(RunningStream, FrameDescriptionFromTheCommittedFrame) {
  auto [r, info] = parse(camera_config(thermal_vc(), {thermal_vs()}));
  ASSERT_EQ(r, UVC_SUCCESS);
  UvcDeviceHandle handle{};
  handle.info = info.get();
  s.pub.device_handle = &handle;
  s.ctrl.bFormatIndex = 1;
  s.ctrl.bFrameIndex = 1;
  const struct {
    UvcFrameFormat format;
    std::size_t step;
  } cases[] = {{UVC_FRAME_FORMAT_YUYV, 512},
               {UVC_FRAME_FORMAT_NV12, 256},
               {UVC_FRAME_FORMAT_GRAY16, 0},
               {UVC_FRAME_FORMAT_MJPEG, 0}};
  for (const auto &c : cases) {
    s.stream_format = c.format;
    complete_frame(9);
    UvcFrame *frame = nullptr;
    ASSERT_EQ(poll(frame, -1), UVC_SUCCESS);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 256u);
    EXPECT_EQ(frame->height, 384u);
    EXPECT_EQ(frame->pixel_format, c.format);
    EXPECT_EQ(frame->step, c.step) << c.format;
    EXPECT_EQ(frame->capture_time.tv_sec, 0);
    EXPECT_EQ(frame->source_handle, nullptr);
    EXPECT_EQ(frame->finish_time.tv_sec, s.ready.time.tv_sec);
  }
}

}  // namespace
}  // namespace uvc_test
