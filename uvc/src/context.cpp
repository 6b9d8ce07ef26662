// The layer's context and its event thread.
#include <pthread.h>

#include <atomic>
#include <memory>
#include <system_error>
#include <vector>

#include "c_edge.h"
#include "context_private.h"
#include "vorla_uvc.h"

namespace vorla::uvc {

bool start_event_thread(UvcContext &ctx) {
  if (!ctx.owns_usb_context || ctx.event_thread.joinable()) return true;
  std::atomic_ref<int>(ctx.stop_event_thread).store(0);
  try {
    ctx.event_thread = std::thread(_uvc_handle_events, &ctx);
    // Named so that a user can tell the layer's threads apart (top -H, ps -L).
    pthread_setname_np(ctx.event_thread.native_handle(), "uvc_events");
  } catch (const std::system_error &) {
    return false;
  }
  return true;
}

void join_event_thread(UvcContext &ctx) {
  std::atomic_ref<int>(ctx.stop_event_thread).store(1);
  if (!ctx.event_thread.joinable()) return;
  // Wake the loop in case nothing else does (closing a handle already has).
  libusb_interrupt_event_handler(ctx.usb_context);
  ctx.event_thread.join();
}

}  // namespace vorla::uvc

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

void uvc_start_handler_thread(UvcContext *ctx) {
  if (ctx != nullptr) (void)vorla::uvc::start_event_thread(*ctx);
}

void *_uvc_handle_events(void *arg) {
  auto *ctx = static_cast<UvcContext *>(arg);
  if (ctx == nullptr) return nullptr;
  std::atomic_ref<int> stop(ctx->stop_event_thread);
  while (stop.load() == 0) {
    libusb_handle_events_completed(ctx->usb_context, &ctx->stop_event_thread);
  }
  return nullptr;
}

}  // extern "C"
