// The SDK's stream start on cameras that answer the probe and commit
// controls badly, or whose status endpoint misbehaves: the result code, the
// error lines the SDK logs, and whether frames are handed out afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "liboskel.h"
#include "support/camera_fixture.h"
#include "support/log_lines.h"
#include "support/stdout_capture.h"

namespace sdk_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr int kFrameSize = 256 * 384 * 2;
// The two request types differ in bit 7, the USB direction bit: set for answers from the camera,
// clear for data sent to it.
constexpr std::uint8_t kIn = 0xA1, kOut = 0x21;
constexpr std::uint8_t SET_CUR = 0x01, GET_CUR = 0x81, GET_MIN = 0x82, GET_MAX = 0x83,
                       GET_DEF = 0x87;
// UVC puts the control selector in the high byte of wValue, so selector 1 becomes 0x0100 and
// selector 2 becomes 0x0200.
constexpr int kProbe = 0x0100, kCommit = 0x0200;

// Width, height and frame_size have to agree with kFrameSize, the size of the buffer both tests
// read into; fields not set here stay zero.
StreamParams thermal_stream() {
  StreamParams params{};
  params.dev_cfg = thermal_camera();
  params.format = const_cast<char *>("YUY2");
  params.width = 256;
  params.height = 384;
  params.frame_size = kFrameSize;
  params.fps = 25;
  params.timeout_ms = 2000;
  return params;
}

// Makes the camera stall one control request. A count of 1 lets a later attempt through, while the
// default of -1 keeps the stall in place for the whole start, as the two commit cases show. A
// failed ASSERT returns from this helper alone, not from the test that called it.
void stall(std::uint8_t type, std::uint8_t request, int value, int count = -1) {
  ASSERT_EQ(vcam_fault_control(0, type, request, value, -1, VCAM_FAULT_STALL, 0, count), 0);
}

const Bytes kProcessingUnitChange = {0x01, 0x02, 0x00, 0x02, 0x00, 0x07, 0x08};

class Gallery : public CameraTest {};

TEST_F(Gallery, StreamStartOnMisbehavingCameras) {
  struct Case {
    const char *name;
    vcam_profile camera;
    // Runs after the camera is open and before the stream start, so the open itself meets no
    // fault.
    std::function<void()> misbehave;
    int result;
    Lines errors;  // the SDK's error lines
  };
  // Result 0 with an empty error list means the SDK has to get past the fault silently; the frame
  // check in the loop then proves that the stream works.
  const Case cases[] = {
      {"probe GET_MAX stalled", VCAM_PROFILE_THERMAL, [] { stall(kIn, GET_MAX, kProbe); }, 0, {}},
      {"probe GET_CUR stalled", VCAM_PROFILE_THERMAL, [] { stall(kIn, GET_CUR, kProbe); }, 0, {}},
      {"every probe GET stalled", VCAM_PROFILE_THERMAL,
       [] {
         for (std::uint8_t r : {GET_MIN, GET_MAX, GET_DEF, GET_CUR}) stall(kIn, r, kProbe);
       },
       0, {}},
      {"UVC 1.1 camera answers 26 of 34 bytes", VCAM_PROFILE_UVC11,
       [] { ASSERT_EQ(vcam_fault_control_short(0, kIn, -1, kProbe, -1, 26, 0, -1), 0); }, 0, {}},
      {"empty answers to the probe GETs", VCAM_PROFILE_THERMAL,
       [] { ASSERT_EQ(vcam_fault_control_short(0, kIn, -1, kProbe, -1, 0, 0, -1), 0); }, 0, {}},
      {"zero frame and payload sizes", VCAM_PROFILE_THERMAL,
       [] {
         ASSERT_EQ(vcam_fault_probe_field(0, VCAM_PROBE_MAX_VIDEO_FRAME_SIZE, 0), 0);
         ASSERT_EQ(vcam_fault_probe_field(0, VCAM_PROBE_MAX_PAYLOAD_TRANSFER_SIZE, 0), 0);
       },
       0, {}},
      {"payload size beyond every alternate setting", VCAM_PROFILE_THERMAL,
       [] { ASSERT_EQ(vcam_fault_probe_field(0, VCAM_PROBE_MAX_PAYLOAD_TRANSFER_SIZE, 5000), 0); },
       OSKEL_ERR_STREAM_START, {"start streaming failed (uvc_error_code:-51)\n"}},
      {"commit stalls once", VCAM_PROFILE_THERMAL, [] { stall(kOut, SET_CUR, kCommit, 1); }, 0, {}},
      {"commit always stalls", VCAM_PROFILE_THERMAL, [] { stall(kOut, SET_CUR, kCommit); },
       OSKEL_ERR_STREAM_START, {"start streaming failed (uvc_error_code:-9)\n"}},
      {"probe GET_MAX too slow", VCAM_PROFILE_THERMAL,
       [] { ASSERT_EQ(vcam_fault_control_slow(0, kIn, GET_MAX, kProbe, -1, 4000, 0, 1), 0); }, 0,
       {}},
      {"commit too slow", VCAM_PROFILE_THERMAL,
       [] { ASSERT_EQ(vcam_fault_control_slow(0, kOut, SET_CUR, kCommit, -1, 4000, 0, 1), 0); },
       OSKEL_ERR_STREAM_START, {"start streaming failed (uvc_error_code:-7)\n"}},
      {"status endpoint stalls", VCAM_PROFILE_THERMAL,
       [] { ASSERT_EQ(vcam_fault_status_stall(0, 1), 0); }, 0, {}},
      {"status endpoint stalls even after a clear", VCAM_PROFILE_THERMAL,
       [] { ASSERT_EQ(vcam_fault_status_stall(0, 2), 0); }, 0, {}},
      {"status endpoint floods", VCAM_PROFILE_THERMAL,
       [] {
         ASSERT_EQ(vcam_fault_status_flood(0, kProcessingUnitChange.data(),
                                           kProcessingUnitChange.size(), -1),
                   0);
       },
       0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    start({c.camera});
    ASSERT_EQ(uvc_camera_open(thermal_camera()), 0);
    c.misbehave();
    // Level 1 prints errors without progress lines, so the captured text can be compared with
    // c.errors as a whole.
    oskel_log_register(1);
    StdoutCapture capture;
    const Clock::time_point begin = Clock::now();
    EXPECT_EQ(uvc_camera_stream_start(nullptr, thermal_stream()), c.result);
    // At most one control transfer of the start runs out its one-second
    // budget here.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - begin).count(), 3.0);
    EXPECT_EQ(log_texts(capture.finish()), c.errors);
    Bytes frame(kFrameSize);
    if (c.result == 0) {
      ASSERT_EQ(uvc_frame_get(frame.data()), 0);
      std::uint32_t stamp = 0;
      // The first four bytes of a frame hold its sequence number; memcpy reads them without
      // alignment or aliasing trouble.
      std::memcpy(&stamp, frame.data(), sizeof stamp);
      Bytes expected(kFrameSize);
      ASSERT_EQ(vcam_scene_render(0, stamp, 0, expected.data(), expected.size()), 0);
      EXPECT_TRUE(frame == expected) << "frame " << stamp;
    } else {
      vcam_stream_state st{};
      ASSERT_EQ(vcam_get_stream_state(0, &st), 0);
      EXPECT_EQ(st.streaming, 0);
    }
    // Called by hand so that the next case starts from a fresh fixture. GoogleTest calls TearDown
    // again after the test body, so it has to tolerate a second call.
    TearDown();
  }
}

TEST_F(Gallery, BandwidthFactorGetsPastAnImpossiblePayloadSize) {
  start({VCAM_PROFILE_THERMAL});
  ASSERT_EQ(uvc_camera_open(thermal_camera()), 0);
  // The fault is not lifted before the second start, so that start can succeed through the
  // bandwidth factor alone.
  ASSERT_EQ(vcam_fault_probe_field(0, VCAM_PROBE_MAX_PAYLOAD_TRANSFER_SIZE, 5000), 0);
  ASSERT_EQ(uvc_camera_stream_start(nullptr, thermal_stream()), OSKEL_ERR_STREAM_START);
  // 5000 x 0.6 = 3000 bytes fit the largest setting's 3072.
  ASSERT_EQ(uvc_camera_set_bandwidth_factor(0.6f), 0);
  EXPECT_EQ(uvc_camera_stream_start(nullptr, thermal_stream()), 0);
  Bytes frame(kFrameSize);
  EXPECT_EQ(uvc_frame_get(frame.data()), 0);
  vcam_stream_state st{};
  ASSERT_EQ(vcam_get_stream_state(0, &st), 0);
  // The settings offer 1024, 2048 and 3072 bytes; 3000 is too much for the second, which leaves
  // setting 3.
  EXPECT_EQ(st.alt_setting, 3);
  // The factor outlives a stream start, so it goes back to 1 for the tests that follow.
  EXPECT_EQ(uvc_camera_set_bandwidth_factor(1.0f), 0);
}

}  // namespace
}  // namespace sdk_test
