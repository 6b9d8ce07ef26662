// Descriptor trees of the virtual camera's profiles, read through libusb,
// and malformed descriptors plugged in as raw bytes.
#include <cstring>
#include <string>

#include "parsed_tree.h"
#include "vcam_fixture.h"

namespace uvc_test {
namespace {

// Compares the trees built from descriptors with expected values, for the built-in camera profiles
// and for devices put together from raw bytes. For a profile, tree_of finds the device by its bus
// address, builds the tree through libusb, parses the same configuration bytes directly and
// expects both ways to agree. The malformed devices are added before uvc_init and found again by
// product id; there, opening must give the same result as building the tree. Both tests call
// finish() and then expect no leak warnings from libusb.
class DeviceInfo : public VcamTest {
 protected:
  // The tree of the device with this model id, or the error.
  std::pair<int, InfoPtr> tree_of(int id) {
    vcam_device_info dev{};
    EXPECT_EQ(vcam_get_device_info(id, &dev), VCAM_OK);
    UvcDevice **list = nullptr;
    EXPECT_EQ(uvc_get_device_list(ctx, &list), UVC_SUCCESS);
    // This result stays if no listed device matches, so a device that is not found cannot pass for
    // one that parsed.
    std::pair<int, InfoPtr> result{UVC_ERROR_NOT_FOUND, nullptr};
    for (UvcDevice **d = list; *d != nullptr; ++d) {
      // The list holds the other cameras too, and it takes bus number and address together to name
      // one device.
      if (uvc_get_bus_number(*d) != dev.bus_number ||
          uvc_get_device_address(*d) != dev.device_address)
        continue;
      UvcDeviceInfo *info = nullptr;
      result.first = uvc_get_device_info(*d, &info);
      // Takes ownership at once; for a refused device the pointer is still null, which callers
      // check as the missing tree.
      result.second.reset(info);
      // The same bytes without USB must give the very same tree.
      libusb_device_handle *h = nullptr;
      // If the device cannot be opened, only the comparison is skipped; the result taken above
      // still stands.
      if (libusb_open((*d)->usb_device, &h) == 0) {
        std::uint8_t bytes[4096];
        const int n = libusb_get_descriptor(h, LIBUSB_DT_CONFIG, 0, bytes, sizeof bytes);
        libusb_close(h);
        EXPECT_GT(n, 0);
        // A failed read gives a negative count. It is reported above, and the clamp to 0 keeps the
        // byte range valid for the parser.
        const auto [r, raw] = parse(Bytes(bytes, bytes + std::max(n, 0)));
        EXPECT_EQ(r, result.first) << "profile of device " << id;
        // A refused device has no tree on either side, so then only the result codes are compared.
        if (raw && info) {
          EXPECT_EQ(describe(*raw), describe(*info));
        }
      }
    }
    // The 1 drops the list's device references too. The caller reads the returned tree after this,
    // so the tree must not depend on the list.
    uvc_free_device_list(list, 1);
    return result;
  }
};

// Compares the first four bytes of the GUID, which is not a terminated string. Shorter codes need
// their padding, as in "Y16 " with its trailing space.
bool fourcc_is(const UvcFormatDesc &f, const char *cc) {
  return std::memcmp(f.guidFormat, cc, 4) == 0;
}

TEST_F(DeviceInfo, EveryProfile) {
  // The position in this list is the id passed to tree_of: thermal is 0, MJPEG 2 and the camera
  // without a status endpoint 13. Inserting a profile in the middle shifts the ids of the blocks
  // below.
  start({VCAM_PROFILE_THERMAL, VCAM_PROFILE_THERMAL_BULK, VCAM_PROFILE_MJPEG,
         VCAM_PROFILE_UVC11, VCAM_PROFILE_UVC15, VCAM_PROFILE_FRAME_BASED,
         VCAM_PROFILE_CONTINUOUS, VCAM_PROFILE_STILL, VCAM_PROFILE_XU_PINS,
         VCAM_PROFILE_MULTI_STREAM, VCAM_PROFILE_NO_PRODUCT, VCAM_PROFILE_199E_8101,
         VCAM_PROFILE_NON_VIDEO, VCAM_PROFILE_NO_STATUS_EP});

  {  // the thermal camera, UVC 1.0
    const auto [r, info] = tree_of(0);
    ASSERT_EQ(r, UVC_SUCCESS);
    const UvcControlInterface &vc = info->control_interface;
    EXPECT_EQ(vc.bcdUVC, 0x0100);
    EXPECT_EQ(vc.dwClockFrequency, 48000000u);
    EXPECT_EQ(vc.status_endpoint, 0x81);
    EXPECT_EQ(vc.interface_index, 0);
    ASSERT_EQ(nodes(vc.input_terminals).size(), 1u);
    EXPECT_EQ(vc.input_terminals->bTerminalID, 1);
    EXPECT_EQ(vc.input_terminals->bmControls, 0x0Au);
    ASSERT_EQ(nodes(vc.processing_units).size(), 1u);
    EXPECT_EQ(vc.processing_units->bUnitID, 2);
    EXPECT_EQ(vc.processing_units->bSourceID, 1);
    EXPECT_EQ(vc.processing_units->bmControls, 0x175Bu);
    ASSERT_EQ(nodes(vc.extension_units).size(), 1u);
    EXPECT_EQ(vc.extension_units->bUnitID, 3);
    EXPECT_EQ(vc.extension_units->bmControls, 0xFFu);
    EXPECT_EQ(vc.selector_units, nullptr);
    const auto streams = nodes(info->streaming_interfaces);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]->bInterfaceNumber, 1);
    EXPECT_EQ(streams[0]->bEndpointAddress, 0x82);
    EXPECT_EQ(streams[0]->bTerminalLink, 4);
    const auto formats = nodes(streams[0]->format_descs);
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_TRUE(fourcc_is(*formats[0], "YUY2"));
    EXPECT_EQ(formats[0]->bBitsPerPixel, 16);
    const auto frames = nodes(formats[0]->frames);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->wWidth, 256);
    EXPECT_EQ(frames[0]->wHeight, 384);
    // 256 * 384 pixels at 2 bytes each.
    EXPECT_EQ(frames[0]->dwMaxVideoFrameBufferSize, 196608u);
    // Intervals count units of 100 ns, so 400000 is 40 ms, or 25 fps. The 0 ends the list.
    EXPECT_EQ(intervals(*frames[0]), (std::vector<std::uint32_t>{400000, 0}));
  }
  {  // bulk: the same tree, the endpoint on alternate setting 0
    const auto [r, info] = tree_of(1);
    ASSERT_EQ(r, UVC_SUCCESS);
    EXPECT_EQ(info->streaming_interfaces->bEndpointAddress, 0x82);
    EXPECT_EQ(info->streaming_interfaces->format_descs->frames->wWidth, 256);
  }
  {  // MJPEG
    const auto [r, info] = tree_of(2);
    ASSERT_EQ(r, UVC_SUCCESS);
    const UvcFormatDesc &f = *info->streaming_interfaces->format_descs;
    const std::uint8_t mjpg[16] = {'M', 'J', 'P', 'G'};
    // Compares all 16 bytes, so the 12 after the letters must be zero.
    EXPECT_EQ(0, std::memcmp(f.guidFormat, mjpg, 16));
    EXPECT_EQ(f.bDescriptorSubtype, UVC_VS_FORMAT_MJPEG);
    // Compressed frames have no fixed pixel size, so the field reads 0.
    EXPECT_EQ(f.bBitsPerPixel, 0);
    const auto frames = nodes(f.frames);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0]->bDescriptorSubtype, UVC_VS_FRAME_MJPEG);
    EXPECT_EQ(frames[0]->wWidth, 640);
    EXPECT_EQ(frames[1]->wWidth, 320);
    // About 30 and 15 fps, again with the closing 0.
    EXPECT_EQ(intervals(*frames[1]), (std::vector<std::uint32_t>{333333, 666666, 0}));
  }
  {  // UVC 1.1: parses, clock 0
    const auto [r, info] = tree_of(3);
    ASSERT_EQ(r, UVC_SUCCESS);
    EXPECT_EQ(info->control_interface.bcdUVC, 0x0110);
    EXPECT_EQ(info->control_interface.dwClockFrequency, 0u);
  }
  {  // UVC 1.5: refused
    const auto [r, info] = tree_of(4);
    EXPECT_EQ(r, UVC_ERROR_NOT_SUPPORTED);
    // A refusal must not hand out a partly built tree.
    EXPECT_EQ(info, nullptr);
  }
  {  // frame-based formats
    const auto [r, info] = tree_of(5);
    ASSERT_EQ(r, UVC_SUCCESS);
    const auto formats = nodes(info->streaming_interfaces->format_descs);
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_TRUE(fourcc_is(*formats[0], "H264"));
    EXPECT_EQ(formats[0]->bDescriptorSubtype, UVC_VS_FORMAT_FRAME_BASED);
    EXPECT_EQ(formats[0]->bNumFrameDescriptors, 1);
    EXPECT_EQ(formats[0]->bVariableSize, 1);
    EXPECT_TRUE(fourcc_is(*formats[1], "Y16 "));
    EXPECT_EQ(formats[1]->bBitsPerPixel, 16);
    const UvcFrameDesc &fr = *formats[1]->frames;
    EXPECT_EQ(fr.bDescriptorSubtype, UVC_VS_FRAME_FRAME_BASED);
    // Frame-based frame descriptors give the bytes per line and have no buffer size field, so this
    // one stays 0.
    EXPECT_EQ(fr.dwMaxVideoFrameBufferSize, 0u);
    EXPECT_EQ(fr.dwBytesPerLine, 512u);
    EXPECT_EQ(fr.dwDefaultFrameInterval, 400000u);
    EXPECT_EQ(intervals(fr), (std::vector<std::uint32_t>{400000, 0}));
  }
  {  // continuous intervals
    const auto [r, info] = tree_of(6);
    ASSERT_EQ(r, UVC_SUCCESS);
    const auto frames = nodes(info->streaming_interfaces->format_descs->frames);
    ASSERT_EQ(frames.size(), 2u);
    // Type 0 means a range given by minimum, maximum and step. There is no list then, so code that
    // walks intervals must look for the null pointer first.
    EXPECT_EQ(frames[0]->bFrameIntervalType, 0);
    EXPECT_EQ(frames[0]->interval_list, nullptr);
    // From 10 ms to 1 s, that is 100 down to 1 fps.
    EXPECT_EQ(frames[0]->dwMinFrameInterval, 100000u);
    EXPECT_EQ(frames[0]->dwMaxFrameInterval, 10000000u);
    EXPECT_EQ(frames[0]->dwFrameIntervalStep, 1u);
    EXPECT_EQ(frames[1]->dwMinFrameInterval, 333333u);
    EXPECT_EQ(frames[1]->dwMaxFrameInterval, 1000000u);
    // Steps from the minimum give 333333, 666666 and 999999, so the maximum of 1000000 is not
    // itself on a step.
    EXPECT_EQ(frames[1]->dwFrameIntervalStep, 333333u);
  }
  {  // still frames, method 2
    const auto [r, info] = tree_of(7);
    ASSERT_EQ(r, UVC_SUCCESS);
    EXPECT_EQ(info->streaming_interfaces->bStillCaptureMethod, 2);
    // Still sizes hang from the format, beside its list of video frames.
    const UvcStillFrameDesc *still = info->streaming_interfaces->format_descs->still_frames;
    ASSERT_NE(still, nullptr);
    const auto sizes = nodes(still->image_sizes);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0]->bResolutionIndex, 1);
    EXPECT_EQ(sizes[0]->wWidth, 640);
    EXPECT_EQ(sizes[1]->bResolutionIndex, 2);
    EXPECT_EQ(sizes[1]->wHeight, 240);
    EXPECT_EQ(still->bNumCompressionPattern, 0);
    // A count of zero leaves a null pointer, not an empty array.
    EXPECT_EQ(still->compression, nullptr);
  }
  {  // extension units with input pins, a selector unit, a media transport
    const auto [r, info] = tree_of(8);
    ASSERT_EQ(r, UVC_SUCCESS);
    const UvcControlInterface &vc = info->control_interface;
    ASSERT_EQ(nodes(vc.input_terminals).size(), 1u);  // the transport is not kept
    EXPECT_EQ(vc.input_terminals->bTerminalID, 1);
    ASSERT_EQ(nodes(vc.selector_units).size(), 1u);
    EXPECT_EQ(vc.selector_units->bUnitID, 5);
    const auto xus = nodes(vc.extension_units);
    ASSERT_EQ(xus.size(), 2u);
    EXPECT_EQ(xus[0]->bUnitID, 3);
    // The two pins take bytes 22 and 23 and the control size byte 24. With one pin the controls
    // would start at 24, so the offset must be worked out from the pin count.
    EXPECT_EQ(xus[0]->bmControls, 0x00FFu);  // from byte 25, after pins 2 and 5
    EXPECT_EQ(xus[1]->bUnitID, 6);
    EXPECT_EQ(xus[1]->bmControls, 0x0Fu);
    // The codes of the two units differ in the lowest bit of the last byte, so this fails if the
    // copy stops short of 16 bytes or both units get the same code.
    EXPECT_EQ(xus[1]->guidExtensionCode[15], xus[0]->guidExtensionCode[15] ^ 1);
  }
  {  // two streaming interfaces
    const auto [r, info] = tree_of(9);
    ASSERT_EQ(r, UVC_SUCCESS);
    const auto streams = nodes(info->streaming_interfaces);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0]->bInterfaceNumber, 1);
    EXPECT_EQ(streams[0]->bEndpointAddress, 0x82);
    // Each interface keeps its own formats; a mix-up between the two would show in the codes here
    // and below.
    EXPECT_TRUE(fourcc_is(*streams[0]->format_descs, "YUY2"));
    EXPECT_EQ(streams[1]->bInterfaceNumber, 2);
    EXPECT_EQ(streams[1]->bEndpointAddress, 0x83);
    EXPECT_TRUE(fourcc_is(*streams[1]->format_descs, "Y16 "));
  }
  {  // 0x199E:0x8101, vendor-class VideoControl interface
    const auto [r, info] = tree_of(11);
    ASSERT_EQ(r, UVC_SUCCESS);
    EXPECT_EQ(info->streaming_interfaces->format_descs->frames->wWidth, 640);
  }
  {  // no status endpoint
    const auto [r, info] = tree_of(13);
    ASSERT_EQ(r, UVC_SUCCESS);
    // A missing status endpoint is no error: the tree is built and the address reads 0.
    EXPECT_EQ(info->control_interface.status_endpoint, 0);
  }
  finish();
  EXPECT_EQ(vcam_libusb_leak_warnings(), 0);
}

// Builds the 18 bytes of a USB 2.0 device descriptor around the given ids. The closing 1, 2, 3 are
// the indexes of the maker, product and serial strings, and the last 1 is the number of
// configurations.
Bytes device_descriptor(std::uint16_t vid, std::uint16_t pid) {
  return cat({{18, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 64}, le16(vid), le16(pid),
              le16(0x0100), {1, 2, 3, 1}});
}

// Malformed class descriptors as a device would report them: the result of
// building the tree, and of opening the device, with nothing left behind.
TEST_F(DeviceInfo, MalformedDescriptorsFromADevice) {
  ASSERT_EQ(vcam_testbed_start(), VCAM_OK);
  Bytes controls_past_end = camera_terminal(1, {1, 2});
  // Byte 14 is the length of the control bitmap. It now claims 9 bytes where 2 follow, so reading
  // them would run past the end of the block.
  controls_past_end[14] = 9;
  struct Case {
    const char *name;
    Bytes config;
    int result;
    // Streaming interfaces expected in the tree; compared only when a tree is returned.
    std::size_t streams;
  };
  // Two kinds of outcome: an overlong control field or an unknown VideoControl subtype refuses the
  // whole device, while an interface number with nothing behind it or a stray frame still leaves a
  // tree with one stream.
  const Case cases[] = {
      {"camera terminal controls past the block",
       camera_config(cat({vc_header(0x0100, 1, {1}), controls_past_end}), {thermal_vs()}),
       UVC_ERROR_INVALID_DEVICE, 0},
      {"header names interfaces 1 and 7",
       camera_config(cat({vc_header(0x0100, 1, {1, 7}), camera_terminal(1, {})}), {thermal_vs()}),
       UVC_SUCCESS, 1},
      {"frame before any format",
       camera_config(thermal_vc(), {cat({vs_input_header(1, 0x82, 3, 0),
                                         frame(0x05, 1, 8, 8, {1}), format_mjpeg(1, 1),
                                         frame(0x07, 1, 640, 480, {333333})})}),
       UVC_SUCCESS, 1},
      {"VideoControl subtype 9", camera_config(cat({thermal_vc(), blk({{0x24, 0x09, 1}})}), {thermal_vs()}),
       UVC_ERROR_INVALID_DEVICE, 0},
  };
  // In the order of string indexes 1, 2 and 3 in the device descriptor.
  const char *const strings[] = {"Vorla Imaging", "Raw Camera", "RAW0"};
  std::uint16_t pid = 0x7000;
  for (const Case &c : cases) {
    // Incremented before use, so the four cases get 0x7001 to 0x7004.
    const Bytes device = device_descriptor(0x1D6B, ++pid);
    ASSERT_GE(vcam_add_raw_device(device.data(), device.size(), c.config.data(), c.config.size(),
                                  strings, 3, 480),
              0)
        << c.name << ": " << vcam_last_error();
  }
  ASSERT_EQ(uvc_init(&ctx, nullptr), UVC_SUCCESS);
  // The second loop must count from the same start and in the same order, or a case would be
  // checked against another's device.
  pid = 0x7000;
  for (const Case &c : cases) {
    UvcDevice *dev = find(0x1D6B, ++pid);
    ASSERT_NE(dev, nullptr) << c.name;
    UvcDeviceInfo *raw_info = nullptr;
    EXPECT_EQ(uvc_get_device_info(dev, &raw_info), c.result) << c.name;
    // Owns the tree from here on, so it is released at the end of each round even if an
    // expectation fails.
    const InfoPtr info(raw_info);
    if (info) {
      EXPECT_EQ(nodes(info->streaming_interfaces).size(), c.streams) << c.name;
    }
    UvcDeviceHandle *devh = nullptr;
    EXPECT_EQ(uvc_open(dev, &devh), c.result) << c.name;
    if (devh != nullptr) uvc_close(devh);
    // The reference from find() must be the last one left: a failed open, or an open followed by a
    // close, has to give back its own. This is read before the unref below, after which `dev` may
    // be gone.
    EXPECT_EQ(dev->ref_count, 1) << c.name;
    EXPECT_EQ(uvc_num_devices(ctx), 0);
    uvc_unref_device(dev);
  }
  finish();
  EXPECT_EQ(vcam_libusb_leak_warnings(), 0);
}

}  // namespace
}  // namespace uvc_test
