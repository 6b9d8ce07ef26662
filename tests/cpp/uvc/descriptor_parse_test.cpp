// The descriptor walk on configuration bytes, without USB: the tree of
// well-formed descriptors field by field, the failure codes, and what the
// walk does with malformed blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "parsed_tree.h"

namespace uvc_test {
namespace {

TEST(DescriptorParse, ThermalCameraTree) {
  // The pointers taken below lead into the tree behind info, so it has to stay alive for the whole
  // test.
  const auto [r, info] = parse(camera_config(thermal_vc(), {thermal_vs()}));
  ASSERT_EQ(r, UVC_SUCCESS);
  const UvcControlInterface &vc = info->control_interface;
  EXPECT_EQ(vc.bcdUVC, 0x0100);
  EXPECT_EQ(vc.dwClockFrequency, 48000000u);
  EXPECT_EQ(vc.status_endpoint, 0x81);
  EXPECT_EQ(vc.interface_index, 0);

  const auto terminals = nodes(vc.input_terminals);
  ASSERT_EQ(terminals.size(), 1u);
  EXPECT_EQ(terminals[0]->bTerminalID, 1);
  EXPECT_EQ(terminals[0]->wTerminalType, 0x0201);
  EXPECT_EQ(terminals[0]->wObjectiveFocalLengthMin, 10);
  EXPECT_EQ(terminals[0]->wObjectiveFocalLengthMax, 20);
  EXPECT_EQ(terminals[0]->wOcularFocalLength, 30);
  EXPECT_EQ(terminals[0]->bmControls, 0x0Au);
  const auto units = nodes(vc.processing_units);
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0]->bUnitID, 2);
  EXPECT_EQ(units[0]->bSourceID, 1);
  EXPECT_EQ(units[0]->bmControls, 0x175Bu);
  // Kinds of unit that the configuration does not contain leave a null list head, not an empty
  // record.
  EXPECT_EQ(vc.selector_units, nullptr);
  EXPECT_EQ(vc.extension_units, nullptr);

  const auto streams = nodes(info->streaming_interfaces);
  ASSERT_EQ(streams.size(), 1u);
  const UvcStreamingInterface &vs = *streams[0];
  // Each level links back to the one above: stream to device info, format to stream, frame to
  // format. The parents are checked by address, so a link to a copy would fail.
  EXPECT_EQ(vs.parent, info.get());
  EXPECT_EQ(vs.bInterfaceNumber, 1);
  EXPECT_EQ(vs.bEndpointAddress, 0x82);
  EXPECT_EQ(vs.bTerminalLink, 3);
  EXPECT_EQ(vs.bStillCaptureMethod, 0);
  const auto formats = nodes(vs.format_descs);
  ASSERT_EQ(formats.size(), 1u);
  const UvcFormatDesc &f = *formats[0];
  EXPECT_EQ(f.parent, &vs);
  EXPECT_EQ(f.bDescriptorSubtype, UVC_VS_FORMAT_UNCOMPRESSED);
  EXPECT_EQ(f.bFormatIndex, 1);
  EXPECT_EQ(f.bNumFrameDescriptors, 0);  // kept for frame-based formats only
  // The GUID is a plain array of 16 bytes without a terminator, so it is compared as raw memory.
  EXPECT_EQ(0, std::memcmp(f.guidFormat, guid_of("YUY2").data(), 16));
  EXPECT_EQ(f.bBitsPerPixel, 16);
  EXPECT_EQ(f.bDefaultFrameIndex, 1);
  EXPECT_EQ(f.bAspectRatioX, 16);
  EXPECT_EQ(f.bAspectRatioY, 9);
  const auto frames = nodes(f.frames);
  ASSERT_EQ(frames.size(), 1u);
  const UvcFrameDesc &fr = *frames[0];
  EXPECT_EQ(fr.parent, &f);
  EXPECT_EQ(fr.bDescriptorSubtype, UVC_VS_FRAME_UNCOMPRESSED);
  EXPECT_EQ(fr.bFrameIndex, 1);
  EXPECT_EQ(fr.wWidth, 256);
  EXPECT_EQ(fr.wHeight, 384);
  EXPECT_EQ(fr.dwMinBitRate, 1000u);
  EXPECT_EQ(fr.dwMaxBitRate, 2000u);
  // 256 x 384 pixels at two bytes each.
  EXPECT_EQ(fr.dwMaxVideoFrameBufferSize, 196608u);
  EXPECT_EQ(fr.dwDefaultFrameInterval, 400000u);
  EXPECT_EQ(fr.bFrameIntervalType, 1);
  // The list ends with a zero that is not part of the announced count: one interval takes two
  // entries. Intervals are in units of 100 ns, so 400000 is 40 ms, or 25 frames a second.
  EXPECT_EQ(intervals(fr), (std::vector<std::uint32_t>{400000, 0}));
  // The minimum belongs to continuous intervals and the bytes per line to frame-based formats;
  // both stay zero for this frame.
  EXPECT_EQ(fr.dwMinFrameInterval, 0u);
  EXPECT_EQ(fr.dwBytesPerLine, 0u);
}

// A frame either lists its intervals or gives a range with a step. The type field tells which: a
// count for a list, zero for a range.
TEST(DescriptorParse, DiscreteAndContinuousIntervals) {
  const Bytes vs = cat({vs_input_header(1, 0x82, 3, 0), format_uncompressed(1, "YUY2", 16, 2),
                        frame(0x05, 1, 640, 480, {333333, 666666, 1000000}),
                        frame_continuous(2, 320, 240, 100000, 10000000, 100)});
  const auto [r, info] = parse(camera_config(thermal_vc(), {vs}));
  ASSERT_EQ(r, UVC_SUCCESS);
  const auto frames = nodes(info->streaming_interfaces->format_descs->frames);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(intervals(*frames[0]), (std::vector<std::uint32_t>{333333, 666666, 1000000, 0}));
  EXPECT_EQ(frames[1]->bFrameIntervalType, 0);
  // A continuous frame has no list at all, not even the closing zero, so code that walks the
  // intervals must test for null first.
  EXPECT_EQ(frames[1]->interval_list, nullptr);
  EXPECT_EQ(frames[1]->dwMinFrameInterval, 100000u);
  EXPECT_EQ(frames[1]->dwMaxFrameInterval, 10000000u);
  EXPECT_EQ(frames[1]->dwFrameIntervalStep, 100u);
}

TEST(DescriptorParse, MjpegAndFrameBasedFormats) {
  // The second format restarts its frame numbers at 1, so a frame index identifies a frame only
  // together with its format.
  const Bytes vs = cat({vs_input_header(2, 0x82, 3, 0), format_mjpeg(1, 1),
                        frame(0x07, 1, 640, 480, {333333}),
                        format_frame_based(2, "H264", 0, 1, 1),
                        frame_frame_based(1, 1920, 1080, 0, {333333, 666666})});
  const auto [r, info] = parse(camera_config(thermal_vc(0x0110), {vs}));
  ASSERT_EQ(r, UVC_SUCCESS);
  // The clock is kept for versions 0x0100 and 0x010A, as other tests here show, but reads as zero
  // for 0x0110.
  EXPECT_EQ(info->control_interface.dwClockFrequency, 0u);  // UVC 1.1
  const auto formats = nodes(info->streaming_interfaces->format_descs);
  ASSERT_EQ(formats.size(), 2u);
  // An MJPEG format descriptor carries no GUID, so the walk supplies one: these four letters
  // followed by twelve zero bytes, which the short initialiser fills in.
  const std::uint8_t mjpg[16] = {'M', 'J', 'P', 'G'};
  EXPECT_EQ(0, std::memcmp(formats[0]->guidFormat, mjpg, 16));
  EXPECT_EQ(formats[0]->bDescriptorSubtype, UVC_VS_FORMAT_MJPEG);
  // The descriptor has no such field either, and here the value stays zero instead of being made
  // up.
  EXPECT_EQ(formats[0]->bBitsPerPixel, 0);
  EXPECT_EQ(formats[0]->bDefaultFrameIndex, 1);
  EXPECT_EQ(formats[0]->bAspectRatioX, 4);
  EXPECT_EQ(formats[0]->bAspectRatioY, 3);
  EXPECT_EQ(formats[0]->frames->bDescriptorSubtype, UVC_VS_FRAME_MJPEG);
  EXPECT_EQ(formats[1]->bDescriptorSubtype, UVC_VS_FORMAT_FRAME_BASED);
  EXPECT_EQ(formats[1]->bNumFrameDescriptors, 1);
  EXPECT_EQ(formats[1]->bVariableSize, 1);
  const UvcFrameDesc &fb = *formats[1]->frames;
  EXPECT_EQ(fb.bDescriptorSubtype, UVC_VS_FRAME_FRAME_BASED);
  // Frame-based frames have no buffer size field. Their default interval stands where other frames
  // keep that size, so reading them with the uncompressed layout would put 333333 here and spoil
  // the fields after it.
  EXPECT_EQ(fb.dwMaxVideoFrameBufferSize, 0u);
  EXPECT_EQ(fb.dwDefaultFrameInterval, 333333u);
  EXPECT_EQ(intervals(fb), (std::vector<std::uint32_t>{333333, 666666, 0}));
}

TEST(DescriptorParse, TerminalsAndUnits) {
  // The units come in mixed order and with unlike identifiers, so the walk has to sort them into
  // lists by subtype and not by position.
  const Bytes vc = cat({vc_header(0x010A, 30000000, {1}), camera_terminal(1, {1, 2, 3}),
                        input_terminal(7, 0x0202),  // media transport: not kept
                        selector_unit(5, {2, 7}), processing_unit(2, 1, {0x5B, 0x17}),
                        extension_unit(3, guid_of("XUXU"), {2, 5}, {0xFF, 0x01}),
                        extension_unit(6, guid_of("XUX2"), {}, {0x0F}),
                        output_terminal(4, 3)});
  const auto [r, info] = parse(camera_config(vc, {thermal_vs()}));
  ASSERT_EQ(r, UVC_SUCCESS);
  const UvcControlInterface &c = info->control_interface;
  EXPECT_EQ(c.bcdUVC, 0x010A);
  EXPECT_EQ(c.dwClockFrequency, 30000000u);
  const auto terminals = nodes(c.input_terminals);
  // Two input terminals were given, and only the camera one is in the list.
  ASSERT_EQ(terminals.size(), 1u);
  // Control bytes are read with the lowest first: 1, 2, 3 becomes 0x030201.
  EXPECT_EQ(terminals[0]->bmControls, 0x030201u);
  const auto selectors = nodes(c.selector_units);
  ASSERT_EQ(selectors.size(), 1u);
  EXPECT_EQ(selectors[0]->bUnitID, 5);
  const auto xus = nodes(c.extension_units);
  // Records of one kind keep the order of their descriptors.
  ASSERT_EQ(xus.size(), 2u);
  EXPECT_EQ(xus[0]->bUnitID, 3);
  EXPECT_EQ(0, std::memcmp(xus[0]->guidExtensionCode, guid_of("XUXU").data(), 16));
  EXPECT_EQ(xus[0]->bmControls, 0x01FFu);  // read from byte 25, after two pins
  EXPECT_EQ(xus[1]->bUnitID, 6);
  // Without pins the controls start at byte 23, two bytes earlier than in the unit above, so the
  // offset must be worked out from the pin count.
  EXPECT_EQ(xus[1]->bmControls, 0x0Fu);
}

// The field holds 64 bits. Bytes 9 and 10 are dropped without an error, because the announced size
// does fit in the block; a size beyond the block is refused instead.
TEST(DescriptorParse, ControlsLongerThanEightBytesKeepTheFirstEight) {
  const Bytes vc = cat({vc_header(0x0100, 1, {1}),
                        camera_terminal(1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})});
  const auto [r, info] = parse(camera_config(vc, {thermal_vs()}));
  ASSERT_EQ(r, UVC_SUCCESS);
  EXPECT_EQ(info->control_interface.input_terminals->bmControls, 0x0807060504030201u);
}

TEST(DescriptorParse, StillFramesKeepTheirSizesInOrder) {
  // The last argument of the header is the still capture method, read back below.
  const Bytes vs = cat({vs_input_header(1, 0x82, 3, 2), format_uncompressed(1, "YUY2", 16, 1),
                        frame(0x05, 1, 640, 480, {333333}),
                        still_frame(0, {{640, 480}, {320, 240}}, {5, 6})});
  const auto [r, info] = parse(camera_config(thermal_vc(), {vs}));
  ASSERT_EQ(r, UVC_SUCCESS);
  EXPECT_EQ(info->streaming_interfaces->bStillCaptureMethod, 2);
  const UvcFormatDesc &f = *info->streaming_interfaces->format_descs;
  const auto stills = nodes(f.still_frames);
  ASSERT_EQ(stills.size(), 1u);
  EXPECT_EQ(stills[0]->parent, &f);
  EXPECT_EQ(stills[0]->bDescriptorSubtype, UVC_VS_STILL_IMAGE_FRAME);
  // The descriptor gives no numbers to its sizes; the walk counts them from 1 in the order they
  // appear.
  const auto sizes = nodes(stills[0]->image_sizes);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0]->bResolutionIndex, 1);
  EXPECT_EQ(sizes[0]->wWidth, 640);
  EXPECT_EQ(sizes[0]->wHeight, 480);
  EXPECT_EQ(sizes[1]->bResolutionIndex, 2);
  EXPECT_EQ(sizes[1]->wWidth, 320);
  EXPECT_EQ(sizes[1]->wHeight, 240);
  // The compression list follows the sizes, so its place depends on their count: with two sizes of
  // four bytes, the number of patterns is at byte 13 and the patterns start at 14. The count is
  // asserted first because the next lines index the array.
  ASSERT_EQ(stills[0]->bNumCompressionPattern, 2);
  EXPECT_EQ(stills[0]->compression[0], 5);
  EXPECT_EQ(stills[0]->compression[1], 6);
}

TEST(DescriptorParse, StreamingInterfacesInHeaderOrder) {
  // The header names interface 2 before interface 1, while the configuration holds them the other
  // way round. The list has to follow the header.
  const Bytes vc = cat({vc_header(0x0100, 1, {2, 1}), camera_terminal(1, {})});
  const Bytes y16 = cat({vs_input_header(1, 0x83, 3, 0), format_uncompressed(1, "Y16 ", 16, 1),
                         frame(0x05, 1, 256, 192, {400000})});
  const auto [r, info] = parse(camera_config(vc, {thermal_vs(), y16}));
  ASSERT_EQ(r, UVC_SUCCESS);
  const auto streams = nodes(info->streaming_interfaces);
  ASSERT_EQ(streams.size(), 2u);
  // The endpoint addresses confirm that each record got the contents of its own interface and not
  // just the right number.
  EXPECT_EQ(streams[0]->bInterfaceNumber, 2);
  EXPECT_EQ(streams[0]->bEndpointAddress, 0x83);
  EXPECT_EQ(streams[1]->bInterfaceNumber, 1);
  EXPECT_EQ(streams[1]->bEndpointAddress, 0x82);
}

TEST(DescriptorParse, VendorClassControlInterfaceWithoutStatusEndpoint) {
  // The last argument leaves out the status endpoint, which is optional: its absence is recorded
  // as address 0 and does not fail the walk.
  Bytes config = camera_config(thermal_vc(), {thermal_vs()}, false);
  // The configuration descriptor takes the first 9 bytes, and the class is byte 5 of the interface
  // descriptor behind it.
  config[9 + 5] = 0xFF;  // the VideoControl interface's class: vendor specific
  const auto [r, info] = parse(config);
  ASSERT_EQ(r, UVC_SUCCESS);
  EXPECT_EQ(info->control_interface.status_endpoint, 0);
}

// Well-formed but refused configurations, each with its code.
TEST(DescriptorParse, RefusedConfigurations) {
  struct Case {
    const char *name;
    Bytes config;
    int result;
  };
  Bytes no_control = camera_config(thermal_vc(), {thermal_vs()});
  // Subclass 1 marks a VideoControl interface; with any other value here the walk finds none to
  // start from.
  no_control[9 + 6] = 0x03;  // the VideoControl interface's subclass
  // The codes tell the stages apart: UVC_ERROR_IO when the bytes cannot be read as a configuration
  // at all, the others when the walk itself turns down a readable one.
  const Case cases[] = {
      {"UVC 1.5", camera_config(thermal_vc(0x0150), {thermal_vs()}), UVC_ERROR_NOT_SUPPORTED},
      {"encoding unit (subtype 7)",
       camera_config(cat({thermal_vc(), blk({{0x24, 0x07, 9, 1, 0, 0, 0, 0}})}), {thermal_vs()}),
       UVC_ERROR_INVALID_DEVICE},
      {"VC subtype 0", camera_config(cat({thermal_vc(), blk({{0x24, 0x00, 0}})}), {thermal_vs()}),
       UVC_ERROR_INVALID_DEVICE},
      {"no VideoControl interface", no_control, UVC_ERROR_INVALID_DEVICE},
      {"streaming interface without class descriptors", camera_config(thermal_vc(), {Bytes{}}),
       UVC_ERROR_OTHER},
      {"not a configuration", Bytes{9, 0x01, 9, 0, 0, 0, 0, 0, 0}, UVC_ERROR_IO},
      {"empty", Bytes{}, UVC_ERROR_IO},
  };
  for (const Case &c : cases) {
    const auto [r, info] = parse(c.config);
    EXPECT_EQ(r, c.result) << c.name;
    // A failed parse hands out no tree, not even the part read before the error.
    EXPECT_EQ(info, nullptr) << c.name;
  }
}

// Malformed class-specific blocks: refused ones give -50; skipped ones parse
// and leave the named record out.
TEST(DescriptorParse, MalformedBlocks) {
  const Bytes vs_ok = thermal_vs();
  // The blocks are built well-formed and then one count inside is raised. Their length byte stays
  // true, so the walk can step over them and the refusal has to come from the reader of that
  // block.
  Bytes terminal_controls_past_end = camera_terminal(1, {1, 2});
  terminal_controls_past_end[14] = 9;  // bControlSize 9 with 2 bytes present
  Bytes xu_pins_past_end = extension_unit(3, guid_of("XUXU"), {2}, {0xFF});
  // The pin count also decides where the control size is read, so it must be checked against the
  // block before that byte is touched.
  xu_pins_past_end[21] = 40;  // bNrInPins beyond the block
  Bytes pu_controls_past_end = processing_unit(2, 1, {1});
  pu_controls_past_end[7] = 30;
  Bytes intervals_past_end = frame(0x05, 1, 256, 384, {400000});
  intervals_past_end[25] = 5;  // five intervals announced, one present
  Bytes still_sizes_past_end = still_frame(0, {{640, 480}}, {});
  // Byte 4 counts the image sizes. Seven would need 28 bytes, and one size of four bytes is
  // present.
  still_sizes_past_end[4] = 7;
  Bytes short_format = format_uncompressed(1, "YUY2", 16, 1);
  // An uncompressed format takes 27 bytes. The length byte is lowered together with the data, so
  // the block is framed correctly and merely too short for its fields.
  short_format.resize(20);
  short_format[0] = 20;
  Bytes short_header = vc_header(0x0100, 1, {});
  // The fixed part of the header takes 12 bytes, so 10 cut off its last two.
  short_header.resize(10);
  short_header[0] = 10;

  // The block under test follows a valid header, so a failure can be put down to that block.
  const auto vc_with = [](const Bytes &block) {
    return cat({vc_header(0x0100, 48000000, {1}), block});
  };
  // The format has to come first: frames and stills ahead of any format are skipped, and their bad
  // counts would never be looked at.
  const auto vs_with = [](const Bytes &block) {
    return cat({vs_input_header(1, 0x82, 3, 0), format_uncompressed(1, "YUY2", 16, 1), block});
  };
  struct Case {
    const char *name;
    Bytes vc;
    Bytes vs;
  };
  // Each case spoils one side and leaves the other well-formed.
  const Case refused[] = {
      {"camera terminal controls past the block", vc_with(terminal_controls_past_end), vs_ok},
      {"extension unit pins past the block", vc_with(xu_pins_past_end), vs_ok},
      {"processing unit controls past the block", vc_with(pu_controls_past_end), vs_ok},
      {"frame intervals past the block", thermal_vc(), vs_with(intervals_past_end)},
      {"still sizes past the block", thermal_vc(), vs_with(still_sizes_past_end)},
      {"format shorter than its fields", thermal_vc(),
       cat({vs_input_header(1, 0x82, 3, 0), short_format})},
      {"header shorter than its fields", short_header, vs_ok},
  };
  for (const Case &c : refused) {
    const auto [r, info] = parse(camera_config(c.vc, {c.vs}));
    EXPECT_EQ(r, UVC_ERROR_INVALID_DEVICE) << c.name;
    EXPECT_EQ(info, nullptr) << c.name;
  }
}

// libusb refuses or cuts short a configuration whose descriptors cannot be
// framed before the walk sees it; the walk must still stand on its own, so
// it runs here on libusb records made by hand.
struct HandMadeConfig {
  // These two vectors own the bytes that the records below point into. The records also point at
  // each other within the object, so a copied or moved one would still refer to its source; build
  // it in place and use it there.
  Bytes vc_extra;
  Bytes vs_extra;
  libusb_interface_descriptor alts[2]{};
  libusb_interface interfaces[2]{};
  libusb_config_descriptor config{};

  // The pointers are taken from the members once the arguments have been moved into them; the
  // arguments themselves are empty by then.
  HandMadeConfig(Bytes vc, Bytes vs) : vc_extra(std::move(vc)), vs_extra(std::move(vs)) {
    alts[0].bInterfaceNumber = 0;
    alts[0].bInterfaceClass = 0x0E;
    // Class 0x0E is video; subclass 1 is the control interface and 2 the streaming interface.
    alts[0].bInterfaceSubClass = 0x01;
    alts[0].extra = vc_extra.data();
    alts[0].extra_length = static_cast<int>(vc_extra.size());
    alts[1].bInterfaceNumber = 1;
    alts[1].bInterfaceClass = 0x0E;
    alts[1].bInterfaceSubClass = 0x02;
    alts[1].extra = vs_extra.data();
    alts[1].extra_length = static_cast<int>(vs_extra.size());
    // One alternate setting each, with no endpoints, which the walk has to accept.
    interfaces[0] = {&alts[0], 1};
    interfaces[1] = {&alts[1], 1};
    config.bNumInterfaces = 2;
    config.interface = interfaces;
  }
  // Each call starts from a fresh record and returns just the code; the tree does not outlast the
  // call. This enters the walk directly, without libusb reading any bytes.
  int build() {
    UvcDeviceInfoPrivate info;
    info.pub.config_descriptor = &config;
    return vorla::uvc::build_tree(info);
  }
};

TEST(DescriptorParse, BlocksThatCannotBeFramedAreRefused) {
  Bytes zero_length = thermal_vc();
  // A walk that advances by the length byte would stay on this block for ever, so zero has to end
  // it with an error.
  zero_length.insert(zero_length.end(), {0, 0x24, 0x02, 0x01});
  Bytes overrun = thermal_vs();
  overrun.insert(overrun.end(), {40, 0x24, 0x05, 9});  // says 40 bytes, has 4
  // The same blocks without the added bytes succeed, so the two failures that follow come from
  // those bytes.
  EXPECT_EQ(HandMadeConfig(thermal_vc(), thermal_vs()).build(), UVC_SUCCESS);
  EXPECT_EQ(HandMadeConfig(zero_length, thermal_vs()).build(), UVC_ERROR_INVALID_DEVICE);
  EXPECT_EQ(HandMadeConfig(thermal_vc(), overrun).build(), UVC_ERROR_INVALID_DEVICE);
  // Two trailing bytes cannot hold a block: left alone.
  EXPECT_EQ(HandMadeConfig(cat({thermal_vc(), {40, 0x24}}), thermal_vs()).build(), UVC_SUCCESS);

  // From bytes, as from libusb: a zero length makes the configuration
  // unreadable; an overrun cuts it short before the streaming interface, so
  // the header's interface is missing and skipped.
  EXPECT_EQ(parse(camera_config(zero_length, {thermal_vs()})).first, UVC_ERROR_IO);
  // The claimed 40 bytes reach beyond this four-byte block into the descriptors behind it.
  Bytes vc_overrun = thermal_vc();
  vc_overrun.insert(vc_overrun.end(), {40, 0x24, 0x02, 9});
  const auto [r, info] = parse(camera_config(vc_overrun, {thermal_vs()}));
  ASSERT_EQ(r, UVC_SUCCESS);
  EXPECT_EQ(info->streaming_interfaces, nullptr);
  // What came before the overrun is kept: the camera terminal is still in the tree.
  EXPECT_EQ(nodes(info->control_interface.input_terminals).size(), 1u);
}

TEST(DescriptorParse, FrameAndStillBeforeAnyFormatAreSkipped) {
  // Index 9 and size 10x10 appear nowhere else in this configuration, so this frame would be easy
  // to recognise if it were kept.
  const Bytes vs = cat({vs_input_header(1, 0x82, 3, 2), frame(0x05, 9, 10, 10, {1}),
                        still_frame(0, {{10, 10}}, {}), format_uncompressed(1, "YUY2", 16, 1),
                        frame(0x05, 1, 256, 384, {400000})});
  const auto [r, info] = parse(camera_config(thermal_vc(), {vs}));
  ASSERT_EQ(r, UVC_SUCCESS);
  const UvcFormatDesc &f = *info->streaming_interfaces->format_descs;
  const auto frames = nodes(f.frames);
  ASSERT_EQ(frames.size(), 1u);
  // The early frame is dropped for good, not held back and attached to the format that follows it.
  EXPECT_EQ(frames[0]->bFrameIndex, 1);
  EXPECT_EQ(f.still_frames, nullptr);
}

TEST(DescriptorParse, HeaderNamingMissingInterfacesSkipsThem) {
  // Positions 5 and 200 do not exist in a configuration of two interfaces.
  const Bytes vc = cat({vc_header(0x0100, 1, {5, 1, 200}), camera_terminal(1, {})});
  const auto [r, info] = parse(camera_config(vc, {thermal_vs()}));
  ASSERT_EQ(r, UVC_SUCCESS);
  const auto streams = nodes(info->streaming_interfaces);
  // The valid position stands between the two missing ones, so the walk must go on after the first
  // gap and must not fail at the second.
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]->bInterfaceNumber, 1);
}

TEST(DescriptorParse, TinyAndForeignBlocksAreIgnored) {
  // A 2-byte block, a block of another descriptor type and an unknown
  // VideoStreaming subtype.
  const Bytes vc = cat({thermal_vc(), {2, 0x24}, blk({{0x25, 0x01, 0, 0}})});
  // An unknown streaming subtype is passed over by its length, whereas the VideoControl subtypes 0
  // and 7 make the walk fail in the refused configurations above.
  const Bytes vs = cat({thermal_vs(), blk({{0x24, 0x0D, 1, 1, 4}})});
  const auto [r, info] = parse(camera_config(vc, {vs}));
  ASSERT_EQ(r, UVC_SUCCESS);
  // The camera terminal is still there, and the foreign blocks added nothing to the list.
  EXPECT_EQ(nodes(info->control_interface.input_terminals).size(), 1u);
  EXPECT_EQ(nodes(info->streaming_interfaces->format_descs->frames).size(), 1u);
}

TEST(DescriptorParse, FramesBelongToTheFormatReadLast) {
  // The second frame names format 1 but follows format 2.
  const Bytes vs = cat({vs_input_header(2, 0x82, 3, 0), format_uncompressed(1, "YUY2", 16, 1),
                        frame(0x05, 1, 256, 384, {400000}),
                        format_uncompressed(2, "Y16 ", 16, 1),
                        frame(0x05, 1, 256, 192, {400000})});
  // Frames are attached by position alone, so the order of the blocks in the configuration carries
  // meaning and must be kept by the walk.
  const auto [r, info] = parse(camera_config(thermal_vc(), {vs}));
  ASSERT_EQ(r, UVC_SUCCESS);
  const auto formats = nodes(info->streaming_interfaces->format_descs);
  ASSERT_EQ(formats.size(), 2u);
  // The heights differ, 384 and 192, so this shows which of the two frames arrived at the second
  // format.
  EXPECT_EQ(formats[1]->frames->wHeight, 192);
  EXPECT_EQ(formats[1]->frames->parent, formats[1]);
}

TEST(DescriptorParse, ReadersRefuseRecordsTheLayerDidNotBuild) {
  // A well-formed 12-byte header for version 0x0100, so the refusals must come from the record and
  // not from the block.
  const std::uint8_t block[] = {12, 0x24, 0x01, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0};
  UvcDeviceInfo foreign{};
  EXPECT_EQ(uvc_parse_vc(nullptr, block, sizeof block), UVC_ERROR_INVALID_PARAM);
  EXPECT_EQ(uvc_parse_vc_header(&foreign, block, sizeof block), UVC_ERROR_INVALID_PARAM);
  EXPECT_EQ(uvc_scan_control(&foreign), UVC_ERROR_INVALID_PARAM);
  UvcStreamingInterface sif{};
  // This block is no MJPEG format either, but the code is the one for a bad argument: the record
  // is judged before the contents.
  EXPECT_EQ(uvc_parse_vs_format_mjpeg(&sif, block, sizeof block), UVC_ERROR_INVALID_PARAM);
}

TEST(DescriptorParse, ReaderDoesNotReadPastTheBlockLengthByte) {
  // A processing unit whose length byte says 8 inside a larger buffer: the
  // control bytes after byte 8 are not part of it.
  const auto [r, info] = parse(camera_config(thermal_vc(), {thermal_vs()}));
  ASSERT_EQ(r, UVC_SUCCESS);
  // Byte 7 announces two control bytes, which would be 0xAA and 0xBB. They lie within the ten
  // bytes passed in but behind the eight that the block claims, so they count as missing and the
  // unit is refused.
  const std::uint8_t buffer[] = {8, 0x24, 0x05, 9, 1, 0, 0, 2, 0xAA, 0xBB};
  EXPECT_EQ(uvc_parse_vc_processing_unit(info.get(), buffer, sizeof buffer),
            UVC_ERROR_INVALID_DEVICE);
}

}  // namespace
}  // namespace uvc_test
