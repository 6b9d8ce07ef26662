// The model's misbehaving stream payloads and its halting streaming
// endpoint, packet by packet through libusb: each switch puts on the wire
// exactly what its documentation says.
#include <algorithm>
#include <ctime>
#include <functional>
#include <set>
#include <thread>

#include "usb_fixture.hpp"
#include "uvc_helpers.hpp"
#include "wire_helpers.hpp"

namespace vcam_test {
namespace {

constexpr size_t kPacket = 3072;
constexpr size_t kHeader = 12;
constexpr size_t kFrameBytes = 196608;

class GalleryStream : public UsbTest {
protected:
    libusb_device_handle *h = nullptr;
    std::vector<Packet> packets;
    std::vector<Frame> frames;
    std::vector<uint64_t> completions;
    uint64_t submitted_ns = 0;  // CLOCK_MONOTONIC just before the first submission

    // Streams at alt 3, keeping every packet, until `want` frames (or the
    // time limit) are in. `before` runs once the device is open, `during`
    // while the stream flows.
    void stream(size_t want, vcam_pacing pacing, const std::function<void()> &before,
                const std::function<void(IsoReceiver &)> &during = {}) {
        start({VCAM_PROFILE_THERMAL});
        h = open(0x0bda, 0x5840);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(vcam_set_pacing(0, pacing), 0);
        if (before) before();
        ASSERT_EQ(claim(h, 1), 0);
        ProbeCtrl c;
        ASSERT_EQ(negotiate(h, 1, 26, c), 0);
        ASSERT_EQ(libusb_set_interface_alt_setting(h, 1, 3), 0);
        EventThread events(ctx);
        IsoReceiver rx(h, 0x82, 32, kPacket);
        rx.keep_packets = true;
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        submitted_ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
        ASSERT_EQ(rx.submit_all(), 0);
        if (during) during(rx);
        rx.wait_frames(want, 5000);
        rx.cancel_all();
        std::lock_guard lock(rx.mu);
        packets = rx.packets;
        frames = rx.frames;
        completions = rx.completions;
    }
    size_t halt_clears() {
        size_t n = 0;
        for (const Wire &w : wire()) {
            const uint8_t clear[8] = {0x02, 0x01, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00};
            if (std::equal(clear, clear + 8, w.entry.setup)) ++n;
        }
        return n;
    }
};

// The packets of frame 1, the stream's first frame: at FAST pacing its
// payload n is packet n (64 payloads of 3060 data bytes, then 768 with EOF).
TEST_F(GalleryStream, PayloadFaultsOnTheWire) {
    struct Case {
        const char *name;
        vcam_stream_fault fault;
        unsigned payload;
        int32_t param;
        std::function<void(const std::vector<Packet> &)> check;
    };
    const Case cases[] = {
        {"header length 0", VCAM_FAULT_HEADER_LENGTH, 3, 0,
         [](const std::vector<Packet> &p) {
             EXPECT_EQ(p[3].bytes.size(), kPacket);
             EXPECT_EQ(p[3].bytes[0], 0);
             EXPECT_EQ(p[3].bytes[1] & 0x8c, 0x8c);
         }},
        {"header length 1", VCAM_FAULT_HEADER_LENGTH, 3, 1,
         [](const std::vector<Packet> &p) {
             EXPECT_EQ(p[3].bytes.size(), kPacket);
             EXPECT_EQ(p[3].bytes[0], 1);
         }},
        {"header length beyond the packet", VCAM_FAULT_HEADER_LENGTH, 3, 40,
         [](const std::vector<Packet> &p) {
             EXPECT_EQ(p[3].bytes.size(), kHeader);
             EXPECT_EQ(p[3].bytes[0], 40);
             EXPECT_EQ(p[4].bytes.size(), kPacket);
         }},
        {"payload sent twice", VCAM_FAULT_DUPLICATE_PAYLOAD, 3, 0,
         [](const std::vector<Packet> &p) {
             EXPECT_EQ(p[3].bytes, p[4].bytes);
             EXPECT_EQ(p[3].bytes.size(), kPacket);
             EXPECT_NE(p[4].bytes, p[5].bytes);
         }},
        {"last payload sent twice", VCAM_FAULT_DUPLICATE_PAYLOAD, VCAM_PAYLOAD_LAST, 0,
         [](const std::vector<Packet> &p) {
             EXPECT_EQ(p[64].bytes.size(), kHeader + 768);
             EXPECT_EQ(p[64].bytes[1] & 0x02, 0x02);
             EXPECT_EQ(p[65].bytes, p[64].bytes);
         }},
        {"zero-length packets", VCAM_FAULT_ZERO_LENGTH_PACKETS, 3, 5,
         [](const std::vector<Packet> &p) {
             for (size_t i = 3; i < 8; ++i) {
                 EXPECT_EQ(p[i].status, LIBUSB_TRANSFER_COMPLETED);
                 EXPECT_TRUE(p[i].bytes.empty()) << "packet " << i;
             }
             EXPECT_EQ(p[8].bytes.size(), kPacket);
         }},
        {"error bit on every payload", VCAM_FAULT_RANDOM_ERROR_BIT, 0, 1000,
         [](const std::vector<Packet> &p) {
             for (size_t i = 0; i < 65; ++i) EXPECT_EQ(p[i].bytes[1] & 0x40, 0x40) << "packet " << i;
         }},
        {"error bit on none", VCAM_FAULT_RANDOM_ERROR_BIT, 0, 0,
         [](const std::vector<Packet> &p) {
             for (size_t i = 0; i < 65; ++i) EXPECT_EQ(p[i].bytes[1] & 0x40, 0) << "packet " << i;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stream(2, VCAM_PACING_FAST, [&] { ASSERT_EQ(vcam_fault_stream(0, c.fault, 1, 1, c.payload, c.param), 0); });
        ASSERT_GE(packets.size(), 70u);
        c.check(packets);
        TearDown();
    }
}

// The frame ID stays as it was for the faulted frames; end-of-frame still
// marks every frame.
TEST_F(GalleryStream, FrameIdNeverToggles) {
    stream(4, VCAM_PACING_FAST, [] { ASSERT_EQ(vcam_fault_stream(0, VCAM_FAULT_FID_CONSTANT, 1, 3, 0, 0), 0); });
    // The host-side receiver splits frames at end-of-frame as well.
    ASSERT_GE(frames.size(), 4u);
    EXPECT_EQ(frames[0].fid, frames[1].fid);
    EXPECT_EQ(frames[1].fid, frames[2].fid);
    EXPECT_NE(frames[2].fid, frames[3].fid);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(frames[i].eof);
        EXPECT_EQ(frames[i].data.size(), kFrameBytes);
    }
}

// Microframe pacing: every URB of 32 packets takes 32 x 125 us on the bus,
// and the packets of a frame are filled unevenly.
TEST_F(GalleryStream, MicroframePacing) {
    stream(6, VCAM_PACING_MICROFRAME, {});
    ASSERT_GE(frames.size(), 6u);
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].data.size(), kFrameBytes);
    // How many URBs six frames take depends on how densely the model
    // filled them; each URB after the first still covers 4 ms of bus time.
    // The bus clock never runs ahead of the host's: it starts at the first
    // submission and restarts (forwards) when the host falls behind, so
    // the k-th completion comes at least k URBs of bus time after the
    // first submission. Completions themselves may bunch when a slow host
    // reaps late, so the gaps between them prove nothing.
    const size_t n = completions.size();
    ASSERT_GE(n, 10u);
    constexpr uint64_t kUrbNs = 32u * 125000u;
    for (size_t k = 0; k < n; ++k)
        ASSERT_GE(completions[k] - submitted_ns, k * kUrbNs) << "completion " << k << " of " << n;
    std::set<size_t> sizes;
    size_t zero = 0, header_only = 0;
    for (const Packet &p : packets) {
        sizes.insert(p.bytes.size());
        zero += p.bytes.empty() ? 1 : 0;
        header_only += p.bytes.size() == kHeader ? 1 : 0;
    }
    EXPECT_GT(sizes.size(), 20u);
    EXPECT_GT(zero, 0u);
    EXPECT_GT(header_only, 0u);
}

// A halted endpoint: stalled packets, the clear on the wire, and the stream
// again after the clear the device accepts; with every clear ignored, it
// stays halted.
TEST_F(GalleryStream, EndpointStallUntilCleared) {
    for (const int ignored : {1, -1}) {
        SCOPED_TRACE(ignored);
        size_t stalled = 0;
        stream(3, VCAM_PACING_FAST,
               [&] { ASSERT_EQ(vcam_fault_stream(0, VCAM_FAULT_ENDPOINT_STALL, 2, 1, 10, ignored), 0); },
               [&](IsoReceiver &rx) {
                   auto stalled_packets = [&] {
                       std::lock_guard lock(rx.mu);
                       return static_cast<size_t>(std::count_if(rx.packets.begin(), rx.packets.end(), [](const Packet &p) {
                           return p.status == LIBUSB_TRANSFER_STALL;
                       }));
                   };
                   for (int i = 0; i < 200 && stalled_packets() < 64; ++i)
                       std::this_thread::sleep_for(std::chrono::milliseconds(5));
                   stalled = stalled_packets();
                   EXPECT_EQ(libusb_clear_halt(h, 0x82), 0);
                   EXPECT_EQ(libusb_clear_halt(h, 0x82), 0);
               });
        EXPECT_GE(stalled, 64u);
        EXPECT_EQ(halt_clears(), 2u);
        if (ignored > 0) {
            // Frame 1, then frame 2 cut at payload 10, then whole frames.
            ASSERT_GE(frames.size(), 3u);
            EXPECT_EQ(frames[1].data.size(), 10 * (kPacket - kHeader));
            EXPECT_EQ(frames[2].data.size(), kFrameBytes);
        } else {
            EXPECT_LE(frames.size(), 2u) << "no frame after the halt";
        }
        TearDown();
    }
}

}  // namespace
}  // namespace vcam_test
