// Firmware update against the virtual camera: how long update_fw takes
// through the real libusb and the SDK's USB transports, and what it costs on
// the wire. Not a test: it prints figures.
//
//   LD_PRELOAD=libumockdev-preload.so.0 build/cpp/bench/update_fw_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "liboskel.h"
#include "vcam.h"
#include "vcam_hw.h"

namespace {

// What one update cost. Apart from the duration, the figures are gathered once update_fw has
// returned: the request counts and sizes from the wire log, the commands as a difference of two
// counter readings, the flash check by reading back.
struct Figures {
  double seconds = 0;
  int control = 0, vendor_writes = 0, vendor_reads = 0, status_polls = 0, i2c = 0;
  unsigned largest_write = 0, largest_read = 0;
  int commands = 0;
  bool image_in_flash = false;
};

Figures one_run(const std::vector<uint8_t> &image) {
  Figures f;
  if (vcam_start_thermal() != 0 || vcam_hw_install(0, 0x5a, 0x01) != 0) {
    std::fprintf(stderr, "testbed: %s\n", vcam_last_error());
    std::exit(1);
  }
  vcam_set_pacing(0, VCAM_PACING_REALTIME);
  if (uvc_camera_init() != 0 || uvc_camera_open(DeviceConfig{0x5840, 0x0bda, nullptr}) != 0) {
    std::fprintf(stderr, "camera open failed\n");
    std::exit(1);
  }
  vdcmd_set_polling_wait_time(10000);
  vdcmd_init();
  // Emptied after opening and vdcmd_init, so that their requests are not charged to the update.
  // The command count is not reset here, hence the reading before and the subtraction afterwards.
  vcam_wire_clear();
  const int commands_before = vcam_command_count(0);

  const auto start = std::chrono::steady_clock::now();
  const int result = update_fw(image.data(), static_cast<uint32_t>(image.size()));
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (result != 0) {
    std::fprintf(stderr, "update_fw failed: %d\n", result);
    std::exit(1);
  }
  f.commands = vcam_command_count(0) - commands_before;
  const int n = vcam_wire_count();
  for (int i = 0; i < n; ++i) {
    vcam_wire_entry e{};
    vcam_wire_get(i, &e, nullptr, 0);
    // I2C entries are counted apart and skipped, because the decoding below applies to the setup
    // packet of a control request.
    if (e.kind == VCAM_WIRE_I2C) {
      ++f.i2c;
      continue;
    }
    ++f.control;
    // Setup packet fields are little-endian: bytes 40 00 (hex) at 6 and 7 give a length of 64,
    // bytes 00 02 at 4 and 5 give 0x0200, which counts as a status poll when read.
    const unsigned length = e.setup[6] | (e.setup[7] << 8);
    const unsigned reg = e.setup[4] | (e.setup[5] << 8);
    // The top bit of the first setup byte gives the direction: set means device to host. Status
    // polls count towards the largest read too.
    if (e.setup[0] & 0x80) {
      if (reg == 0x0200) ++f.status_polls;
      else ++f.vendor_reads;
      f.largest_read = std::max(f.largest_read, length);
    } else {
      ++f.vendor_writes;
      f.largest_write = std::max(f.largest_write, length);
    }
  }
  // Compared in full from offset 0, after the clock has stopped, so the check adds nothing to the
  // duration.
  std::vector<uint8_t> flash(image.size());
  vcam_hw_flash_read(0, 0, flash.data(), flash.size());
  f.image_in_flash = flash == image;

  uvc_camera_close();
  uvc_camera_release();
  vcam_testbed_stop();
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // A fixed seed gives the same image in each run and each execution, which keeps the durations
  // comparable.
  std::mt19937 rng(42);
  std::vector<uint8_t> image(0x40000);
  for (auto &b : image) b = static_cast<uint8_t>(rng());

  std::vector<double> durations;
  Figures last;
  for (int r = 0; r < runs; ++r) {
    last = one_run(image);
    durations.push_back(last.seconds);
    std::printf("run %d: %.3f s\n", r + 1, last.seconds);
  }
  // Sorting puts the median at index size / 2: index 1 of 3 runs; for an even number, the upper of
  // the middle two (index 2 of 4).
  std::sort(durations.begin(), durations.end());
  std::printf("update_fw of a 256 KiB image, %d runs\n", runs);
  std::printf("  duration: median %.3f s, min %.3f s, max %.3f s\n", durations[durations.size() / 2],
              durations.front(), durations.back());
  std::printf("  camera commands executed: %d\n", last.commands);
  std::printf("  USB control requests: %d (vendor writes %d, data reads %d, status polls %d)\n", last.control,
              last.vendor_writes, last.vendor_reads, last.status_polls);
  std::printf("  I2C messages (device status probes): %d\n", last.i2c);
  std::printf("  largest write %u bytes (limit 64), largest read %u bytes (limit 256)\n", last.largest_write,
              last.largest_read);
  std::printf("  flash equals image: %s\n", last.image_in_flash ? "yes" : "NO");
  const bool ok = last.largest_write <= 64 && last.largest_read <= 256 && last.image_in_flash;
  return ok ? 0 : 1;
}
