// Stream negotiation without USB: the frame format table, the interval rule,
// the wire form of the controls and how an answer is taken into a record.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "ctrl_wire.h"
#include "negotiation.h"
#include "parsed_tree.h"
#include "format_table.h"

namespace uvc_test {
namespace {

using vorla::uvc::choose_interval;

// Exercises the steps of negotiation on values built in memory, with no device behind them. Format
// codes are matched against 16-byte GUIDs, frame descriptors are searched for an interval, and
// control records are turned into bytes and read back. Where a step needs descriptors, TreeHandle
// parses hand-built configuration bytes and lends the tree to a bare handle; absorbing an answer
// uses that tree to fill what the wire leaves out. The MJPEG GUID is its FourCC followed by twelve
// zero bytes, unlike the GUIDs that guid_of() makes.
Bytes mjpeg_guid() { return {'M', 'J', 'P', 'G', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

TEST(FormatTable, RowsOfEveryCode) {
  // (Codes beyond 31 cannot be formed in C++ without undefined behaviour;
  // the table's bounds check is the same for them.)
  for (int code : {5, 6, 17, 31})
    EXPECT_EQ(_get_format_entry(static_cast<UvcFrameFormat>(code)), nullptr) << code;

  // ANY holds no GUID list of its own but two further abstract rows, so a match has to descend
  // more than one level. The count is asserted first because the children are then read by index.
  const UvcFormatTableEntry *any = _get_format_entry(UVC_FRAME_FORMAT_ANY);
  ASSERT_NE(any, nullptr);
  EXPECT_TRUE(any->is_abstract);
  ASSERT_EQ(any->num_children, 2u);
  EXPECT_EQ(any->children[0], UVC_FRAME_FORMAT_UNCOMPRESSED);
  EXPECT_EQ(any->children[1], UVC_FRAME_FORMAT_COMPRESSED);

  const UvcFormatTableEntry *raw = _get_format_entry(UVC_FRAME_FORMAT_UNCOMPRESSED);
  ASSERT_NE(raw, nullptr);
  // The row stores a bare pointer and a count. This list decides what UNCOMPRESSED, and through it
  // ANY, can select: a code with its own row but no place here is found only when asked for
  // directly.
  const std::vector<UvcFrameFormat> children(raw->children, raw->children + raw->num_children);
  EXPECT_EQ(children, (std::vector<UvcFrameFormat>{UVC_FRAME_FORMAT_YUYV, UVC_FRAME_FORMAT_UYVY,
                                                   UVC_FRAME_FORMAT_GRAY8, UVC_FRAME_FORMAT_GRAY16,
                                                   UVC_FRAME_FORMAT_NV12}));

  const struct {
    UvcFrameFormat code;
    std::string_view fourcc;
  } concrete[] = {{UVC_FRAME_FORMAT_YUYV, "YUY2"},   {UVC_FRAME_FORMAT_UYVY, "UYVY"},
                  {UVC_FRAME_FORMAT_GRAY8, "Y800"},  {UVC_FRAME_FORMAT_GRAY16, "Y16 "},
                  {UVC_FRAME_FORMAT_BY8, "BY8 "},    {UVC_FRAME_FORMAT_BA81, "BA81"},
                  {UVC_FRAME_FORMAT_SGRBG8, "GRBG"}, {UVC_FRAME_FORMAT_SGBRG8, "GBRG"},
                  {UVC_FRAME_FORMAT_SRGGB8, "RGGB"}, {UVC_FRAME_FORMAT_SBGGR8, "BGGR"},
                  {UVC_FRAME_FORMAT_NV12, "NV12"}};
  for (const auto &row : concrete) {
    const UvcFormatTableEntry *e = _get_format_entry(row.code);
    ASSERT_NE(e, nullptr) << row.fourcc;
    // A row filed under the wrong code would still return a valid pointer, so the code stored in
    // the row is compared with the one looked up.
    EXPECT_EQ(e->format, row.code);
    EXPECT_FALSE(e->is_abstract);
    EXPECT_EQ(e->num_children, 0u);
    EXPECT_EQ(Bytes(e->guid, e->guid + 16), guid_of(row.fourcc)) << row.fourcc;
  }
  const UvcFormatTableEntry *mjpeg = _get_format_entry(UVC_FRAME_FORMAT_MJPEG);
  ASSERT_NE(mjpeg, nullptr);
  // Compared apart from the others because its last twelve bytes differ from those guid_of()
  // appends.
  EXPECT_EQ(Bytes(mjpeg->guid, mjpeg->guid + 16), mjpeg_guid());
}

// An abstract code matches when one of its children does, at any depth; a concrete code compares
// the whole GUID. ANY therefore reaches MJPEG through COMPRESSED, while UNCOMPRESSED never does.
TEST(FormatTable, MatchingThroughAbstractRows) {
  const struct {
    UvcFrameFormat code;
    Bytes guid;
    bool matches;
  } cases[] = {
      {UVC_FRAME_FORMAT_ANY, guid_of("YUY2"), true},  // ANY -> UNCOMPRESSED -> YUYV
      {UVC_FRAME_FORMAT_ANY, mjpeg_guid(), true},
      {UVC_FRAME_FORMAT_ANY, guid_of("NV12"), true},
      {UVC_FRAME_FORMAT_ANY, guid_of("BA81"), false},  // Bayer codes only by name
      {UVC_FRAME_FORMAT_UNCOMPRESSED, guid_of("Y16 "), true},
      {UVC_FRAME_FORMAT_UNCOMPRESSED, guid_of("BA81"), false},
      {UVC_FRAME_FORMAT_UNCOMPRESSED, mjpeg_guid(), false},
      {UVC_FRAME_FORMAT_COMPRESSED, mjpeg_guid(), true},
      {UVC_FRAME_FORMAT_COMPRESSED, guid_of("YUY2"), false},
      {UVC_FRAME_FORMAT_BA81, guid_of("BA81"), true},
      {UVC_FRAME_FORMAT_YUYV, guid_of("UYVY"), false},
      {UVC_FRAME_FORMAT_MJPEG, guid_of("MJPG"), false},  // the suffix differs
      {UVC_FRAME_FORMAT_RGB, Bytes(16, 0), false},
      {UVC_FRAME_FORMAT_BGR, guid_of("YUY2"), false},
      {static_cast<UvcFrameFormat>(31), guid_of("YUY2"), false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(_uvc_frame_format_matches_guid(c.code, c.guid.data()), c.matches)
        << "code " << c.code << " guid " << c.guid[0] << c.guid[1] << c.guid[2] << c.guid[3];
}

// Builds a descriptor that borrows the caller's storage, which must outlive it. Every call appends
// another terminator, so use each vector once.
UvcFrameDesc discrete(std::vector<std::uint32_t> &storage) {
  UvcFrameDesc f{};
  // The count is taken before the terminator is added, so it covers the real intervals only.
  f.bFrameIntervalType = static_cast<std::uint8_t>(storage.size());
  storage.push_back(0);  // the list ends with 0, as the parser stores it
  // Taken after push_back, which may have moved the elements.
  f.interval_list = storage.data();
  return f;
}

// bFrameIntervalType stays 0 and interval_list null from the value initialisation; a type of 0 is
// how UVC marks a continuous range instead of a list.
UvcFrameDesc continuous(std::uint32_t min, std::uint32_t max, std::uint32_t step,
                        std::uint32_t def) {
  UvcFrameDesc f{};
  f.dwMinFrameInterval = min;
  f.dwMaxFrameInterval = max;
  f.dwFrameIntervalStep = step;
  f.dwDefaultFrameInterval = def;
  return f;
}

// Intervals are in units of 100 ns, and an entry fits when 10000000 divided by it, truncated,
// equals the rate. 666666 gives 15, so a request for 16 finds nothing; there is no rounding to the
// nearest rate.
TEST(IntervalChoice, DiscreteIntervals) {
  const struct {
    std::vector<std::uint32_t> intervals;
    int fps;
    std::optional<std::uint32_t> chosen;
  } cases[] = {
      {{400000}, 25, 400000},
      {{400000}, 0, 400000},
      {{333333, 416666}, 24, 416666},  // 10000000 / 416666 = 24
      {{333333, 416666}, 30, 333333},
      {{333333, 666666}, 0, 333333},   // rate 0: the first interval
      {{333333, 666666}, 16, std::nullopt},
      {{400000}, -25, std::nullopt},
      {{0, 400000}, 25, std::nullopt},  // 0 ends the list: nothing to divide by
  };
  // Copied on purpose: discrete() appends to the vector, and the copy also keeps the list alive
  // while the frame is in use.
  for (auto c : cases) {
    const UvcFrameDesc frame = discrete(c.intervals);
    EXPECT_EQ(choose_interval(frame, c.fps), c.chosen) << "fps " << c.fps;
  }
}

// Here the rate is turned into an interval, which must lie in the range and a whole number of
// steps above the minimum. 15 fps gives 666666 = 333333 + 1 x 333333 and fits; 20 fps gives
// 500000, which is 166667 above the minimum and does not. With the minimum above the maximum even
// rate 0 has no answer.
TEST(IntervalChoice, ContinuousRanges) {
  const struct {
    UvcFrameDesc frame;
    int fps;
    std::optional<std::uint32_t> chosen;
  } cases[] = {
      {continuous(100000, 10000000, 1, 333333), 30, 333333},
      {continuous(333333, 1000000, 333333, 333333), 15, 666666},
      // 10 fps gives 1000000, which is 666667 above the minimum: not a step.
      {continuous(333333, 1000000, 333333, 333333), 10, std::nullopt},
      {continuous(333333, 1000000, 333333, 333333), 20, std::nullopt},  // off the step
      {continuous(333333, 1000000, 333333, 333333), 60, std::nullopt},  // below the range
      {continuous(333333, 1000000, 333333, 333333), 5, std::nullopt},   // above the range
      // Rate 0 asks for any rate: the default when the range holds it, else
      // the minimum.
      {continuous(333333, 1000000, 333333, 666666), 0, 666666},
      {continuous(333333, 1000000, 333333, 0), 0, 333333},
      // A step of 0 reaches nothing but the minimum.
      {continuous(333333, 1000000, 0, 333333), 30, 333333},
      {continuous(333333, 1000000, 0, 333333), 15, std::nullopt},
      {continuous(500000, 400000, 1, 0), 0, std::nullopt},  // an empty range
  };
  for (const auto &c : cases)
    EXPECT_EQ(choose_interval(c.frame, c.fps), c.chosen)
        << "fps " << c.fps << " range " << c.frame.dwMinFrameInterval << ".."
        << c.frame.dwMaxFrameInterval << " step " << c.frame.dwFrameIntervalStep;
}

// The values are chosen so that the little-endian bytes, in field order, count up from 0x01 to
// 0x22: dwFrameInterval 0x08070605 becomes 5, 6, 7, 8. A swapped field or a wrong byte order then
// breaks the sequence at the exact offset.
UvcStreamCtrl numbered_ctrl() {
  UvcStreamCtrl c{};
  c.bmHint = 0x0201;
  c.bFormatIndex = 0x03;
  c.bFrameIndex = 0x04;
  c.dwFrameInterval = 0x08070605;
  c.wKeyFrameRate = 0x0A09;
  c.wPFrameRate = 0x0C0B;
  c.wCompQuality = 0x0E0D;
  c.wCompWindowSize = 0x100F;
  c.wDelay = 0x1211;
  c.dwMaxVideoFrameSize = 0x16151413;
  c.dwMaxPayloadTransferSize = 0x1A191817;
  c.dwClockFrequency = 0x1E1D1C1B;
  c.bmFramingInfo = 0x1F;
  c.bPreferedVersion = 0x20;
  c.bMinVersion = 0x21;
  c.bMaxVersion = 0x22;
  c.bInterfaceNumber = 0x77;  // never on the wire
  return c;
}

TEST(ControlWire, StreamAndStillControlsInFieldOrder) {
  const auto wire = vorla::uvc::serialize(numbered_ctrl());
  std::array<std::uint8_t, 34> expected{};
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>(i + 1);
  EXPECT_EQ(wire, expected);
  // The short form ends after dwMaxPayloadTransferSize: 2 + 1 + 1 + 4 + 5 x 2 + 4 + 4 = 26 bytes.
  // The clock, framing and version fields add 8 and appear only from 0x0110 on, so 0x010A still
  // counts as short.
  EXPECT_EQ(vorla::uvc::stream_ctrl_length(0x0100), 26u);
  EXPECT_EQ(vorla::uvc::stream_ctrl_length(0x010A), 26u);
  EXPECT_EQ(vorla::uvc::stream_ctrl_length(0x0110), 34u);

  // Three single bytes and two 32-bit words make the 11 bytes. The last value, 0x77, is the
  // interface number and must not show up among them.
  UvcStillCtrl still{0x01, 0x02, 0x03, 0x07060504, 0x0B0A0908, 0x77};
  const auto still_wire = vorla::uvc::serialize(still);
  const std::array<std::uint8_t, 11> still_expected{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(still_wire, still_expected);
  UvcStillCtrl back{};
  vorla::uvc::deserialize(still_wire, back);
  EXPECT_EQ(back.dwMaxVideoFrameSize, 0x07060504u);
  EXPECT_EQ(back.dwMaxPayloadTransferSize, 0x0B0A0908u);
  // The wire holds no interface number, so reading it back leaves the field as it was.
  EXPECT_EQ(back.bInterfaceNumber, 0);
}

// A handle with a descriptor tree and nothing else: enough for the steps
// that only read the tree.
struct TreeHandle {
  explicit TreeHandle(const Bytes &config) {
    auto [r, parsed] = parse(config);
    // A non-fatal check is needed here: the ASSERT macros of GoogleTest return from the function,
    // which a constructor does not allow.
    EXPECT_EQ(r, UVC_SUCCESS);
    info = std::move(parsed);
    // The handle only borrows the tree; info owns it and has to live as long as the handle is
    // used.
    handle.info = info.get();
  }
  InfoPtr info;
  UvcDeviceHandle handle{};
};

TEST(ControlAnswer, ShortFormTakesTheClockFromTheHeaderAndFixesAZeroFrameSize) {
  TreeHandle h(camera_config(thermal_vc(0x0100), {thermal_vs()}));
  UvcStreamCtrl ctrl{};
  ctrl.bmFramingInfo = 0x55;  // not in the short form: stays
  ctrl.bInterfaceNumber = 1;
  // Hint 1, format 1, frame 1, interval 400000, five zero words, then a frame size of 0 and a
  // payload of 3072. The zero makes the absorbing step look the size up in the frame descriptor,
  // which gives 256 x 384 x 2 = 196608.
  const Bytes wire = cat({le16(1), {1, 1}, le32(400000), Bytes(10, 0), le32(0), le32(3072)});
  ASSERT_EQ(wire.size(), 26u);
  vorla::uvc::absorb_stream_ctrl(&h.handle, wire, ctrl);
  EXPECT_EQ(ctrl.dwFrameInterval, 400000u);
  EXPECT_EQ(ctrl.dwMaxVideoFrameSize, 256u * 384u * 2u);  // dwMaxVideoFrameBufferSize
  EXPECT_EQ(ctrl.dwMaxPayloadTransferSize, 3072u);
  EXPECT_EQ(ctrl.dwClockFrequency, 48000000u);
  EXPECT_EQ(ctrl.bmFramingInfo, 0x55);
  EXPECT_EQ(ctrl.bInterfaceNumber, 1);
}

TEST(ControlAnswer, LongFormCarriesItsOwnClockAndVersions) {
  TreeHandle h(camera_config(thermal_vc(0x0110), {thermal_vs()}));
  UvcStreamCtrl ctrl{};
  // Its clock, 0x1E1D1C1B, has to arrive unchanged: only the short form falls back on the
  // VideoControl header.
  const auto wire = vorla::uvc::serialize(numbered_ctrl());
  vorla::uvc::absorb_stream_ctrl(&h.handle, wire, ctrl);
  UvcStreamCtrl expected = numbered_ctrl();
  // The interface number is not part of an answer, so it keeps the 0 that ctrl began with; the
  // byte comparison below includes it.
  expected.bInterfaceNumber = 0;
  EXPECT_EQ(0, std::memcmp(&ctrl, &expected, sizeof ctrl));
}

TEST(ControlAnswer, ZeroFrameSizeWithoutSuchFrameStaysZero) {
  TreeHandle h(camera_config(thermal_vc(0x0100), {thermal_vs()}));
  UvcStreamCtrl ctrl{};
  // Format 1 exists but frame 9 does not, so the lookup for a replacement size finds nothing and
  // must leave the 0 instead of following a null descriptor.
  const Bytes wire = cat({le16(1), {1, 9}, le32(400000), Bytes(10, 0), le32(0), le32(3072)});
  vorla::uvc::absorb_stream_ctrl(&h.handle, wire, ctrl);
  EXPECT_EQ(ctrl.dwMaxVideoFrameSize, 0u);
}

TEST(FormatChoice, CodesWithoutAMatchingFormatAreInvalidModes) {
  // Neither case reaches the device: nothing matches before a claim or a
  // probe would be made.
  TreeHandle yuy2(camera_config(thermal_vc(), {thermal_vs()}));
  UvcStreamCtrl ctrl{};
  EXPECT_EQ(uvc_get_stream_ctrl_format_size(&yuy2.handle, &ctrl, UVC_FRAME_FORMAT_RGB, 256, 384, 25),
            UVC_ERROR_INVALID_MODE);
  EXPECT_EQ(uvc_get_stream_ctrl_format_size(&yuy2.handle, &ctrl, UVC_FRAME_FORMAT_MJPEG, 256, 384, 25),
            UVC_ERROR_INVALID_MODE);
  // This camera does offer 640x480 at 30 fps, so size and rate would fit. Only the format rules it
  // out, because BA81 is not a child of UNCOMPRESSED.
  TreeHandle bayer(camera_config(
      thermal_vc(), {cat({vs_input_header(1, 0x82, 3, 0), format_uncompressed(1, "BA81", 8, 1),
                          frame(0x05, 1, 640, 480, {333333})})}));
  EXPECT_EQ(uvc_get_stream_ctrl_format_size(&bayer.handle, &ctrl, UVC_FRAME_FORMAT_UNCOMPRESSED,
                                            640, 480, 30),
            UVC_ERROR_INVALID_MODE);
  // A null handle is a caller's error and has its own code, checked before any descriptor is read.
  EXPECT_EQ(uvc_get_stream_ctrl_format_size(nullptr, &ctrl, UVC_FRAME_FORMAT_ANY, 640, 480, 30),
            UVC_ERROR_INVALID_PARAM);
}

TEST(FrameLookup, ByFormatAndFrameIndexOverAllInterfaces) {
  const Bytes two_streams = cat({vc_header(0x0100, 48000000, {1, 2}), camera_terminal(1, {0, 0, 0}),
                                 output_terminal(3, 1)});
  // Frame index 1 occurs under both formats, on different interfaces, so an index alone does not
  // identify a frame. The heights 384 and 192 tell the two apart.
  TreeHandle h(camera_config(
      two_streams,
      {thermal_vs(), cat({vs_input_header(1, 0x83, 3, 0), format_uncompressed(2, "Y16 ", 16, 2),
                          frame(0x05, 1, 256, 192, {400000}), frame(0x05, 2, 128, 96, {400000})})}));
  const UvcFrameDesc *first = uvc_find_frame_desc(&h.handle, 1, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->wHeight, 384);
  const UvcFrameDesc *second = uvc_find_frame_desc(&h.handle, 2, 2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->wWidth, 128);
  // Frame 2 exists, but only under format 2: both indices have to match within the same format.
  EXPECT_EQ(uvc_find_frame_desc(&h.handle, 1, 2), nullptr);
  EXPECT_EQ(uvc_find_frame_desc(&h.handle, 3, 1), nullptr);
  EXPECT_EQ(uvc_find_frame_desc(nullptr, 1, 1), nullptr);
}

}  // namespace
}  // namespace uvc_test
