/*
 * Negotiates a UVC stream and then collects its isochronous packets into frames. After
 * `negotiate`, a receiver is built and `submit_all` queues its transfers; each completion runs
 * `on_transfer` on the thread handling libusb events, which feeds packets to `process` and submits
 * the transfer again. Results and the in-flight count are shared with the test thread under `mu`,
 * and `cv` signals each change. Events must still be handled during cancellation, or the transfers
 * never come back.
 */
#include "uvc_helpers.hpp"

#include <time.h>

#include <chrono>
#include <cstring>

namespace vcam_test {

namespace {
// memcpy allows the unaligned offsets used below, such as 18 and 22. Bytes keep the host's order,
// which matches UVC's little-endian fields on a little-endian host.
void put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
}  // namespace

// `length` is the size of the control block and must not exceed the 48-byte buffer; with 26 the
// clock field is absent and `clock` becomes 0.
int negotiate(libusb_device_handle *h, uint8_t ifnum, uint16_t length, ProbeCtrl &c) {
    uint8_t b[48] = {};
    b[0] = static_cast<uint8_t>(c.hint);
    b[2] = c.format;
    b[3] = c.frame;
    put32(b + 4, c.interval);
    int r = libusb_control_transfer(h, 0x21, 0x01, 1 << 8, ifnum, b, length, 1000);
    if (r < 0) return r;
    std::memset(b, 0, sizeof b);
    r = libusb_control_transfer(h, 0xa1, 0x81, 1 << 8, ifnum, b, length, 1000);
    if (r < 0) return r;
    c.format = b[2];
    c.frame = b[3];
    c.interval = get32(b + 4);
    c.max_frame = get32(b + 18);
    c.max_payload = get32(b + 22);
    c.clock = length >= 34 ? get32(b + 26) : 0;
    // Commits the block exactly as the device returned it, including fields that `c` does not
    // carry.
    r = libusb_control_transfer(h, 0x21, 0x01, 2 << 8, ifnum, b, length, 1000);
    return r < 0 ? r : 0;
}

IsoReceiver::IsoReceiver(libusb_device_handle *h, uint8_t endpoint, int packets, int packet_size, int n) {
    for (int i = 0; i < n; ++i) {
        // Growing `buffers_` moves the inner vectors but not their heap storage, so pointers
        // already given to earlier transfers stay valid.
        buffers_.emplace_back(static_cast<size_t>(packets * packet_size));
        libusb_transfer *t = libusb_alloc_transfer(packets);
        libusb_fill_iso_transfer(t, h, endpoint, buffers_.back().data(), packets * packet_size, packets, on_transfer,
                                 this, 5000);
        libusb_set_iso_packet_lengths(t, static_cast<unsigned>(packet_size));
        transfers_.push_back(t);
    }
}

IsoReceiver::~IsoReceiver() {
    cancel_all();
    for (auto *t : transfers_) libusb_free_transfer(t);
}

int IsoReceiver::submit_all() {
    for (auto *t : transfers_) {
        const int r = libusb_submit_transfer(t);
        // Transfers submitted before the failure stay in flight and are counted, so `cancel_all`
        // still collects them.
        if (r < 0) return r;
        std::lock_guard lock(mu);
        ++in_flight_;
    }
    return 0;
}

// Runs with `mu` held by `on_transfer`. A 1024-byte packet with a 12-byte header yields 1012 data
// bytes; a header length below 2 or beyond the packet discards it.
void IsoReceiver::process(const uint8_t *p, size_t n) {
    if (n == 0) return;
    const uint8_t h = p[0];
    if (h < 2 || h > n) return;
    Payload pl{h, p[1], 0, 0, n - h};
    if (h >= 6 && (p[1] & 0x04)) pl.pts = get32(p + 2);
    if (h >= 12 && (p[1] & 0x08)) pl.scr = get32(p + 6);
    // Recorded before the error check, so `payloads` also lists those whose data is dropped.
    payloads.push_back(pl);
    if (p[1] & 0x40) return;  // error bit: the payload is dropped
    const uint8_t fid = p[1] & 1;
    // A frame already closed by its end bit left `current_` empty, so the next toggle does not
    // push an empty one.
    if (have_fid_ && fid != last_fid_ && !current_.data.empty()) {
        frames.push_back(std::move(current_));  // completed by the FID toggle
        current_ = {};
    }
    have_fid_ = true;
    last_fid_ = fid;
    current_.fid = fid;
    current_.pts = pl.pts;
    current_.data.insert(current_.data.end(), p + h, p + n);
    // A header-only packet does not close a frame even with the end bit set; the next FID toggle
    // does.
    if ((p[1] & 0x02) && n > h) {
        current_.eof = true;
        frames.push_back(std::move(current_));
        current_ = {};
    }
}

void LIBUSB_CALL IsoReceiver::on_transfer(libusb_transfer *t) {
    auto *self = static_cast<IsoReceiver *>(t->user_data);
    std::lock_guard lock(self->mu);
    if (t->status == LIBUSB_TRANSFER_COMPLETED) {
        if (self->keep_packets) {
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC, &ts);
            self->completions.push_back(static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec));
            for (int i = 0; i < t->num_iso_packets; ++i) {
                const uint8_t *b = libusb_get_iso_packet_buffer_simple(t, static_cast<unsigned>(i));
                self->packets.push_back({t->iso_packet_desc[i].status,
                                         std::vector<uint8_t>(b, b + t->iso_packet_desc[i].actual_length)});
            }
        }
        for (int i = 0; i < t->num_iso_packets; ++i) {
            const auto &d = t->iso_packet_desc[i];
            if (d.status != LIBUSB_TRANSFER_COMPLETED) {
                ++self->error_packets;
                continue;
            }
            self->process(libusb_get_iso_packet_buffer_simple(t, static_cast<unsigned>(i)), d.actual_length);
        }
        if (self->resubmit) {
            const int r = libusb_submit_transfer(t);
            // A resubmitted transfer never left the in-flight count, so only the paths that fall
            // through decrement it.
            if (r == 0) {
                self->cv.notify_all();
                return;
            }
            self->resubmit_errors.push_back(r);
        }
    }
    self->final_status.push_back(t->status);
    --self->in_flight_;
    self->cv.notify_all();
}

bool IsoReceiver::wait_frames(size_t n, int timeout_ms) {
    std::unique_lock lock(mu);
    // Also wakes once nothing is in flight, since no more frames can arrive. Waiting for 3 with 2
    // collected then returns false without using up the timeout.
    return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return frames.size() >= n || in_flight_ == 0; }) &&
           frames.size() >= n;
}

void IsoReceiver::cancel_all() {
    {
        std::lock_guard lock(mu);
        // Cleared under `mu`, so a callback that runs later cannot submit again. The lock is
        // released before waiting because callbacks need it to finish.
        resubmit = false;
        if (in_flight_ == 0) return;
    }
    for (auto *t : transfers_) libusb_cancel_transfer(t);
    wait_idle();
}

bool IsoReceiver::wait_idle(int timeout_ms) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return in_flight_ == 0; });
}

}  // namespace vcam_test
