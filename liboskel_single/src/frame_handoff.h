// The hand-off frame: the newest frame of the stream, written on the UVC
// layer's callback thread and read by uvc_frame_get() on the caller's thread.
// One lock covers the frame, its bytes and the count of frames not yet taken,
// so a reader never sees a frame mixed from two, no count is lost, and the
// frame is never freed during a copy.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "liboskel.h"
#include "vorla_uvc.h"

namespace oskel {

class FrameHandoff {
 public:
  enum class Offer { kAccepted, kWrongSize, kDropped };

  // Makes the hand-off frame exactly `frame_size` bytes: an existing frame of
  // that size is kept, any other is replaced; no frame for a size of 0 or
  // less. Counts of a replaced frame are dropped.
  void prepare(long frame_size);

  // Frees the frame and drops the pending counts.
  void release();

  // Without a user callback: copies `frame` (bytes and description) into the
  // hand-off frame and counts it.
  Offer store(const UvcFrame &frame);

  // With a user callback: copies the bytes and calls it with the hand-off
  // copy while the lock is held. The count is not touched.
  Offer deliver(const UvcFrame &frame, const FrameCallback &user);

  // When a counted frame is waiting: copies the hand-off frame's bytes into
  // `buffer`, takes one count and returns true.
  bool take(void *buffer);

 private:
  struct FrameFree {
    void operator()(UvcFrame *frame) const { uvc_free_frame(frame); }
  };

  std::mutex mutex_;
  std::unique_ptr<UvcFrame, FrameFree> raw_frame1_;
  // Frames stored and not yet taken; above 0 only while raw_frame1_ exists.
  int got_frame_cnt_ = 0;
};

}  // namespace oskel
