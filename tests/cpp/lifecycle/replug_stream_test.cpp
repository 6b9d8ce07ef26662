// A camera that drops off the bus while it streams and comes back on a new
// address. Nothing of the stack hangs: frame waits, commands, stop and close
// end within their budgets, every thread and transfer is gone afterwards.
// The SDK does not follow the camera to its new address by itself: the
// caller closes the camera and opens it again, and then it streams frames
// that match the model's ground truth.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lifecycle_support.h"
#include "support/camera_fixture.h"
#include "support/log_lines.h"
#include "support/stdout_capture.h"

namespace lifecycle_test {
namespace {

using sdk_test::CameraTest;
using sdk_test::StdoutCapture;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Descriptors of this process open on a pseudo-terminal slave: the model
// keeps one per plugged device, and libusb one per open device handle.
std::size_t pts_descriptors() {
  std::size_t n = 0;
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().rfind("/dev/pts/", 0) == 0) ++n;
  }
  return n;
}

class ReplugWhileStreaming : public CameraTest {
 protected:
  // Opens the camera, starts the stream as the Python object does and
  // switches the camera to temperature output.
  void open_and_stream() {
    ASSERT_EQ(uvc_camera_open(sdk_test::thermal_camera()), 0);
    ASSERT_EQ(vdcmd_init(), 0);
    vdcmd_set_polling_wait_time(10000);
    ASSERT_EQ(uvc_camera_stream_start(nullptr, thermal_stream(5000)), 0);
    ASSERT_EQ(y16_preview_start(0, 0), 0);
  }

  // Takes frames until one carries temperatures and checks it against the
  // model's rendering of the same frame.
  void expect_temperature_frame_matching_truth() {
    std::vector<std::uint8_t> frame(kFrameBytes);
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(uvc_frame_get(frame.data()), 0);
      vcam_frame_truth truth{};
      ASSERT_EQ(vcam_scene_truth(0, stamp(frame), &truth), 0);
      EXPECT_EQ(frame, truth_frame(0, stamp(frame), truth.temperature_mode != 0))
          << "frame " << stamp(frame);
      if (truth.temperature_mode) return;
    }
    ADD_FAILURE() << "no temperature frame within 20 frames";
  }

  // What a caller sees while the camera is away: the frame wait ends within
  // its budget, a command fails at once, stop and close end at once.
  void expect_everything_ends() {
    std::vector<std::uint8_t> frame(kFrameBytes);
    // Frames counted before the camera left are still handed out; then the
    // wait ends as soon as it finds the camera gone, well within its budget
    // of 5000 polls of 1 ms.
    int result = 0;
    for (int i = 0; i < 30 && result == 0; ++i) {
      StdoutCapture capture;
      const Stopwatch wait;
      result = uvc_frame_get(frame.data());
      const double seconds = wait.seconds();
      const std::vector<std::string> errors = sdk_test::log_texts(capture.finish());
      if (result == 0) continue;
      EXPECT_LT(seconds, 2.5);
      EXPECT_EQ(errors, std::vector<std::string>{"stream ended: the camera is gone\n"});
    }
    EXPECT_EQ(result, OSKEL_ERR_FRAME_TIMEOUT);

    StdoutCapture capture;
    Stopwatch command;
    EXPECT_EQ(y16_preview_start(0, 0), OSKEL_ERR_CONTROL_TRANSFER);
    EXPECT_LT(command.seconds(), 1.0);
    EXPECT_EQ(sdk_test::log_texts(capture.finish()),
              (std::vector<std::string>{"uvc_control_cmd filed (uvc_error_code:-15)\n",
                                        "standard command write:send write cmd failed\n"}));

    const Stopwatch stop;
    EXPECT_EQ(uvc_camera_stream_close(1), 0);
    uvc_camera_close();
    EXPECT_LT(stop.seconds(), 1.0);
  }
};

TEST_F(ReplugWhileStreaming, EveryWaitEndsAndCloseThenOpenStreamsAgain) {
  start({VCAM_PROFILE_THERMAL});
  oskel_log_register(1);
  const std::size_t threads = thread_count();
  const std::size_t ptys = pts_descriptors();
  open_and_stream();
  expect_temperature_frame_matching_truth();
  const int address = device_address(0);

  ASSERT_EQ(vcam_replug(0, 0), 0);
  expect_everything_ends();
  EXPECT_TRUE(settles([&] { return thread_count() == threads; })) << "event and stream threads ended";

  ASSERT_EQ(vcam_wait_plugged(0, 5000), 0) << vcam_last_error();
  EXPECT_NE(device_address(0), address);
  EXPECT_TRUE(settles([&] { return pts_descriptors() == ptys; })) << "the old device node is closed";
  open_and_stream();
  expect_temperature_frame_matching_truth();
  EXPECT_EQ(uvc_camera_stream_close(1), 0);
  uvc_camera_close();
  EXPECT_TRUE(settles([&] { return thread_count() == threads; }));
}

TEST_F(ReplugWhileStreaming, ACameraThatStaysAwayEndsEveryWaitToo) {
  start({VCAM_PROFILE_THERMAL});
  oskel_log_register(1);
  const std::size_t threads = thread_count();
  open_and_stream();
  ASSERT_EQ(vcam_unplug(0), 0);
  expect_everything_ends();
  EXPECT_TRUE(settles([&] { return thread_count() == threads; }));
  EXPECT_EQ(uvc_camera_open(sdk_test::thermal_camera()), OSKEL_ERR_NOT_FOUND);
}

// A stream start that finds the camera gone leaves nothing to wait for: a
// frame wait after it ends at once, as after a stream that ran and ended, and
// says why. A start that fails with the camera still there keeps the wait.
TEST_F(ReplugWhileStreaming, AStartThatFindsTheCameraGoneEndsTheFrameWaitAtOnce) {
  const struct {
    const char *name;
    void (*before_start)();
    int width;       // of the stream request
    int timeout_ms;  // the frame wait's budget
    int start_result;
    std::vector<std::string> wait_lines;  // what the frame wait logs
  } cases[] = {
      {"unplugged before the start", [] { ASSERT_EQ(vcam_unplug(0), 0); }, kWidth, 5000,
       OSKEL_ERR_STREAM_START, {"stream not started: the camera is gone\n"}},
      {"dropping off while the start probes the stream",
       [] {
         ASSERT_EQ(vcam_set_replug_delay(0, 50), 0);
         ASSERT_EQ(vcam_fault_control(0, 0x21, 0x01, 0x0100, -1, VCAM_FAULT_REPLUG, 0, 1), 0);
       },
       kWidth, 5000, OSKEL_ERR_STREAM_START, {"stream not started: the camera is gone\n"}},
      {"a frame size the camera does not offer", [] {}, kWidth / 2, 200, OSKEL_ERR_NO_STREAM_FORMAT,
       {"overtime!\n"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    start({VCAM_PROFILE_THERMAL});
    oskel_log_register(0);
    ASSERT_EQ(uvc_camera_open(sdk_test::thermal_camera()), 0);
    c.before_start();
    StreamParams params = thermal_stream(c.timeout_ms);
    params.width = c.width;
    EXPECT_EQ(uvc_camera_stream_start(nullptr, params), c.start_result);

    std::vector<std::uint8_t> frame(kFrameBytes);
    StdoutCapture capture;
    const Stopwatch wait;
    EXPECT_EQ(uvc_frame_get(frame.data()), OSKEL_ERR_FRAME_TIMEOUT);
    const double seconds = wait.seconds();
    EXPECT_EQ(sdk_test::log_texts(capture.finish()), c.wait_lines);
    // Well within the budget of 5000 polls of 1 ms when the camera is gone.
    if (c.timeout_ms == 5000) {
      EXPECT_LT(seconds, 2.5);
    }

    EXPECT_EQ(uvc_camera_stream_close(1), 0);
    uvc_camera_close();
    TearDown();
  }
}

// The camera comes back, then drops off once more while the caller is
// bringing it up again; the caller tries again once it is back for good.
TEST_F(ReplugWhileStreaming, ASecondDropDuringTheRecovery) {
  const struct {
    const char *name;
    // The request of the recovery that meets the second drop.
    int request_type, request, value;
    bool open_fails;  // else the stream start fails
    std::vector<std::string> errors;
  } cases[] = {
      {"reading the product string while opening", 0x80, 0x06, 0x0302, true,
       {"uvc camera find device failed (uvc_error_code:-4)\n"}},
      {"probing the stream as it starts", 0x21, 0x01, 0x0100, false,
       {"start streaming failed (uvc_error_code:-4)\n"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    start({VCAM_PROFILE_THERMAL});
    oskel_log_register(1);
    open_and_stream();
    ASSERT_EQ(vcam_replug(0, 0), 0);
    ASSERT_EQ(vcam_wait_plugged(0, 5000), 0);
    EXPECT_EQ(uvc_camera_stream_close(1), 0);
    uvc_camera_close();

    ASSERT_EQ(vcam_set_replug_delay(0, 50), 0);
    ASSERT_EQ(vcam_fault_control(0, c.request_type, c.request, c.value, -1, VCAM_FAULT_REPLUG, 0, 1), 0);
    const int second = device_address(0);
    StdoutCapture capture;
    if (c.open_fails) {
      EXPECT_EQ(uvc_camera_open(sdk_test::thermal_camera()), OSKEL_ERR_NOT_FOUND);
    } else {
      ASSERT_EQ(uvc_camera_open(sdk_test::thermal_camera()), 0);
      EXPECT_EQ(uvc_camera_stream_start(nullptr, thermal_stream()), OSKEL_ERR_STREAM_START);
      EXPECT_EQ(uvc_camera_stream_close(1), 0);
      uvc_camera_close();
    }
    EXPECT_EQ(sdk_test::log_texts(capture.finish()), c.errors);

    ASSERT_EQ(vcam_wait_plugged(0, 5000), 0);
    EXPECT_NE(device_address(0), second);
    open_and_stream();
    expect_temperature_frame_matching_truth();
    TearDown();
  }
}

}  // namespace
}  // namespace lifecycle_test
