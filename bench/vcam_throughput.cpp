// Measures the virtual camera: testbed set-up and tear-down time, the highest
// sustained rate of 256x384 YUY2 frames through the real libusb (as fast as
// possible), and the CPU the process spends while streaming at 25 fps.
//
// Build: cmake -S vcam -B build-vcam -DVCAM_BENCH=ON && cmake --build build-vcam
// Run:   LD_PRELOAD=libumockdev-preload.so.0 build-vcam/vcam_throughput [fast_seconds] [realtime_seconds]
#include <libusb.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "thermal_iso_reader.hpp"
#include "vcam.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// User plus system time of the whole process, summed over its threads, so over an interval it can
// exceed the wall time.
double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Counts whole frames (EOF with the full frame size) arriving in iso transfers.
struct Counter {
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> bad_frames{0};
    std::atomic<int> *in_flight = nullptr;
    std::atomic<bool> resubmit{true};
    // Image bytes of the frame being received. It carries over between callbacks, since a frame
    // spans transfers: at 3060 image bytes per packet, 196608 bytes take 65 packets, and a
    // transfer holds 32. A plain integer is enough because only the callback touches it.
    size_t current = 0;
};

void LIBUSB_CALL on_transfer(libusb_transfer *t) {
    auto *c = static_cast<Counter *>(t->user_data);
    if (t->status == LIBUSB_TRANSFER_COMPLETED) {
        for (int i = 0; i < t->num_iso_packets; ++i) {
            const auto &d = t->iso_packet_desc[i];
            // A skipped packet adds nothing to the sum, so if it held image data its frame comes
            // up short and counts as bad at the end-of-frame mark.
            if (d.status != LIBUSB_TRANSFER_COMPLETED || d.actual_length < 12) continue;
            const uint8_t *p = libusb_get_iso_packet_buffer_simple(t, static_cast<unsigned>(i));
            // The first byte of a payload is its header length; taking it off leaves the image
            // bytes.
            c->current += d.actual_length - p[0];
            // Bit 1 of the second header byte marks the frame's last payload. If that packet is
            // lost, the sum runs on into the next frame, and the two count as one bad frame.
            if (p[1] & 0x02) {
                (c->current == 196608 ? c->frames : c->bad_frames)++;
                c->current = 0;
            }
        }
        // A resubmitted transfer stays in flight, so the count is left alone. Cancelled or failed
        // transfers, and those that cannot be resubmitted, fall through and are counted out once,
        // which is what retire() waits for.
        if (c->resubmit && libusb_submit_transfer(t) == 0) return;
    }
    --*c->in_flight;
}

struct StreamResult {
    double seconds = 0, cpu = 0;
    uint64_t frames = 0, bad = 0;
};

StreamResult stream_for(vcam_pacing pacing, double duration) {
    StreamResult r;
    if (vcam_start_thermal() < 0) {
        std::fprintf(stderr, "testbed: %s\n", vcam_last_error());
        std::exit(1);
    }
    vcam_set_pacing(0, pacing);
    libusb_context *ctx = nullptr;
    libusb_init(&ctx);
    libusb_device_handle *h = nullptr;
    if (int e = bench::open_thermal_stream(ctx, &h); e != 0) {
        std::fprintf(stderr, "stream set-up failed at step %d\n", -e);
        std::exit(1);
    }
    Counter counter;
    {
        // The inner scope frees the transfers before the handle is closed and the context ends.
        bench::IsoReader iso(h, on_transfer, &counter);
        // Set before anything is submitted, as the callback dereferences it.
        counter.in_flight = &iso.in_flight;
        const double cpu0 = cpu_seconds();
        const auto t0 = Clock::now();
        iso.submit_all();
        while (seconds_since(t0) < duration) {
            // The timeout brings the loop back to the clock even when no transfer completes. The
            // run may still overshoot its duration, so the rates use the measured time.
            timeval tv{0, 100000};
            libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
        }
        // Read before the transfers are retired, so neither the time spent draining nor frames
        // arriving meanwhile count.
        r.seconds = seconds_since(t0);
        r.cpu = cpu_seconds() - cpu0;
        r.frames = counter.frames;
        r.bad = counter.bad_frames;
        // Must precede retire(): a transfer that completes instead of being cancelled would
        // otherwise go out again, and the count might not reach zero.
        counter.resubmit = false;
        iso.retire(ctx);
    }
    libusb_release_interface(h, 1);
    libusb_close(h);
    libusb_exit(ctx);
    vcam_testbed_stop();
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    const double fast_seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    const double realtime_seconds = argc > 2 ? std::atof(argv[2]) : 10.0;

    // Set-up: testbed with one thermal camera, libusb_init and one listing.
    std::vector<double> up, down;
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        if (vcam_start_thermal() < 0) {
            std::fprintf(stderr, "testbed: %s\n", vcam_last_error());
            return 1;
        }
        libusb_context *ctx = nullptr;
        libusb_init(&ctx);
        libusb_device **list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx, &list);
        libusb_free_device_list(list, 1);
        // The timing stands for a bus with just the one camera; a different count, or a negative
        // error code, ends the benchmark.
        if (n != 1) return 1;
        up.push_back(seconds_since(t0) * 1e3);
        const auto t1 = Clock::now();
        libusb_exit(ctx);
        vcam_testbed_stop();
        down.push_back(seconds_since(t1) * 1e3);
    }
    std::sort(up.begin(), up.end());
    std::sort(down.begin(), down.end());
    // Index 10 of the 20 sorted times is the upper of the middle two.
    std::printf("set-up (testbed + camera + libusb_init + list): median %.2f ms, max %.2f ms\n", up[10], up.back());
    std::printf("tear-down (libusb_exit + testbed stop):         median %.2f ms, max %.2f ms\n", down[10], down.back());

    const StreamResult fast = stream_for(VCAM_PACING_FAST, fast_seconds);
    // The data rate covers whole frames only, in units of 10^6 bytes: 1000 frames/s would be about
    // 197 MB/s.
    std::printf("as fast as possible: %llu whole frames in %.1f s = %.0f frames/s (%.0f MB/s), %llu bad, CPU %.0f%%\n",
                static_cast<unsigned long long>(fast.frames), fast.seconds, fast.frames / fast.seconds,
                fast.frames * 196608.0 / fast.seconds / 1e6, static_cast<unsigned long long>(fast.bad),
                100.0 * fast.cpu / fast.seconds);

    const StreamResult rt = stream_for(VCAM_PACING_REALTIME, realtime_seconds);
    // CPU time over wall time: 0.5 s of CPU in a 10 s run prints as 5.0%.
    std::printf("real time (25 fps):  %llu whole frames in %.1f s = %.2f frames/s, %llu bad, CPU %.1f%% of one core\n",
                static_cast<unsigned long long>(rt.frames), rt.seconds, rt.frames / rt.seconds,
                static_cast<unsigned long long>(rt.bad), 100.0 * rt.cpu / rt.seconds);
    return 0;
}
