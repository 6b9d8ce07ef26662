// A stream's frames on their way out: the layer's internal steps by stream
// handle (payload, frame completion, filling the stream's frame), the user
// thread that calls a frame callback, and polling. The stream's lock, its
// running state and its threads are decided here; the assembly and the
// hand-over get the parts they work on.
#include <chrono>
#include <mutex>

#include "stream_internal.h"

namespace vorla::uvc {
namespace {

// Fills the stream's frame from the ready side and hands it out. `lock`
// is held.
int deliver(UvcStreamHandlePrivate &s, UvcFrame **frame) {
  fill_user_frame(s.ready, frame_shape_of(s), s.user_frame);
  *frame = &s.user_frame.frame;
  s.delivered_seq = s.ready.buffers.seq;
  return UVC_SUCCESS;
}

}  // namespace
}  // namespace vorla::uvc

extern "C" {

void _uvc_process_payload(UvcStreamHandle *strmh, const uint8_t *payload, size_t size) {
  using namespace vorla::uvc;
  if (strmh == nullptr || strmh->priv == nullptr || payload == nullptr || size == 0) return;
  UvcStreamHandlePrivate &s = *strmh->priv;
  process_payload(s.assembly, std::span<const std::uint8_t>(payload, size), s.hand_over());
}

void _uvc_swap_buffers(UvcStreamHandle *strmh) {
  using namespace vorla::uvc;
  if (strmh == nullptr || strmh->priv == nullptr) return;
  UvcStreamHandlePrivate &s = *strmh->priv;
  complete_frame(s.assembly.frame, s.hand_over());
}

void _uvc_populate_frame(UvcStreamHandle *strmh) {
  using namespace vorla::uvc;
  if (strmh == nullptr || strmh->priv == nullptr) return;
  UvcStreamHandlePrivate &s = *strmh->priv;
  fill_user_frame(s.ready, frame_shape_of(s), s.user_frame);
}

void *_uvc_user_caller(void *arg) {
  using namespace vorla::uvc;
  auto *strmh = static_cast<UvcStreamHandle *>(arg);
  if (strmh == nullptr || strmh->priv == nullptr) return nullptr;
  UvcStreamHandlePrivate &s = *strmh->priv;
  const FrameShape shape = frame_shape_of(s);
  std::unique_lock lock(s.lock);
  std::uint32_t last_seq = 0;
  while (s.is_running.load()) {
    if (s.ready.buffers.seq == last_seq) {
      s.frame_ready.wait(lock);
      continue;
    }
    last_seq = s.ready.buffers.seq;
    fill_user_frame(s.ready, shape, s.user_frame);
    const UvcFrameCallback callback = s.user_callback;
    void *const user_data = s.user_data;
    // The callback runs without the lock: frames keep completing meanwhile,
    // and the next call gets the newest of them.
    lock.unlock();
    if (callback != nullptr) callback(&s.user_frame.frame, user_data);
    lock.lock();
  }
  return nullptr;
}

int uvc_stream_get_frame(UvcStreamHandle *strmh, UvcFrame **frame, int32_t timeout_us) {
  using namespace vorla::uvc;
  using Clock = std::chrono::steady_clock;
  if (strmh == nullptr || strmh->priv == nullptr || frame == nullptr)
    return UVC_ERROR_INVALID_PARAM;
  *frame = nullptr;
  const Clock::time_point deadline = Clock::now() + std::chrono::microseconds(timeout_us);
  UvcStreamHandlePrivate &s = *strmh->priv;
  if (!s.is_running.load()) return UVC_ERROR_INVALID_PARAM;

  std::unique_lock lock(s.lock);
  if (s.user_callback != nullptr) return UVC_ERROR_CALLBACK_EXISTS;
  if (s.delivered_seq != s.ready.buffers.seq) return deliver(s, frame);
  if (timeout_us < 0) return UVC_SUCCESS;
  // With every transfer retired (device gone, or no transfer could be
  // submitted) no frame can come, and a wait without limit would never end.
  if (all_transfers_retired(s)) return UVC_SUCCESS;
  if (timeout_us == 0) {
    s.frame_ready.wait(lock);
  } else if (s.frame_ready.wait_until(lock, deadline) == std::cv_status::timeout) {
    return UVC_ERROR_TIMEOUT;
  }
  // Any broadcast ends the wait (a retired transfer as well as a frame).
  if (s.delivered_seq != s.ready.buffers.seq) return deliver(s, frame);
  return UVC_SUCCESS;
}

}  // extern "C"
