// Closing a device: its streams first, then the status transfer, the
// control interface, and the event thread with the context's last handle.
// Kept apart from the handle's own steps (device_handle.cpp) because it
// calls the streams, which themselves use those steps.
#include <algorithm>
#include <atomic>

#include "context_private.h"
#include "device_handle_internal.h"
#include "vorla_uvc.h"

extern "C" {

void uvc_close(UvcDeviceHandle *devh) {
  if (devh == nullptr || devh->priv == nullptr) return;
  UvcDeviceHandlePrivate &priv = *devh->priv;
  UvcContext &ctx = *devh->device->context;

  // Streams first, releasing their interfaces.
  if (devh->streams != nullptr) uvc_stop_streaming(devh, 0);
  vorla::uvc::end_status_transfer(priv);
  (void)uvc_release_if(devh, devh->info->control_interface.interface_index);

  const bool last = ctx.open_handles.size() == 1 && ctx.open_handles.front() == devh;
  if (ctx.owns_usb_context && last) {
    // Closing the libusb handle wakes the event loop, which then sees the
    // stop flag and ends.
    std::atomic_ref<int>(ctx.stop_event_thread).store(1);
    priv.usb_handle.reset();
    devh->usb_handle = nullptr;
    vorla::uvc::join_event_thread(ctx);
  } else {
    priv.usb_handle.reset();
    devh->usb_handle = nullptr;
  }
  std::erase(ctx.open_handles, devh);
  UvcDevice *dev = devh->device;
  uvc_free_devh(devh);
  uvc_unref_device(dev);
}

}  // extern "C"
