// Streaming through the real libusb and the virtual camera: frames by
// callback and by polling checked against the scene, bulk streaming, the
// bandwidth factor, one-call start and stop, restarts and the state rules.
#include <thread>

#include "camera_fixture.h"
#include "frame_collector.h"

namespace uvc_test {
namespace {

constexpr std::size_t kThermalFrame = 256u * 384u * 2u;

class Streaming : public CameraTest {
 protected:
  // Opens `profile` and negotiates YUY2 256x384 at 25 fps.
  void negotiate(vcam_profile profile, vcam_pacing pacing = VCAM_PACING_REALTIME) {
    open_camera(profile, pacing);
    ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 256, 384, 25),
              UVC_SUCCESS);
  }
  UvcStreamHandle *open_stream() {
    UvcStreamHandle *strmh = nullptr;
    EXPECT_EQ(uvc_stream_open_ctrl(devh, &strmh, &ctrl), UVC_SUCCESS);
    return strmh;
  }
  // Polls `n` frames, waiting without limit for each.
  std::vector<Captured> poll(UvcStreamHandle *strmh, std::size_t n) {
    return poll_frames(strmh, n);
  }
  UvcStreamCtrl ctrl{};
};

TEST_F(Streaming, CallbackFramesMatchTheSceneForSeconds) {
  negotiate(VCAM_PROFILE_THERMAL);
  Collector collector;
  const std::size_t threads_before = thread_count();
  ASSERT_EQ(uvc_start_streaming(devh, &ctrl, Collector::callback, &collector, 0), UVC_SUCCESS);
  const vcam_stream_state st = stream_state();
  EXPECT_EQ(st.alt_setting, 3) << "3072 bytes per packet, the largest setting";
  EXPECT_EQ(st.payload_size, 3072u);
  EXPECT_EQ(thread_count(), threads_before + 1) << "one callback thread";
  ASSERT_TRUE(collector.wait_for(75));  // three seconds at 25 fps
  uvc_stop_streaming(devh, 0);
  EXPECT_EQ(devh->streams, nullptr);
  EXPECT_TRUE(threads_settle_at(threads_before)) << thread_count() << " threads, " << threads_before << " expected";

  const std::vector<Captured> frames = collector.frames();
  EXPECT_EQ(frames.front().sequence, 1u);
  expect_whole_frames(frames, kThermalFrame);
  for (const Captured &f : frames) {
    EXPECT_EQ(f.width, 256u);
    EXPECT_EQ(f.height, 384u);
    EXPECT_EQ(f.format, UVC_FRAME_FORMAT_YUYV);
    EXPECT_EQ(f.step, 512u);
  }
}

TEST_F(Streaming, FastPacedCallbackStreamKeepsGoingForHundredsOfFrames) {
  // Back-to-back frames: every transfer comes back as soon as it is
  // submitted, and the event thread resubmits it from the completion.
  open_camera(VCAM_PROFILE_THERMAL, VCAM_PACING_FAST);
  ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 256, 384, 25),
            UVC_SUCCESS);
  Collector collector;
  ASSERT_EQ(uvc_start_streaming(devh, &ctrl, Collector::callback, &collector, 0), UVC_SUCCESS);
  constexpr std::uint32_t kFrames = 600;
  const bool reached = collector.wait_until([](const Captured &last) { return last.sequence >= kFrames; });
  const vcam_stream_state st = stream_state();
  uvc_stop_streaming(devh, 0);
  ASSERT_TRUE(reached) << "the stream stopped after " << st.frames_sent << " frames";

  // The callback gets the newest frame whenever it is called, so it may
  // skip some; the layer's own numbering shows that none was lost: it
  // advances exactly as the camera's stamps, frame by frame.
  const std::vector<Captured> frames = collector.frames();
  ASSERT_FALSE(frames.empty());
  const std::uint32_t offset = frames.front().stamp() - frames.front().sequence;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Captured &f = frames[i];
    ASSERT_EQ(f.data.size(), kThermalFrame) << "frame " << f.sequence;
    EXPECT_EQ(f.stamp() - f.sequence, offset) << "frame " << f.sequence;
    if (i > 0) {
      EXPECT_GT(f.sequence, frames[i - 1].sequence);
    }
  }
  EXPECT_TRUE(frames.back().data == scene_frame(frames.back().stamp(), kThermalFrame));
}

TEST_F(Streaming, PolledFramesMatchTheScene) {
  negotiate(VCAM_PROFILE_THERMAL);
  UvcStreamHandle *strmh = open_stream();
  ASSERT_EQ(uvc_stream_start(strmh, nullptr, nullptr, 0), UVC_SUCCESS);
  const std::vector<Captured> frames = poll(strmh, 50);
  ASSERT_EQ(frames.size(), 50u);
  EXPECT_EQ(frames.front().sequence, 1u);
  expect_whole_frames(frames, kThermalFrame);

  // A frame that was handed out is not handed out again.
  UvcFrame *frame = nullptr;
  EXPECT_EQ(uvc_stream_get_frame(strmh, &frame, -1), UVC_SUCCESS);
  if (frame != nullptr) {
    EXPECT_GT(frame->sequence, frames.back().sequence);
  }
  // A time-out longer than a frame interval brings the next frame.
  ASSERT_EQ(uvc_stream_get_frame(strmh, &frame, 500000), UVC_SUCCESS);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->data_size, kThermalFrame);
  EXPECT_TRUE(frame->owns_buffers) << "the stream's frame and its buffers belong to the stream";
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
  EXPECT_EQ(uvc_stream_get_frame(strmh, &frame, -1), UVC_ERROR_INVALID_PARAM);
  uvc_stream_close(strmh, 0);
}

TEST_F(Streaming, BulkCameraStreamsWithoutAlternateSettings) {
  negotiate(VCAM_PROFILE_THERMAL_BULK);
  Collector collector;
  ASSERT_EQ(uvc_start_streaming(devh, &ctrl, Collector::callback, &collector, 0), UVC_SUCCESS);
  ASSERT_TRUE(collector.wait_for(30));
  const vcam_stream_state st = stream_state();
  EXPECT_EQ(st.alt_setting, 0);
  EXPECT_EQ(st.payload_size, ctrl.dwMaxPayloadTransferSize);
  uvc_stop_streaming(devh, 0);
  expect_whole_frames(collector.frames(), kThermalFrame);
}

TEST_F(Streaming, BandwidthFactorPicksASmallerAlternateSetting) {
  // The thermal camera offers 1024, 2048 and 3072 bytes per packet and
  // asks for 3072.
  const struct {
    float factor;
    int alt;
    std::uint32_t payload;
  } cases[] = {{1.0f, 3, 3072}, {0.5f, 2, 2048}, {0.3f, 1, 1024}, {0.0f, 1, 1024}};
  negotiate(VCAM_PROFILE_THERMAL);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.factor);
    bandwidth_factor = c.factor;
    UvcStreamHandle *strmh = open_stream();
    ASSERT_EQ(uvc_stream_start(strmh, nullptr, nullptr, 0), UVC_SUCCESS);
    const vcam_stream_state st = stream_state();
    EXPECT_EQ(st.alt_setting, c.alt);
    EXPECT_EQ(st.payload_size, c.payload);
    // Smaller packets, more of them: the frames are the same.
    expect_whole_frames(poll(strmh, 5), kThermalFrame);
    uvc_stream_close(strmh, 0);
  }
}

TEST_F(Streaming, RestartsBeginAtSequenceOneWithCallbackOrPolling) {
  // Frames back to back: every stop comes in the middle of a frame.
  negotiate(VCAM_PROFILE_THERMAL, VCAM_PACING_FAST);
  UvcStreamHandle *strmh = open_stream();
  const std::size_t threads_before = thread_count();
  for (int cycle = 0; cycle < 6; ++cycle) {
    SCOPED_TRACE(cycle);
    std::vector<Captured> frames;
    const std::uint32_t last_stamp = stream_state().last_sequence;
    if (cycle % 2 == 0) {
      Collector collector;
      ASSERT_EQ(uvc_stream_start(strmh, Collector::callback, &collector, 0), UVC_SUCCESS);
      UvcFrame *frame = nullptr;
      EXPECT_EQ(uvc_stream_get_frame(strmh, &frame, 0), UVC_ERROR_CALLBACK_EXISTS);
      ASSERT_TRUE(collector.wait_for(3));
      EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
      frames = collector.frames();
    } else {
      ASSERT_EQ(uvc_stream_start(strmh, nullptr, nullptr, 0), UVC_SUCCESS);
      frames = poll(strmh, 3);
      EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
    }
    ASSERT_FALSE(frames.empty());
    // Numbering starts again at 1 with the camera's first frame of this run
    // (the consumer may have been handed a later one already).
    EXPECT_EQ(frames.front().sequence, frames.front().stamp() - last_stamp);
    // Whole frames from the first one on: the camera does not go on with
    // the frame it was sending when the last run stopped.
    expect_whole_frames(frames, kThermalFrame);
    EXPECT_TRUE(threads_settle_at(threads_before)) << thread_count() << " threads, " << threads_before << " expected";
    EXPECT_EQ(uvc_stream_stop(strmh), UVC_ERROR_INVALID_PARAM) << "already stopped";
  }
  uvc_stream_close(strmh, 0);
}

TEST_F(Streaming, RunningStreamRefusesStartAndCommit) {
  negotiate(VCAM_PROFILE_THERMAL);
  UvcStreamHandle *strmh = open_stream();
  ASSERT_EQ(uvc_stream_start_iso(strmh, nullptr, nullptr), UVC_SUCCESS);
  EXPECT_EQ(uvc_stream_start(strmh, nullptr, nullptr, 0), UVC_ERROR_BUSY);
  EXPECT_EQ(uvc_stream_ctrl(strmh, &ctrl), UVC_ERROR_BUSY);
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
  // A stopped stream takes a new commit.
  EXPECT_EQ(uvc_stream_ctrl(strmh, &ctrl), UVC_SUCCESS);
  uvc_stream_close(strmh, 0);
}

TEST_F(Streaming, ReleaseFlagDecidesWhetherTheInterfaceStaysClaimed) {
  negotiate(VCAM_PROFILE_THERMAL);
  ASSERT_EQ(uvc_start_iso_streaming(devh, &ctrl, nullptr, nullptr), UVC_SUCCESS);
  uvc_stop_streaming(devh, 1);
  EXPECT_EQ(devh->streams, nullptr);
  EXPECT_NE(devh->claimed_interfaces & (1u << 1), 0u);
  EXPECT_EQ(stream_state().alt_setting, 3) << "kept at the chosen setting";

  ASSERT_EQ(uvc_start_streaming(devh, &ctrl, nullptr, nullptr, 0), UVC_SUCCESS);
  uvc_stop_streaming(devh, 0);
  EXPECT_EQ(devh->claimed_interfaces & (1u << 1), 0u);
  EXPECT_EQ(stream_state().alt_setting, 0);
}

TEST_F(Streaming, CloseDeviceWithARunningStream) {
  negotiate(VCAM_PROFILE_THERMAL);
  Collector collector;
  const std::size_t threads_before = thread_count();
  ASSERT_EQ(uvc_start_streaming(devh, &ctrl, Collector::callback, &collector, 0), UVC_SUCCESS);
  ASSERT_TRUE(collector.wait_for(2));
  uvc_close(devh);
  devh = nullptr;
  // The callback thread and the event thread are gone.
  EXPECT_TRUE(threads_settle_at(threads_before - 1)) << thread_count() << " threads, " << threads_before - 1 << " expected";
}

TEST_F(Streaming, FailedStartClosesTheOneCallStream) {
  negotiate(VCAM_PROFILE_THERMAL);
  UvcStreamCtrl unknown = ctrl;
  unknown.bFrameIndex = 1;
  unknown.bFormatIndex = 1;
  // A payload the camera cannot carry on any alternate setting.
  unknown.dwMaxPayloadTransferSize = 4000;
  EXPECT_EQ(uvc_start_streaming(devh, &unknown, nullptr, nullptr, 0), UVC_ERROR_INVALID_MODE);
  EXPECT_EQ(devh->streams, nullptr);
  EXPECT_EQ(devh->claimed_interfaces & (1u << 1), 0u);
  EXPECT_EQ(stream_state().alt_setting, 0);
}

}  // namespace
}  // namespace uvc_test
