// The hand-off frame shared by the stream thread and uvc_frame_get().
#include "frame_handoff.h"

#include <climits>
#include <cstring>

namespace oskel {
namespace {

bool not_after(const timespec &a, const timespec &b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

}  // namespace

void FrameHandoff::prepare(long frame_size) {
  std::lock_guard lock(mutex_);
  const bool keep = raw_frame1_ != nullptr && frame_size > 0 &&
                    raw_frame1_->data_size == static_cast<std::size_t>(frame_size);
  if (keep) return;
  // A frame of another size would let uvc_frame_get() copy more than the
  // caller's buffer of frame_size bytes holds, so it is never reused.
  raw_frame1_.reset();
  got_frame_cnt_ = 0;
  if (frame_size > 0) raw_frame1_.reset(uvc_allocate_frame(static_cast<std::size_t>(frame_size)));
}

void FrameHandoff::release() {
  std::lock_guard lock(mutex_);
  raw_frame1_.reset();
  got_frame_cnt_ = 0;
  discarding_ = false;
  in_flight_pending_ = false;
}

bool FrameHandoff::stale(const UvcFrame &frame) {
  if (!discarding_) return false;
  if (not_after(frame.finish_time, stale_until_)) return true;
  // Completed after the change was confirmed, but possibly begun before it.
  if (in_flight_pending_) {
    in_flight_pending_ = false;
    return true;
  }
  discarding_ = false;
  return false;
}

FrameHandoff::Offer FrameHandoff::store(const UvcFrame &frame) {
  {
    std::lock_guard lock(mutex_);
    if (raw_frame1_ == nullptr || raw_frame1_->data == nullptr) return Offer::kDropped;
    if (frame.damage != 0) return Offer::kDamaged;
    if (frame.data_size != raw_frame1_->data_size) return Offer::kWrongSize;
    if (stale(frame)) return Offer::kDropped;
    if (uvc_duplicate_frame(&frame, raw_frame1_.get()) != UVC_SUCCESS) return Offer::kDropped;
    if (got_frame_cnt_ < INT_MAX) ++got_frame_cnt_;
  }
  counted_.notify_all();
  return Offer::kAccepted;
}

FrameHandoff::Offer FrameHandoff::deliver(const UvcFrame &frame, const FrameCallback &user) {
  std::lock_guard lock(mutex_);
  const FrameCallback consumer = user;
  if (consumer.callback == nullptr) return Offer::kDropped;
  if (raw_frame1_ == nullptr || raw_frame1_->data == nullptr) return Offer::kDropped;
  if (frame.damage != 0) return Offer::kDamaged;
  if (frame.data_size != raw_frame1_->data_size) return Offer::kWrongSize;
  if (frame.data_size > 0 && frame.data == nullptr) return Offer::kDropped;
  std::memcpy(raw_frame1_->data, frame.data, frame.data_size);
  consumer.callback(raw_frame1_->data, consumer.user_data);
  return Offer::kAccepted;
}

bool FrameHandoff::take(void *buffer) {
  std::lock_guard lock(mutex_);
  return take_locked(buffer);
}

bool FrameHandoff::wait_and_take(void *buffer, std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  // The predicate is checked under the lock before every sleep, so a frame
  // counted just before the wait is never missed.
  if (!counted_.wait_until(lock, until, [this] { return got_frame_cnt_ > 0; })) return false;
  return take_locked(buffer);
}

bool FrameHandoff::take_locked(void *buffer) {
  if (got_frame_cnt_ <= 0) return false;
  if (raw_frame1_ == nullptr || raw_frame1_->data == nullptr) {
    got_frame_cnt_ = 0;  // nothing to hand out: never report a copy that did not happen
    return false;
  }
  std::memcpy(buffer, raw_frame1_->data, raw_frame1_->data_size);
  last_taken_finish_ = raw_frame1_->finish_time;
  last_taken_sequence_ = raw_frame1_->sequence;
  // The hand-off frame holds only the newest of the counted frames, so
  // taking it clears the whole backlog: counting down by one would hand the
  // same frame out again as if it were new. The next call waits for a frame
  // that arrives after this one.
  got_frame_cnt_ = 0;
  return true;
}

void FrameHandoff::discard_before(const timespec &confirmed) {
  std::lock_guard lock(mutex_);
  got_frame_cnt_ = 0;
  discarding_ = true;
  in_flight_pending_ = true;
  stale_until_ = confirmed;
}

timespec FrameHandoff::last_taken_finish_time() {
  std::lock_guard lock(mutex_);
  return last_taken_finish_;
}

FrameHandoff::Taken FrameHandoff::last_taken() {
  std::lock_guard lock(mutex_);
  return {last_taken_finish_, last_taken_sequence_};
}

}  // namespace oskel
