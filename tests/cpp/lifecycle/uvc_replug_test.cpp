// The UVC layer and a camera that drops off the bus while it streams and
// comes back on a new address: the stream's transfers retire, polling ends
// with a time-out, stop and close return at once and end their threads, and
// the camera found again at its new address streams whole frames.
#include <gtest/gtest.h>

#include <thread>

#include "camera_fixture.h"
#include "frame_collector.h"
#include "vcam_fixture.h"
#include "lifecycle_support.h"

namespace lifecycle_test {
namespace {

using uvc_test::Captured;
using uvc_test::Collector;

class UvcReplug : public uvc_test::CameraTest {
 protected:
  UvcStreamHandle *start_stream(Collector *collector) {
    UvcStreamCtrl ctrl{};
    EXPECT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, kWidth, kHeight, 25),
              UVC_SUCCESS);
    UvcStreamHandle *strmh = nullptr;
    EXPECT_EQ(uvc_stream_open_ctrl(devh, &strmh, &ctrl), UVC_SUCCESS);
    if (strmh == nullptr) return nullptr;
    EXPECT_EQ(uvc_stream_start(strmh, collector != nullptr ? Collector::callback : nullptr, collector, 0),
              UVC_SUCCESS);
    return strmh;
  }
};

TEST_F(UvcReplug, TheStreamEndsStopAndCloseReturnAndTheNewAddressStreams) {
  for (const bool with_callback : {false, true}) {
    SCOPED_TRACE(with_callback ? "frame callback" : "polling");
    open_camera(VCAM_PROFILE_THERMAL);
    const std::size_t threads = thread_count();
    Collector collector;
    UvcStreamHandle *strmh = start_stream(with_callback ? &collector : nullptr);
    ASSERT_NE(strmh, nullptr);
    if (with_callback) {
      ASSERT_TRUE(collector.wait_for(2));
    } else {
      ASSERT_EQ(uvc_test::poll_frames(strmh, 2).size(), 2u);
    }
    const std::uint8_t address = uvc_get_device_address(dev);

    ASSERT_EQ(vcam_replug(0, 0), 0);
    if (with_callback) {
      // No frame after the camera left: the count settles.
      std::size_t seen = collector.frames().size();
      for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t now = collector.frames().size();
        if (now == seen && i > 3) break;
        seen = now;
      }
      EXPECT_EQ(collector.frames().size(), seen);
    } else {
      // A frame completed before the drop may still come; once every
      // transfer has retired, a wait ends at once with no frame instead of
      // running out its time-out (5 s here).
      int result = UVC_SUCCESS;
      UvcFrame *frame = nullptr;
      double seconds = 0;
      for (int i = 0; i < 20; ++i) {
        const Stopwatch wait;
        result = uvc_stream_get_frame(strmh, &frame, 5000000);
        seconds = wait.seconds();
        if (result != UVC_SUCCESS || frame == nullptr) break;
      }
      EXPECT_EQ(result, UVC_SUCCESS);
      EXPECT_EQ(frame, nullptr);
      EXPECT_LT(seconds, 2.5);
    }
    const Stopwatch stop;
    EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
    uvc_stream_close(strmh, 0);
    uvc_close(devh);
    devh = nullptr;
    EXPECT_LT(stop.seconds(), 1.0);
    // The layer's event thread (and the callback's thread) ended; the
    // model's own helper threads may come and go meanwhile, so the count is
    // given a moment to settle.
    EXPECT_TRUE(uvc_test::eventually([&] { return thread_count() == threads - 1; }))
        << thread_count() << " threads, " << threads - 1 << " expected";

    ASSERT_EQ(vcam_wait_plugged(0, 5000), 0) << vcam_last_error();
    uvc_unref_device(dev);
    dev = nullptr;
    ASSERT_EQ(uvc_find_device(ctx, &dev, 0x0bda, 0x5840, nullptr, 0), UVC_SUCCESS);
    EXPECT_NE(uvc_get_device_address(dev), address);
    EXPECT_EQ(uvc_get_device_address(dev), device_address(0));
    ASSERT_EQ(uvc_open(dev, &devh), UVC_SUCCESS);
    strmh = start_stream(nullptr);
    ASSERT_NE(strmh, nullptr);
    uvc_test::expect_whole_frames(uvc_test::poll_frames(strmh, 3), kFrameBytes);
    TearDown();
    ctx = nullptr;
    dev = nullptr;
    devh = nullptr;
  }
}

}  // namespace
}  // namespace lifecycle_test
