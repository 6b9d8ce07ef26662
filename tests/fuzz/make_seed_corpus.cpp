// Writes the configuration descriptor of every virtual camera profile, as
// the device sends it, into a directory: the fuzzer's seed corpus.
// Run with LD_PRELOAD=libumockdev-preload.so.0: make_seed_corpus DIR
#include <libusb.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "vcam.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  if (vcam_testbed_start() != 0) return 1;
  const int profiles = VCAM_PROFILE_NO_STATUS_EP + 1;
  for (int p = 0; p < profiles; ++p) vcam_add_device(static_cast<vcam_profile>(p), nullptr);
  libusb_context *ctx = nullptr;
  if (libusb_init(&ctx) != 0) return 1;
  libusb_device **list = nullptr;
  const ssize_t count = libusb_get_device_list(ctx, &list);
  for (int p = 0; p < profiles; ++p) {
    vcam_device_info dev{};
    vcam_get_device_info(p, &dev);
    // Several profiles share vendor and product IDs: find each by address.
    libusb_device_handle *h = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
      if (libusb_get_bus_number(list[i]) == dev.bus_number &&
          libusb_get_device_address(list[i]) == dev.device_address)
        libusb_open(list[i], &h);
    }
    if (h == nullptr) continue;
    unsigned char buf[4096];
    const int n = libusb_get_descriptor(h, LIBUSB_DT_CONFIG, 0, buf, sizeof buf);
    libusb_close(h);
    if (n <= 0) continue;
    std::ofstream(std::string(argv[1]) + "/profile_" + std::to_string(p), std::ios::binary)
        .write(reinterpret_cast<const char *>(buf), n);
  }
  libusb_free_device_list(list, 1);
  libusb_exit(ctx);
  vcam_testbed_stop();
  return 0;
}
