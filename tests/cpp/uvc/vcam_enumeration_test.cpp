// Enumeration on the virtual camera through the real libusb: which devices
// are listed, searches by identity and index, strings, reference counts.
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "vcam_fixture.h"

namespace uvc_test {
namespace {

// Plugs virtual cameras into the testbed and compares what the UVC layer lists and finds with the
// order in which libusb itself reports the devices. The model numbers devices in the order they
// are added, which need not be libusb's order, so expectations are built through libusb_order() or
// matched by serial number. Tests that read the leak count first call finish(), because libusb
// reports unreturned references only when its context ends. Device references therefore have to be
// given back before that call.
class Enumeration : public VcamTest {};

// A value-initialised entry has vid 0, which the mixed-device test uses to mark a device that must
// not be listed.
struct Identity {
  uint16_t vid, pid;
  bool operator==(const Identity &) const = default;
};

// Copies the ids out before the list is freed, since the list holds the only reference to each
// device, as the count of 1 checks. The walk stops at the null terminator and also tolerates a
// null list, because a failed EXPECT does not end the function.
std::vector<Identity> listed(UvcContext *ctx) {
  UvcDevice **list = nullptr;
  EXPECT_EQ(uvc_get_device_list(ctx, &list), UVC_SUCCESS);
  std::vector<Identity> out;
  for (UvcDevice **d = list; d != nullptr && *d != nullptr; ++d) {
    libusb_device_descriptor desc{};
    libusb_get_device_descriptor((*d)->usb_device, &desc);
    out.push_back({desc.idVendor, desc.idProduct});
    EXPECT_EQ((*d)->ref_count, 1);
    EXPECT_EQ((*d)->context, ctx);
  }
  uvc_free_device_list(list, 1);
  return out;
}

TEST_F(Enumeration, MixedDevicesAndTheVendorSpecialCases) {
  start({VCAM_PROFILE_THERMAL, VCAM_PROFILE_NON_VIDEO, VCAM_PROFILE_199E_8101,
         VCAM_PROFILE_199E_8202, VCAM_PROFILE_MJPEG});
  // Not the bulk gadget, and not 0x199E:0x8202 although it is a standard
  // camera; 0x199E:0x8101 with only vendor-class streaming interfaces.
  // Listed in libusb's order.
  const Identity ids[] = {{0x0BDA, 0x5840}, {}, {0x199E, 0x8101}, {}, {0x1D6B, 0x0102}};
  std::vector<Identity> expected;
  // The table is indexed by model id, in the order given to start(). If libusb lists 4, 3, 2, 1,
  // 0, the entries for 3 and 1 are skipped and the expectation becomes 0x1D6B, 0x199E, 0x0BDA.
  for (int id : libusb_order())
    if (ids[id].vid != 0) expected.push_back(ids[id]);
  // An id that libusb_order() could not match would silently drop out of the expectation, so the
  // size is pinned first.
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(listed(ctx), expected);
  UvcDevice *dev = nullptr;
  // Asking for the excluded camera by its exact ids must fail too, so the exclusion covers
  // searches as well as the listing.
  EXPECT_EQ(uvc_find_device(ctx, &dev, 0x199E, 0x8202, nullptr, 0), UVC_ERROR_NO_DEVICE);
  EXPECT_EQ(dev, nullptr);
  dev = find(0x199E, 0x8101);
  ASSERT_NE(dev, nullptr);
  uvc_unref_device(dev);
  finish();
  EXPECT_EQ(vcam_libusb_leak_warnings(), 0);
}

TEST_F(Enumeration, NoVideoDevice) {
  start({VCAM_PROFILE_NON_VIDEO});
  UvcDevice **list = nullptr;
  ASSERT_EQ(uvc_get_device_list(ctx, &list), UVC_SUCCESS);
  ASSERT_NE(list, nullptr);
  // Finding nothing is a success for the listing, which returns just the terminator, whereas both
  // searches below report it as an error.
  EXPECT_EQ(list[0], nullptr);
  uvc_free_device_list(list, 1);
  UvcDevice *dev = nullptr;
  // Zero ids and a null product filter nothing out, so the failure can only come from there being
  // no video device.
  EXPECT_EQ(uvc_find_device(ctx, &dev, 0, 0, nullptr, 0), UVC_ERROR_NO_DEVICE);
  UvcDevice **devs = nullptr;
  EXPECT_EQ(uvc_find_devices(ctx, &devs, 0, 0, nullptr), UVC_ERROR_NO_DEVICE);
  EXPECT_EQ(devs, nullptr);
}

std::string serial_of(UvcDevice *dev) {
  UvcDeviceDescriptor *desc = nullptr;
  EXPECT_EQ(uvc_get_device_descriptor(dev, &desc), UVC_SUCCESS);
  // The string is copied because the descriptor is freed on the next line; a missing serial gets a
  // placeholder, as std::string cannot be built from null.
  std::string serial = desc->serial_number ? desc->serial_number : "<none>";
  uvc_free_device_descriptor(desc);
  return serial;
}

TEST_F(Enumeration, IdenticalCamerasByMatchIndex) {
  start({VCAM_PROFILE_MJPEG, VCAM_PROFILE_THERMAL, VCAM_PROFILE_THERMAL});
  // Serials in libusb's order: all three cameras, and the two thermal ones.
  std::vector<std::string> all, thermal;
  // Id 0 is the MJPEG camera. With libusb order 2, 0, 1, all becomes VC0002, VC0000, VC0001 and
  // thermal becomes VC0002, VC0001.
  for (int id : libusb_order()) {
    all.push_back("VC000" + std::to_string(id));
    if (id != 0) thermal.push_back(all.back());
  }
  ASSERT_EQ(all.size(), 3u);
  struct Case {
    int vid, pid;
    const char *product;
    int index;
    const char *serial;  // nullptr: no match
  };
  // The index counts matching devices only, so a camera that fails the filter does not use up a
  // position. The ids above 0xFFFF would equal the real ones if cut to 16 bits (0x10BDA to
  // 0x0BDA), so they show that no such cut happens. The serial pointers point into the two
  // vectors, which must stay unchanged while the table is used.
  const Case cases[] = {
      {0x0BDA, 0x5840, "Vorla Thermal Camera", 0, thermal[0].c_str()},
      {0x0BDA, 0x5840, "Vorla Thermal Camera", 1, thermal[1].c_str()},
      {0x0BDA, 0x5840, "Vorla Thermal Camera", 2, nullptr},
      {0, 0, nullptr, 0, all[0].c_str()},
      {0, 0, nullptr, 2, all[2].c_str()},
      {0, 0x5840, nullptr, 1, thermal[1].c_str()},
      {0, 0, "Vorla Thermal Camera", 0, thermal[0].c_str()},
      {0x0BDA, 0x5840, "vorla thermal camera", 0, nullptr},  // case differs
      {0x0BDA, 0x5840, "Vorla Thermal", 0, nullptr},         // prefix only
      {0x0BDA, 0x5840, nullptr, -1, nullptr},
      {0x10BDA, 0x5840, nullptr, 0, nullptr},  // above 0xFFFF
      {0x0BDA, 0x15840, nullptr, 0, nullptr},
  };
  for (const Case &c : cases) {
    UvcDevice *dev = nullptr;
    const int r = uvc_find_device(ctx, &dev, c.vid, c.pid, c.product, c.index);
    if (c.serial == nullptr) {
      EXPECT_EQ(r, UVC_ERROR_NO_DEVICE) << c.vid << " " << c.index;
      EXPECT_EQ(dev, nullptr);
      continue;
    }
    ASSERT_EQ(r, UVC_SUCCESS) << c.vid << " " << c.index;
    EXPECT_EQ(serial_of(dev), c.serial);
    EXPECT_EQ(dev->ref_count, 1);  // the caller's reference only
    uvc_unref_device(dev);
  }
  // The plural search returns every match at once, null-terminated and in the same order that the
  // index follows.
  UvcDevice **devs = nullptr;
  ASSERT_EQ(uvc_find_devices(ctx, &devs, 0x0BDA, 0x5840, "Vorla Thermal Camera"), UVC_SUCCESS);
  ASSERT_NE(devs[0], nullptr);
  ASSERT_NE(devs[1], nullptr);
  EXPECT_EQ(devs[2], nullptr);
  EXPECT_EQ(serial_of(devs[0]), thermal[0]);
  EXPECT_EQ(serial_of(devs[1]), thermal[1]);
  uvc_free_device_list(devs, 1);
  finish();
  EXPECT_EQ(vcam_libusb_leak_warnings(), 0);
}

TEST_F(Enumeration, DescriptorStrings) {
  // Set up by hand because start() passes no device options. The ids are asserted as exactly 0, 1
  // and 2, since the expected serials are derived from them.
  ASSERT_EQ(vcam_testbed_start(), VCAM_OK);
  ASSERT_EQ(vcam_add_device(VCAM_PROFILE_THERMAL, nullptr), 0);
  ASSERT_EQ(vcam_add_device(VCAM_PROFILE_NO_PRODUCT, nullptr), 1);
  const std::string long_name(70, 'x');
  vcam_device_options options{};
  options.product_id = 0x5841;
  options.product = long_name.c_str();
  options.manufacturer = "";
  ASSERT_EQ(vcam_add_device(VCAM_PROFILE_THERMAL, &options), 2);
  ASSERT_EQ(uvc_init(&ctx, nullptr), UVC_SUCCESS);

  struct Expected {
    int pid;
    const char *manufacturer, *product;
  };
  const std::string cut(63, 'x');
  const std::pair<std::string, Expected> cases[] = {
      {"VC0000", {0x5840, "Vorla Imaging", "Vorla Thermal Camera"}},
      {"VC0001", {0x5840, "Vorla Imaging", nullptr}},
      {"VC0002", {0x5841, nullptr, cut.c_str()}},  // 70 characters cut to 63
  };
  UvcDevice **devs = nullptr;
  // Product id 0 leaves that field open, so the camera with 0x5841 is found along with the two
  // with 0x5840.
  ASSERT_EQ(uvc_find_devices(ctx, &devs, 0x0BDA, 0, nullptr), UVC_SUCCESS);
  int seen = 0;
  // Null matches only null; otherwise the contents are compared, and got is tested before a string
  // is built from it.
  const auto same = [](const char *got, const char *want) {
    return want == nullptr ? got == nullptr : got != nullptr && std::string(got) == want;
  };
  for (UvcDevice **d = devs; *d != nullptr; ++d, ++seen) {
    UvcDeviceDescriptor *desc = nullptr;
    ASSERT_EQ(uvc_get_device_descriptor(*d, &desc), UVC_SUCCESS);
    ASSERT_NE(desc->serial_number, nullptr);
    for (const auto &[serial, want] : cases) {
      // Devices arrive in libusb's order, so each one is paired with its expectation by serial,
      // not by position.
      if (serial != desc->serial_number) continue;
      EXPECT_EQ(desc->vendor_id, 0x0BDA);
      EXPECT_EQ(desc->product_id, want.pid);
      EXPECT_TRUE(same(desc->manufacturer, want.manufacturer)) << serial;
      EXPECT_TRUE(same(desc->product, want.product)) << serial;
    }
    uvc_free_device_descriptor(desc);
  }
  uvc_free_device_list(devs, 1);
  EXPECT_EQ(seen, 3);
  // A camera without a product string is not matched by one.
  ASSERT_EQ(uvc_find_devices(ctx, &devs, 0x0BDA, 0x5840, "Vorla Thermal Camera"), UVC_SUCCESS);
  EXPECT_EQ(devs[1], nullptr);
  uvc_free_device_list(devs, 1);
}

TEST_F(Enumeration, ReferenceCountsBalanceLibusb) {
  start({VCAM_PROFILE_THERMAL});
  UvcDevice *dev = find(0x0BDA, 0x5840);
  ASSERT_NE(dev, nullptr);
  uvc_ref_device(dev);
  EXPECT_EQ(dev->ref_count, 2);
  uvc_unref_device(dev);
  EXPECT_EQ(dev->ref_count, 1);
  EXPECT_NE(uvc_get_bus_number(dev), 0);
  vcam_device_info info{};
  ASSERT_EQ(vcam_get_device_info(0, &info), VCAM_OK);
  EXPECT_EQ(uvc_get_bus_number(dev), info.bus_number);
  EXPECT_EQ(uvc_get_device_address(dev), info.device_address);

  UvcDeviceHandle *devh = nullptr;
  ASSERT_EQ(uvc_open(dev, &devh), UVC_SUCCESS);
  EXPECT_EQ(dev->ref_count, 2);  // the handle's own
  UvcDevice *again = uvc_get_device(devh);
  EXPECT_EQ(again, dev);
  // uvc_get_device() adds a reference for its caller: one from the search, one from the handle and
  // this one make 3, and it has to be returned separately.
  EXPECT_EQ(dev->ref_count, 3);
  uvc_unref_device(again);
  EXPECT_EQ(uvc_already_open(ctx, dev->usb_device), 1);
  EXPECT_EQ(uvc_num_devices(ctx), 1);
  uvc_close(devh);
  EXPECT_EQ(dev->ref_count, 1);
  EXPECT_EQ(uvc_already_open(ctx, dev->usb_device), 0);
  UvcDevice **list = nullptr;
  // A list is taken and freed while dev is still held, so a libusb reference it failed to return
  // would show up in the leak count below.
  ASSERT_EQ(uvc_get_device_list(ctx, &list), UVC_SUCCESS);
  uvc_free_device_list(list, 1);
  uvc_unref_device(dev);
  finish();
  EXPECT_EQ(vcam_libusb_leak_warnings(), 0);
}

// The leak check itself: a device reference kept past the context's end is
// reported, so a clean count above means something.
TEST_F(Enumeration, AKeptReferenceIsReported) {
  start({VCAM_PROFILE_THERMAL});
  UvcDevice *dev = find(0x0BDA, 0x5840);
  ASSERT_NE(dev, nullptr);
  // Taken directly from libusb, so dev->ref_count does not know about it and uvc_unref_device()
  // cannot release it.
  libusb_ref_device(dev->usb_device);  // a reference that nobody gives back
#if defined(__SANITIZE_ADDRESS__)
  // The device outlives the context on purpose: LeakSanitizer is told so,
  // for this object (and what it holds) alone.
  __lsan_ignore_object(dev->usb_device);
#endif
  // This drops the last counted reference, so dev must not be read afterwards; anything needing
  // dev->usb_device has to come before it.
  uvc_unref_device(dev);
  finish();
  EXPECT_GT(vcam_libusb_leak_warnings(), 0);
}

}  // namespace
}  // namespace uvc_test
