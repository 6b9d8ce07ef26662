// The layer's event thread: libusb event handling while an owning context
// has a device open (or a caller started it by hand).
#include <pthread.h>

#include <atomic>
#include <system_error>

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
