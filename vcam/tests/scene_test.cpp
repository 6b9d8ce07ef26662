// The room scene, the flat-field freeze and recordings played back: what the
// host receives through libusb is what the ground truth says, byte for byte.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <set>

#include "usb_fixture.hpp"
#include "uvc_helpers.hpp"

namespace vcam_test {
namespace {

constexpr unsigned kW = 256, kRows = 192;
constexpr size_t kFrameBytes = 196608;

double celsius(uint16_t raw) { return raw / 64.0 - 273.15; }

uint16_t temperature(const std::vector<uint8_t> &frame, unsigned x, unsigned y) {
    const size_t off = (kRows + y) * kW * 2 + x * 2;
    return static_cast<uint16_t>(frame[off] | (frame[off + 1] << 8));
}

uint32_t stamp_of(const std::vector<uint8_t> &frame) {
    uint32_t seq;
    std::memcpy(&seq, frame.data(), 4);
    return seq;
}

std::vector<uint8_t> temperature_half(const std::vector<uint8_t> &frame) {
    return {frame.begin() + kFrameBytes / 2, frame.end()};
}

std::vector<uint8_t> rendered(uint32_t seq, int temperature_mode = 1) {
    std::vector<uint8_t> out(kFrameBytes);
    EXPECT_EQ(vcam_scene_render(0, seq, temperature_mode, out.data(), out.size()), 0);
    return out;
}

class Scene : public UsbTest {
protected:
    libusb_device_handle *open_streaming(vcam_pacing pacing) {
        ProbeCtrl c;
        libusb_device_handle *h = open_thermal_negotiated(pacing, c);
        if (!h) return nullptr;
        EXPECT_EQ(command(h, 0x010a), 0);  // y16_preview_start: raw temperatures
        return h;
    }
    // One standard command without data (the block, then the status poll).
    static int command(libusb_device_handle *h, uint16_t cmd_id) {
        uint8_t block[8] = {static_cast<uint8_t>(cmd_id), static_cast<uint8_t>(cmd_id >> 8), 0, 0, 0, 0, 0, 0};
        if (libusb_control_transfer(h, 0x41, 0x45, 0x78, 0x1d00, block, 8, 1000) != 8) return -1;
        uint8_t status = 0xff;
        if (libusb_control_transfer(h, 0xc1, 0x44, 0x78, 0x0200, &status, 1, 1000) != 1) return -1;
        return status;
    }
    // Streams at alt 3 until `n` frames have arrived; returns them all.
    std::vector<Frame> receive(libusb_device_handle *h, size_t n) {
        EXPECT_EQ(libusb_set_interface_alt_setting(h, 1, 3), 0);
        EventThread events(ctx);
        IsoReceiver rx(h, 0x82, 32, 3072);
        EXPECT_EQ(rx.submit_all(), 0);
        EXPECT_TRUE(rx.wait_frames(n));
        rx.cancel_all();
        std::lock_guard lock(rx.mu);
        std::vector<Frame> whole;
        for (const Frame &f : rx.frames)
            if (f.data.size() == kFrameBytes) whole.push_back(f);
        return whole;
    }
};

TEST_F(Scene, RoomFramesArriveAsRenderedWithExactExtremes) {
    libusb_device_handle *h = open_streaming(VCAM_PACING_FAST);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(vcam_scene_select(0, VCAM_SCENE_ROOM), 0);
    const std::vector<Frame> frames = receive(h, 8);
    ASSERT_GE(frames.size(), 8u);
    for (const Frame &f : frames) {
        const uint32_t seq = stamp_of(f.data);
        vcam_frame_truth t{};
        ASSERT_EQ(vcam_scene_truth(0, seq, &t), 0);
        ASSERT_EQ(t.temperature_mode, 1);
        EXPECT_EQ(t.scene_frame, seq);
        EXPECT_EQ(t.frozen, 0);
        EXPECT_TRUE(f.data == rendered(seq)) << "frame " << seq;
        // The mug's hottest pixel is 60.0 C give or take its noise and the
        // only one that hot; the coldest value is the truth's background (a
        // window pixel).
        EXPECT_NEAR(t.spot_raw, 21322, 10);
        int hottest = 0, coldest = 0;
        for (unsigned y = 0; y < kRows; ++y)
            for (unsigned x = 0; x < kW; ++x) {
                const uint16_t v = temperature(f.data, x, y);
                hottest += v == t.spot_raw;
                coldest += v == t.background_raw;
                ASSERT_LE(v, t.spot_raw);
                ASSERT_GE(v, t.background_raw);
            }
        EXPECT_EQ(hottest, 1);
        EXPECT_GE(coldest, 1);
        EXPECT_EQ(temperature(f.data, t.spot_x, t.spot_y), t.spot_raw);
    }
}

TEST_F(Scene, RoomLooksLikeARoom) {
    start({VCAM_PROFILE_THERMAL});
    ASSERT_EQ(vcam_scene_select(0, VCAM_SCENE_ROOM), 0);
    const std::vector<uint8_t> first = rendered(1), second = rendered(2), later = rendered(101);
    // Mean temperature of a box (fractions of the width and height).
    auto mean = [&](const std::vector<uint8_t> &f, double u0, double v0, double u1, double v1) {
        double sum = 0;
        int n = 0;
        for (unsigned y = static_cast<unsigned>(v0 * kRows); y < static_cast<unsigned>(v1 * kRows); ++y)
            for (unsigned x = static_cast<unsigned>(u0 * kW); x < static_cast<unsigned>(u1 * kW); ++x, ++n)
                sum += celsius(temperature(f, x, y));
        return sum / n;
    };
    struct Region {
        const char *what;
        double u0, v0, u1, v1, low, high;
    } regions[] = {
        {"wall under the ceiling", 0.40, 0.02, 0.50, 0.10, 22.0, 23.5},
        {"wall near the floor", 0.85, 0.70, 0.95, 0.80, 20.5, 22.0},
        {"window glass", 0.09, 0.15, 0.16, 0.28, 6.5, 10.0},
        {"radiator", 0.09, 0.58, 0.27, 0.66, 36.0, 43.0},
        {"face", 0.645, 0.25, 0.675, 0.31, 34.0, 36.0},
        {"shirt", 0.62, 0.50, 0.70, 0.65, 31.5, 33.5},
    };
    for (const Region &r : regions) {
        const double c = mean(first, r.u0, r.v0, r.u1, r.v1);
        EXPECT_GE(c, r.low) << r.what;
        EXPECT_LE(c, r.high) << r.what;
    }
    // Sensor noise: the difference of two frames over a patch of plain wall
    // has sqrt(2) times the noise's standard deviation.
    double sum = 0, sq = 0;
    int n = 0;
    for (unsigned y = 5; y < 20; ++y)
        for (unsigned x = 100; x < 140; ++x, ++n) {
            const double d = (temperature(second, x, y) - temperature(first, x, y)) / 64.0;
            sum += d;
            sq += d * d;
        }
    const double sigma = std::sqrt(sq / n - (sum / n) * (sum / n)) / std::sqrt(2.0);
    EXPECT_GE(sigma, 0.05);
    EXPECT_LE(sigma, 0.10);
    // The mug slides along the table, and the same frame renders the same.
    auto hottest_at = [](const std::vector<uint8_t> &f) {
        unsigned at = 0;
        for (unsigned p = 1; p < kW * kRows; ++p)
            if (temperature(f, p % kW, p / kW) > temperature(f, at % kW, at / kW)) at = p;
        return at;
    };
    const unsigned a = hottest_at(first), b = hottest_at(later);
    EXPECT_EQ(a / kW, b / kW) << "the mug stays on the table";
    EXPECT_GE(b % kW, a % kW + 20) << "the mug moved right";
    EXPECT_TRUE(rendered(101) == later);
}

// Every surface is live: the mug's pixels jitter like the walls' from frame
// to frame (temporal noise of tens of mK), a fixed pattern of a few hundredths
// of a kelvin stays when many frames are averaged, and the statistics a user
// watches (hottest, coldest, mean) differ from frame to frame, with the
// truth naming the hottest and coldest exactly.
TEST_F(Scene, EverySurfaceCarriesSensorNoise) {
    start({VCAM_PROFILE_THERMAL});
    ASSERT_EQ(vcam_scene_select(0, VCAM_SCENE_ROOM), 0);
    constexpr unsigned kFrames = 64;
    std::vector<std::vector<uint8_t>> frames;
    for (uint32_t seq = 1; seq <= kFrames; ++seq) frames.push_back(rendered(seq));
    std::set<uint16_t> hottest, coldest;
    std::set<long> means;
    double mug_sq = 0;
    int mug_n = 0;
    auto hottest_at = [&](const std::vector<uint8_t> &f) {
        unsigned at = 0;
        for (unsigned p = 1; p < kW * kRows; ++p)
            if (temperature(f, p % kW, p / kW) > temperature(f, at % kW, at / kW)) at = p;
        return at;
    };
    for (unsigned k = 0; k < kFrames; ++k) {
        uint16_t hi = 0, lo = 0xffff;
        int his = 0, los = 0;
        long sum = 0;
        for (unsigned p = 0; p < kW * kRows; ++p) {
            const uint16_t v = temperature(frames[k], p % kW, p / kW);
            his = v > hi ? 1 : his + (v == hi);
            los = v < lo ? 1 : los + (v == lo);
            hi = std::max(hi, v);
            lo = std::min(lo, v);
            sum += v;
        }
        EXPECT_NEAR(hi, 21322, 10) << "frame " << k + 1 << ": the mug's 60 C, give or take its noise";
        EXPECT_EQ(his, 1) << "frame " << k + 1 << ": one hottest pixel";
        EXPECT_EQ(los, 1) << "frame " << k + 1 << ": one coldest pixel";
        hottest.insert(hi);
        coldest.insert(lo);
        means.insert(sum);
        // The mug's body (above 50 C) where it covers the same pixels in the
        // next frame: the difference is the noise of two frames.
        const unsigned peak = hottest_at(frames[k]);
        if (k + 1 >= kFrames || hottest_at(frames[k + 1]) != peak) continue;
        for (unsigned p = 0; p < kW * kRows; ++p) {
            const uint16_t a = temperature(frames[k], p % kW, p / kW), b = temperature(frames[k + 1], p % kW, p / kW);
            if (celsius(a) < 50.0 || celsius(b) < 50.0 || p == peak) continue;
            const double d = (static_cast<double>(b) - a) / 64.0;
            mug_sq += d * d;
            ++mug_n;
        }
    }
    EXPECT_GT(hottest.size(), 5u);
    EXPECT_GT(coldest.size(), 5u);
    EXPECT_GT(means.size(), 5u);
    ASSERT_GT(mug_n, 100);
    const double mug_sigma = std::sqrt(mug_sq / mug_n) / std::sqrt(2.0);
    EXPECT_GE(mug_sigma, 0.04) << "the mug is as noisy as the walls";
    EXPECT_LE(mug_sigma, 0.10);
    // The average of 64 frames over a patch of wall, each row less its own
    // mean (the wall's gradient): the temporal noise has averaged down to
    // under 0.01 K; what is left is the fixed pattern.
    double sq = 0;
    int n = 0;
    for (unsigned y = 5; y < 20; ++y) {
        std::vector<double> row;
        for (unsigned x = 100; x < 140; ++x) {
            double avg = 0;
            for (const auto &f : frames) avg += temperature(f, x, y) / 64.0;
            row.push_back(avg / kFrames);
        }
        double m = 0;
        for (double v : row) m += v / row.size();
        for (double v : row) {
            sq += (v - m) * (v - m);
            ++n;
        }
    }
    const double fixed_sigma = std::sqrt(sq / n);
    EXPECT_GE(fixed_sigma, 0.015);
    EXPECT_LE(fixed_sigma, 0.06);
}

// Both shutter commands of the command set freeze the picture for
// VCAM_FLAT_FIELD_FRAMES frames: the same temperatures, new stamps.
class FlatField : public Scene, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(FlatField, ShutterCommandFreezesThePicture) {
    libusb_device_handle *h = open_streaming(VCAM_PACING_REALTIME);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(vcam_scene_select(0, VCAM_SCENE_ROOM), 0);
    ASSERT_EQ(libusb_set_interface_alt_setting(h, 1, 3), 0);
    std::vector<Frame> frames;
    {
        EventThread events(ctx);
        IsoReceiver rx(h, 0x82, 32, 3072);
        ASSERT_EQ(rx.submit_all(), 0);
        ASSERT_TRUE(rx.wait_frames(3));
        ASSERT_EQ(command(h, GetParam()), 0);
        ASSERT_TRUE(rx.wait_frames(3 + VCAM_FLAT_FIELD_FRAMES + 4));
        rx.cancel_all();
        std::lock_guard lock(rx.mu);
        frames = rx.frames;
    }
    size_t first_frozen = frames.size(), frozen = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        vcam_frame_truth t{};
        ASSERT_EQ(vcam_scene_truth(0, stamp_of(frames[i].data), &t), 0);
        if (t.frozen) {
            if (first_frozen == frames.size()) first_frozen = i;
            ++frozen;
            EXPECT_EQ(i, first_frozen + frozen - 1) << "one run of frozen frames";
        }
    }
    ASSERT_EQ(frozen, static_cast<size_t>(VCAM_FLAT_FIELD_FRAMES));
    ASSERT_GE(first_frozen, 1u);
    ASSERT_LT(first_frozen + frozen, frames.size());
    const auto before = temperature_half(frames[first_frozen - 1].data);
    for (size_t i = first_frozen; i < first_frozen + frozen; ++i) {
        EXPECT_TRUE(temperature_half(frames[i].data) == before) << "frame " << i << " shows the last picture";
        EXPECT_EQ(stamp_of(frames[i].data), stamp_of(frames[i - 1].data) + 1);
        EXPECT_TRUE(frames[i].data == rendered(stamp_of(frames[i].data)));
    }
    // The scene went on meanwhile: the next frame is the live one.
    const Frame &after = frames[first_frozen + frozen];
    vcam_frame_truth t{};
    ASSERT_EQ(vcam_scene_truth(0, stamp_of(after.data), &t), 0);
    EXPECT_EQ(t.scene_frame, stamp_of(after.data));
    EXPECT_FALSE(temperature_half(after.data) == before);
}

INSTANTIATE_TEST_SUITE_P(ShutterCommands, FlatField, ::testing::Values(0x420c, 0xc10d));

// A small recording: frame k has a gradient, a hot pixel at (10k+3, 2k+1)
// and its own level, so every frame is unlike the others.
std::vector<uint16_t> recording(size_t count) {
    std::vector<uint16_t> px(count * kW * kRows);
    for (size_t k = 0; k < count; ++k)
        for (unsigned y = 0; y < kRows; ++y)
            for (unsigned x = 0; x < kW; ++x)
                px[(k * kRows + y) * kW + x] = static_cast<uint16_t>(18000 + 40 * k + x + y);
    for (size_t k = 0; k < count; ++k) px[(k * kRows + 2 * k + 1) * kW + 10 * k + 3] = static_cast<uint16_t>(21000 + k);
    return px;
}

std::vector<uint8_t> recorded_bytes(const std::vector<uint16_t> &px, size_t k) {
    std::vector<uint8_t> out(kW * kRows * 2);
    for (size_t i = 0; i < kW * kRows; ++i) {
        out[2 * i] = static_cast<uint8_t>(px[k * kW * kRows + i]);
        out[2 * i + 1] = static_cast<uint8_t>(px[k * kW * kRows + i] >> 8);
    }
    return out;
}

TEST_F(Scene, FastReplayShowsEveryRecordedFrameInTurn) {
    libusb_device_handle *h = open_streaming(VCAM_PACING_FAST);
    ASSERT_NE(h, nullptr);
    const auto px = recording(5);
    ASSERT_EQ(vcam_scene_play(0, px.data(), 5, kW, kRows, nullptr), 0);
    const std::vector<Frame> frames = receive(h, 12);
    ASSERT_GE(frames.size(), 12u);
    vcam_frame_truth first{};
    ASSERT_EQ(vcam_scene_truth(0, stamp_of(frames[0].data), &first), 0);
    EXPECT_EQ(first.scene_frame, 0u);
    for (size_t i = 0; i < frames.size(); ++i) {
        vcam_frame_truth t{};
        ASSERT_EQ(vcam_scene_truth(0, stamp_of(frames[i].data), &t), 0);
        const size_t k = i % 5;
        EXPECT_EQ(t.scene_frame, k);
        EXPECT_TRUE(temperature_half(frames[i].data) == recorded_bytes(px, k)) << "frame " << i;
        EXPECT_EQ(t.spot_x, 10 * k + 3);
        EXPECT_EQ(t.spot_y, 2 * k + 1);
        EXPECT_EQ(t.spot_raw, 21000 + k);
        EXPECT_EQ(t.background_raw, 18000 + 40 * k);
        EXPECT_TRUE(frames[i].data == rendered(stamp_of(frames[i].data)));
    }
}

TEST_F(Scene, RealTimeReplayKeepsTheRecordedPace) {
    libusb_device_handle *h = open_streaming(VCAM_PACING_REALTIME);
    ASSERT_NE(h, nullptr);
    // Four frames 100 ms apart (not the negotiated 40 ms): one loop lasts
    // 400 ms, and every recorded frame is sent once per loop.
    const auto px = recording(4);
    const uint64_t times[4] = {5000000000, 5100000000, 5200000000, 5300000000};
    ASSERT_EQ(vcam_scene_play(0, px.data(), 4, kW, kRows, times), 0);
    const std::vector<Frame> frames = receive(h, 9);
    ASSERT_GE(frames.size(), 9u);
    std::vector<vcam_frame_truth> truths(frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(vcam_scene_truth(0, stamp_of(frames[i].data), &truths[i]), 0);
        EXPECT_EQ(truths[i].scene_frame, i % 4);
        EXPECT_TRUE(temperature_half(frames[i].data) == recorded_bytes(px, i % 4)) << "frame " << i;
    }
    // Frames follow a fixed schedule, so none comes early: two loops take
    // 800 ms (less the first frame's lateness on a loaded machine), where the
    // negotiated interval would take 320 ms.
    EXPECT_GE(truths[8].time_ns - truths[0].time_ns, 700000000u);
}

TEST_F(Scene, RecordingsAndKindsAreChecked) {
    start({VCAM_PROFILE_THERMAL});
    const auto px = recording(2);
    const uint64_t backwards[2] = {100, 50};
    EXPECT_EQ(vcam_scene_play(0, nullptr, 2, kW, kRows, nullptr), VCAM_ERROR_INVALID_PARAM);
    EXPECT_EQ(vcam_scene_play(0, px.data(), 0, kW, kRows, nullptr), VCAM_ERROR_INVALID_PARAM);
    EXPECT_EQ(vcam_scene_play(0, px.data(), 2, 0, kRows, nullptr), VCAM_ERROR_INVALID_PARAM);
    EXPECT_EQ(vcam_scene_play(0, px.data(), 2, kW, kRows, backwards), VCAM_ERROR_INVALID_PARAM);
    EXPECT_EQ(vcam_scene_play(0, px.data(), SIZE_MAX / 4, kW, kRows, nullptr), VCAM_ERROR_INVALID_PARAM);
    EXPECT_EQ(vcam_scene_play(7, px.data(), 2, kW, kRows, nullptr), VCAM_ERROR_NOT_FOUND);
    EXPECT_EQ(vcam_scene_select(0, VCAM_SCENE_RECORDING), VCAM_ERROR_INVALID_PARAM);
    // A smaller recording is shown in the top-left corner, padded with its
    // frame's coldest value.
    std::vector<uint16_t> small(4 * 3);
    std::iota(small.begin(), small.end(), uint16_t{19000});
    ASSERT_EQ(vcam_scene_play(0, small.data(), 1, 4, 3, nullptr), 0);
    const auto f = rendered(1);
    EXPECT_EQ(temperature(f, 0, 0), 19000);
    EXPECT_EQ(temperature(f, 3, 2), 19011);
    EXPECT_EQ(temperature(f, 4, 0), 19000);
    EXPECT_EQ(temperature(f, 100, 100), 19000);
}

}  // namespace
}  // namespace vcam_test
