// Streaming on the virtual camera: format names, the start failures, frames
// handed off against the scene's ground truth, wrong sizes, the zero budget,
// the user-callback path, close, reset and clear halt while streaming, and
// the bandwidth factor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "liboskel.h"
#include "support/camera_fixture.h"
#include "support/log_lines.h"
#include "support/stdout_capture.h"

namespace sdk_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

constexpr int kWidth = 256;
constexpr int kHeight = 384;
constexpr int kFrameSize = kWidth * kHeight * 2;

StreamParams thermal_stream(const char *format = "YUY2", int frame_size = kFrameSize, int timeout_ms = 2000) {
  StreamParams params{};
  params.dev_cfg = thermal_camera();
  params.format = const_cast<char *>(format);
  params.width = kWidth;
  params.height = kHeight;
  params.frame_size = frame_size;
  params.fps = 25;
  params.timeout_ms = timeout_ms;
  return params;
}

vcam_stream_state stream_state(int device = 0) {
  vcam_stream_state st{};
  EXPECT_EQ(vcam_get_stream_state(device, &st), 0);
  return st;
}

// Waits (boundedly) until the camera has sent `count` frames.
bool camera_sent(std::uint64_t count) {
  for (int i = 0; i < 20000; ++i) {
    if (stream_state().frames_sent >= count) return true;
    usleep(1000);
  }
  return false;
}

std::uint32_t stamp_of(const Bytes &frame) {
  std::uint32_t stamp = 0;
  std::memcpy(&stamp, frame.data(), sizeof stamp);
  return stamp;
}

// The frame as the camera rendered it.
Bytes rendered(std::uint32_t sequence, int temperature_mode = 0) {
  Bytes expected(kFrameSize);
  EXPECT_EQ(vcam_scene_render(0, sequence, temperature_mode, expected.data(), expected.size()), 0);
  return expected;
}

class Stream : public CameraTest {
 protected:
  void open(vcam_profile profile = VCAM_PROFILE_THERMAL) {
    start({profile});
    DeviceConfig cfg = profile == VCAM_PROFILE_MJPEG ? DeviceConfig{0x0102, 0x1d6b, nullptr} : thermal_camera();
    ASSERT_EQ(uvc_camera_open(cfg), 0);
  }
};

TEST_F(Stream, FormatNamesSelectTheFormat) {
  struct Case {
    vcam_profile camera;
    const char *format;
    int width, height, fps;
    int result;
  };
  // Exact names only: lower case, and the geometry query's "MJPG", ask for
  // any format.
  const Case cases[] = {
      {VCAM_PROFILE_THERMAL, "YUY2", 256, 384, 25, 0},   {VCAM_PROFILE_THERMAL, "yuy2", 256, 384, 25, 0},
      {VCAM_PROFILE_THERMAL, "MJPEG", 256, 384, 25, -9}, {VCAM_PROFILE_THERMAL, nullptr, 256, 384, 25, 0},
      {VCAM_PROFILE_MJPEG, "MJPEG", 640, 480, 30, 0},    {VCAM_PROFILE_MJPEG, "MJPG", 640, 480, 30, 0},
      {VCAM_PROFILE_MJPEG, "YUY2", 640, 480, 30, -9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.format ? c.format : "(null)") + (c.camera == VCAM_PROFILE_MJPEG ? " mjpeg" : " thermal"));
    open(c.camera);
    StreamParams params = thermal_stream(c.format, c.width * c.height * 2);
    params.width = c.width;
    params.height = c.height;
    params.fps = c.fps;
    EXPECT_EQ(uvc_camera_stream_start(nullptr, params), c.result);
    if (c.result == 0) {
      EXPECT_EQ(stream_state().committed, 1);
      EXPECT_EQ(stream_state().format_index, 1);
    }
    TearDown();
  }
}

TEST_F(Stream, MissingCallbackFunctionAfterNegotiation) {
  open();
  oskel_log_register(1);
  FrameCallback user{nullptr, nullptr};
  StdoutCapture capture;
  EXPECT_EQ(uvc_camera_stream_start(&user, thermal_stream()), -10);
  EXPECT_EQ(log_texts(capture.finish()), (Lines{"user's callback fucntion is empty! (uvc_error_code:0)\n"}));
  EXPECT_EQ(stream_state().streaming, 0);
}

TEST_F(Stream, NegotiationAndStartFailures) {
  open();
  oskel_log_register(1);
  StdoutCapture capture;
  StreamParams wrong_size = thermal_stream();
  wrong_size.width = 640;
  EXPECT_EQ(uvc_camera_stream_start(nullptr, wrong_size), -9);
  // The commit of the negotiated control stalls.
  ASSERT_EQ(vcam_fault_control(0, 0x21, 0x01, 0x0200, 1, VCAM_FAULT_STALL, 0, -1), 0);
  EXPECT_EQ(uvc_camera_stream_start(nullptr, thermal_stream()), -11);
  const auto lines = parse_log(capture.finish());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "get stream format failed (uvc_error_code:-51)\n");
  EXPECT_EQ(lines[1].text, "start streaming failed (uvc_error_code:-9)\n");
  EXPECT_EQ(lines[1].function, "uvc_camera_stream_start");
  EXPECT_TRUE(points_at_source(lines[1], "start streaming failed"));
  EXPECT_EQ(stream_state().streaming, 0);
}

TEST_F(Stream, FramesHandedOffMatchTheScene) {
  open();
  ASSERT_EQ(uvc_camera_stream_start(nullptr, thermal_stream()), 0);
  Bytes buffer(kFrameSize);
  std::uint32_t previous = 0;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(uvc_frame_get(buffer.data()), 0);
    const std::uint32_t sequence = stamp_of(buffer);
    EXPECT_GT(sequence, previous);
    previous = sequence;
    EXPECT_EQ(buffer, rendered(sequence)) << "frame " << sequence;
  }
}

TEST_F(Stream, SlowAndFastReadersGetEachFrameOnce) {
  // At the camera's own 25 frames per second: a reader that works 100 ms per
  // frame (two or three frames arrive meanwhile) and one that calls back to
  // back (it waits for each frame). Every call hands out a frame newer than
  // the one before, exactly as the camera rendered it; a slow phase leaves
  // no backlog that a fast phase would get again.
  open();
  ASSERT_EQ(uvc_camera_stream_start(nullptr, thermal_stream()), 0);
  Bytes buffer(kFrameSize);
  std::uint32_t previous = 0;
  int missed = 0;
  for (const int work_ms : {100, 0}) {
    SCOPED_TRACE(work_ms ? "slow reader" : "fast reader");
    for (int call = 0; call < 10; ++call) {
      ASSERT_EQ(uvc_frame_get(buffer.data()), 0);
      const std::uint32_t sequence = stamp_of(buffer);
      ASSERT_GT(sequence, previous) << "call " << call << " handed out frame " << previous << " again";
      EXPECT_EQ(buffer, rendered(sequence)) << "frame " << sequence;
      if (previous != 0) missed += static_cast<int>(sequence - previous - 1);
      previous = sequence;
      if (work_ms) usleep(static_cast<useconds_t>(work_ms) * 1000);
    }
  }
  // The slow reader skipped frames (the newest wins), so frames were missed.
  EXPECT_GT(missed, 0);
}

TEST_F(Stream, FastPacedStreamKeepsHandingOutNewerFrames) {
  // Frames back to back, taken as fast as the caller can: every call hands
  // out a newer frame than the call before, and the stream goes on for
  // hundreds of frames.
  open();
  ASSERT_EQ(vcam_set_pacing(0, VCAM_PACING_FAST), 0);
  ASSERT_EQ(uvc_camera_stream_start(nullptr, thermal_stream()), 0);
  constexpr std::uint32_t kFrames = 600;
  Bytes buffer(kFrameSize);
  std::uint32_t previous = 0;
  for (int call = 0; call < 1000000 && previous < kFrames; ++call) {
    ASSERT_EQ(uvc_frame_get(buffer.data()), 0) << "after frame " << previous << ", the camera sent "
                                               << stream_state().frames_sent;
    const std::uint32_t sequence = stamp_of(buffer);
    ASSERT_GT(sequence, previous);
    EXPECT_EQ(buffer, rendered(sequence)) << "frame " << sequence;
    previous = sequence;
  }
  EXPECT_GE(previous, kFrames);
  EXPECT_TRUE(camera_sent(stream_state().frames_sent + 100)) << "the camera goes on";
}

TEST_F(Stream, TemperatureFramesCarryTheScenesHotSpot) {
  open();
  ASSERT_EQ(vdcmd_init(), 0);
  ASSERT_EQ(uvc_camera_stream_start(nullptr, thermal_stream()), 0);
  StandardCmd y16_preview_start{{0x0a, 0x01}, {0, 0, 0, 0}, {0, 0}};
  ASSERT_EQ(standard_cmd_write(&y16_preview_start, 0, nullptr), 0);
  Bytes buffer(kFrameSize);
  // Frames that were under way when the command ran are still images.
  vcam_frame_truth truth{};
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(uvc_frame_get(buffer.data()), 0);
    ASSERT_EQ(vcam_scene_truth(0, stamp_of(buffer), &truth), 0);
    if (truth.temperature_mode == 1) break;
  }
  ASSERT_EQ(truth.temperature_mode, 1);
  EXPECT_EQ(buffer, rendered(truth.sequence, 1));
  // The hottest value of the temperature half sits at the spot's centre.
  const auto *temperatures = reinterpret_cast<const std::uint16_t *>(buffer.data()) + kWidth * kHeight / 2;
  std::uint16_t hottest = 0;
  int at = -1;
  for (int p = 0; p < kWidth * kHeight / 2; ++p) {
    if (temperatures[p] > hottest) {
      hottest = temperatures[p];
      at = p;
    }
  }
  EXPECT_EQ(hottest, truth.spot_raw);
  EXPECT_EQ(at % kWidth, truth.spot_x);
  EXPECT_EQ(at / kWidth, truth.spot_y);
}

TEST_F(Stream, FramesOfAnotherSizeAreNeverHandedOut) {
  open();
  oskel_log_register(1);
  ASSERT_EQ(uvc_camera_stream_start(nullptr, thermal_stream("YUY2", kFrameSize + 2, 300)), 0);
  Bytes buffer(kFrameSize + 2);
  StdoutCapture capture;
  EXPECT_EQ(uvc_frame_get(buffer.data()), -12);
  uvc_camera_stream_close(0);  // no frame message can arrive after this
  const Lines texts = log_texts(capture.finish());
  ASSERT_FALSE(texts.empty());
  for (const std::string &text : texts) {
    if (text != "streaming done\n") {
      EXPECT_EQ(text, "frame size error:196608\n");
    }
  }
}

TEST_F(Stream, ZeroBudgetNeverWaits) {
  open();
  oskel_log_register(0);
  ASSERT_EQ(uvc_camera_stream_start(nullptr, thermal_stream("YUY2", kFrameSize, 0)), 0);
  ASSERT_TRUE(camera_sent(stream_state().frames_sent + 3));
  Bytes buffer(kFrameSize);
  StdoutCapture capture;
  EXPECT_EQ(uvc_frame_get(buffer.data()), -12);
  EXPECT_EQ(log_texts(capture.finish()), (Lines{"overtime!\n"}));
}

TEST_F(Stream, CloseDuringStreamingAndStartAgain) {
  open();
  ASSERT_EQ(uvc_camera_stream_start(nullptr, thermal_stream("YUY2", kFrameSize, 500)), 0);
  Bytes buffer(kFrameSize);
  ASSERT_EQ(uvc_frame_get(buffer.data()), 0);
  ASSERT_EQ(uvc_camera_stream_close(0), 0);
  const vcam_stream_state st = stream_state();
  EXPECT_EQ(st.streaming, 0);
  EXPECT_EQ(st.alt_setting, 0);
  EXPECT_EQ(uvc_frame_get(buffer.data()), -12);

  ASSERT_EQ(uvc_camera_stream_start(nullptr, thermal_stream()), 0);
  ASSERT_EQ(uvc_frame_get(buffer.data()), 0);
  EXPECT_EQ(buffer, rendered(stamp_of(buffer)));
  // Closing the camera with the stream running stops it too.
  uvc_camera_close();
  EXPECT_EQ(stream_state().streaming, 0);
}

class Collector {
 public:
  static void callback(void *frame_data, void *self) {
    auto *c = static_cast<Collector *>(self);
    const auto *bytes = static_cast<const std::uint8_t *>(frame_data);
    std::lock_guard lock(c->mutex_);
    c->frames_.emplace_back(bytes, bytes + kFrameSize);
    c->arrived_.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return frames_.size() >= n; });
  }
  std::vector<Bytes> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Bytes> frames_;
};

TEST_F(Stream, UserCallbackPath) {
  open();
  Collector collector;
  FrameCallback user{Collector::callback, &collector};
  ASSERT_EQ(uvc_camera_stream_start(&user, thermal_stream("YUY2", kFrameSize, 20)), 0);
  ASSERT_TRUE(collector.wait_for(3));
  // Frames go to the callback only: none is counted for uvc_frame_get.
  Bytes buffer(kFrameSize);
  EXPECT_EQ(uvc_frame_get(buffer.data()), -12);
  ASSERT_EQ(uvc_camera_stream_close(0), 0);
  const auto frames = collector.frames();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i], rendered(stamp_of(frames[i]))) << i;
    // A busy machine may skip frames, never reorder them.
    if (i > 0) {
      EXPECT_GT(stamp_of(frames[i]), stamp_of(frames[i - 1])) << i;
    }
  }
}

TEST_F(Stream, ResetWhileStreamingDropsTheHandOffFrame) {
  open();
  ASSERT_EQ(uvc_camera_stream_start(nullptr, thermal_stream("YUY2", kFrameSize, 500)), 0);
  Bytes buffer(kFrameSize);
  ASSERT_EQ(uvc_frame_get(buffer.data()), 0);
  ASSERT_EQ(uvc_camera_reset(), 0);
  EXPECT_EQ(stream_state().alt_setting, 0);  // the port reset ended the camera's stream
  EXPECT_EQ(uvc_frame_get(buffer.data()), -12);
  EXPECT_EQ(uvc_camera_stream_close(0), 0);
}

TEST_F(Stream, ClearHaltOnTheVideoEndpoint) {
  open();
  ASSERT_EQ(uvc_camera_stream_start(nullptr, thermal_stream()), 0);
  EXPECT_EQ(uvc_control_clear_halt(), 0);
  Bytes buffer(kFrameSize);
  EXPECT_EQ(uvc_frame_get(buffer.data()), 0);  // the stream goes on
}

TEST_F(Stream, BandwidthFactorTakesEffectAtTheNextStart) {
  // The thermal camera asks for 3072 bytes per packet and offers 1024,
  // 2048 and 3072.
  const struct {
    float factor;
    int alt;
  } cases[] = {{1.0f, 3}, {0.5f, 2}, {0.3f, 1}};
  open();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.factor);
    ASSERT_EQ(uvc_camera_set_bandwidth_factor(c.factor), 0);
    ASSERT_EQ(uvc_camera_stream_start(nullptr, thermal_stream()), 0);
    EXPECT_EQ(stream_state().alt_setting, c.alt);
    Bytes buffer(kFrameSize);
    ASSERT_EQ(uvc_frame_get(buffer.data()), 0);
    EXPECT_EQ(buffer, rendered(stamp_of(buffer)));
    ASSERT_EQ(uvc_camera_stream_close(0), 0);
  }
  ASSERT_EQ(uvc_camera_set_bandwidth_factor(1.0f), 0);
}

}  // namespace
}  // namespace sdk_test
