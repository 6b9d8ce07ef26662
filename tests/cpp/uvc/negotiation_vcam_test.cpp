// Stream negotiation through the real libusb and the virtual camera: the
// bytes of probe and commit on the wire, both control lengths, the choice of
// format, size and rate on several cameras, and still capture.
#include <algorithm>

#include "camera_fixture.h"
#include "config_builder.h"
#include "ctrl_wire.h"

namespace uvc_test {
namespace {

// Negotiates with a virtual camera chosen by profile and compares up to three views of the result:
// the record returned to the caller, the control transfers recorded on the wire, and the state the
// camera reports. vcam_wire_clear() before a step limits controls() to that step, and the exact
// transfer counts depend on it. A video negotiation sends GET_MAX, SET_CUR and GET_CUR to the
// probe control, and opening the stream sends the commit. Still capture builds on a negotiated
// video record and needs a running stream for its trigger.
constexpr std::uint8_t kIn = 0xA1, kOut = 0x21;
// These fill bRequest, while kIn and kOut are the request types for a class request to an
// interface, read and write. In the setups below the high byte of the third argument selects the
// control: 1 probe, 2 commit, 3 still probe, 4 still commit, 5 still trigger.
constexpr std::uint8_t SET_CUR = 0x01, GET_CUR = 0x81, GET_MAX = 0x83;

class Negotiation : public CameraTest {};

TEST_F(Negotiation, ThermalCameraProbeAndCommitOnTheWire) {
  open_camera(VCAM_PROFILE_THERMAL);
  // Drops whatever opening the camera sent, so that the count of three further down covers the
  // negotiation alone.
  vcam_wire_clear();
  UvcStreamCtrl ctrl{};
  ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_ANY, 256, 384, 25),
            UVC_SUCCESS);
  // Bit 0 of the hint asks the device to keep dwFrameInterval fixed while it adjusts the other
  // fields.
  EXPECT_EQ(ctrl.bmHint, 1);
  EXPECT_EQ(ctrl.bFormatIndex, 1);
  EXPECT_EQ(ctrl.bFrameIndex, 1);
  EXPECT_EQ(ctrl.dwFrameInterval, 400000u);
  EXPECT_EQ(ctrl.dwMaxVideoFrameSize, 196608u);
  EXPECT_EQ(ctrl.dwMaxPayloadTransferSize, 3072u);
  EXPECT_EQ(ctrl.dwClockFrequency, 48000000u) << "UVC 1.0: the VideoControl header's clock";
  EXPECT_EQ(ctrl.bInterfaceNumber, 1);
  // One bit per interface number. The claim outlives the negotiation and is given back when the
  // stream is closed, as the end of this test checks.
  EXPECT_NE(devh->claimed_interfaces & (1u << 1), 0u) << "negotiation claims the interface";

  // bmHint 1, format 1, frame 1, 400000, five zero words, 196608, 3072.
  const Bytes probe = cat({{0x01, 0x00, 0x01, 0x01, 0x80, 0x1A, 0x06, 0x00}, Bytes(10, 0),
                           {0x00, 0x00, 0x03, 0x00, 0x00, 0x0C, 0x00, 0x00}});
  const auto wire = controls();
  ASSERT_EQ(wire.size(), 3u);
  EXPECT_EQ(wire[0].setup, setup(kIn, GET_MAX, 0x0100, 1, 26));
  EXPECT_EQ(wire[1].setup, setup(kOut, SET_CUR, 0x0100, 1, 26));
  EXPECT_EQ(wire[1].data, probe);
  EXPECT_EQ(wire[2].setup, setup(kIn, GET_CUR, 0x0100, 1, 26));
  // The camera answers with the same bytes it was sent, so the record, the probe and the later
  // commit can all be compared with one expected value.
  EXPECT_EQ(wire[2].data, probe);

  vcam_wire_clear();
  UvcStreamHandle *strmh = nullptr;
  // Opening commits the record as it stands, with no second probe, hence a single transfer.
  ASSERT_EQ(uvc_stream_open_ctrl(devh, &strmh, &ctrl), UVC_SUCCESS);
  const auto commit = controls();
  ASSERT_EQ(commit.size(), 1u);
  EXPECT_EQ(commit[0].setup, setup(kOut, SET_CUR, 0x0200, 1, 26));
  EXPECT_EQ(commit[0].data, probe);
  const vcam_stream_state st = stream_state();
  EXPECT_EQ(st.committed, 1);
  EXPECT_EQ(st.format_index, 1);
  EXPECT_EQ(st.frame_index, 1);
  EXPECT_EQ(st.frame_interval, 400000u);
  EXPECT_EQ(devh->streams, strmh);

  UvcStreamHandle *second = nullptr;
  // An interface carries one stream at a time, and the first one still holds it.
  EXPECT_EQ(uvc_stream_open_ctrl(devh, &second, &ctrl), UVC_ERROR_BUSY);
  UvcStreamCtrl elsewhere = ctrl;
  // The camera has no streaming interface 5. Opening refuses such a record, and so does an open
  // stream that is handed a record for another interface.
  elsewhere.bInterfaceNumber = 5;
  EXPECT_EQ(uvc_stream_open_ctrl(devh, &second, &elsewhere), UVC_ERROR_INVALID_PARAM);
  EXPECT_EQ(uvc_stream_ctrl(strmh, &elsewhere), UVC_ERROR_INVALID_PARAM);
  uvc_stream_close(strmh, 0);
  // Closing has to do both: unlink the stream from the handle and release the interface, or a
  // later open would find it busy.
  EXPECT_EQ(devh->streams, nullptr);
  EXPECT_EQ(devh->claimed_interfaces & (1u << 1), 0u);
}

TEST_F(Negotiation, Uvc11DeviceUses34ByteControls) {
  open_camera(VCAM_PROFILE_UVC11);
  vcam_wire_clear();
  UvcStreamCtrl ctrl{};
  ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 256, 384, 25),
            UVC_SUCCESS);
  const auto wire = controls();
  ASSERT_EQ(wire.size(), 3u);
  // Byte 6 of a setup packet is the low byte of wLength, which is enough for a length of 34.
  for (const auto &c : wire) EXPECT_EQ(c.setup[6], 34) << "every transfer carries 34 bytes";
  EXPECT_EQ(wire[1].data.size(), 34u);
  // The record is exactly what the device answered last, all 34 bytes.
  const auto answer = vorla::uvc::serialize(ctrl);
  EXPECT_EQ(Bytes(answer.begin(), answer.end()), wire[2].data);
  EXPECT_EQ(ctrl.bmFramingInfo, 0x03);
  EXPECT_EQ(ctrl.bPreferedVersion, 1);

  vcam_wire_clear();
  UvcStreamHandle *strmh = nullptr;
  ASSERT_EQ(uvc_stream_open_ctrl(devh, &strmh, &ctrl), UVC_SUCCESS);
  const auto commit = controls();
  ASSERT_EQ(commit.size(), 1u);
  EXPECT_EQ(commit[0].setup, setup(kOut, SET_CUR, 0x0200, 1, 34));
  // The commit repeats the device's last answer byte for byte, including the eight bytes that only
  // the long form has.
  EXPECT_EQ(commit[0].data, wire[2].data);
  EXPECT_EQ(stream_state().committed, 1);
}

TEST_F(Negotiation, DiscreteRatesOnAnMjpegCamera) {
  open_camera(VCAM_PROFILE_MJPEG);
  const struct {
    UvcFrameFormat format;
    int width, height, fps;
    int result;
    std::uint8_t frame;
    std::uint32_t interval;
  } cases[] = {
      {UVC_FRAME_FORMAT_MJPEG, 320, 240, 15, UVC_SUCCESS, 2, 666666},
      {UVC_FRAME_FORMAT_COMPRESSED, 640, 480, 30, UVC_SUCCESS, 1, 333333},
      {UVC_FRAME_FORMAT_ANY, 640, 480, 0, UVC_SUCCESS, 1, 333333},
      {UVC_FRAME_FORMAT_MJPEG, 640, 480, 24, UVC_ERROR_INVALID_MODE, 0, 0},
      {UVC_FRAME_FORMAT_YUYV, 640, 480, 30, UVC_ERROR_INVALID_MODE, 0, 0},
      {UVC_FRAME_FORMAT_UNCOMPRESSED, 640, 480, 30, UVC_ERROR_INVALID_MODE, 0, 0},
      {UVC_FRAME_FORMAT_MJPEG, 1280, 720, 30, UVC_ERROR_INVALID_MODE, 0, 0},
  };
  // One handle serves all rows without a stream being opened or closed, so negotiating again on an
  // interface already claimed has to work, and a refused request must not spoil the next. 640x480
  // offers 30 fps but not 24, and rate 0 takes 333333.
  for (const auto &c : cases) {
    UvcStreamCtrl ctrl{};
    const int r = uvc_get_stream_ctrl_format_size(devh, &ctrl, c.format, c.width, c.height, c.fps);
    EXPECT_EQ(r, c.result) << c.format << " " << c.width << "x" << c.height << "@" << c.fps;
    if (r != UVC_SUCCESS) continue;
    EXPECT_EQ(ctrl.bFrameIndex, c.frame);
    EXPECT_EQ(ctrl.dwFrameInterval, c.interval);
    EXPECT_EQ(ctrl.bmHint, 1);
  }
}

TEST_F(Negotiation, ContinuousIntervalRanges) {
  open_camera(VCAM_PROFILE_CONTINUOUS);
  const struct {
    int width, height, fps;
    int result;
    std::uint32_t interval;
  } cases[] = {
      {320, 240, 30, UVC_SUCCESS, 333333},
      {320, 240, 0, UVC_SUCCESS, 100000},  // any rate: the default interval
      {640, 480, 15, UVC_SUCCESS, 666666},
      {640, 480, 10, UVC_ERROR_INVALID_MODE, 0},  // 1000000 is not on a step
      {640, 480, 60, UVC_ERROR_INVALID_MODE, 0},
  };
  // 15 fps becomes 10000000 / 15 = 666666, which 640x480 can reach; 60 fps would need 166666,
  // which it does not offer.
  for (const auto &c : cases) {
    UvcStreamCtrl ctrl{};
    const int r = uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, c.width,
                                                  c.height, c.fps);
    EXPECT_EQ(r, c.result) << c.width << "x" << c.height << "@" << c.fps;
    if (r == UVC_SUCCESS) {
      EXPECT_EQ(ctrl.dwFrameInterval, c.interval);
    }
  }
}

TEST_F(Negotiation, TheFirstMatchingInterfaceWins) {
  open_camera(VCAM_PROFILE_MULTI_STREAM);
  UvcStreamCtrl ctrl{};
  ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_ANY, 256, 192, 25),
            UVC_SUCCESS);
  EXPECT_EQ(ctrl.bInterfaceNumber, 1);
  // The second interface has this size too, as GRAY16. ANY stopped at the first one, so a request
  // for the exact format is what gets past it; the same record is reused and its interface number
  // overwritten.
  ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_GRAY16, 256, 192, 25),
            UVC_SUCCESS);
  EXPECT_EQ(ctrl.bInterfaceNumber, 2);
  EXPECT_EQ(ctrl.dwMaxVideoFrameSize, 256u * 192u * 2u);
}

TEST_F(Negotiation, StillImageControlsAndTrigger) {
  open_camera(VCAM_PROFILE_STILL);
  UvcStreamCtrl ctrl{};
  ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 640, 480, 30),
            UVC_SUCCESS);
  vcam_wire_clear();
  UvcStillCtrl still{};
  // Takes interface and format from the video record, so that must be negotiated first. Unlike
  // video, one call both probes and commits, which is why four transfers follow.
  ASSERT_EQ(uvc_get_still_ctrl_format_size(devh, &ctrl, &still, 320, 240), UVC_SUCCESS);
  EXPECT_EQ(still.bInterfaceNumber, 1);
  EXPECT_EQ(still.bFormatIndex, 1);
  EXPECT_EQ(still.bFrameIndex, 2);
  EXPECT_EQ(still.bCompressionIndex, 0);
  EXPECT_EQ(still.dwMaxVideoFrameSize, 320u * 240u * 2u);

  const auto wire = controls();
  ASSERT_EQ(wire.size(), 4u);
  EXPECT_EQ(wire[0].setup, setup(kIn, GET_MAX, 0x0300, 1, 11));
  EXPECT_EQ(wire[1].setup, setup(kOut, SET_CUR, 0x0300, 1, 11));
  // Format 1, size 2, no compression, then the maxima read before.
  EXPECT_EQ(Bytes(wire[1].data.begin(), wire[1].data.begin() + 3), (Bytes{1, 2, 0}));
  EXPECT_EQ(wire[2].setup, setup(kIn, GET_CUR, 0x0300, 1, 11));
  EXPECT_EQ(wire[3].setup, setup(kOut, SET_CUR, 0x0400, 1, 11));
  // The size is 320 x 240 x 2 = 153600 = 0x00025800, sent low byte first as 00 58 02 00, followed
  // by 3072 as 00 0C 00 00.
  EXPECT_EQ(wire[3].data, (Bytes{1, 2, 0, 0x00, 0x58, 0x02, 0x00, 0x00, 0x0C, 0x00, 0x00}));

  // The trigger below uses the same still record and is expected on interface 1, so this refusal
  // must leave that number in place.
  EXPECT_EQ(uvc_get_still_ctrl_format_size(devh, &ctrl, &still, 1024, 768), UVC_ERROR_INVALID_MODE);

  vcam_wire_clear();
  // The trigger is refused in two states, with no stream and with one opened but not started, and
  // works only once the stream runs.
  EXPECT_EQ(uvc_trigger_still(devh, &still), UVC_ERROR_NOT_SUPPORTED) << "no stream yet";
  UvcStreamHandle *strmh = nullptr;
  ASSERT_EQ(uvc_stream_open_ctrl(devh, &strmh, &ctrl), UVC_SUCCESS);
  EXPECT_EQ(uvc_trigger_still(devh, &still), UVC_ERROR_NOT_SUPPORTED) << "stream not running";
  ASSERT_EQ(uvc_stream_start(strmh, nullptr, nullptr, 0), UVC_SUCCESS);
  // Starting the stream may send controls of its own; the count below is for the trigger alone.
  vcam_wire_clear();
  ASSERT_EQ(uvc_trigger_still(devh, &still), UVC_SUCCESS);
  const auto trigger = controls();
  ASSERT_EQ(trigger.size(), 1u);
  EXPECT_EQ(trigger[0].setup, setup(kOut, SET_CUR, 0x0500, 1, 1));
  EXPECT_EQ(trigger[0].data, Bytes{1});

  // The still image comes within the video stream, at its own size.
  bool still_seen = false;
  // The size marks the still image: 153600 bytes against 640 x 480 x 2 = 614400 for a video frame.
  // The limit of 20 frames turns a missing image into a failure instead of an endless loop.
  for (int i = 0; i < 20 && !still_seen; ++i) {
    UvcFrame *frame = nullptr;
    ASSERT_EQ(uvc_stream_get_frame(strmh, &frame, 0), UVC_SUCCESS);
    if (frame != nullptr) still_seen = frame->data_size == 320u * 240u * 2u;
  }
  EXPECT_TRUE(still_seen);
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
}

TEST_F(Negotiation, StillCaptureNeedsMethodTwo) {
  open_camera(VCAM_PROFILE_THERMAL);
  UvcStreamCtrl ctrl{};
  ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 256, 384, 25),
            UVC_SUCCESS);
  UvcStillCtrl still{};
  EXPECT_EQ(uvc_get_still_ctrl_format_size(devh, &ctrl, &still, 256, 384), UVC_ERROR_NOT_SUPPORTED);
  // With the stream running, the refusal below can only come from the camera's lack of this still
  // method.
  ASSERT_EQ(uvc_start_streaming(devh, &ctrl, nullptr, nullptr, 0), UVC_SUCCESS);
  // Set by hand because the refused call above gave no usable record; the trigger finds its stream
  // by this number.
  still.bInterfaceNumber = 1;
  EXPECT_EQ(uvc_trigger_still(devh, &still), UVC_ERROR_NOT_SUPPORTED);
  uvc_stop_streaming(devh, 0);
}

}  // namespace
}  // namespace uvc_test
