// The camera unplugged at a random moment while the SDK stops its stream,
// starts it again and closes the camera, trial after trial. libusb 1.0.26
// kills the process when the camera vanishes just before an alternate
// setting is selected: its libusb_set_interface_alt_setting() then unlocks
// the handle's lock without holding it, and the libusb_close() after it
// aborts on its own check of the lock. Not part of the test suite (it runs
// for minutes): scripts/unplug-stress.sh runs it under load, in batches,
// and counts the processes that died.
//
//   unplug_stress [--trials N] [--first I] [--seed S] [--pause-ms P --pause-in PHASE]
//
// One line per trial on standard output: "trial I PHASE DELAY_US ok", PHASE
// being where the unplug landed (stop, start, close, or after when the
// sequence was over first). A process that aborts prints no more lines.
//
// --pause-ms P --pause-in stop|start|close: every alternate-setting change
// the layer makes in that phase waits P ms before libusb sees it, and the
// first one of a trial unplugs the camera as it begins to wait: a camera
// that vanishes between the layer's check and the library call, made
// certain rather than left to chance.
#include <dlfcn.h>
#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "liboskel.h"
#include "lifecycle_support.h"
#include "vcam.h"

namespace {

using Clock = std::chrono::steady_clock;

enum Phase : int { kBefore, kStop, kStart, kClose, kAfter };
const char *const kPhaseNames[] = {"before", "stop", "start", "close", "after"};

std::atomic<int> phase{kBefore};
int pause_ms = 0;
int pause_in = -1;
std::atomic<bool> unplug_in_pause{false};

struct Options {
  long trials = 100;
  long first = 0;
  unsigned seed = 1;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: unplug_stress [--trials N] [--first I] [--seed S] "
               "[--pause-ms P --pause-in stop|start|close]\n");
  std::exit(2);
}

Options parse(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage();
    const char *value = argv[++i];
    if (arg == "--trials") {
      o.trials = std::atol(value);
    } else if (arg == "--first") {
      o.first = std::atol(value);
    } else if (arg == "--seed") {
      o.seed = static_cast<unsigned>(std::atol(value));
    } else if (arg == "--pause-ms") {
      pause_ms = std::atoi(value);
    } else if (arg == "--pause-in") {
      for (int p = kStop; p <= kClose; ++p)
        if (std::strcmp(value, kPhaseNames[p]) == 0) pause_in = p;
      if (pause_in < 0) usage();
    } else {
      usage();
    }
  }
  if ((pause_ms > 0) != (pause_in >= 0)) usage();
  return o;
}

bool check(bool ok, const char *what) {
  if (!ok) std::fprintf(stderr, "unplug_stress: %s failed (%s)\n", what, vcam_last_error());
  return ok;
}

// A streaming camera, as a Python program has it after start_stream().
bool set_up() {
  if (!check(vcam_testbed_start() == 0, "testbed start")) return false;
  if (!check(vcam_add_device(VCAM_PROFILE_THERMAL, nullptr) == 0, "camera")) return false;
  if (!check(uvc_camera_init() == 0, "uvc_camera_init")) return false;
  if (!check(uvc_camera_open(lifecycle_test::thermal_stream().dev_cfg) == 0, "uvc_camera_open"))
    return false;
  if (!check(uvc_camera_stream_start(nullptr, lifecycle_test::thermal_stream()) == 0, "stream start"))
    return false;
  std::vector<std::uint8_t> frame(lifecycle_test::kFrameBytes);
  return check(uvc_frame_get(frame.data()) == 0, "first frame");
}

void tear_down() {
  uvc_camera_release();
  vcam_testbed_stop();
}

// Stop, start, close: what a program does around a camera that may leave.
// Failures are expected once the camera is gone; only the process's
// survival counts.
void sequence() {
  phase = kStop;
  uvc_camera_stream_close(1);
  phase = kStart;
  uvc_camera_stream_start(nullptr, lifecycle_test::thermal_stream());
  phase = kClose;
  uvc_camera_stream_close(0);
  uvc_camera_close();
  phase = kAfter;
}

// How long the sequence takes on a camera that stays. The unplug moments
// are spread over three quarters of it: once the camera is gone the rest
// of the sequence fails fast, and under load the span varies, so more of
// the whole would land after the sequence.
std::chrono::microseconds calibrate() {
  std::vector<std::chrono::microseconds> spans;
  for (int i = 0; i < 3; ++i) {
    if (!set_up()) std::exit(3);
    const Clock::time_point t0 = Clock::now();
    sequence();
    spans.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0));
    tear_down();
  }
  std::sort(spans.begin(), spans.end());
  return spans[1] * 3 / 4;
}

}  // namespace

// Every alternate-setting change the layer asks of libusb passes through
// here first (the layer is linked into this program, so its calls bind to
// this definition); the real one is the next in the search order.
extern "C" int libusb_set_interface_alt_setting(libusb_device_handle *handle, int interface_number,
                                                int alternate_setting) {
  using Real = int (*)(libusb_device_handle *, int, int);
  static const Real real =
      reinterpret_cast<Real>(dlsym(RTLD_NEXT, "libusb_set_interface_alt_setting"));
  if (pause_ms > 0 && phase.load() == pause_in) {
    if (unplug_in_pause.exchange(false)) vcam_unplug(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  return real(handle, interface_number, alternate_setting);
}

int main(int argc, char **argv) {
  const Options options = parse(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::chrono::microseconds span = pause_ms > 0 ? std::chrono::microseconds(0) : calibrate();
  if (options.first == 0) {
    const libusb_version *v = libusb_get_version();
    std::printf("libusb %u.%u.%u%s, sequence %lld us\n", v->major, v->minor, v->micro, v->rc,
                static_cast<long long>(span.count()));
  }
  for (long trial = options.first; trial < options.first + options.trials; ++trial) {
    // The same trial numbers and seed give the same moments.
    std::mt19937 random(options.seed * 1000003u + static_cast<unsigned>(trial));
    const auto delay = std::chrono::microseconds(
        span.count() > 0 ? std::uniform_int_distribution<long long>(0, span.count())(random) : 0);
    if (!set_up()) return 3;
    phase = kBefore;
    std::atomic<int> landed{kBefore};
    std::thread unplugger;
    if (pause_ms > 0) {
      unplug_in_pause = true;
    } else {
      unplugger = std::thread([&] {
        std::this_thread::sleep_for(delay);
        landed = phase.load();
        vcam_unplug(0);
      });
    }
    sequence();
    if (unplugger.joinable()) unplugger.join();
    if (pause_ms > 0) landed = unplug_in_pause.load() ? kAfter : pause_in;
    tear_down();
    std::printf("trial %ld %s %lld ok\n", trial, kPhaseNames[landed.load()],
                static_cast<long long>(delay.count()));
  }
  return 0;
}
