// The hand-off frame shared by the stream thread and uvc_frame_get().
#include "frame_handoff.h"

#include <climits>
#include <cstring>

namespace oskel {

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
}

FrameHandoff::Offer FrameHandoff::store(const UvcFrame &frame) {
  std::lock_guard lock(mutex_);
  if (raw_frame1_ == nullptr || raw_frame1_->data == nullptr) return Offer::kDropped;
  if (frame.data_size != raw_frame1_->data_size) return Offer::kWrongSize;
  if (uvc_duplicate_frame(&frame, raw_frame1_.get()) != UVC_SUCCESS) return Offer::kDropped;
  if (got_frame_cnt_ < INT_MAX) ++got_frame_cnt_;
  return Offer::kAccepted;
}

FrameHandoff::Offer FrameHandoff::deliver(const UvcFrame &frame, const FrameCallback &user) {
  std::lock_guard lock(mutex_);
  const FrameCallback consumer = user;
  if (consumer.callback == nullptr) return Offer::kDropped;
  if (raw_frame1_ == nullptr || raw_frame1_->data == nullptr) return Offer::kDropped;
  if (frame.data_size != raw_frame1_->data_size) return Offer::kWrongSize;
  if (frame.data_size > 0 && frame.data == nullptr) return Offer::kDropped;
  std::memcpy(raw_frame1_->data, frame.data, frame.data_size);
  consumer.callback(raw_frame1_->data, consumer.user_data);
  return Offer::kAccepted;
}

bool FrameHandoff::take(void *buffer) {
  std::lock_guard lock(mutex_);
  if (got_frame_cnt_ <= 0) return false;
  if (raw_frame1_ == nullptr || raw_frame1_->data == nullptr) {
    got_frame_cnt_ = 0;  // nothing to hand out: never report a copy that did not happen
    return false;
  }
  std::memcpy(buffer, raw_frame1_->data, raw_frame1_->data_size);
  --got_frame_cnt_;
  return true;
}

}  // namespace oskel
