// Benchmark: the driver stack's own CPU per frame, against the copy floor.
//
//   LD_PRELOAD=libumockdev-preload.so.0 build/bench/bench/driver_cpu_per_frame [seconds]
//
// The virtual thermal camera sends frames back to back. In one run:
//   1. transport: a bare libusb reader with the driver's transfers (ten
//      isochronous transfers of 32 packets of 3072 bytes) that only finds the
//      frame ends. Its thread's CPU per frame is what libusb and umockdev's
//      emulation of usbfs cost on the host side for any reader.
//   2. the driver: the SDK's stream (the UVC layer's event and frame threads,
//      the SDK's hand-off) and a caller taking frames with uvc_frame_get();
//      CPU per frame of those three threads (the event thread includes the
//      transport of step 1).
//   3. the copy floor: copying one frame's bytes as often as the path to a
//      NumPy array copies it (payloads into the assembly buffer, the ready
//      frame into the frame handed to the frame thread, that frame into the
//      SDK's hand-off frame, the hand-off frame into the caller's array),
//      timed on the thread's CPU clock: between two warm, reused buffers
//      (the least a copy costs), and along a chain of buffers of their own
//      (what the path's footprint costs on this machine's caches).
// The driver's own CPU per frame is step 2 less step 1. The device model's
// and umockdev's own threads are counted in neither. Timings only; nothing
// here is a test.
#include <dirent.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "liboskel.h"
#include "thermal_iso_reader.hpp"
#include "thermal_sdk_stream.hpp"
#include "vcam.h"

namespace {

using bench::kFrameSize;
using bench::kHeight;
using bench::kWidth;
constexpr int kCopiesOnThePath = 4;

using Clock = std::chrono::steady_clock;

double thread_cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU seconds so far of every thread of the process, by name.
std::map<std::string, double> threads_by_name() {
  std::map<std::string, double> out;
  DIR *dir = opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::string name;
    double ns = 0;
    std::ifstream(base + "/comm") >> name;
    std::ifstream(base + "/schedstat") >> ns;
    out[name] += ns * 1e-9;
  }
  closedir(dir);
  return out;
}

std::uint64_t frames_sent() {
  vcam_stream_state st{};
  vcam_get_stream_state(0, &st);
  return st.frames_sent;
}

// --- 1. transport ------------------------------------------------------------

struct Reader {
  std::uint64_t frames = 0;
  std::atomic<int> *in_flight = nullptr;
  bool resubmit = true;
};

void LIBUSB_CALL on_transfer(libusb_transfer *t) {
  auto *r = static_cast<Reader *>(t->user_data);
  if (t->status == LIBUSB_TRANSFER_COMPLETED) {
    for (int i = 0; i < t->num_iso_packets; ++i) {
      const auto &d = t->iso_packet_desc[i];
      if (d.status != LIBUSB_TRANSFER_COMPLETED || d.actual_length < 12) continue;
      const std::uint8_t *p = libusb_get_iso_packet_buffer_simple(t, static_cast<unsigned>(i));
      if ((p[1] & 0x02) != 0) ++r->frames;
    }
    if (r->resubmit && libusb_submit_transfer(t) == 0) return;
  }
  --*r->in_flight;
}

double transport_cpu_per_frame(double seconds) {
  libusb_context *ctx = nullptr;
  if (libusb_init(&ctx) != 0) return -1;
  libusb_device_handle *h = nullptr;
  if (bench::open_thermal_stream(ctx, &h) != 0) {
    libusb_exit(ctx);
    return -1;
  }
  Reader reader;
  double cpu = 0;
  std::uint64_t frames = 0;
  {
    bench::IsoReader iso(h, on_transfer, &reader);
    reader.in_flight = &iso.in_flight;
    iso.submit_all();
    // The first frames warm up; the measurement starts after them.
    while (reader.frames < 20) libusb_handle_events(ctx);
    const std::uint64_t frames0 = reader.frames;
    const double cpu0 = thread_cpu_now();
    const auto t0 = Clock::now();
    while (since(t0) < seconds) {
      timeval tv{0, 100000};
      libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
    }
    cpu = thread_cpu_now() - cpu0;
    frames = reader.frames - frames0;
    reader.resubmit = false;
    iso.retire(ctx);
  }
  libusb_release_interface(h, 1);
  libusb_close(h);
  libusb_exit(ctx);
  return frames > 0 ? cpu / static_cast<double>(frames) : -1;
}

// --- 2. the driver -----------------------------------------------------------

struct DriverFigures {
  double events = 0, frames_thread = 0, caller = 0;  // CPU seconds per frame sent
  std::uint64_t sent = 0, taken = 0;
};

bool driver_cpu_per_frame(double seconds, DriverFigures &out) {
  if (!bench::start_thermal_sdk_stream(1000)) return false;
  std::vector<std::uint8_t> array(kFrameSize);
  for (int i = 0; i < 20; ++i) uvc_frame_get(array.data());

  auto before = threads_by_name();
  const std::uint64_t sent0 = frames_sent();
  const double cpu0 = thread_cpu_now();
  const auto t0 = Clock::now();
  while (since(t0) < seconds)
    if (uvc_frame_get(array.data()) == 0) ++out.taken;
  const double caller = thread_cpu_now() - cpu0;
  auto after = threads_by_name();
  out.sent = frames_sent() - sent0;
  uvc_camera_stream_close(1);
  uvc_camera_close();
  uvc_camera_release();
  if (out.sent == 0) return false;
  const auto per_frame = [&](const char *thread) {
    return (after[thread] - before[thread]) / static_cast<double>(out.sent);
  };
  out.events = per_frame("uvc_events");
  out.frames_thread = per_frame("uvc_frames");
  out.caller = caller / static_cast<double>(out.sent);
  return true;
}

// --- 3. the copy floor -------------------------------------------------------

// The least CPU a copy can cost: `copies` back-to-back copies of one frame
// between two warm, reused buffers (both stay in the core's cache), the
// minimum over many runs, on the thread's CPU clock. Nothing on the path can
// move a frame's bytes for less.
//
// Both buffers start on a page boundary. Where they lie relative to each
// other matters on some processors: on this machine's (AMD EPYC, glibc 2.36)
// a copy whose destination is 1 to 31 bytes past the source modulo 4096
// takes about fifteen times as long (70 instead of 5 us for one frame), as
// loads wait on stores to addresses that match in their low 12 bits. Heap
// buffers land wherever the allocator puts them, so a floor taken between
// two of them may measure that instead of the copy.
double warm_copy_floor(int copies) {
  struct PageFree {
    void operator()(std::uint8_t *p) const { std::free(p); }
  };
  const std::unique_ptr<std::uint8_t[], PageFree> a(static_cast<std::uint8_t *>(std::aligned_alloc(4096, kFrameSize)));
  const std::unique_ptr<std::uint8_t[], PageFree> b(static_cast<std::uint8_t *>(std::aligned_alloc(4096, kFrameSize)));
  if (!a || !b) return -1;
  std::memset(a.get(), 1, kFrameSize);
  std::memset(b.get(), 2, kFrameSize);
  double best = 1;
  for (int run = 0; run < 2000; ++run) {
    const double cpu0 = thread_cpu_now();
    for (int c = 0; c < copies; ++c) {
      if (c % 2 == 0) std::memcpy(b.get(), a.get(), kFrameSize);
      else std::memcpy(a.get(), b.get(), kFrameSize);
    }
    best = std::min(best, thread_cpu_now() - cpu0);
  }
  if (a[kFrameSize / 2] != 1) std::puts("");  // keeps the copies
  return best;
}

// The same copies along a chain of buffers of their own, as the path has
// them (transfer buffers, assembly, frame, hand-off, array): the bytes of a
// frame then spread over more memory than the core's second-level cache
// holds, and each copy reads what the cache no longer has.
double chained_copy_floor(int copies) {
  std::vector<std::vector<std::uint8_t>> buffers(static_cast<std::size_t>(copies) + 1,
                                                 std::vector<std::uint8_t>(kFrameSize, 1));
  double best = 1;
  for (int run = 0; run < 500; ++run) {
    const double cpu0 = thread_cpu_now();
    for (int c = 0; c < copies; ++c)
      std::memcpy(buffers[static_cast<std::size_t>(c) + 1].data(), buffers[static_cast<std::size_t>(c)].data(),
                  kFrameSize);
    best = std::min(best, thread_cpu_now() - cpu0);
  }
  if (buffers.back()[kFrameSize / 2] != 1) std::puts("");
  return best;
}

bool start_testbed() {
  if (vcam_start_thermal() != 0 || vcam_set_pacing(0, VCAM_PACING_FAST) != 0) {
    std::fprintf(stderr, "virtual camera: %s (run under LD_PRELOAD=libumockdev-preload.so.0)\n", vcam_last_error());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 5.0;
  // The floors are taken before the streams run as well as after them: the
  // lower figure is the floor, the other shows what the streams leave behind.
  const double warm_before = warm_copy_floor(kCopiesOnThePath);
  if (!start_testbed()) return 1;
  const double transport = transport_cpu_per_frame(seconds);
  vcam_testbed_stop();
  if (transport < 0) {
    std::fprintf(stderr, "the bare libusb reader did not stream\n");
    return 1;
  }
  if (!start_testbed()) return 1;
  DriverFigures d;
  const bool streamed = driver_cpu_per_frame(seconds, d);
  vcam_testbed_stop();
  if (!streamed) {
    std::fprintf(stderr, "the SDK did not stream\n");
    return 1;
  }
  const double warm_after = warm_copy_floor(kCopiesOnThePath);
  const double warm = std::min(warm_before, warm_after);
  const double chained = chained_copy_floor(kCopiesOnThePath);
  const double driver = d.events + d.frames_thread + d.caller;
  const double own = driver - transport;
  double load = 0;
  getloadavg(&load, 1);
  std::printf("frame %dx%d (%d bytes), frames back to back, %.0f s per run, load average %.1f\n", kWidth, kHeight,
              kFrameSize, seconds, load);
  std::printf("copy floor, warm: %d copies of one frame between two reused buffers = %.1f us of thread CPU"
              " (minimum of 2000; %.1f us before the streams, %.1f us after them)\n",
              kCopiesOnThePath, warm * 1e6, warm_before * 1e6, warm_after * 1e6);
  std::printf("copy floor, chained: the same copies, each into a buffer of its own = %.1f us\n", chained * 1e6);
  std::printf("transport (bare libusb reader, umockdev's usbfs emulation): %.1f us per frame\n", transport * 1e6);
  std::printf("driver per frame sent (%llu sent, %llu taken): uvc_events %.1f us, uvc_frames %.1f us, caller %.1f us"
              " = %.1f us\n",
              static_cast<unsigned long long>(d.sent), static_cast<unsigned long long>(d.taken), d.events * 1e6,
              d.frames_thread * 1e6, d.caller * 1e6, driver * 1e6);
  std::printf("driver's own CPU per frame (driver less transport): %.1f us = %.2f x the warm copy floor,"
              " %.2f x the chained one\n",
              own * 1e6, own / warm, own / chained);
  return 0;
}
