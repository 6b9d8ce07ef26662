// The layer's own state of an open device handle: the status transfer and
// its retirement, the callback pairs, and the streams it holds.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "usb_ptr.h"
#include "vorla_uvc.h"

struct UvcStreamHandlePrivate;

namespace vorla::uvc {

// A callback and its user data, always replaced together.
template <typename Callback>
struct CallbackPair {
  Callback callback = nullptr;
  void *user_data = nullptr;
};

}  // namespace vorla::uvc

struct UvcDeviceHandlePrivate {
  UvcDeviceHandle pub{};

  // libusb handle, closed exactly once: by uvc_close(), or by the destructor
  // when an open is undone.
  vorla::uvc::UsbHandlePtr usb_handle;

  // Interrupt transfer on the status endpoint, or empty without one.
  vorla::uvc::TransferPtr status_transfer;
  std::array<std::uint8_t, 32> status_buffer{};
  // 1 while the status transfer is not owned by libusb (never submitted, or
  // completed without being resubmitted). Also the completion flag handed to
  // libusb_handle_events_timeout_completed() while close waits for it;
  // written through std::atomic_ref.
  int status_idle = 1;
  // Orders close's cancel against the completion function's resubmission:
  // once status_closing is set under it, the transfer is either cancelled
  // while in flight or never submitted again.
  std::mutex status_lock;
  bool status_closing = false;
  // Set when a stall made the layer clear the endpoint's halt, cleared by
  // the next packet: a device that stalls again before sending anything
  // gets no second clear. Touched only by the completion function.
  bool status_halt_cleared = false;

  // The callback pairs are read by the event thread and replaced by any
  // thread; the mutex makes each replacement and each read one step, and a
  // callback runs on a copy taken under it.
  std::mutex callback_lock;
  vorla::uvc::CallbackPair<UvcStatusCallback> status_callback;
  vorla::uvc::CallbackPair<UvcButtonCallback> button_callback;

  // Streams opened on this handle, in the order of opening. pub.streams and
  // the streams' `next` links mirror this list for C readers. The stream
  // code fills it and gives each stream its own way of being freed, so that
  // the handle frees what is left without knowing what a stream holds.
  std::vector<std::unique_ptr<UvcStreamHandlePrivate, void (*)(UvcStreamHandlePrivate *)>>
      streams;

  UvcDeviceHandlePrivate();
  ~UvcDeviceHandlePrivate();
  UvcDeviceHandlePrivate(const UvcDeviceHandlePrivate &) = delete;
  UvcDeviceHandlePrivate &operator=(const UvcDeviceHandlePrivate &) = delete;
};
