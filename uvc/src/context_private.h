// The layer's context: the libusb context, the open handles and the event
// thread that drives libusb while handles are open.
#pragma once

#include <thread>
#include <vector>

#include "vorla_uvc.h"

struct UvcContext {
  libusb_context *usb_context = nullptr;
  // Only a context that created its libusb context runs an event thread and
  // calls libusb_exit; a caller's libusb context is driven by the caller.
  bool owns_usb_context = false;
  // Every handle opened through this context, in the order of opening. The
  // handles are owned by their callers until uvc_close().
  std::vector<UvcDeviceHandle *> open_handles;
  std::thread event_thread;
  // Completion flag for libusb_handle_events_completed(): 0 while the event
  // thread is to run. Written through std::atomic_ref by the layer; libusb
  // reads it under its own event lock.
  int stop_event_thread = 0;
};

namespace vorla::uvc {

// Starts the event thread of an owning context if it is not running.
// Returns false only when the thread could not be created.
bool start_event_thread(UvcContext &ctx);

// Sets the stop flag and joins the event thread. The caller must first have
// woken libusb's event loop (closing a device handle does that).
void join_event_thread(UvcContext &ctx);

// Hands out a NULL-terminated device array built from `devices` (each entry
// already carries its reference). Returns nullptr when memory runs out, in
// which case the references are still the caller's.
UvcDevice **make_device_array(const std::vector<UvcDevice *> &devices);

}  // namespace vorla::uvc
