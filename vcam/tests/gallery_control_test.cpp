// The model's switches for misbehaving control requests and status
// endpoints, seen from a plain libusb host: short answers, late answers,
// fixed probe fields, a halted status endpoint and a flood of status packets.
#include <chrono>
#include <cstring>

#include "usb_fixture.hpp"
#include "wire_helpers.hpp"

namespace vcam_test {
namespace {

using Clock = std::chrono::steady_clock;

// Holds the one open handle that the tests and get_probe share; open_camera has to run before
// either uses it.
class GalleryControl : public UsbTest {
protected:
    libusb_device_handle *h = nullptr;
    // Returns nothing because ASSERT macros work only in void functions. A failure here ends the
    // helper, not the test that called it.
    void open_camera(vcam_profile profile) {
        start({profile});
        h = open(0x0bda, 0x5840);
        ASSERT_NE(h, nullptr);
    }
    // GET_CUR of the probe control of interface 1, `length` bytes asked.
    int get_probe(uint8_t *buf, uint16_t length, unsigned timeout_ms = 1000) {
        // Gives the number of bytes received, which may be less than asked, or a negative libusb
        // error.
        return libusb_control_transfer(h, 0xa1, 0x81, 0x0100, 1, buf, length, timeout_ms);
    }
};

// Reads a little-endian word: 78 56 34 12 gives 0x12345678. The top byte is widened to unsigned
// first, since shifting a value of 0x80 or more by 24 would not fit a signed int.
uint32_t u32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

TEST_F(GalleryControl, ShortAnswersCutTheDataStage) {
    open_camera(VCAM_PROFILE_UVC11);
    ASSERT_EQ(claim(h, 1), 0);
    // The second GET_CUR is cut to 26 bytes; then whole again.
    ASSERT_EQ(vcam_fault_control_short(0, 0xa1, 0x81, 0x0100, 1, 26, 1, 1), 0) << vcam_last_error();
    uint8_t buf[34];
    EXPECT_EQ(get_probe(buf, 34), 34);
    // A short data stage is no error to libusb: the call succeeds and the byte count alone tells.
    EXPECT_EQ(get_probe(buf, 34), 26);
    // Nothing is skipped this time, so the very next request is answered with no data, and the one
    // after it is whole.
    ASSERT_EQ(vcam_fault_control_short(0, 0xa1, 0x81, 0x0100, 1, 0, 0, 1), 0);
    EXPECT_EQ(get_probe(buf, 34), 0) << "an empty data stage";
    EXPECT_EQ(get_probe(buf, 34), 34);
    const auto log = wire();
    // The log was not cleared after opening, so four records also mean that nothing before the
    // first probe was logged.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1].data.size(), 26u);
    EXPECT_EQ(log[2].data.size(), 0u);
    EXPECT_EQ(log[1].entry.result, VCAM_WIRE_OK);
}

TEST_F(GalleryControl, SlowAnswersArriveLateOrTimeOut) {
    open_camera(VCAM_PROFILE_THERMAL);
    ASSERT_EQ(claim(h, 1), 0);
    ASSERT_EQ(vcam_fault_control_slow(0, 0xa1, 0x81, 0x0100, -1, 200, 0, 1), 0) << vcam_last_error();
    // Both faults match the same request and are good for one use each. They are taken in the
    // order they were set: 200 ms for the first read, 5000 ms for the second.
    ASSERT_EQ(vcam_fault_control_slow(0, 0xa1, 0x81, 0x0100, -1, 5000, 0, 1), 0);
    uint8_t buf[26];
    vcam_wire_clear();
    Clock::time_point start = Clock::now();
    EXPECT_EQ(get_probe(buf, 26, 2000), 26) << "answered after 200 ms, within the host's 2 s";
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    // Offset 18 of the probe block holds the largest frame size, here 256 x 384 x 2 bytes.
    EXPECT_EQ(u32(buf + 18), 196608u);
    start = Clock::now();
    EXPECT_EQ(get_probe(buf, 26, 50), LIBUSB_ERROR_TIMEOUT) << "the host gives up first";
    // A limit well under the 5000 ms delay shows that the host's 50 ms time-out ended the call,
    // not the late answer.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(get_probe(buf, 26, 50), 26) << "the fault was used up";
    const auto log = wire();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].entry.result, VCAM_WIRE_OK);
    EXPECT_EQ(log[0].data.size(), 26u);
    EXPECT_EQ(log[1].entry.result, VCAM_WIRE_TIMEOUT);
    EXPECT_EQ(log[2].entry.result, VCAM_WIRE_OK);
}

TEST_F(GalleryControl, ProbeFieldsFixedInEveryAnswer) {
    open_camera(VCAM_PROFILE_UVC11);
    ASSERT_EQ(claim(h, 1), 0);
    ASSERT_EQ(vcam_fault_probe_field(0, VCAM_PROBE_MAX_VIDEO_FRAME_SIZE, 0), 0);
    ASSERT_EQ(vcam_fault_probe_field(0, VCAM_PROBE_MAX_PAYLOAD_TRANSFER_SIZE, 0x12345678), 0);
    ASSERT_EQ(vcam_fault_probe_field(0, VCAM_PROBE_CLOCK_FREQUENCY, 7), 0);
    // The cast makes a value outside the three known fields, which has to be turned down rather
    // than stored.
    EXPECT_EQ(vcam_fault_probe_field(0, static_cast<vcam_probe_field>(3), 0), VCAM_ERROR_INVALID_PARAM);
    // GET_CUR, GET_MIN, GET_MAX and GET_DEF, each on the probe (0x0100) and commit (0x0200)
    // controls, so the fixed values must show in all eight answers.
    for (uint8_t request : {0x81, 0x82, 0x83, 0x87}) {
        for (uint16_t selector : {0x0100, 0x0200}) {
            // Packs both loop values into one number: 0x81 with 0x0100 becomes 0x810100, printed
            // in decimal as 8454400.
            SCOPED_TRACE(int{request} * 0x10000 + selector);
            uint8_t buf[34] = {};
            ASSERT_EQ(libusb_control_transfer(h, 0xa1, request, selector, 1, buf, 34, 1000), 34);
            EXPECT_EQ(u32(buf + 18), 0u);
            EXPECT_EQ(u32(buf + 22), 0x12345678u);
            EXPECT_EQ(u32(buf + 26), 7u);
            EXPECT_EQ(buf[2], 1) << "the other fields as negotiated";
        }
    }
    // Clearing the faults brings back the real frame size without a new negotiation.
    ASSERT_EQ(vcam_fault_clear(0), 0);
    uint8_t buf[34] = {};
    ASSERT_EQ(get_probe(buf, 34), 34);
    EXPECT_EQ(u32(buf + 18), 196608u);
}

TEST_F(GalleryControl, HaltedStatusEndpointStallsUntilCleared) {
    open_camera(VCAM_PROFILE_THERMAL);
    ASSERT_EQ(claim(h, 0), 0);
    // Mode 1 stalls until the halt is cleared, mode 2 stalls whatever the host does, and 0 ends
    // the fault.
    ASSERT_EQ(vcam_fault_status_stall(0, 1), 0);
    const uint8_t pkt[] = {0x01, 0x02, 0x00, 0x02, 0x00, 0x07};
    ASSERT_EQ(vcam_status_push(0, pkt, sizeof pkt), 0);
    uint8_t buf[32];
    int got = -1;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(libusb_interrupt_transfer(h, 0x81, buf, sizeof buf, &got, 1000), LIBUSB_ERROR_PIPE);
    // Stalled submissions count as well, so a host that keeps retrying can be caught by this
    // number.
    EXPECT_EQ(vcam_status_urb_count(0), 3);
    ASSERT_EQ(libusb_clear_halt(h, 0x81), 0);
    ASSERT_EQ(libusb_interrupt_transfer(h, 0x81, buf, sizeof buf, &got, 1000), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + got), std::vector<uint8_t>(pkt, pkt + sizeof pkt))
        << "the queued packet waited for the endpoint";
    // A CLEAR_FEATURE(ENDPOINT_HALT) request clears it too.
    ASSERT_EQ(vcam_fault_status_stall(0, 1), 0);
    EXPECT_EQ(libusb_interrupt_transfer(h, 0x81, buf, sizeof buf, &got, 1000), LIBUSB_ERROR_PIPE);
    // The same clear sent by hand: request type 0x02 addresses an endpoint, request 0x01 is
    // CLEAR_FEATURE, value 0 the halt and index 0x81 the endpoint.
    ASSERT_EQ(libusb_control_transfer(h, 0x02, 0x01, 0, 0x81, nullptr, 0, 1000), 0);
    // Five bytes instead of six, so that the length tells this packet from the one delivered
    // earlier.
    ASSERT_EQ(vcam_status_push(0, pkt, 5), 0);
    EXPECT_EQ(libusb_interrupt_transfer(h, 0x81, buf, sizeof buf, &got, 1000), 0);
    EXPECT_EQ(got, 5);
    // Broken firmware: the stall outlives every clear.
    ASSERT_EQ(vcam_fault_status_stall(0, 2), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(libusb_interrupt_transfer(h, 0x81, buf, sizeof buf, &got, 1000), LIBUSB_ERROR_PIPE);
        ASSERT_EQ(libusb_clear_halt(h, 0x81), 0);
    }
    // Three matches the libusb_clear_halt calls so far, one before and two in the loop, without
    // the clear sent as a plain control transfer.
    EXPECT_EQ(vcam_status_halt_clears(0), 3);
    ASSERT_EQ(vcam_fault_status_stall(0, 0), 0);
    ASSERT_EQ(vcam_status_push(0, pkt, 6), 0);
    EXPECT_EQ(libusb_interrupt_transfer(h, 0x81, buf, sizeof buf, &got, 1000), 0);
}

TEST_F(GalleryControl, StatusFloodAnswersEverySubmission) {
    open_camera(VCAM_PROFILE_THERMAL);
    ASSERT_EQ(claim(h, 0), 0);
    const uint8_t pkt[] = {0x02, 0x01, 0x00, 0x01};
    // The last argument is the number of submissions to answer: 3 here, without limit for -1, and
    // none for 0.
    ASSERT_EQ(vcam_fault_status_flood(0, pkt, sizeof pkt, 3), 0);
    uint8_t buf[32];
    int got = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(libusb_interrupt_transfer(h, 0x81, buf, sizeof buf, &got, 1000), 0);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + got), std::vector<uint8_t>(pkt, pkt + sizeof pkt));
    }
    EXPECT_EQ(libusb_interrupt_transfer(h, 0x81, buf, sizeof buf, &got, 50), LIBUSB_ERROR_TIMEOUT)
        << "three packets, then quiet";
    ASSERT_EQ(vcam_fault_status_flood(0, pkt, sizeof pkt, -1), 0);
    // No packet is pushed in between, so each of the 200 polls must be answered by the flood
    // itself.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(libusb_interrupt_transfer(h, 0x81, buf, sizeof buf, &got, 1000), 0);
    ASSERT_EQ(vcam_fault_status_flood(0, nullptr, 0, 0), 0);
    EXPECT_EQ(libusb_interrupt_transfer(h, 0x81, buf, sizeof buf, &got, 50), LIBUSB_ERROR_TIMEOUT);
    // A flood that is switched on needs a packet to send; no packet is accepted only together with
    // a count of 0, as above.
    EXPECT_EQ(vcam_fault_status_flood(0, nullptr, 0, 2), VCAM_ERROR_INVALID_PARAM);
}

}  // namespace
}  // namespace vcam_test
