// A virtual camera of one transport (isochronous or bulk) opened through the
// layer, its thermal format negotiated, and a stream on it: what the stream
// galleries and the host-fault tests share. The stream is closed before the
// camera at the end of each test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "camera_fixture.h"
#include "frame_collector.h"

namespace uvc_test {

constexpr std::size_t kThermalFrame = 256u * 384u * 2u;
constexpr std::size_t kHeader = 12;

struct Transport {
  const char *name;
  vcam_profile profile;
};

class StreamTest : public CameraTest, public ::testing::WithParamInterface<Transport> {
 protected:
  // Opens the camera of this test's transport and negotiates 256x384 at 25 fps.
  void negotiate(vcam_pacing pacing = VCAM_PACING_REALTIME) {
    open_camera(GetParam().profile, pacing);
    ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 256, 384, 25),
              UVC_SUCCESS);
    bulk = GetParam().profile == VCAM_PROFILE_THERMAL_BULK;
    // Data bytes of a full payload: an iso packet at alt 3 or one bulk transfer.
    payload_data = (bulk ? ctrl.dwMaxPayloadTransferSize : 3072u) - kHeader;
  }

  // Opens a stream on the negotiated format and starts it (polled when
  // `callback` is null).
  void open_stream(UvcFrameCallback callback = nullptr, void *user_data = nullptr) {
    ASSERT_EQ(uvc_stream_open_ctrl(devh, &strmh, &ctrl), UVC_SUCCESS);
    ASSERT_EQ(uvc_stream_start(strmh, callback, user_data, 0), UVC_SUCCESS);
  }

  void close_stream() {
    if (strmh != nullptr) uvc_stream_close(strmh, 0);
    strmh = nullptr;
  }

  void TearDown() override {
    close_stream();
    CameraTest::TearDown();
  }

  // A frame stamp safely ahead of the one being sent now.
  std::uint32_t upcoming() { return stream_state().last_sequence + 2; }

  // Polls, at most `polls` times, until a whole frame stamped `stamp` or
  // later has been delivered (only a whole frame's stamp can be trusted).
  std::vector<Captured> poll_past(std::uint32_t stamp, int polls = 200) {
    std::vector<Captured> frames;
    for (int i = 0; i < polls; ++i) {
      UvcFrame *frame = nullptr;
      // Generous: sanitizer builds on a loaded machine are slow.
      const int r = uvc_stream_get_frame(strmh, &frame, 10000000);
      EXPECT_EQ(r, UVC_SUCCESS);
      if (r != UVC_SUCCESS) break;
      if (frame == nullptr) continue;
      frames.push_back(capture(*frame));
      if (frames.back().data.size() == kThermalFrame && frames.back().stamp() >= stamp) break;
    }
    return frames;
  }

  UvcStreamCtrl ctrl{};
  UvcStreamHandle *strmh = nullptr;
  bool bulk = false;
  std::size_t payload_data = 0;
};

}  // namespace uvc_test
