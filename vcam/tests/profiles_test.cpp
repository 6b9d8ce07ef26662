// The other device profiles, as a UVC host sees them through libusb.
#include <cstring>
#include <set>

#include "usb_fixture.hpp"
#include "uvc_helpers.hpp"

namespace vcam_test {
namespace {

// Plugs in the emulated camera profiles and checks their descriptors, format negotiation and
// delivered frames through libusb. The streaming tests share one order: claim the streaming
// interface, negotiate with a ProbeCtrl that comes back filled in, select an alt setting if the
// endpoint is isochronous, then receive. Isochronous frames arrive through an EventThread and an
// IsoReceiver, whose results are read under its mutex after cancel_all(). Expected content comes
// from the model's own scene functions or from fixed sizes and markers.
class Profiles : public UsbTest {};

// One row of expected values; DescriptorShapes adds the rows in order, so a row's index is also
// its device id.
struct Shape {
    vcam_profile profile;
    uint16_t vid, pid;
    int interfaces;
    uint8_t vc_class;     // class of interface 0
    bool product;         // has a product string
    uint16_t bcd_uvc;     // 0 = no VideoControl header
    int stream_alts;      // alt settings of interface 1 (0 = none)
};

// Looks only at the first class-specific descriptor, which must be the VideoControl header
// (subtype 1). The version is stored low byte first: 0x10, 0x01 gives 0x0110. The length check
// comes first, so that a device with no extra bytes gives 0 and nothing is read.
uint16_t bcd_uvc_of(const libusb_interface_descriptor &vc) {
    if (vc.extra_length < 5 || vc.extra[2] != 0x01) return 0;
    return static_cast<uint16_t>(vc.extra[3] | (vc.extra[4] << 8));
}

TEST_F(Profiles, DescriptorShapes) {
    const Shape shapes[] = {
        {VCAM_PROFILE_THERMAL, 0x0bda, 0x5840, 2, 0x0e, true, 0x0100, 4},
        {VCAM_PROFILE_THERMAL_BULK, 0x0bda, 0x5840, 2, 0x0e, true, 0x0100, 1},
        {VCAM_PROFILE_MJPEG, 0x1d6b, 0x0102, 2, 0x0e, true, 0x0100, 3},
        {VCAM_PROFILE_UVC11, 0x0bda, 0x5840, 2, 0x0e, true, 0x0110, 4},
        {VCAM_PROFILE_UVC15, 0x0bda, 0x5840, 2, 0x0e, true, 0x0150, 4},
        {VCAM_PROFILE_FRAME_BASED, 0x1d6b, 0x0105, 2, 0x0e, true, 0x0110, 3},
        {VCAM_PROFILE_CONTINUOUS, 0x1d6b, 0x0106, 2, 0x0e, true, 0x0100, 3},
        {VCAM_PROFILE_STILL, 0x1d6b, 0x0107, 2, 0x0e, true, 0x0100, 3},
        {VCAM_PROFILE_XU_PINS, 0x1d6b, 0x0108, 2, 0x0e, true, 0x0100, 4},
        {VCAM_PROFILE_MULTI_STREAM, 0x1d6b, 0x0109, 3, 0x0e, true, 0x0100, 4},
        {VCAM_PROFILE_NO_PRODUCT, 0x0bda, 0x5840, 2, 0x0e, false, 0x0100, 4},
        {VCAM_PROFILE_199E_8101, 0x199e, 0x8101, 2, 0xff, true, 0x0100, 4},
        {VCAM_PROFILE_199E_8202, 0x199e, 0x8202, 2, 0x0e, true, 0x0100, 4},
        {VCAM_PROFILE_NON_VIDEO, 0x1d6b, 0x01ff, 1, 0xff, true, 0, 0},
        {VCAM_PROFILE_NO_STATUS_EP, 0x0bda, 0x5840, 2, 0x0e, true, 0x0100, 4},
    };
    ASSERT_EQ(vcam_testbed_start(), 0);
    for (const Shape &s : shapes) ASSERT_GE(vcam_add_device(s.profile, nullptr), 0) << vcam_last_error();
    // libusb starts after all devices are plugged in, so they are already there for its first
    // scan.
    ASSERT_EQ(libusb_init(&ctx), 0);
    for (size_t i = 0; i < std::size(shapes); ++i) {
        const Shape &s = shapes[i];
        SCOPED_TRACE(s.profile);
        vcam_device_info info{};
        ASSERT_EQ(vcam_get_device_info(static_cast<int>(i), &info), 0);
        libusb_device **list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx, &list);
        libusb_device *dev = nullptr;
        // Several rows share 0x0bda:0x5840, so the device is picked by its bus address. dev is
        // borrowed from the list, which therefore stays allocated until the end of the pass.
        for (ssize_t k = 0; k < n; ++k)
            if (libusb_get_device_address(list[k]) == info.device_address) dev = list[k];
        ASSERT_NE(dev, nullptr);
        libusb_device_descriptor dd{};
        ASSERT_EQ(libusb_get_device_descriptor(dev, &dd), 0);
        EXPECT_EQ(dd.idVendor, s.vid);
        EXPECT_EQ(dd.idProduct, s.pid);
        EXPECT_EQ(dd.iProduct != 0, s.product);
        libusb_config_descriptor *cfg = nullptr;
        ASSERT_EQ(libusb_get_config_descriptor(dev, 0, &cfg), 0);
        EXPECT_EQ(cfg->bNumInterfaces, s.interfaces);
        const auto &vc = cfg->interface[0].altsetting[0];
        EXPECT_EQ(vc.bInterfaceClass, s.vc_class);
        EXPECT_EQ(bcd_uvc_of(vc), s.bcd_uvc);
        // Interface 0 has one endpoint when it carries a VideoControl header, even with the vendor
        // class 0xff of 199e:8101. The non-video device has two, and the profile without a status
        // endpoint none.
        EXPECT_EQ(vc.bNumEndpoints, s.profile == VCAM_PROFILE_NO_STATUS_EP ? 0 : (s.bcd_uvc ? 1 : 2));
        // The interface count is tested first because a device with one interface has no
        // interface[1] to read.
        EXPECT_EQ(s.interfaces > 1 ? cfg->interface[1].num_altsetting : 0, s.stream_alts);
        libusb_free_config_descriptor(cfg);
        libusb_free_device_list(list, 1);
    }
}

TEST_F(Profiles, ExtensionUnitWithTwoInputPins) {
    start({VCAM_PROFILE_XU_PINS});
    libusb_device **list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
    libusb_config_descriptor *cfg = nullptr;
    ASSERT_EQ(libusb_get_config_descriptor(list[0], 0, &cfg), 0);
    const auto &vc = cfg->interface[0].altsetting[0];
    int xu_pins = -1, selector_pins = -1, transport_terminal = 0;
    // The class-specific descriptors lie back to back, and byte 0 of each is its length, which
    // leads to the next one.
    for (int off = 0; off < vc.extra_length; off += vc.extra[off]) {
        const unsigned char *b = vc.extra + off;
        // Extension unit number 3. The pin count at byte 21 sets where the later fields lie: two
        // source ids fill bytes 22 and 23, so the control size moves to 24 and the bitmap to 25.
        // With a single pin they would be at 23 and 24.
        if (b[2] == 0x06 && b[3] == 3) {
            xu_pins = b[21];
            EXPECT_EQ(b[22], 2);           // baSourceID
            EXPECT_EQ(b[23], 5);
            EXPECT_EQ(b[22 + 2], 2);       // bControlSize after the pins
            EXPECT_EQ(b[25], 0xff);        // bmControls starts at byte 25
        }
        // In a selector unit the pin count is at byte 4.
        if (b[2] == 0x04) selector_pins = b[4];
        // Input terminals carry their type in bytes 4 and 5, low byte first; 0x0202 is a media
        // transport input, and exactly one is expected.
        if (b[2] == 0x02 && (b[4] | (b[5] << 8)) == 0x0202) ++transport_terminal;
    }
    EXPECT_EQ(xu_pins, 2);
    EXPECT_EQ(selector_pins, 2);
    EXPECT_EQ(transport_terminal, 1);
    libusb_free_config_descriptor(cfg);
    libusb_free_device_list(list, 1);
}

TEST_F(Profiles, BulkStreamDeliversWholeFramesAfterCommit) {
    start({VCAM_PROFILE_THERMAL_BULK});
    ASSERT_EQ(vcam_set_pacing(0, VCAM_PACING_FAST), 0);
    libusb_device_handle *h = open(0x0bda, 0x5840);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(claim(h, 1), 0);
    ProbeCtrl c;
    // No alt setting is selected afterwards: the bulk interface has only one, so the commit alone
    // starts the stream.
    ASSERT_EQ(negotiate(h, 1, 26, c), 0);
    ASSERT_EQ(c.max_payload, 16384u);
    std::vector<uint8_t> buf(c.max_payload);
    std::vector<uint8_t> frame;
    int got = 0;
    // Each transfer brings one payload with a 12-byte header, so at most 16384 - 12 = 16372 bytes
    // of picture. A frame of 196608 bytes needs at least 13 of them; the limit of 100 ends the
    // loop if no end of frame comes.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(libusb_bulk_transfer(h, 0x82, buf.data(), static_cast<int>(buf.size()), &got, 1000), 0);
        ASSERT_GE(got, 12);
        ASSERT_EQ(buf[0], 12);
        frame.insert(frame.end(), buf.begin() + 12, buf.begin() + got);
        // Bit 1 of the header's flag byte marks the last payload of a frame.
        if (buf[1] & 0x02) break;
    }
    ASSERT_EQ(frame.size(), 196608u);
    std::vector<uint8_t> expected(196608);
    ASSERT_EQ(vcam_scene_render(0, 1, 0, expected.data(), expected.size()), 0);
    EXPECT_EQ(frame, expected);
}

TEST_F(Profiles, MjpegFramesVaryInSizeAndAreJpegFramed) {
    start({VCAM_PROFILE_MJPEG});
    ASSERT_EQ(vcam_set_pacing(0, VCAM_PACING_FAST), 0);
    libusb_device_handle *h = open(0x1d6b, 0x0102);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(claim(h, 1), 0);
    ProbeCtrl c;
    // In units of 100 ns, so about 30 frames per second.
    c.interval = 333333;
    ASSERT_EQ(negotiate(h, 1, 26, c), 0);
    EXPECT_EQ(c.max_frame, 640u * 480u * 2u);
    ASSERT_EQ(libusb_set_interface_alt_setting(h, 1, 2), 0);
    EventThread events(ctx);
    IsoReceiver rx(h, 0x82, 32, 3072);
    ASSERT_EQ(rx.submit_all(), 0);
    ASSERT_TRUE(rx.wait_frames(3));
    rx.cancel_all();
    // The event thread fills rx.frames, so they are read under the lock. Being declared after rx,
    // the lock is released before rx is destroyed.
    std::lock_guard lock(rx.mu);
    std::set<size_t> sizes;
    for (size_t i = 0; i < 3; ++i) {
        const auto &d = rx.frames[i].data;
        // Keeps the indexing from the end of the data within bounds.
        ASSERT_GE(d.size(), 8u);
        // A JPEG image starts with ff d8 and ends with ff d9.
        EXPECT_EQ(d[0], 0xff);
        EXPECT_EQ(d[1], 0xd8);
        EXPECT_EQ(d[d.size() - 2], 0xff);
        EXPECT_EQ(d[d.size() - 1], 0xd9);
        EXPECT_LT(d.size(), c.max_frame);
        sizes.insert(d.size());
    }
    // The set drops duplicates, so it holds three entries only if all three sizes differ.
    EXPECT_EQ(sizes.size(), 3u);
}

TEST_F(Profiles, StillTriggerSendsOneStillFrame) {
    start({VCAM_PROFILE_STILL});
    ASSERT_EQ(vcam_set_pacing(0, VCAM_PACING_FAST), 0);
    libusb_device_handle *h = open(0x1d6b, 0x0107);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(claim(h, 1), 0);
    ProbeCtrl c;
    c.interval = 333333;
    // The video size differs from the still size on purpose: 153600 bytes against 614400 tell the
    // two frames apart below.
    c.frame = 2;  // 320 x 240
    ASSERT_EQ(negotiate(h, 1, 26, c), 0);
    // Still probe and commit: format 1, still size 1 (640 x 480).
    uint8_t still[11] = {1, 1, 0};
    ASSERT_EQ(libusb_control_transfer(h, 0x21, 0x01, 0x0300, 1, still, 11, 1000), 11);
    // Reads the probe back into the same buffer, so the commit sends what the device answered, not
    // the three bytes first filled in.
    ASSERT_EQ(libusb_control_transfer(h, 0xa1, 0x81, 0x0300, 1, still, 11, 1000), 11);
    uint32_t still_size;
    // The size field starts at the odd offset 3, so it is copied out instead of being read through
    // a cast pointer.
    std::memcpy(&still_size, still + 3, 4);
    EXPECT_EQ(still_size, 640u * 480u * 2u);
    ASSERT_EQ(libusb_control_transfer(h, 0x21, 0x01, 0x0400, 1, still, 11, 1000), 11);
    uint8_t trigger = 1;
    // Triggered before the alt setting starts the stream, so the still image is the first frame to
    // arrive and video follows.
    ASSERT_EQ(libusb_control_transfer(h, 0x21, 0x01, 0x0500, 1, &trigger, 1, 1000), 1);
    ASSERT_EQ(libusb_set_interface_alt_setting(h, 1, 2), 0);
    EventThread events(ctx);
    IsoReceiver rx(h, 0x82, 32, 3072);
    ASSERT_EQ(rx.submit_all(), 0);
    ASSERT_TRUE(rx.wait_frames(2));
    rx.cancel_all();
    std::lock_guard lock(rx.mu);
    EXPECT_EQ(rx.frames[0].data.size(), 640u * 480u * 2u);
    EXPECT_EQ(rx.frames[1].data.size(), 320u * 240u * 2u);
    // Bit 5 of the payload header marks still image data: set on the first payload, clear again
    // once video is running.
    EXPECT_EQ(rx.payloads.front().info & 0x20, 0x20);
    EXPECT_EQ(rx.payloads.back().info & 0x20, 0);
}

TEST_F(Profiles, SecondStreamingInterfaceCarriesGray16) {
    start({VCAM_PROFILE_MULTI_STREAM});
    ASSERT_EQ(vcam_set_pacing(0, VCAM_PACING_FAST), 0);
    libusb_device_handle *h = open(0x1d6b, 0x0109);
    ASSERT_NE(h, nullptr);
    // Interface 2 has its own negotiation, alt settings and endpoint 0x83; interface 1 is never
    // claimed here.
    ASSERT_EQ(claim(h, 2), 0);
    ProbeCtrl c;
    ASSERT_EQ(negotiate(h, 2, 26, c), 0);
    EXPECT_EQ(c.max_frame, 256u * 192u * 2u);
    ASSERT_EQ(libusb_set_interface_alt_setting(h, 2, 3), 0);
    EventThread events(ctx);
    IsoReceiver rx(h, 0x83, 32, 3072);
    ASSERT_EQ(rx.submit_all(), 0);
    ASSERT_TRUE(rx.wait_frames(1));
    rx.cancel_all();
    std::lock_guard lock(rx.mu);
    const auto &d = rx.frames[0].data;
    ASSERT_EQ(d.size(), 98304u);
    vcam_frame_truth t{};
    ASSERT_EQ(vcam_scene_truth(0, 1, &t), 0);
    // Rows are 256 pixels of two bytes each: a spot at x = 10, y = 3 would be at (3 * 256 + 10) *
    // 2 = 1556.
    const size_t off = (t.spot_y * 256u + t.spot_x) * 2u;
    EXPECT_EQ(d[off] | (d[off + 1] << 8), t.spot_raw);
}

TEST_F(Profiles, RawDescriptorsAreReplayed) {
    // A minimal UVC 1.0 camera: YUY2 160 x 120 at 30 fps, iso 1 alt of 512 bytes.
    const uint8_t device[18] = {18, 1, 0, 2, 0xef, 2, 1, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 1, 2, 0, 1};
    // The zero total lengths are filled in below. The frame descriptor holds the values checked at
    // the end: 0x9600 = 38400 bytes (160 * 120 * 2) and 0x051615 = 333333 for the interval.
    std::vector<uint8_t> cfg = {9, 2, 0, 0, 2, 1, 0, 0x80, 50,
                                9, 4, 0, 0, 0, 0x0e, 1, 0, 0,
                                13, 0x24, 1, 0, 1, 13, 0, 0x80, 0x8d, 0x5b, 0, 1, 1,
                                9, 4, 1, 0, 0, 0x0e, 2, 0, 0,
                                14, 0x24, 1, 1, 0, 0, 0x81, 0, 0, 0, 0, 0, 1, 0,
                                27, 0x24, 4, 1, 1, 'Y', 'U', 'Y', '2', 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71, 16, 1, 0, 0, 0, 0,
                                30, 0x24, 5, 1, 0, 160, 0, 120, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x96, 0, 0, 0x15, 0x16, 0x05, 0, 1, 0x15, 0x16, 0x05, 0,
                                9, 4, 1, 1, 1, 0x0e, 2, 0, 0,
                                7, 5, 0x81, 5, 0, 2, 1};
    // The whole block is 127 bytes, so the low byte of the total length is enough.
    cfg[2] = static_cast<uint8_t>(cfg.size());
    // The VS input header's wTotalLength covers header, format and frame.
    cfg[9 + 9 + 13 + 9 + 4] = 14 + 27 + 30;
    // USB string indexes start at 1: the device descriptor's product index 2 is the second entry
    // here.
    const char *strings[] = {"Replay Inc", "Replayed Cam"};
    ASSERT_EQ(vcam_testbed_start(), 0);
    ASSERT_EQ(vcam_add_raw_device(device, sizeof device, cfg.data(), cfg.size(), strings, 2, 480), 0)
        << vcam_last_error();
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device_handle *h = open(0x1234, 0x5678);
    ASSERT_NE(h, nullptr);
    unsigned char name[64] = {};
    ASSERT_GT(libusb_get_string_descriptor_ascii(h, 2, name, sizeof name), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(name), "Replayed Cam");
    ASSERT_EQ(claim(h, 1), 0);
    ProbeCtrl c;
    c.interval = 333333;
    ASSERT_EQ(negotiate(h, 1, 26, c), 0);
    EXPECT_EQ(c.max_frame, 38400u);
    // The payload limit follows the endpoint's packet size in alt setting 1, bytes 0, 2, which is
    // 512.
    EXPECT_EQ(c.max_payload, 512u);
    EXPECT_EQ(c.interval, 333333u);
}

TEST_F(Profiles, NonVideoDeviceHasNoVideoFunction) {
    start({VCAM_PROFILE_NON_VIDEO});
    libusb_device_handle *h = open(0x1d6b, 0x01ff);
    ASSERT_NE(h, nullptr);
    uint8_t b[26] = {};
    // Both the UVC probe request and the vendor status read must be stalled, which libusb reports
    // as a pipe error.
    EXPECT_EQ(libusb_control_transfer(h, 0xa1, 0x81, 0x0100, 0, b, 26, 1000), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(libusb_control_transfer(h, 0xc1, 0x44, 0x78, 0x0200, b, 1, 1000), LIBUSB_ERROR_PIPE);
}

}  // namespace
}  // namespace vcam_test
