// Frames the camera damaged in ways whose sizes cancel out (a payload
// repeated and another lost in the same frame), on an isochronous and on a
// bulk camera, through the real libusb: uvc_frame_get() never hands one
// out, each one is refused with an error line that says why, the frames
// after them are the camera's again, and the refusals are exactly as many
// as the damaged frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "damaged_frames.h"
#include "liboskel.h"
#include "support/camera_fixture.h"
#include "support/log_lines.h"
#include "support/stdout_capture.h"

namespace sdk_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kWidth = 256;
constexpr int kHeight = 384;
constexpr int kFrameSize = kWidth * kHeight * 2;

StreamParams thermal_stream() {
  StreamParams params{};
  params.dev_cfg = thermal_camera();
  params.format = const_cast<char *>("YUY2");
  params.width = kWidth;
  params.height = kHeight;
  params.frame_size = kFrameSize;
  params.fps = 25;
  params.timeout_ms = 2000;
  return params;
}

std::uint32_t last_stamp_sent() {
  vcam_stream_state st{};
  EXPECT_EQ(vcam_get_stream_state(0, &st), 0);
  return st.last_sequence;
}

struct Transport {
  const char *name;
  vcam_profile profile;
};

class DamagedFrames : public CameraTest, public ::testing::WithParamInterface<Transport> {};

// One frame uvc_frame_get() handed out: its stamp, and whether it is the
// camera's frame of that stamp, byte for byte.
struct HandedOut {
  std::uint32_t stamp;
  bool the_cameras;
};

TEST_P(DamagedFrames, AreNeverHandedOutAndEachRefusalSaysWhy) {
  start({GetParam().profile});
  ASSERT_EQ(uvc_camera_open(thermal_camera()), 0);
  for (const damaged_frames::Case &c : damaged_frames::cases()) {
    for (const damaged_frames::Schedule &schedule : damaged_frames::schedules()) {
      SCOPED_TRACE(std::string(GetParam().name) + ": " + c.name + ", " + schedule.name);
      // A fresh stream each time: on a bulk camera every packet error
      // retires one of the ten transfers for good.
      ASSERT_EQ(uvc_camera_stream_start(nullptr, thermal_stream()), 0);
      Bytes buffer(kFrameSize);
      ASSERT_EQ(uvc_frame_get(buffer.data()), 0);

      std::vector<HandedOut> handed_out;
      std::vector<std::uint32_t> damaged;
      std::string log;
      oskel_log_register(1);
      {
        // Nothing but the SDK writes to standard output in here.
        StdoutCapture capture;
        damaged = damaged_frames::damaged_stamps(schedule, last_stamp_sent() + 3);
        const int scripted = damaged_frames::script(c, damaged);
        const std::uint32_t after = damaged.back() + 2;
        for (int i = 0; scripted == 0 && i < 100; ++i) {
          if (uvc_frame_get(buffer.data()) != 0) continue;
          std::uint32_t stamp = 0;
          std::memcpy(&stamp, buffer.data(), sizeof stamp);
          Bytes scene(kFrameSize);
          const bool rendered = vcam_scene_render(0, stamp, 0, scene.data(), scene.size()) == 0;
          handed_out.push_back({stamp, rendered && buffer == scene});
          if (stamp >= after) break;
        }
        // The stream thread has ended: no line can follow.
        uvc_camera_stream_close(1);
        log = capture.finish();
        ASSERT_EQ(scripted, 0) << vcam_last_error();
      }
      oskel_log_register(2);
      ASSERT_EQ(vcam_fault_clear(0), 0);

      ASSERT_FALSE(handed_out.empty());
      for (const HandedOut &f : handed_out) {
        EXPECT_TRUE(f.the_cameras) << "frame stamped " << f.stamp;
        EXPECT_EQ(std::count(damaged.begin(), damaged.end(), f.stamp), 0)
            << "damaged frame stamped " << f.stamp << " handed out";
      }
      EXPECT_GE(handed_out.back().stamp, damaged.back() + 2) << "the camera's frames again after";

      const std::string refusal = std::string("frame damaged: ") + c.reason + "\n";
      std::size_t refused = 0;
      for (const LogLine &line : parse_log(log)) {
        EXPECT_EQ(line.level, "error");
        EXPECT_EQ(line.text, refusal);
        EXPECT_EQ(line.function, "cb");
        EXPECT_TRUE(points_at_source(line, "frame damaged: "));
        ++refused;
      }
      EXPECT_EQ(refused, damaged.size()) << log;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, DamagedFrames,
                         ::testing::Values(Transport{"iso", VCAM_PROFILE_THERMAL},
                                           Transport{"bulk", VCAM_PROFILE_THERMAL_BULK}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sdk_test
