// Control transfers: the wire log records setup and data of both directions;
// UVC class requests answer by the device's class version.
#include <cstring>

#include "usb_fixture.hpp"
#include "uvc_helpers.hpp"
#include "wire_helpers.hpp"

namespace vcam_test {
namespace {

// Sends control and interrupt transfers to a simulated camera through libusb, then checks both
// ends: what the host call returned and what the model logged or stored. A test first starts a
// device with one profile and opens it by vendor and product ID. The UVC requests carry their
// target in the index word, an interface number in the low byte and an entity in the high byte.
// Later assertions on the log or the committed stream build on the earlier calls, so the order of
// calls matters.
class Control : public UsbTest {};

TEST_F(Control, VendorWriteThenReadIsLoggedWithItsBytes) {
    start({VCAM_PROFILE_THERMAL});
    libusb_device_handle *h = open(0x0bda, 0x5840);
    ASSERT_NE(h, nullptr);
    vcam_wire_clear();
    // Bit 15 set: stored without running anything.
    ASSERT_EQ(reg_write(h, 0x9d40, {0xde, 0xad, 0xbe, 0xef}), 4);
    // 0x9d40 with bit 15 dropped is 0x1d40, so the read goes back to the bytes just written.
    std::vector<uint8_t> back(4);
    ASSERT_EQ(reg_read(h, 0x1d40, back), 4);
    EXPECT_EQ(back, (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
    EXPECT_EQ(vcam_command_count(0), 0);

    const auto log = wire();
    ASSERT_EQ(log.size(), 2u);
    // Setup fields are little-endian: value 0x0078 goes out as 78 00, index 0x9d40 as 40 9d,
    // length 4 as 04 00. Only the direction bit, 0x80, and the request number tell the read from
    // the write apart from its address.
    const uint8_t setup_out[8] = {0x41, 0x45, 0x78, 0x00, 0x40, 0x9d, 0x04, 0x00};
    const uint8_t setup_in[8] = {0xc1, 0x44, 0x78, 0x00, 0x40, 0x1d, 0x04, 0x00};
    EXPECT_EQ(std::memcmp(log[0].entry.setup, setup_out, 8), 0);
    EXPECT_EQ(std::memcmp(log[1].entry.setup, setup_in, 8), 0);
    for (const auto &w : log) {
        EXPECT_EQ(w.entry.kind, VCAM_WIRE_CONTROL);
        EXPECT_EQ(w.entry.result, VCAM_WIRE_OK);
        EXPECT_EQ(w.data, (std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef}));
    }
    EXPECT_LE(log[0].entry.time_ns, log[1].entry.time_ns);
    EXPECT_EQ(log[1].entry.index, log[0].entry.index + 1);

    // Called without a buffer, the formatter gives the text length; the extra byte holds the
    // terminating zero.
    std::vector<char> text(static_cast<size_t>(vcam_wire_format(nullptr, 0)) + 1);
    ASSERT_GT(vcam_wire_format(text.data(), text.size()), 0);
    EXPECT_NE(std::strstr(text.data(), "dev0 ctrl 41 45 78 00 40 9d 04 00 ok : de ad be ef\n"), nullptr) << text.data();
}

TEST_F(Control, ProbeBlockLengthFollowsTheClassVersion) {
    struct Case {
        vcam_profile profile;
        uint16_t good, bad;
        uint32_t clock;
    };
    // The 26-byte UVC 1.0 block ends just where the clock frequency would begin, at offset 26, so
    // its clock stays 0.
    for (const Case &c : {Case{VCAM_PROFILE_THERMAL, 26, 34, 0}, Case{VCAM_PROFILE_UVC11, 34, 26, 48000000},
                          Case{VCAM_PROFILE_UVC15, 48, 34, 48000000}}) {
        SCOPED_TRACE(c.profile);
        start({c.profile});
        libusb_device_handle *h = open(0x0bda, 0x5840);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(claim(h, 1), 0);
        uint8_t b[48] = {};
        EXPECT_EQ(libusb_control_transfer(h, 0xa1, 0x81, 0x0100, 1, b, c.bad, 1000), LIBUSB_ERROR_PIPE);
        uint8_t err = 0xff;  // VC_REQUEST_ERROR_CODE_CONTROL: invalid request
        // Has to follow the stalled request directly, since this control describes the latest
        // failure. The 0xff start value shows that the device really wrote the byte.
        EXPECT_EQ(libusb_control_transfer(h, 0xa1, 0x81, 0x0200, 0, &err, 1, 1000), 1);
        EXPECT_EQ(err, 0x07);
        uint8_t len[2] = {};
        EXPECT_EQ(libusb_control_transfer(h, 0xa1, 0x85, 0x0100, 1, len, 2, 1000), 2);
        EXPECT_EQ(len[0], c.good);
        ProbeCtrl p;
        // Intervals count units of 100 ns: 333333 asks for about 30 frames a second, 400000 gives
        // 25.
        p.interval = 333333;  // not offered: the device picks its nearest
        ASSERT_EQ(negotiate(h, 1, c.good, p), 0);
        EXPECT_EQ(p.interval, 400000u);
        EXPECT_EQ(p.max_frame, 196608u);
        EXPECT_EQ(p.clock, c.clock);
        vcam_stream_state st{};
        ASSERT_EQ(vcam_get_stream_state(0, &st), 0);
        EXPECT_EQ(st.committed, 1);
        EXPECT_EQ(st.frame_interval, 400000u);
        // Ends this case's device before the next start. The test framework calls TearDown once
        // more after the body, so it has to bear a repeat.
        TearDown();
    }
}

TEST_F(Control, CommitOfAnUnknownFrameStalls) {
    start({VCAM_PROFILE_THERMAL});
    libusb_device_handle *h = open(0x0bda, 0x5840);
    ASSERT_NE(h, nullptr);
    uint8_t b[26] = {1, 0, 1, 7};  // frame index 7 does not exist
    EXPECT_EQ(libusb_control_transfer(h, 0x21, 0x01, 0x0200, 1, b, 26, 1000), LIBUSB_ERROR_PIPE);
    vcam_stream_state st{};
    ASSERT_EQ(vcam_get_stream_state(0, &st), 0);
    EXPECT_EQ(st.committed, 0);
}

TEST_F(Control, UnitControlsAreStoredPerEntity) {
    start({VCAM_PROFILE_THERMAL});
    libusb_device_handle *h = open(0x0bda, 0x5840);
    ASSERT_NE(h, nullptr);
    uint8_t v[2] = {0x34, 0x12};
    // Brightness (selector 2) of processing unit 2.
    ASSERT_EQ(libusb_control_transfer(h, 0x21, 0x01, 0x0200, 0x0200, v, 2, 1000), 2);
    uint8_t r[2] = {};
    ASSERT_EQ(libusb_control_transfer(h, 0xa1, 0x81, 0x0200, 0x0200, r, 2, 1000), 2);
    EXPECT_EQ(r[0], 0x34);
    EXPECT_EQ(r[1], 0x12);
    // Entity 9 does not exist.
    EXPECT_EQ(libusb_control_transfer(h, 0xa1, 0x81, 0x0200, 0x0900, r, 2, 1000), LIBUSB_ERROR_PIPE);
}

TEST_F(Control, KernelDriverIsDetachedAndReattached) {
    start({VCAM_PROFILE_THERMAL});
    libusb_device_handle *h = open(0x0bda, 0x5840);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(libusb_kernel_driver_active(h, 0), 1);
    EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_detach_kernel_driver(h, 0), 0);
    EXPECT_EQ(libusb_kernel_driver_active(h, 0), 0);
    EXPECT_EQ(libusb_claim_interface(h, 0), 0);
    // Release comes before attach because libusb refuses to give an interface back to its kernel
    // driver while the claim is still held.
    EXPECT_EQ(libusb_release_interface(h, 0), 0);
    EXPECT_EQ(libusb_attach_kernel_driver(h, 0), 0);
    EXPECT_EQ(libusb_kernel_driver_active(h, 0), 1);
}

TEST_F(Control, StatusPacketsCompleteInterruptTransfers) {
    start({VCAM_PROFILE_THERMAL});
    libusb_device_handle *h = open(0x0bda, 0x5840);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(claim(h, 0), 0);
    const uint8_t pkt[] = {0x01, 0x02, 0x00, 0x02, 0x00, 0x34, 0x12};
    ASSERT_EQ(vcam_status_push(0, pkt, sizeof pkt), 0);
    uint8_t buf[32] = {};
    int got = 0;
    ASSERT_EQ(libusb_interrupt_transfer(h, 0x81, buf, sizeof buf, &got, 1000), 0);
    // A packet shorter than the buffer ends the transfer, so only the first `got` bytes, seven
    // here, are compared.
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + got), std::vector<uint8_t>(pkt, pkt + sizeof pkt));
    // Nothing queued: the transfer waits until its time-out.
    EXPECT_EQ(libusb_interrupt_transfer(h, 0x81, buf, sizeof buf, &got, 50), LIBUSB_ERROR_TIMEOUT);
}

}  // namespace
}  // namespace vcam_test
