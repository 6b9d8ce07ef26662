// Enumeration through the real libusb: descriptors from sysfs, strings over
// control transfers, several devices, hot-plug and leak detection.
#include <cstring>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <set>

#include "usb_fixture.hpp"

namespace vcam_test {
namespace {

// Lists simulated devices through libusb and compares what it reports with what the model was told
// to create. Descriptor bytes are decoded by hand from the raw class-specific blocks, since libusb
// passes those on unparsed. The leak tests close the libusb context themselves, because the
// warnings they count come out while the context is being closed. The hot-plug test polls the
// device list instead, as a new or removed device shows up there only after another thread has
// handled the event.
class Enumeration : public UsbTest {};

// A failed read comes back as the error name in angle brackets, so a comparison shows the cause in
// its message. Index 0, which means the device has no such string, also ends up there.
std::string ascii(libusb_device_handle *h, uint8_t index) {
    unsigned char buf[128] = {};
    const int r = libusb_get_string_descriptor_ascii(h, index, buf, sizeof buf);
    return r < 0 ? std::string("<") + libusb_error_name(r) + ">" : std::string(reinterpret_cast<char *>(buf), r);
}

TEST_F(Enumeration, ThermalCameraDescriptorsAndStrings) {
    start({VCAM_PROFILE_THERMAL});
    libusb_device_handle *h = open(0x0bda, 0x5840);
    ASSERT_NE(h, nullptr);
    libusb_device *dev = libusb_get_device(h);
    EXPECT_EQ(libusb_get_device_speed(dev), LIBUSB_SPEED_HIGH);
    vcam_device_info info{};
    ASSERT_EQ(vcam_get_device_info(0, &info), 0);
    EXPECT_EQ(libusb_get_bus_number(dev), info.bus_number);
    EXPECT_EQ(libusb_get_device_address(dev), info.device_address);
    EXPECT_STREQ(info.devnode, "/dev/bus/usb/001/002");

    libusb_device_descriptor dd{};
    ASSERT_EQ(libusb_get_device_descriptor(dev, &dd), 0);
    EXPECT_EQ(dd.bcdUSB, 0x0200);
    EXPECT_EQ(dd.bDeviceClass, 0xef);
    EXPECT_EQ(ascii(h, dd.iManufacturer), "Vorla Imaging");
    EXPECT_EQ(ascii(h, dd.iProduct), "Vorla Thermal Camera");
    EXPECT_EQ(ascii(h, dd.iSerialNumber), "VC0000");

    libusb_config_descriptor *cfg = nullptr;
    ASSERT_EQ(libusb_get_config_descriptor(dev, 0, &cfg), 0);
    ASSERT_EQ(cfg->bNumInterfaces, 2);
    const libusb_interface &vc = cfg->interface[0];
    ASSERT_EQ(vc.num_altsetting, 1);
    EXPECT_EQ(vc.altsetting[0].bInterfaceClass, 0x0e);
    EXPECT_EQ(vc.altsetting[0].bInterfaceSubClass, 0x01);
    ASSERT_EQ(vc.altsetting[0].bNumEndpoints, 1);
    EXPECT_EQ(vc.altsetting[0].endpoint[0].bEndpointAddress, 0x81);
    // The low two bits of bmAttributes hold the transfer type.
    EXPECT_EQ(vc.altsetting[0].endpoint[0].bmAttributes & 3, LIBUSB_TRANSFER_TYPE_INTERRUPT);
    // Class-specific VC blocks: header (UVC 1.0), CT 1, PU 2, XU 3, OT 4.
    const unsigned char *x = vc.altsetting[0].extra;
    ASSERT_GE(vc.altsetting[0].extra_length, 13);
    EXPECT_EQ(x[1], 0x24);
    EXPECT_EQ(x[2], 0x01);
    EXPECT_EQ(x[3] | (x[4] << 8), 0x0100);
    std::vector<std::pair<int, int>> units;
    // Each block starts with its own length, which leads to the next one, so no length may be 0.
    // The pairs are subtype and the byte after it, which is the ID for units and terminals. For
    // the header that byte is the low half of version 0x0100, hence {1, 0}.
    for (int off = 0; off < vc.altsetting[0].extra_length; off += x[off]) units.emplace_back(x[off + 2], x[off + 3]);
    EXPECT_EQ(units, (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}, {5, 2}, {6, 3}, {3, 4}}));

    const libusb_interface &vs = cfg->interface[1];
    ASSERT_EQ(vs.num_altsetting, 4);
    const int capacities[] = {0, 1024, 2048, 3072};
    for (int a = 0; a < 4; ++a) {
        const auto &alt = vs.altsetting[a];
        EXPECT_EQ(alt.bAlternateSetting, a);
        if (a == 0) {
            EXPECT_EQ(alt.bNumEndpoints, 0);
            continue;
        }
        ASSERT_EQ(alt.bNumEndpoints, 1);
        const uint16_t mp = alt.endpoint[0].wMaxPacketSize;
        EXPECT_EQ(alt.endpoint[0].bEndpointAddress, 0x82);
        // Bits 0 to 10 give the packet size, bits 11 and 12 the extra transactions in a
        // microframe. For 0x1400 that is 1024 and 2, so 1024 x 3 = 3072 bytes.
        EXPECT_EQ((mp & 0x7ff) * (((mp >> 11) & 3) + 1), capacities[a]);
    }
    EXPECT_EQ(vs.altsetting[3].endpoint[0].wMaxPacketSize, 0x1400);
    // The uncompressed frame: 256 x 384, buffer 196608, one interval of 400000.
    const unsigned char *v = vs.altsetting[0].extra;
    const int vlen = vs.altsetting[0].extra_length;
    bool found = false;
    // The format and frame blocks hang on alternate setting 0; subtype 0x05 is the uncompressed
    // frame.
    for (int off = 0; off < vlen; off += v[off]) {
        if (v[off + 2] != 0x05) continue;
        found = true;
        const unsigned char *f = v + off;
        EXPECT_EQ(f[5] | (f[6] << 8), 256);
        EXPECT_EQ(f[7] | (f[8] << 8), 384);
        uint32_t buf, def, iv;
        // The four-byte fields sit at unaligned offsets, so they are copied out rather than read
        // through a cast pointer.
        std::memcpy(&buf, f + 17, 4);
        std::memcpy(&def, f + 21, 4);
        std::memcpy(&iv, f + 26, 4);
        EXPECT_EQ(buf, 196608u);
        EXPECT_EQ(def, 400000u);
        EXPECT_EQ(f[25], 1);
        EXPECT_EQ(iv, 400000u);
    }
    EXPECT_TRUE(found);
    libusb_free_config_descriptor(cfg);
}

TEST_F(Enumeration, ManyDevicesHaveDistinctAddressesAndNoLeaksAreReported) {
    ASSERT_EQ(vcam_testbed_start(), 0);
    ASSERT_EQ(vcam_add_devices(VCAM_PROFILE_THERMAL, 70), 0);
    ASSERT_GE(vcam_add_device(VCAM_PROFILE_NON_VIDEO, nullptr), 0);
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    ASSERT_EQ(n, 71);
    std::set<std::pair<int, int>> addresses;
    int thermal = 0;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor dd{};
        libusb_get_device_descriptor(list[i], &dd);
        thermal += dd.idVendor == 0x0bda && dd.idProduct == 0x5840;
        // A set drops repeated pairs, so 71 entries prove that no two devices share both bus and
        // address.
        addresses.insert({libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])});
    }
    // The 1 also drops the list's reference to each device; without that, the count after
    // libusb_exit would not be 0.
    libusb_free_device_list(list, 1);
    EXPECT_EQ(thermal, 70);
    EXPECT_EQ(addresses.size(), 71u);
    libusb_exit(ctx);
    ctx = nullptr;
    EXPECT_EQ(vcam_libusb_leak_warnings(), 0);
}

TEST_F(Enumeration, LeakedDeviceReferenceIsReportedByLibusbExit) {
    start({VCAM_PROFILE_THERMAL});
    libusb_device **list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
    // Freeing the list takes back only the list's own reference. This extra one keeps the device
    // alive until libusb_exit, which then warns about it.
    libusb_ref_device(list[0]);  // one reference never dropped
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object(list[0]);  // leaked on purpose
#endif
    libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    // The context is gone, so the fixture must not be left holding the old pointer.
    ctx = nullptr;
    EXPECT_EQ(vcam_libusb_leak_warnings(), 1);
    char text[256];
    vcam_libusb_last_warning(text, sizeof text);
    EXPECT_NE(std::strstr(text, "still referenced"), nullptr) << text;
}

TEST_F(Enumeration, HotPluggedDeviceAppearsAndUnpluggedOneDisappears) {
    start({VCAM_PROFILE_THERMAL});
    EXPECT_EQ(list_devices().size(), 1u);
    ASSERT_EQ(vcam_add_device(VCAM_PROFILE_MJPEG, nullptr), 1);
    size_t seen = 0;
    // Polls for at most 200 x 5 ms, about a second, and stops as soon as both devices are listed.
    for (int i = 0; i < 200 && seen != 2; ++i) {  // the udev monitor thread picks it up
        seen = list_devices().size();
        if (seen != 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(seen, 2u);
    ASSERT_EQ(vcam_unplug(0), 0);
    // `seen` still holds 2 from the first wait, so this loop runs until the list has shrunk to
    // one.
    for (int i = 0; i < 200 && seen != 1; ++i) {
        seen = list_devices().size();
        if (seen != 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(seen, 1u);
}

}  // namespace
}  // namespace vcam_test
