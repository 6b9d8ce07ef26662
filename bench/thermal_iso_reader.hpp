// The virtual thermal camera's stream read with bare libusb, the way the
// driver reads it: alt setting 3 after a probe and commit of its one
// format, ten isochronous transfers of 32 packets of 3072 bytes. Shared by
// the benchmarks that measure the transport without the driver.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

constexpr int kIsoTransfers = 10;
constexpr int kIsoPackets = 32;
constexpr int kIsoPacketBytes = 3072;

// Opens the thermal camera, negotiates its format (40 ms frame interval)
// and selects alt setting 3. 0, or the negative number of the step that
// failed; the handle is closed on failure.
inline int open_thermal_stream(libusb_context *ctx, libusb_device_handle **out) {
  libusb_device_handle *h = libusb_open_device_with_vid_pid(ctx, 0x0bda, 0x5840);
  if (h == nullptr) return -1;
  libusb_set_auto_detach_kernel_driver(h, 1);
  std::uint8_t probe[26] = {1, 0, 1, 1};
  const std::uint32_t interval = 400000;
  std::memcpy(probe + 4, &interval, 4);
  int step = 0;
  if (libusb_claim_interface(h, 1) != 0) step = -2;
  else if (libusb_control_transfer(h, 0x21, 0x01, 0x0100, 1, probe, 26, 1000) != 26) step = -3;
  else if (libusb_control_transfer(h, 0xa1, 0x81, 0x0100, 1, probe, 26, 1000) != 26) step = -4;
  else if (libusb_control_transfer(h, 0x21, 0x01, 0x0200, 1, probe, 26, 1000) != 26) step = -5;
  else if (libusb_set_interface_alt_setting(h, 1, 3) != 0) step = -6;
  if (step != 0) {
    libusb_close(h);
    return step;
  }
  *out = h;
  return 0;
}

// The reader's transfers and their buffers. The callback counts itself
// out of `in_flight` when it does not resubmit.
struct IsoReader {
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<libusb_transfer *> transfers;
  std::atomic<int> in_flight{0};

  IsoReader(libusb_device_handle *h, libusb_transfer_cb_fn callback, void *user)
      : buffers(kIsoTransfers, std::vector<std::uint8_t>(kIsoPackets * kIsoPacketBytes)) {
    for (auto &b : buffers) {
      libusb_transfer *t = libusb_alloc_transfer(kIsoPackets);
      libusb_fill_iso_transfer(t, h, 0x82, b.data(), static_cast<int>(b.size()), kIsoPackets, callback, user,
                               5000);
      libusb_set_iso_packet_lengths(t, kIsoPacketBytes);
      transfers.push_back(t);
    }
  }
  IsoReader(const IsoReader &) = delete;
  IsoReader &operator=(const IsoReader &) = delete;
  ~IsoReader() {
    for (auto *t : transfers) libusb_free_transfer(t);
  }

  void submit_all() {
    for (auto *t : transfers)
      if (libusb_submit_transfer(t) == 0) ++in_flight;
  }

  // Cancels every transfer and handles events until each has come back;
  // the callback must have stopped resubmitting.
  void retire(libusb_context *ctx) {
    for (auto *t : transfers) libusb_cancel_transfer(t);
    while (in_flight > 0) {
      timeval tv{0, 100000};
      libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
    }
  }
};

}  // namespace bench
