// Handing completed frames out: the stream's own frame, the thread that
// calls a user callback, and polling.
#include <chrono>
#include <cstring>
#include <mutex>

#include "stream_internal.h"
#include "transfers.h"

namespace vorla::uvc {
namespace {

// Makes a stream-owned buffer hold `need` bytes; it only grows, so a steady
// stream allocates once. False when memory runs out (the old buffer stays).
bool grow(std::unique_ptr<std::uint8_t[]> &buffer, std::size_t &capacity, std::size_t need) {
  if (buffer && capacity >= need) return true;
  try {
    buffer = std::make_unique_for_overwrite<std::uint8_t[]>(need);
  } catch (const std::bad_alloc &) {
    return false;
  }
  capacity = need;
  return true;
}

std::size_t step_of(UvcFrameFormat format, std::uint32_t width) {
  switch (format) {
    case UVC_FRAME_FORMAT_YUYV: return 2u * static_cast<std::size_t>(width);
    case UVC_FRAME_FORMAT_NV12: return width;
    default: return 0;
  }
}

int deliver(UvcStreamHandlePrivate &s, UvcFrame **frame) {
  _uvc_populate_frame(&s.pub);
  *frame = &s.user_frame;
  s.delivered_seq = s.ready_seq;
  return UVC_SUCCESS;
}

}  // namespace
}  // namespace vorla::uvc

extern "C" {

void _uvc_populate_frame(UvcStreamHandle *strmh) {
  using namespace vorla::uvc;
  if (strmh == nullptr || strmh->priv == nullptr) return;
  UvcStreamHandlePrivate &s = *strmh->priv;
  UvcFrame &f = s.user_frame;

  const UvcFrameDesc *desc =
      uvc_find_frame_desc(strmh->device_handle, s.ctrl.bFormatIndex, s.ctrl.bFrameIndex);
  f.width = desc != nullptr ? desc->wWidth : 0;
  f.height = desc != nullptr ? desc->wHeight : 0;
  f.pixel_format = s.stream_format;
  f.step = step_of(s.stream_format, f.width);
  f.sequence = s.ready_seq;
  f.finish_time = s.ready_time;
  f.damage = s.ready_damage;

  if (grow(s.user_frame_data, s.user_frame_capacity, s.ready_size)) {
    if (s.ready_size > 0) std::memcpy(s.user_frame_data.get(), s.ready_buf.get(), s.ready_size);
    f.data = s.user_frame_data.get();
    f.data_size = s.ready_size;
  } else {
    f.data_size = 0;  // no room for this frame: it is handed out empty
  }

  // A frame without metadata must not show the previous frame's.
  f.metadata_size = 0;
  if (s.meta_ready_size != 0 &&
      grow(s.user_frame_metadata, s.user_frame_metadata_capacity, s.meta_ready_size)) {
    std::memcpy(s.user_frame_metadata.get(), s.meta_ready_buf.get(), s.meta_ready_size);
    f.metadata = s.user_frame_metadata.get();
    f.metadata_size = s.meta_ready_size;
  }
}

void *_uvc_user_caller(void *arg) {
  auto *strmh = static_cast<UvcStreamHandle *>(arg);
  if (strmh == nullptr || strmh->priv == nullptr) return nullptr;
  UvcStreamHandlePrivate &s = *strmh->priv;
  std::unique_lock lock(s.lock);
  std::uint32_t last_seq = 0;
  while (s.is_running.load()) {
    if (s.ready_seq == last_seq) {
      s.frame_ready.wait(lock);
      continue;
    }
    last_seq = s.ready_seq;
    _uvc_populate_frame(strmh);
    const UvcFrameCallback callback = s.user_callback;
    void *const user_data = s.user_data;
    // The callback runs without the lock: frames keep completing meanwhile,
    // and the next call gets the newest of them.
    lock.unlock();
    if (callback != nullptr) callback(&s.user_frame, user_data);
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
  if (s.delivered_seq != s.ready_seq) return deliver(s, frame);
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
  if (s.delivered_seq != s.ready_seq) return deliver(s, frame);
  return UVC_SUCCESS;
}

}  // extern "C"
