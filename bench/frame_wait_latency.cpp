// Benchmark: the SDK's frame wait, the former way (a look at the hand-off
// count every 1 ms, sleeping in between) side by side with the current
// uvc_frame_get() (a condition variable signalled by the hand-off), in one
// run against the virtual thermal camera at its real 25 frames per second.
//
//   LD_PRELOAD=libumockdev-preload.so.0 build/bench/bench/frame_wait_latency [frames]
//
// Reports for each way:
//   - latency from the frame's completion in the UVC layer (the frame's
//     finish_time) to the return of the wait that handed it over;
//   - CPU time of the waiting thread per second of a wait that finds no
//     frame (the whole budget of 1000 ms spent waiting);
//   - CPU time of the waiting thread per second while it takes every frame
//     of the 25 fps stream.
// Timings only; nothing here is a test.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include "liboskel.h"
#include "liboskel_state.h"
#include "thermal_sdk_stream.hpp"
#include "vcam.h"

namespace {

using bench::kFrameSize;
using bench::kHeight;
using bench::kWidth;
constexpr int kBudgetMs = 1000;

double seconds(const timespec &t) { return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9; }

double now(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return seconds(t);
}

// The wait as it was: up to kBudgetMs looks at the count, 1 ms apart.
int frame_get_with_naps(void *buffer) {
  for (int poll = 0; poll < kBudgetMs; ++poll) {
    if (oskel::handoff.take(buffer)) return 0;
    usleep(1000);
  }
  return -12;
}

struct Figures {
  std::vector<double> latency_us;
  double stream_cpu = 0;  // thread CPU seconds while taking frames
  double stream_wall = 0;
  double idle_cpu = 0;  // thread CPU seconds of one empty wait
  double idle_wall = 0;
};

// Takes `frames` frames of the running stream with `get`, recording the
// latency of each from its completion.
void take_frames(const std::function<int(void *)> &get, int frames, std::vector<std::uint8_t> &buffer,
                 Figures &out) {
  const double cpu0 = now(CLOCK_THREAD_CPUTIME_ID);
  const double wall0 = now(CLOCK_MONOTONIC);
  for (int i = 0; i < frames; ++i) {
    if (get(buffer.data()) != 0) continue;
    const double returned = now(CLOCK_MONOTONIC);
    const double finished = seconds(oskel::handoff.last_taken_finish_time());
    out.latency_us.push_back((returned - finished) * 1e6);
  }
  out.stream_cpu += now(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  out.stream_wall += now(CLOCK_MONOTONIC) - wall0;
}

// One wait on a hand-off that receives no frame: the whole budget.
void empty_wait(const std::function<int(void *)> &get, std::vector<std::uint8_t> &buffer, Figures &out) {
  oskel::handoff.release();
  oskel::handoff.prepare(kFrameSize);
  const double cpu0 = now(CLOCK_THREAD_CPUTIME_ID);
  const double wall0 = now(CLOCK_MONOTONIC);
  get(buffer.data());
  out.idle_cpu += now(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  out.idle_wall += now(CLOCK_MONOTONIC) - wall0;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void report(const char *name, const Figures &f) {
  std::printf("%-22s latency completion -> return: median %7.1f us, p95 %7.1f us, max %8.1f us (%zu frames)\n",
              name, percentile(f.latency_us, 0.5), percentile(f.latency_us, 0.95),
              percentile(f.latency_us, 1.0), f.latency_us.size());
  std::printf("%-22s waiting thread CPU: empty wait %6.2f ms per s (%.2f %% of a core); "
              "taking 25 fps %6.2f ms per s\n",
              "", 1e3 * f.idle_cpu / f.idle_wall, 100 * f.idle_cpu / f.idle_wall,
              1e3 * f.stream_cpu / f.stream_wall);
}

}  // namespace

int main(int argc, char **argv) {
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 250;
  if (vcam_start_thermal() != 0) {
    std::fprintf(stderr, "virtual camera: %s (run under LD_PRELOAD=libumockdev-preload.so.0)\n",
                 vcam_last_error());
    return 1;
  }
  if (!bench::start_thermal_sdk_stream(kBudgetMs)) {
    std::fprintf(stderr, "the virtual camera did not stream\n");
    return 1;
  }

  std::vector<std::uint8_t> buffer(kFrameSize);
  Figures naps;
  Figures signalled;
  // Alternating rounds, so that both ways see the same load on the machine.
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    take_frames(frame_get_with_naps, frames / kRounds, buffer, naps);
    take_frames(uvc_frame_get, frames / kRounds, buffer, signalled);
  }
  uvc_camera_stream_close(1);
  empty_wait(frame_get_with_naps, buffer, naps);
  empty_wait(uvc_frame_get, buffer, signalled);
  oskel::handoff.release();
  uvc_camera_close();
  uvc_camera_release();
  vcam_testbed_stop();

  std::printf("frame %dx%d (%d bytes), 25 fps, %d frames per way, %ld CPUs\n", kWidth, kHeight, kFrameSize,
              frames, sysconf(_SC_NPROCESSORS_ONLN));
  report("1 ms naps (former)", naps);
  report("condition variable", signalled);
  return 0;
}
