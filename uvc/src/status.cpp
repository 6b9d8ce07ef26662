// Status interrupts: the status transfer's life, packet decoding and the
// status and button callbacks.
#include <algorithm>
#include <atomic>
#include <mutex>

#include "context_private.h"
#include "device_handle_internal.h"
#include "vorla_uvc.h"

namespace vorla::uvc {
namespace {

constexpr int kStatusTypeControl = 1;
constexpr int kStatusTypeStreaming = 2;
constexpr int kControlPacketMin = 5;
constexpr int kStreamingPacketMin = 4;
// How long close waits for libusb to hand back a cancelled status transfer:
// rounds of event handling, each of at most this many microseconds. A
// transfer still not back after that is dropped from libusb's books when the
// libusb handle is closed, before it is freed.
constexpr int kRetireRounds = 50;
constexpr long kRetireRoundMicroseconds = 100000;

void mark_idle(UvcDeviceHandlePrivate &devh) {
  std::atomic_ref<int>(devh.status_idle).store(1);
}

// Submits the transfer again unless close has begun; a failed submission
// ends status reporting silently.
void resubmit(UvcDeviceHandlePrivate &devh, libusb_transfer *transfer) {
  const std::lock_guard guard(devh.status_lock);
  if (devh.status_closing || libusb_submit_transfer(transfer) != LIBUSB_SUCCESS)
    mark_idle(devh);
}

// A halted endpoint answers every transfer with another stall at once
// until the host clears the halt, so submitting again as it is would spin
// the event thread for as long as the device stays open. The halt is
// cleared (a direct request to the kernel, which waits for no libusb event)
// once per packet received, and the transfer submitted again; a device that
// stalls again before sending anything ends status reporting instead.
void clear_halt_and_resubmit(UvcDeviceHandlePrivate &devh, libusb_transfer *transfer) {
  if (devh.status_halt_cleared ||
      libusb_clear_halt(transfer->dev_handle, transfer->endpoint) != LIBUSB_SUCCESS) {
    mark_idle(devh);
    return;
  }
  devh.status_halt_cleared = true;
  resubmit(devh, transfer);
}

}  // namespace

int start_status_transfer(UvcDeviceHandlePrivate &devh) {
  const std::uint8_t endpoint = devh.pub.info->control_interface.status_endpoint;
  if (endpoint == 0) return UVC_SUCCESS;
  TransferPtr transfer(libusb_alloc_transfer(0));
  if (!transfer) return UVC_ERROR_NO_MEM;
  libusb_fill_interrupt_transfer(transfer.get(), devh.pub.usb_handle, endpoint,
                                 devh.status_buffer.data(),
                                 static_cast<int>(devh.status_buffer.size()),
                                 _uvc_status_callback, &devh.pub, 0);
  devh.status_transfer = std::move(transfer);
  std::atomic_ref<int>(devh.status_idle).store(0);
  const int r = libusb_submit_transfer(devh.status_transfer.get());
  if (r != LIBUSB_SUCCESS) mark_idle(devh);
  return r;
}

void end_status_transfer(UvcDeviceHandlePrivate &devh) {
  if (!devh.status_transfer) return;
  {
    const std::lock_guard guard(devh.status_lock);
    devh.status_closing = true;
    if (std::atomic_ref<int>(devh.status_idle).load() != 0) return;
    // NOT_FOUND: the transfer is completing right now; its completion sees
    // status_closing and goes idle. Any other error still ends in a
    // completion (with NO_DEVICE for an unplugged device).
    (void)libusb_cancel_transfer(devh.status_transfer.get());
  }
  libusb_context *usb = devh.pub.device->context->usb_context;
  for (int round = 0; round < kRetireRounds; ++round) {
    if (std::atomic_ref<int>(devh.status_idle).load() != 0) return;
    timeval tv{0, kRetireRoundMicroseconds};
    libusb_handle_events_timeout_completed(usb, &tv, &devh.status_idle);
  }
}

}  // namespace vorla::uvc

extern "C" {

void uvc_set_status_callback(UvcDeviceHandle *devh, UvcStatusCallback cb,
                             void *user_data) {
  if (devh == nullptr || devh->priv == nullptr) return;
  const std::lock_guard guard(devh->priv->callback_lock);
  devh->priv->status_callback = {cb, user_data};
}

void uvc_set_button_callback(UvcDeviceHandle *devh, UvcButtonCallback cb,
                             void *user_data) {
  if (devh == nullptr || devh->priv == nullptr) return;
  const std::lock_guard guard(devh->priv->callback_lock);
  devh->priv->button_callback = {cb, user_data};
}

void LIBUSB_CALL _uvc_status_callback(libusb_transfer *transfer) {
  if (transfer == nullptr || transfer->user_data == nullptr) return;
  auto *devh = static_cast<UvcDeviceHandle *>(transfer->user_data);
  UvcDeviceHandlePrivate &priv = *devh->priv;
  switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
      priv.status_halt_cleared = false;
      uvc_process_status_xfer(devh, transfer);
      vorla::uvc::resubmit(priv, transfer);
      break;
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_OVERFLOW:
      vorla::uvc::resubmit(priv, transfer);
      break;
    case LIBUSB_TRANSFER_STALL:
      vorla::uvc::clear_halt_and_resubmit(priv, transfer);
      break;
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_CANCELLED:
    case LIBUSB_TRANSFER_NO_DEVICE:
    default:
      vorla::uvc::mark_idle(priv);
      break;
  }
}

void uvc_process_status_xfer(UvcDeviceHandle *devh, libusb_transfer *transfer) {
  if (devh == nullptr || transfer == nullptr || transfer->buffer == nullptr) return;
  // Never trust the count beyond the buffer that was handed to libusb.
  const int received = std::min(transfer->actual_length, transfer->length);
  if (received <= 0) return;
  switch (transfer->buffer[0] & 0x0F) {
    case vorla::uvc::kStatusTypeControl:
      uvc_process_control_status(devh, transfer->buffer, received);
      break;
    case vorla::uvc::kStatusTypeStreaming:
      uvc_process_streaming_status(devh, transfer->buffer, received);
      break;
    default:
      break;
  }
}

void uvc_process_control_status(UvcDeviceHandle *devh, const uint8_t *data, int len) {
  if (devh == nullptr || devh->priv == nullptr || devh->info == nullptr ||
      data == nullptr)
    return;
  if (len < vorla::uvc::kControlPacketMin) return;
  const uint8_t originator = data[1];
  const uint8_t event = data[2];
  if (event != 0 || originator == 0) return;

  int status_class = 0;
  for (const UvcInputTerminal *t = devh->info->control_interface.input_terminals;
       t != nullptr && status_class == 0; t = t->next) {
    if (t->bTerminalID == originator) status_class = UVC_STATUS_CLASS_CONTROL_CAMERA;
  }
  for (const UvcProcessingUnit *u = devh->info->control_interface.processing_units;
       u != nullptr && status_class == 0; u = u->next) {
    if (u->bUnitID == originator) status_class = UVC_STATUS_CLASS_CONTROL_PROCESSING;
  }
  if (status_class == 0) return;

  vorla::uvc::CallbackPair<UvcStatusCallback> pair;
  {
    const std::lock_guard guard(devh->priv->callback_lock);
    pair = devh->priv->status_callback;
  }
  if (pair.callback == nullptr) return;
  pair.callback(status_class, 0, data[3], data[4], data + vorla::uvc::kControlPacketMin,
                static_cast<size_t>(len - vorla::uvc::kControlPacketMin), pair.user_data);
}

void uvc_process_streaming_status(UvcDeviceHandle *devh, const uint8_t *data, int len) {
  if (devh == nullptr || devh->priv == nullptr || data == nullptr) return;
  if (len < vorla::uvc::kStreamingPacketMin || data[2] != 0) return;
  vorla::uvc::CallbackPair<UvcButtonCallback> pair;
  {
    const std::lock_guard guard(devh->priv->callback_lock);
    pair = devh->priv->button_callback;
  }
  if (pair.callback == nullptr) return;
  pair.callback(data[1], data[3], pair.user_data);
}

}  // extern "C"
