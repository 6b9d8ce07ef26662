// The hand-off frame: the newest frame of the stream, written on the UVC
// layer's callback thread and read by uvc_frame_get() on the caller's thread.
// One lock covers the frame, its bytes and the count of frames not yet taken,
// so a reader never sees a frame mixed from two, no count is lost, and the
// frame is never freed during a copy. A waiting reader sleeps on a condition
// variable that every counted frame signals.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>

#include "liboskel.h"
#include "vorla_uvc.h"

namespace oskel {

class FrameHandoff {
 public:
  // kDamaged: the UVC layer marked the frame (a payload lost or repeated);
  // it is refused like a frame of the wrong size, whatever its size.
  enum class Offer { kAccepted, kWrongSize, kDamaged, kDropped };

  // Makes the hand-off frame exactly `frame_size` bytes: an existing frame of
  // that size is kept, any other is replaced; no frame for a size of 0 or
  // less. Counts of a replaced frame are dropped.
  void prepare(long frame_size);

  // Frees the frame and drops the pending counts and any pending discard.
  void release();

  // Without a user callback: copies `frame` (bytes and description) into the
  // hand-off frame and counts it.
  Offer store(const UvcFrame &frame);

  // With a user callback: copies the bytes and calls it with the hand-off
  // copy while the lock is held. The count is not touched.
  Offer deliver(const UvcFrame &frame, const FrameCallback &user);

  // When a counted frame is waiting: copies the hand-off frame's bytes into
  // `buffer`, clears the count (every frame counted so far is the one just
  // copied, or an older one it replaced) and returns true. Never waits.
  bool take(void *buffer);

  // Like take(), but waits until `until` for a counted frame.
  bool wait_and_take(void *buffer, std::chrono::steady_clock::time_point until);

  // The camera confirmed at `confirmed` (CLOCK_MONOTONIC) that it changed
  // what it sends. Frames counted so far, frames completed up to that moment
  // and the first frame completed after it (the one that was on its way
  // then) were all captured before the change: none of them is handed out.
  void discard_before(const timespec &confirmed);

  // Completion time of the frame last copied out by take(); zero before any.
  timespec last_taken_finish_time();

  // Completion time and stream sequence number of the frame last copied out
  // by take(); zero before any.
  struct Taken {
    timespec finish;
    std::uint32_t sequence;
  };
  Taken last_taken();

 private:
  struct FrameFree {
    void operator()(UvcFrame *frame) const { uvc_free_frame(frame); }
  };

  // True (and the frame is not to be kept) while a discard is pending and
  // `frame` was captured before the change. Called with the lock held.
  bool stale(const UvcFrame &frame);
  bool take_locked(void *buffer);

  std::mutex mutex_;
  std::condition_variable counted_;
  std::unique_ptr<UvcFrame, FrameFree> raw_frame1_;
  // Frames stored and not yet taken; above 0 only while raw_frame1_ exists.
  int got_frame_cnt_ = 0;
  // A pending discard: frames completed up to `stale_until_` are dropped,
  // and so is the first one completed after it.
  bool discarding_ = false;
  bool in_flight_pending_ = false;
  timespec stale_until_{};
  timespec last_taken_finish_{};
  std::uint32_t last_taken_sequence_ = 0;
};

}  // namespace oskel
