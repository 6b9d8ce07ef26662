// Scripted faults: control requests, interface claims, opening, the stream.
#include <algorithm>
#include <cstring>

#include "thermal_fixture.hpp"
#include "uvc_helpers.hpp"
#include "wire_helpers.hpp"

namespace vcam_test {
namespace {

using Faults = ThermalTest;

// Each fault is checked from both sides: the error libusb hands to the caller, and the outcome the
// wire log keeps for the same request.
TEST_F(Faults, ControlFaultsMapToLibusbErrors) {
    struct Case {
        vcam_control_fault fault;
        int error;
        int wire_result;
    };
    for (const Case &c : {Case{VCAM_FAULT_STALL, LIBUSB_ERROR_PIPE, VCAM_WIRE_STALL},
                          Case{VCAM_FAULT_TIMEOUT, LIBUSB_ERROR_TIMEOUT, VCAM_WIRE_TIMEOUT},
                          Case{VCAM_FAULT_IO_ERROR, LIBUSB_ERROR_IO, VCAM_WIRE_ERROR}}) {
        SCOPED_TRACE(c.fault);
        open_thermal();
        // The second status read fails, once; the others pass.
        ASSERT_EQ(vcam_fault_control(0, 0xc1, 0x44, 0x78, 0x0200, c.fault, 1, 1), 0);
        // The log is read by position below, so records from opening the camera must not come
        // first.
        vcam_wire_clear();
        uint8_t s = 0;
        EXPECT_EQ(libusb_control_transfer(h, 0xc1, 0x44, 0x78, 0x0200, &s, 1, 200), 1);
        EXPECT_EQ(libusb_control_transfer(h, 0xc1, 0x44, 0x78, 0x0200, &s, 1, 200), c.error);
        EXPECT_EQ(libusb_control_transfer(h, 0xc1, 0x44, 0x78, 0x0200, &s, 1, 200), 1);
        // Requests that do not match are untouched.
        EXPECT_EQ(libusb_control_transfer(h, 0xc1, 0x44, 0x78, 0x000c, &s, 1, 200), 1);
        const auto log = wire();
        ASSERT_EQ(log.size(), 4u);
        EXPECT_EQ(log[0].entry.result, VCAM_WIRE_OK);
        EXPECT_EQ(log[1].entry.result, c.wire_result);
        EXPECT_EQ(log[2].entry.result, VCAM_WIRE_OK);
        // Every case needs a fresh device, as the next open_thermal starts one again.
        TearDown();
    }
}

TEST_F(Faults, UnplugOnARequestFailsItWithNoDevice) {
    open_thermal();
    // -1 matches any value and index, so the first register write sets off the unplug whatever its
    // address.
    ASSERT_EQ(vcam_fault_control(0, 0x41, 0x45, -1, -1, VCAM_FAULT_UNPLUG, 0, 1), 0);
    EXPECT_EQ(reg_write(h, 0x9d00, {1, 2, 3, 4}), LIBUSB_ERROR_NO_DEVICE);
    // The fault was good for one request, yet this different one fails too, because the device
    // stays gone. Its slot can still be queried.
    EXPECT_EQ(status(h), LIBUSB_ERROR_NO_DEVICE);
    vcam_device_info info{};
    ASSERT_EQ(vcam_get_device_info(0, &info), 0);
    EXPECT_EQ(info.unplugged, 1);
}

TEST_F(Faults, ClaimRefusedWithBusy) {
    open_thermal();
    ASSERT_EQ(vcam_fault_claim_busy(0, 1, 1), 0);
    EXPECT_EQ(claim(h, 1), LIBUSB_ERROR_BUSY);
    // Only interface 1 is refused; the claim on interface 0 goes through while the fault is on.
    EXPECT_EQ(claim(h, 0), 0);
    ASSERT_EQ(vcam_fault_claim_busy(0, 1, 0), 0);
    EXPECT_EQ(claim(h, 1), 0);
}

TEST_F(Faults, OpenRefusedWithAccessDeniedThenAllowedAgain) {
    start({VCAM_PROFILE_THERMAL});
    libusb_device **list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
    ASSERT_EQ(vcam_fault_open_denied(0, 1), 0);
    libusb_device_handle *dh = nullptr;
    EXPECT_EQ(libusb_open(list[0], &dh), LIBUSB_ERROR_ACCESS);
    ASSERT_EQ(vcam_fault_open_denied(0, 0), 0);
    EXPECT_EQ(libusb_open(list[0], &dh), 0);
    // The checks on opening do not stop the test when they fail, so there may be no handle to
    // close.
    if (dh) libusb_close(dh);
    libusb_free_device_list(list, 1);
}

// Stream faults on the first frame, seen by a host-style reassembler.
class StreamFaults : public Faults {
protected:
    // Copies of the receiver's results, taken once the stream has ended, because the receiver
    // itself lives only inside run.
    std::vector<Frame> frames;
    std::vector<Payload> payloads;
    int error_packets = 0;
    std::vector<int> final_status;
    std::vector<int> resubmit_errors;

    // Streams with one fault set and leaves the results in the members above. With the default
    // frame 0 the fault hits the first frame. An ASSERT that fails in here leaves only this
    // function, so the calling test still goes on to its own checks.
    void run(vcam_stream_fault fault, unsigned payload, int32_t param, size_t want_frames = 2,
             uint32_t frame = 0, vcam_pacing pacing = VCAM_PACING_FAST) {
        open_thermal();
        ASSERT_EQ(vcam_set_pacing(0, pacing), 0);
        // Set before the stream starts, or the first frame could pass unharmed.
        ASSERT_EQ(vcam_fault_stream(0, fault, frame, 1, payload, param), 0);
        ASSERT_EQ(claim(h, 1), 0);
        ProbeCtrl c;
        ASSERT_EQ(negotiate(h, 1, 26, c), 0);
        // Alternate setting 3 carries 3072 bytes per microframe, the packet size the receiver asks
        // for. It is selected after the commit, which fixes the format the device will send.
        ASSERT_EQ(libusb_set_interface_alt_setting(h, 1, 3), 0);
        // Declared before the receiver so that it is destroyed after it: cancelled transfers
        // complete only while something handles libusb events.
        EventThread events(ctx);
        IsoReceiver rx(h, 0x82, 32, 3072);
        ASSERT_EQ(rx.submit_all(), 0);
        rx.wait_frames(want_frames, 3000);
        rx.cancel_all();
        // The receiver's vectors are filled from the event thread, so they are copied under its
        // lock.
        std::lock_guard lock(rx.mu);
        frames = rx.frames;
        payloads = rx.payloads;
        error_packets = rx.error_packets;
        final_status = rx.final_status;
        resubmit_errors = rx.resubmit_errors;
    }
    // The model writes a frame counter into the first four data bytes; a frame too short to hold
    // one gives 0.
    uint32_t stamp(const Frame &f) {
        uint32_t s = 0;
        if (f.data.size() >= 4) std::memcpy(&s, f.data.data(), 4);
        return s;
    }
};

TEST_F(StreamFaults, LostPayloadsShortenTheFrame) {
    struct Case {
        vcam_stream_fault fault;
        int32_t param;
        size_t size;
        int error_packets;
    };
    // A full packet of 3072 bytes carries a 12-byte header and 3060 bytes of data. Losing payload
    // 3 thus leaves 196608 - 3060 = 193548 bytes, while a payload shortened by 100 costs just
    // those 100.
    for (const Case &c : {Case{VCAM_FAULT_UVC_ERROR_BIT, 0, 196608 - 3060, 0},
                          Case{VCAM_FAULT_PACKET_ERROR, 0, 196608 - 3060, 1},
                          Case{VCAM_FAULT_SHORT_PAYLOAD, 100, 196608 - 100, 0},
                          Case{VCAM_FAULT_FRAME_SIZE, 1000, 196608 + 1000, 0},
                          Case{VCAM_FAULT_FRAME_SIZE, -196608, 0, 0}}) {
        SCOPED_TRACE(c.fault);
        run(c.fault, 3, c.param);
        if (c.size == 0) {
            // An empty frame is a lone EOF header: the host completes nothing.
            ASSERT_FALSE(frames.empty());
            // Frame 1 had no data to deliver, so the first frame the receiver kept is number 2.
            EXPECT_EQ(stamp(frames[0]), 2u);
            EXPECT_EQ(payloads[0].data_length, 0u);
            EXPECT_EQ(payloads[0].info & 0x02, 0x02);
        } else {
            ASSERT_GE(frames.size(), 2u);
            EXPECT_EQ(frames[0].data.size(), c.size);
            EXPECT_EQ(frames[1].data.size(), 196608u) << "only the first frame is faulted";
        }
        EXPECT_EQ(error_packets, c.error_packets);
        TearDown();
    }
}

TEST_F(StreamFaults, EmptyPayloadIsInsertedWithoutLosingData) {
    run(VCAM_FAULT_EMPTY_PAYLOAD, 5, 0);
    ASSERT_GE(frames.size(), 1u);
    EXPECT_EQ(frames[0].data.size(), 196608u);
    ASSERT_GT(payloads.size(), 6u);
    EXPECT_EQ(payloads[5].data_length, 0u);
    EXPECT_EQ(payloads[5].info & 0x02, 0);
    // The data that would have gone into payload 5 follows in payload 6, which is why the frame
    // keeps its full size.
    EXPECT_EQ(payloads[6].data_length, 3060u);
}

TEST_F(StreamFaults, MissingEofLeavesTheFrameToTheNextFidToggle) {
    run(VCAM_FAULT_MISSING_EOF, 0, 0);
    // Two frames are needed, because without an end-of-frame bit the first is closed only when the
    // second begins.
    ASSERT_GE(frames.size(), 2u);
    EXPECT_FALSE(frames[0].eof);
    EXPECT_EQ(frames[0].data.size(), 196608u);
    EXPECT_EQ(stamp(frames[0]), 1u);
    EXPECT_TRUE(frames[1].eof);
}

TEST_F(StreamFaults, UnplugMidFrameEndsEveryTransfer) {
    // Real-time pacing, the unplug in frame 5: every transfer is submitted
    // long before then (160 ms after the first frame starts), even by a host
    // as slow as an emulated one. The frames before it arrive, the cut one
    // is no frame, and nothing comes after it.
    run(VCAM_FAULT_UNPLUG_MID_FRAME, 10, 0, 10, 5, VCAM_PACING_REALTIME);
    ASSERT_FALSE(frames.empty());
    // The cut falls in frame 5, so only frames 1 to 4 can be whole. Fewer may arrive, but their
    // numbers must still rise.
    ASSERT_LE(frames.size(), 4u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_LT(stamp(frames[i]), 5u);
        if (i > 0) {
            EXPECT_GT(stamp(frames[i]), stamp(frames[i - 1]));
        }
    }
    // Each transfer ends with NO_DEVICE, or completed just before the unplug
    // and then had its resubmission refused with NO_DEVICE.
    ASSERT_EQ(final_status.size(), 10u);
    const auto ended = std::count(final_status.begin(), final_status.end(), LIBUSB_TRANSFER_NO_DEVICE);
    const auto refused = std::count(resubmit_errors.begin(), resubmit_errors.end(), LIBUSB_ERROR_NO_DEVICE);
    // A transfer counts in just one of the two groups: seven ended and three refused, say, make
    // ten. The next check rules out a resubmission that failed for another reason.
    EXPECT_EQ(ended + refused, 10);
    EXPECT_EQ(resubmit_errors.size(), static_cast<size_t>(refused));
}

}  // namespace
}  // namespace vcam_test
