// Host-side UVC steps the model's tests need: negotiation and an isochronous
// receiver that reassembles payloads the way a UVC host does.
#pragma once

#include <libusb.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace vcam_test {

struct ProbeCtrl {
    uint16_t hint = 1;
    uint8_t format = 1, frame = 1;
    uint32_t interval = 400000;
    uint32_t max_frame = 0, max_payload = 0, clock = 0;
};

// SET_CUR + GET_CUR on the probe control, then SET_CUR on commit.  Returns
// the negotiated block, or a negative libusb error.
int negotiate(libusb_device_handle *h, uint8_t ifnum, uint16_t length, ProbeCtrl &ctrl);

struct Payload {
    uint8_t header_length;
    uint8_t info;
    uint32_t pts;
    uint32_t scr;
    size_t data_length;
};

struct Frame {
    std::vector<uint8_t> data;
    uint8_t fid;
    bool eof;
    uint32_t pts;
};

// One iso packet as it arrived (kept when IsoReceiver::keep_packets is set).
struct Packet {
    int status;
    std::vector<uint8_t> bytes;
};

class IsoReceiver {
public:
    IsoReceiver(libusb_device_handle *h, uint8_t endpoint, int packets, int packet_size, int transfers = 10);
    ~IsoReceiver();
    IsoReceiver(const IsoReceiver &) = delete;
    IsoReceiver &operator=(const IsoReceiver &) = delete;

    int submit_all();
    // Waits (driven by an EventThread) until n frames are complete.
    bool wait_frames(size_t n, int timeout_ms = 10000);
    // Cancels every transfer and waits until all have come back.
    void cancel_all();
    bool wait_idle(int timeout_ms = 5000);

    std::mutex mu;
    std::condition_variable cv;
    std::vector<Frame> frames;
    std::vector<Payload> payloads;
    std::vector<int> final_status;     // status of transfers that were not resubmitted
    std::vector<int> resubmit_errors;  // libusb errors of refused resubmissions
    int error_packets = 0;
    bool resubmit = true;
    bool keep_packets = false;              // fill `packets` and `completions`
    std::vector<Packet> packets;            // every packet, in order
    std::vector<uint64_t> completions;      // CLOCK_MONOTONIC ns of each completed transfer

private:
    static void LIBUSB_CALL on_transfer(libusb_transfer *t);
    void process(const uint8_t *p, size_t n);

    std::vector<libusb_transfer *> transfers_;
    std::vector<std::vector<uint8_t>> buffers_;
    int in_flight_ = 0;
    Frame current_{};
    bool have_fid_ = false;
    uint8_t last_fid_ = 0;
};

}  // namespace vcam_test
