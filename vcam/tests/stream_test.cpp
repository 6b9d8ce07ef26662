// Isochronous streaming through libusb's asynchronous transfers: whole
// frames with correct UVC headers, ground truth, cancellation and unplug.
#include <algorithm>
#include <cstring>

#include "usb_fixture.hpp"
#include "uvc_helpers.hpp"

namespace vcam_test {
namespace {

class Stream : public UsbTest {
protected:
    // Opens the thermal camera, negotiates 256x384 @ 25 fps and selects alt 3.
    libusb_device_handle *open_streaming(vcam_pacing pacing) {
        ProbeCtrl c;
        libusb_device_handle *h = open_thermal_negotiated(pacing, c);
        if (!h) return nullptr;
        EXPECT_EQ(c.max_frame, 196608u);
        EXPECT_EQ(c.max_payload, 3072u);
        EXPECT_EQ(c.interval, 400000u);
        EXPECT_EQ(libusb_set_interface_alt_setting(h, 1, 3), 0);
        return h;
    }
};

TEST_F(Stream, WholeFramesWithHeadersMatchTheScene) {
    libusb_device_handle *h = open_streaming(VCAM_PACING_FAST);
    ASSERT_NE(h, nullptr);
    EventThread events(ctx);
    IsoReceiver rx(h, 0x82, 32, 3072);
    ASSERT_EQ(rx.submit_all(), 0);
    ASSERT_TRUE(rx.wait_frames(6));
    rx.cancel_all();

    std::vector<Frame> frames;
    std::vector<Payload> payloads;
    {
        std::lock_guard lock(rx.mu);
        frames = rx.frames;
        payloads = rx.payloads;
    }
    ASSERT_GE(frames.size(), 6u);
    std::vector<uint8_t> expected(196608);
    uint32_t previous = 0;
    for (size_t i = 0; i < 6; ++i) {
        const Frame &f = frames[i];
        ASSERT_EQ(f.data.size(), 196608u) << "frame " << i;
        EXPECT_TRUE(f.eof);
        uint32_t seq;
        std::memcpy(&seq, f.data.data(), 4);
        if (i > 0) {
            EXPECT_EQ(seq, previous + 1);
            EXPECT_NE(f.fid, frames[i - 1].fid) << "FID toggles per frame";
        }
        previous = seq;
        ASSERT_EQ(vcam_scene_render(0, seq, 0, expected.data(), expected.size()), 0);
        EXPECT_EQ(f.data, expected) << "frame " << seq;
        vcam_frame_truth t{};
        ASSERT_EQ(vcam_scene_truth(0, seq, &t), 0);
        EXPECT_EQ(t.temperature_mode, 0);
        // Image half: the spot centre is the brightest pixel (Y = 235).
        EXPECT_EQ(f.data[(t.spot_y * 256u + t.spot_x) * 2], 235);
        EXPECT_EQ(f.data[(t.spot_y * 256u + t.spot_x + t.spot_radius) * 2], 16);
    }
    // Every payload: 12-byte header with EOH, PTS and SCR; at most 3060 data
    // bytes; PTS constant within a frame; EOF only on a frame's last payload.
    size_t frame_payloads = 0;
    uint32_t pts = 0;
    for (const Payload &p : payloads) {
        ASSERT_EQ(p.header_length, 12);
        EXPECT_EQ(p.info & 0x8c, 0x8c);
        EXPECT_EQ(p.info & 0x40, 0);
        EXPECT_LE(p.data_length, 3060u);
        if (frame_payloads++ == 0) pts = p.pts;
        EXPECT_EQ(p.pts, pts);
        if (p.info & 0x02) {
            EXPECT_EQ(frame_payloads, 65u) << "196608 bytes in 64 full payloads and one of 768";
            EXPECT_EQ(p.data_length, 196608u - 64u * 3060u);
            frame_payloads = 0;
        }
    }
}

TEST_F(Stream, FastPacingKeepsStreamingHundredsOfConsecutiveFrames) {
    // Back to back, each transfer resubmitted from its own completion (as a
    // UVC host does) for far longer than the transfers in flight last: no
    // frame is lost, split or repeated, and the camera goes on after them.
    libusb_device_handle *h = open_streaming(VCAM_PACING_FAST);
    ASSERT_NE(h, nullptr);
    EventThread events(ctx);
    IsoReceiver rx(h, 0x82, 32, 3072);
    ASSERT_EQ(rx.submit_all(), 0);
    constexpr size_t kFrames = 500;
    const bool reached = rx.wait_frames(kFrames);
    const uint64_t sent = [] {
        vcam_stream_state st{};
        EXPECT_EQ(vcam_get_stream_state(0, &st), 0);
        return st.frames_sent;
    }();
    rx.cancel_all();
    ASSERT_TRUE(reached) << "the camera sent " << sent << " frames";
    EXPECT_GE(sent, kFrames);

    std::lock_guard lock(rx.mu);
    EXPECT_EQ(rx.error_packets, 0);
    EXPECT_TRUE(rx.resubmit_errors.empty());
    std::vector<uint8_t> expected(196608);
    for (size_t i = 0; i < kFrames; ++i) {
        const Frame &f = rx.frames[i];
        ASSERT_EQ(f.data.size(), 196608u) << "frame " << i;
        EXPECT_TRUE(f.eof) << "frame " << i;
        uint32_t seq;
        std::memcpy(&seq, f.data.data(), 4);
        ASSERT_EQ(seq, i + 1) << "the stamps count 1, 2, 3, ... from the start";
        if (i > 0) {
            EXPECT_NE(f.fid, rx.frames[i - 1].fid) << "FID toggles per frame";
        }
        ASSERT_EQ(vcam_scene_render(0, seq, 0, expected.data(), expected.size()), 0);
        EXPECT_TRUE(f.data == expected) << "frame " << seq;
    }
}

TEST_F(Stream, TemperatureHalfCarriesRawTemperaturesAfterY16Start) {
    libusb_device_handle *h = open_streaming(VCAM_PACING_FAST);
    ASSERT_NE(h, nullptr);
    // y16_preview_start(0, 0): the standard block written to 0x1d00, then the status poll.
    uint8_t block[8] = {0x0a, 0x01, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(libusb_control_transfer(h, 0x41, 0x45, 0x78, 0x1d00, block, 8, 1000), 8);
    uint8_t status = 0xff;
    ASSERT_EQ(libusb_control_transfer(h, 0xc1, 0x44, 0x78, 0x0200, &status, 1, 1000), 1);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(vcam_temperature_mode(0), 1);

    EventThread events(ctx);
    IsoReceiver rx(h, 0x82, 32, 3072);
    ASSERT_EQ(rx.submit_all(), 0);
    ASSERT_TRUE(rx.wait_frames(2));
    rx.cancel_all();
    Frame f;
    {
        std::lock_guard lock(rx.mu);
        f = rx.frames[1];
    }
    ASSERT_EQ(f.data.size(), 196608u);
    uint32_t seq;
    std::memcpy(&seq, f.data.data(), 4);
    vcam_frame_truth t{};
    ASSERT_EQ(vcam_scene_truth(0, seq, &t), 0);
    EXPECT_EQ(t.temperature_mode, 1);
    auto raw = [&](unsigned x, unsigned y) {
        const size_t off = (192u + y) * 512u + x * 2u;
        return static_cast<uint16_t>(f.data[off] | (f.data[off + 1] << 8));
    };
    EXPECT_EQ(raw(t.spot_x, t.spot_y), t.spot_raw);
    EXPECT_EQ(raw((t.spot_x + 128) % 256, (t.spot_y + 96) % 192), t.background_raw);
    uint16_t hottest = 0;
    unsigned hx = 0, hy = 0;
    for (unsigned y = 0; y < 192; ++y)
        for (unsigned x = 0; x < 256; ++x)
            if (raw(x, y) > hottest) {
                hottest = raw(x, y);
                hx = x;
                hy = y;
            }
    EXPECT_EQ(hottest, 21322);  // 60.0 C in 1/64 K
    EXPECT_EQ(hx, t.spot_x);
    EXPECT_EQ(hy, t.spot_y);
}

TEST_F(Stream, CancelledTransfersComeBackCancelled) {
    libusb_device_handle *h = open_streaming(VCAM_PACING_REALTIME);
    ASSERT_NE(h, nullptr);
    EventThread events(ctx);
    IsoReceiver rx(h, 0x82, 32, 3072);
    ASSERT_EQ(rx.submit_all(), 0);
    ASSERT_TRUE(rx.wait_frames(1));
    rx.cancel_all();  // between frames most transfers wait in the model
    std::lock_guard lock(rx.mu);
    ASSERT_EQ(rx.final_status.size(), 10u);
    const auto cancelled = std::count(rx.final_status.begin(), rx.final_status.end(), LIBUSB_TRANSFER_CANCELLED);
    const auto completed = std::count(rx.final_status.begin(), rx.final_status.end(), LIBUSB_TRANSFER_COMPLETED);
    EXPECT_GE(cancelled, 1);
    EXPECT_EQ(cancelled + completed, 10);
}

TEST_F(Stream, UnplugEndsTransfersWithNoDevice) {
    libusb_device_handle *h = open_streaming(VCAM_PACING_REALTIME);
    ASSERT_NE(h, nullptr);
    EventThread events(ctx);
    IsoReceiver rx(h, 0x82, 32, 3072);
    ASSERT_EQ(rx.submit_all(), 0);
    ASSERT_TRUE(rx.wait_frames(1));
    ASSERT_EQ(vcam_unplug(0), 0);
    ASSERT_TRUE(rx.wait_idle());
    {
        std::lock_guard lock(rx.mu);
        ASSERT_EQ(rx.final_status.size(), 10u);
        const auto ended = std::count(rx.final_status.begin(), rx.final_status.end(), LIBUSB_TRANSFER_NO_DEVICE);
        const auto refused = std::count(rx.resubmit_errors.begin(), rx.resubmit_errors.end(), LIBUSB_ERROR_NO_DEVICE);
        EXPECT_EQ(ended + refused, 10) << "every transfer ends with NO_DEVICE or is refused resubmission";
        // How many wait in the model at the unplug, rather than in the host
        // between completion and resubmission, depends on the host's speed
        // (under emulation most are still on their way back).
        EXPECT_GE(ended, 1) << "transfers waiting in the device end with NO_DEVICE";
    }
    uint8_t b = 0;
    EXPECT_EQ(libusb_control_transfer(h, 0xc1, 0x44, 0x78, 0x0200, &b, 1, 1000), LIBUSB_ERROR_NO_DEVICE);
    vcam_device_info info{};
    ASSERT_EQ(vcam_get_device_info(0, &info), 0);
    EXPECT_EQ(info.unplugged, 1);
}

TEST_F(Stream, IsoSubmitAtAltZeroIsRefused) {
    start({VCAM_PROFILE_THERMAL});
    libusb_device_handle *h = open(0x0bda, 0x5840);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(claim(h, 1), 0);
    IsoReceiver rx(h, 0x82, 8, 3072, 1);
    EXPECT_NE(rx.submit_all(), 0);
    vcam_stream_state st{};
    ASSERT_EQ(vcam_get_stream_state(0, &st), 0);
    EXPECT_EQ(st.streaming, 0);
}

}  // namespace
}  // namespace vcam_test
