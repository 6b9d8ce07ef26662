// Fuzz target: a completed status interrupt transfer decoded the way the
// event thread decodes it, with the bytes, the received count and the
// device's descriptor tree all from the input. The status and button
// callbacks read every value byte they are handed, so that a pointer or
// length past the received bytes shows under the sanitizers, and a plain
// model of the decoding rules must agree with every call made.
//
// Input: [actual_length (signed)][buffer length, 0..32][callbacks set: bit 0
//        status, bit 1 button][32 buffer bytes][configuration descriptor...]
#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "device_handle_private.h"
#include "device_info_private.h"
#include "device_tree_input.hpp"
#include "usb_ptr.h"
#include "vorla_uvc.h"

namespace {

constexpr std::size_t kBufferBytes = 32;
constexpr std::size_t kHead = 3 + kBufferBytes;

struct Call {
  int kind;  // 0 status, 1 button
  int a, b, c, d;
  std::vector<std::uint8_t> value;
  bool operator==(const Call &) const = default;
};

std::vector<Call> calls;

void on_status(int status_class, int event, int selector, int attribute, const void *data,
               std::size_t len, void *user) {
  if (user != &calls) __builtin_trap();
  const auto *bytes = static_cast<const std::uint8_t *>(data);
  calls.push_back({0, status_class, event, selector, attribute,
                   std::vector<std::uint8_t>(bytes, bytes + len)});
}

void on_button(int originator, int state, void *user) {
  if (user != &calls) __builtin_trap();
  calls.push_back({1, originator, state, 0, 0, {}});
}

// The decoding rules, written plainly: the call a packet must give.
std::vector<Call> expect(const UvcDeviceInfo &info, const std::uint8_t *p, int received,
                         bool status_set, bool button_set) {
  std::vector<Call> out;
  if (received <= 0) return out;
  const int type = p[0] & 0x0F;
  if (type == 1) {
    if (received < 5 || p[2] != 0 || p[1] == 0) return out;
    int cls = 0;
    for (const UvcInputTerminal *t = info.control_interface.input_terminals; t && !cls;
         t = t->next)
      if (t->bTerminalID == p[1]) cls = UVC_STATUS_CLASS_CONTROL_CAMERA;
    for (const UvcProcessingUnit *u = info.control_interface.processing_units; u && !cls;
         u = u->next)
      if (u->bUnitID == p[1]) cls = UVC_STATUS_CLASS_CONTROL_PROCESSING;
    if (cls != 0 && status_set)
      out.push_back({0, cls, 0, p[3], p[4], std::vector<std::uint8_t>(p + 5, p + received)});
  } else if (type == 2) {
    if (received < 4 || p[2] != 0) return out;
    if (button_set) out.push_back({1, p[1], p[3], 0, 0, {}});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  UvcDeviceInfo *info = fuzz::device_tree_after(data, size, kHead);
  if (info == nullptr) return 0;
  // The handle takes the tree and frees it with itself.
  UvcDeviceHandlePrivate devh;
  devh.pub.info = info;

  const int actual = static_cast<std::int8_t>(data[0]);
  const int length = data[1] % (kBufferBytes + 1);
  const bool status_set = (data[2] & 1) != 0;
  const bool button_set = (data[2] & 2) != 0;
  if (status_set) uvc_set_status_callback(&devh.pub, on_status, &calls);
  if (button_set) uvc_set_button_callback(&devh.pub, on_button, &calls);

  // Exactly the bytes handed to libusb exist: a read past them is caught.
  std::vector<std::uint8_t> buffer(data + 3, data + 3 + length);
  vorla::uvc::TransferPtr transfer(libusb_alloc_transfer(0));
  if (!transfer) return 0;
  transfer->buffer = buffer.empty() ? nullptr : buffer.data();
  transfer->length = length;
  transfer->actual_length = actual;
  transfer->status = LIBUSB_TRANSFER_COMPLETED;
  transfer->user_data = &devh.pub;

  calls.clear();
  uvc_process_status_xfer(&devh.pub, transfer.get());
  const int received = actual < length ? actual : length;
  const std::vector<Call> want =
      buffer.empty() ? std::vector<Call>{}
                     : expect(*info, buffer.data(), received, status_set, button_set);
  if (calls != want) __builtin_trap();
  transfer->buffer = nullptr;
  return 0;
}
