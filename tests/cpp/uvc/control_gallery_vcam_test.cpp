// Cameras that answer the probe and commit controls badly, through the real
// libusb: GETs the firmware does not support (stalled), answers shorter than
// asked, zero or impossible sizes in the answer, a commit that stalls once,
// and answers too slow to wait for. For each, what negotiation and stream
// start give, what went over the wire, and whether frames still come.
#include <chrono>
#include <cstring>

#include "camera_fixture.h"
#include "frame_collector.h"

namespace uvc_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kThermalFrame = 256u * 384u * 2u;
constexpr std::uint8_t kIn = 0xA1, kOut = 0x21;
constexpr std::uint8_t SET_CUR = 0x01, GET_CUR = 0x81, GET_MIN = 0x82, GET_MAX = 0x83,
                       GET_DEF = 0x87;
constexpr int kProbe = 0x0100, kCommit = 0x0200;

class ControlGallery : public CameraTest {
 protected:
  // Streams with `ctrl` until three frames came, then stops; every frame
  // must be whole and equal to the scene.
  void expect_frames(UvcStreamCtrl &c, int alt_setting = -1) {
    Collector collector;
    ASSERT_EQ(uvc_start_streaming(devh, &c, Collector::callback, &collector, 0), UVC_SUCCESS);
    if (alt_setting >= 0) {
      EXPECT_EQ(stream_state().alt_setting, alt_setting);
    }
    EXPECT_TRUE(collector.wait_for(3, std::chrono::seconds(20)));
    uvc_stop_streaming(devh, 0);
    expect_whole_frames(collector.frames(), kThermalFrame);
  }
  // The requests of the wire log since the last clear with this bRequest
  // and wValue.
  std::vector<Control> sent(std::uint8_t request, int value) {
    std::vector<Control> out;
    for (const Control &c : controls())
      if (c.setup[1] == request && (c.setup[2] | (c.setup[3] << 8)) == value) out.push_back(c);
    return out;
  }
  static double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  UvcStreamCtrl ctrl{};
};

// A record whose every byte is 0xA5: fields nobody wrote stand out.
UvcStreamCtrl stale_record() {
  UvcStreamCtrl c;
  std::memset(&c, 0xA5, sizeof c);
  return c;
}

std::uint32_t u32_at(const Bytes &b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                                    (static_cast<std::uint32_t>(b[at + 3]) << 24));
}

TEST_F(ControlGallery, UnsupportedGetsOfTheProbeControlStall) {
  struct Case {
    const char *name;
    vcam_profile camera;
    std::vector<std::uint8_t> stalled;  // bRequests of the probe control that stall
    std::uint32_t probed;               // dwMaxPayloadTransferSize in the probe sent
    std::uint32_t payload;              // dwMaxPayloadTransferSize negotiated
  };
  const Case cases[] = {
      {"GET_MIN", VCAM_PROFILE_THERMAL, {GET_MIN}, 3072, 3072},
      {"GET_DEF", VCAM_PROFILE_THERMAL, {GET_DEF}, 3072, 3072},
      {"GET_MAX", VCAM_PROFILE_THERMAL, {GET_MAX}, 0, 3072},
      {"GET_CUR", VCAM_PROFILE_THERMAL, {GET_CUR}, 3072, 3072},
      {"GET_MAX bulk", VCAM_PROFILE_THERMAL_BULK, {GET_MAX}, 0, 16384},
      {"GET_CUR bulk", VCAM_PROFILE_THERMAL_BULK, {GET_CUR}, 16384, 16384},
      // Nothing read at all: the host's own choice, with 0 for every field
      // the device chooses.
      {"every GET", VCAM_PROFILE_THERMAL, {GET_MIN, GET_MAX, GET_DEF, GET_CUR}, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    open_camera(c.camera);
    for (std::uint8_t request : c.stalled)
      ASSERT_EQ(vcam_fault_control(0, kIn, request, kProbe, -1, VCAM_FAULT_STALL, 0, -1), 0);
    vcam_wire_clear();
    ctrl = stale_record();
    ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 256, 384, 25),
              UVC_SUCCESS);
    EXPECT_EQ(ctrl.bmHint, 1);
    EXPECT_EQ(ctrl.bFormatIndex, 1);
    EXPECT_EQ(ctrl.bFrameIndex, 1);
    EXPECT_EQ(ctrl.dwFrameInterval, 400000u);
    EXPECT_EQ(ctrl.dwMaxPayloadTransferSize, c.payload);
    EXPECT_EQ(ctrl.bInterfaceNumber, 1);
    // The probe carries the host's choice and, where the device said
    // nothing, zeros: never the caller's stale bytes.
    const auto probes = sent(SET_CUR, kProbe);
    ASSERT_EQ(probes.size(), 1u);
    ASSERT_EQ(probes[0].data.size(), 26u);
    EXPECT_EQ(u32_at(probes[0].data, 22), c.probed);
    for (std::size_t i = 8; i < 18; ++i) EXPECT_EQ(probes[0].data[i], 0) << "byte " << i;
    EXPECT_TRUE(sent(GET_MIN, kProbe).empty()) << "the layer never asks for the minimum";
    EXPECT_TRUE(sent(GET_DEF, kProbe).empty()) << "nor for the default";
    expect_frames(ctrl);
    TearDown();
    devh = nullptr, dev = nullptr, ctx = nullptr;
  }
}

TEST_F(ControlGallery, ShortAnswersAreNeverReadAsWholeRecords) {
  // The UVC 1.1 camera asked for 34 bytes; the device sends `max_bytes`.
  struct Case {
    unsigned max_bytes;
    int result;                  // of a GET_CUR of the probe control
    std::uint32_t clock;         // dwClockFrequency afterwards
    std::uint8_t framing_info;   // bmFramingInfo afterwards
  };
  const Case cases[] = {
      {0, UVC_ERROR_IO, 0xA5A5A5A5u, 0xA5},  // nothing taken, not a success
      {10, UVC_ERROR_IO, 0xA5A5A5A5u, 0xA5},
      {25, UVC_ERROR_IO, 0xA5A5A5A5u, 0xA5},
      {26, UVC_SUCCESS, 0xA5A5A5A5u, 0xA5},  // the common fields only; the rest as it was
      {30, UVC_SUCCESS, 0xA5A5A5A5u, 0xA5},
      {34, UVC_SUCCESS, 48000000u, 0x03},    // all of it
  };
  open_camera(VCAM_PROFILE_UVC11);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.max_bytes);
    ASSERT_EQ(vcam_fault_control_short(0, kIn, GET_CUR, kProbe, -1, c.max_bytes, 0, 1), 0)
        << vcam_last_error();
    UvcStreamCtrl record = stale_record();
    record.bInterfaceNumber = 1;
    EXPECT_EQ(uvc_query_stream_ctrl(devh, &record, 1, UVC_GET_CUR), c.result);
    EXPECT_EQ(record.dwClockFrequency, c.clock);
    EXPECT_EQ(record.bmFramingInfo, c.framing_info);
    if (c.result == UVC_SUCCESS) {
      EXPECT_EQ(record.bFormatIndex, 1);
      EXPECT_EQ(record.dwMaxVideoFrameSize, kThermalFrame);
      EXPECT_EQ(record.dwMaxPayloadTransferSize, 3072u);
    } else {
      EXPECT_EQ(record.bFormatIndex, 0xA5) << "a failed read leaves the record alone";
    }
  }
}

TEST_F(ControlGallery, NegotiationThroughShortAnswersStillStreams) {
  struct Case {
    const char *name;
    vcam_profile camera;
    std::uint8_t request;  // cut GET of the probe control
    unsigned max_bytes;
    std::uint32_t clock;
  };
  const Case cases[] = {
      {"UVC 1.1 camera answers 26 of 34 bytes", VCAM_PROFILE_UVC11, GET_CUR, 26, 48000000},
      {"UVC 1.1 camera answers GET_MAX with 26", VCAM_PROFILE_UVC11, GET_MAX, 26, 48000000},
      {"empty GET_CUR", VCAM_PROFILE_THERMAL, GET_CUR, 0, 48000000},
      {"empty GET_MAX", VCAM_PROFILE_THERMAL, GET_MAX, 0, 48000000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    open_camera(c.camera);
    ASSERT_EQ(vcam_fault_control_short(0, kIn, c.request, kProbe, -1, c.max_bytes, 0, -1), 0);
    ctrl = stale_record();
    ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 256, 384, 25),
              UVC_SUCCESS);
    EXPECT_EQ(ctrl.dwFrameInterval, 400000u);
    EXPECT_EQ(ctrl.dwClockFrequency, c.clock);
    EXPECT_NE(ctrl.bmFramingInfo, 0xA5) << "no stale byte survives negotiation";
    expect_frames(ctrl);
    TearDown();
    devh = nullptr, dev = nullptr, ctx = nullptr;
  }
}

TEST_F(ControlGallery, ZeroSizesInTheProbeAnswer) {
  // The frame size comes from the frame descriptor. Isochronous: with no
  // payload size to go by, the first setting with any bandwidth is taken
  // and carries the stream. Bulk: the payload size is what frames the
  // payloads (a payload that fills whole packets ends no transfer by
  // itself), so a camera that does not tell it cannot be streamed from.
  for (const vcam_profile camera : {VCAM_PROFILE_THERMAL, VCAM_PROFILE_THERMAL_BULK}) {
    SCOPED_TRACE(camera);
    open_camera(camera);
    ASSERT_EQ(vcam_fault_probe_field(0, VCAM_PROBE_MAX_VIDEO_FRAME_SIZE, 0), 0);
    ASSERT_EQ(vcam_fault_probe_field(0, VCAM_PROBE_MAX_PAYLOAD_TRANSFER_SIZE, 0), 0);
    ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 256, 384, 25),
              UVC_SUCCESS);
    EXPECT_EQ(ctrl.dwMaxVideoFrameSize, kThermalFrame);
    EXPECT_EQ(ctrl.dwMaxPayloadTransferSize, 0u);
    if (camera == VCAM_PROFILE_THERMAL) {
      expect_frames(ctrl, 1);
    } else {
      EXPECT_EQ(uvc_start_streaming(devh, &ctrl, nullptr, nullptr, 0), UVC_ERROR_INVALID_MODE);
      EXPECT_EQ(devh->streams, nullptr);
      EXPECT_EQ(stream_state().streaming, 0);
    }
    TearDown();
    devh = nullptr, dev = nullptr, ctx = nullptr;
  }
}

TEST_F(ControlGallery, PayloadSizeBeyondEveryAlternateSetting) {
  open_camera(VCAM_PROFILE_THERMAL);
  ASSERT_EQ(vcam_fault_probe_field(0, VCAM_PROBE_MAX_PAYLOAD_TRANSFER_SIZE, 5000), 0);
  ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 256, 384, 25),
            UVC_SUCCESS);
  EXPECT_EQ(ctrl.dwMaxPayloadTransferSize, 5000u);
  const std::size_t threads = thread_count();
  EXPECT_EQ(uvc_start_streaming(devh, &ctrl, nullptr, nullptr, 0), UVC_ERROR_INVALID_MODE);
  // Nothing of the attempt is left: no stream, no claim, no thread, and
  // the interface back at setting 0.
  EXPECT_EQ(devh->streams, nullptr);
  EXPECT_EQ(devh->claimed_interfaces & (1u << 1), 0u);
  EXPECT_TRUE(threads_settle_at(threads)) << thread_count() << " threads, " << threads << " expected";
  EXPECT_EQ(stream_state().alt_setting, 0);
  // The user's way out: a bandwidth factor that asks for less (2500 bytes).
  bandwidth_factor = 0.5f;
  expect_frames(ctrl, 3);
}

TEST_F(ControlGallery, CommitThatStalls) {
  struct Case {
    int stalls;          // commits that stall before the device takes one (-1: all)
    int result;
    std::size_t commits; // SET_CUR commits on the wire
  };
  for (const Case c : {Case{1, UVC_SUCCESS, 2}, Case{-1, LIBUSB_ERROR_PIPE, 2}}) {
    SCOPED_TRACE(c.stalls);
    open_camera(VCAM_PROFILE_THERMAL);
    ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 256, 384, 25),
              UVC_SUCCESS);
    ASSERT_EQ(vcam_fault_control(0, kOut, SET_CUR, kCommit, -1, VCAM_FAULT_STALL, 0, c.stalls), 0);
    vcam_wire_clear();
    UvcStreamHandle *strmh = nullptr;
    EXPECT_EQ(uvc_stream_open_ctrl(devh, &strmh, &ctrl), c.result);
    const auto commits = sent(SET_CUR, kCommit);
    ASSERT_EQ(commits.size(), c.commits);
    EXPECT_EQ(commits.front().data, commits.back().data) << "the same block both times";
    if (c.result == UVC_SUCCESS) {
      EXPECT_EQ(stream_state().committed, 1);
      uvc_stream_close(strmh, 0);
      expect_frames(ctrl);
    } else {
      EXPECT_EQ(devh->streams, nullptr);
    }
    TearDown();
    devh = nullptr, dev = nullptr, ctx = nullptr;
  }
}

TEST_F(ControlGallery, SlowAnswersEndWithinTheBudget) {
  // Every control transfer of negotiation may take one second; an answer
  // later than that is a time-out (the model logs the request as timed
  // out), an earlier one is taken.
  struct Case {
    const char *name;
    std::uint8_t request_type, request;
    int value;
    unsigned delay_ms;
    int negotiated, opened;  // results of negotiation and of the stream open
    int wire_result;         // how the slow request ended on the wire
  };
  const Case cases[] = {
      {"slow GET_CUR", kIn, GET_CUR, kProbe, 300, UVC_SUCCESS, UVC_SUCCESS, VCAM_WIRE_OK},
      {"GET_CUR too slow", kIn, GET_CUR, kProbe, 4000, UVC_SUCCESS, UVC_SUCCESS, VCAM_WIRE_TIMEOUT},
      {"GET_MAX too slow", kIn, GET_MAX, kProbe, 4000, UVC_SUCCESS, UVC_SUCCESS, VCAM_WIRE_TIMEOUT},
      {"commit too slow", kOut, SET_CUR, kCommit, 4000, UVC_SUCCESS, LIBUSB_ERROR_TIMEOUT,
       VCAM_WIRE_TIMEOUT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    open_camera(VCAM_PROFILE_THERMAL);
    ASSERT_EQ(vcam_fault_control_slow(0, c.request_type, c.request, c.value, -1, c.delay_ms, 0, 1), 0)
        << vcam_last_error();
    vcam_wire_clear();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 256, 384, 25),
              c.negotiated);
    UvcStreamHandle *strmh = nullptr;
    EXPECT_EQ(uvc_stream_open_ctrl(devh, &strmh, &ctrl), c.opened);
    // One slow transfer costs at most its budget of one second.
    EXPECT_LT(seconds_since(start), 3.0);
    const auto slow = sent(c.request, c.value);
    ASSERT_FALSE(slow.empty());
    vcam_wire_entry e{};
    for (int i = 0; i < vcam_wire_count(); ++i) {
      ASSERT_GE(vcam_wire_get(i, &e, nullptr, 0), 0);
      if (e.setup[1] == c.request && (e.setup[2] | (e.setup[3] << 8)) == c.value) break;
    }
    EXPECT_EQ(e.result, c.wire_result);
    if (strmh != nullptr) {
      uvc_stream_close(strmh, 0);
      expect_frames(ctrl);
    }
    TearDown();
    devh = nullptr, dev = nullptr, ctx = nullptr;
  }
}

TEST_F(ControlGallery, ShortStillAnswerIsNoRecord) {
  open_camera(VCAM_PROFILE_STILL);
  ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 640, 480, 0),
            UVC_SUCCESS);
  for (unsigned max_bytes : {0u, 5u, 10u}) {
    SCOPED_TRACE(max_bytes);
    ASSERT_EQ(vcam_fault_control_short(0, kIn, GET_MAX, 0x0300, -1, max_bytes, 0, 1), 0);
    UvcStillCtrl still{};
    still.bInterfaceNumber = ctrl.bInterfaceNumber;
    still.bFormatIndex = 0x5A;
    EXPECT_EQ(uvc_query_still_ctrl(devh, &still, 1, UVC_GET_MAX), UVC_ERROR_IO);
    EXPECT_EQ(still.bFormatIndex, 0x5A) << "nothing of it taken";
  }
  UvcStillCtrl still{};
  still.bInterfaceNumber = ctrl.bInterfaceNumber;
  EXPECT_EQ(uvc_query_still_ctrl(devh, &still, 1, UVC_GET_MAX), UVC_SUCCESS);
  EXPECT_EQ(still.bFormatIndex, 1);
  EXPECT_EQ(still.dwMaxVideoFrameSize, 640u * 480u * 2u);
}

}  // namespace
}  // namespace uvc_test
