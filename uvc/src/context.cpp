// The layer's context: its creation, and its exit, which closes the devices
// still open. The event thread is event_thread.cpp's.
#include <memory>
#include <vector>

#include "c_edge.h"
#include "context_private.h"
#include "vorla_uvc.h"

extern "C" {

int uvc_init(UvcContext **out, libusb_context *usb_context) {
  if (out == nullptr) return UVC_ERROR_INVALID_PARAM;
  return vorla::uvc::guarded([&] {
    auto ctx = std::make_unique<UvcContext>();
    if (usb_context != nullptr) {
      ctx->usb_context = usb_context;
      ctx->owns_usb_context = false;
    } else {
      const int r = libusb_init(&ctx->usb_context);
      if (r != LIBUSB_SUCCESS) return r;
      ctx->owns_usb_context = true;
    }
    *out = ctx.release();
    return static_cast<int>(UVC_SUCCESS);
  });
}

void uvc_exit(UvcContext *ctx) {
  if (ctx == nullptr) return;
  std::unique_ptr<UvcContext> owned(ctx);
  // uvc_close() removes each handle from the list, so close from a copy:
  // every handle exactly once, whatever the list looks like meanwhile.
  const std::vector<UvcDeviceHandle *> handles = owned->open_handles;
  for (UvcDeviceHandle *devh : handles) uvc_close(devh);
  // Closing the last handle has stopped the thread; this only ends a
  // thread started by hand with uvc_start_handler_thread() and no handle.
  vorla::uvc::join_event_thread(*owned);
  if (owned->owns_usb_context) libusb_exit(owned->usb_context);
}

}  // extern "C"
