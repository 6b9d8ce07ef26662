// Not part of the SDK's C interface: entries for the Python module, which
// lives in the same shared object and needs to keep frames captured before a
// mode switch away from its caller, and to tell when a frame it handed out
// arrived.
#pragma once

#include <cstdint>
#include <ctime>

namespace oskel {

// The camera confirmed at `confirmed` (CLOCK_MONOTONIC) that it changed what
// it sends. Frames counted for uvc_frame_get() so far, frames completed up to
// that moment and the one on its way then are never handed out.
void discard_frames_before(const timespec &confirmed);

// The frame uvc_frame_get() handed out last: when the stream completed it
// (CLOCK_MONOTONIC) and its number in the stream (from 1; a gap counts the
// frames nobody took). Zero before any.
struct TakenFrame {
  timespec finish;
  std::uint32_t sequence;
};
TakenFrame last_taken_frame();

// Whether the running stream can still deliver frames, without waiting:
// what uvc_frame_get() would give up on at once. Lets a caller tell a camera
// that is gone from one that merely has no frame yet.
enum class StreamCondition : int {
  kFlowing = 0,         // frames can still come (or no stream runs)
  kCameraGone = 1,      // the camera left the bus (or was gone at the start)
  kHaltedForGood = 2,   // the streaming endpoint stayed halted
  kTransfersFailed = 3, // every transfer failed for another reason
};
StreamCondition stream_condition();

// Sets the frame wait budget of uvc_frame_get() (milliseconds) for the
// running stream; the next stream start sets it from its parameters again.
void set_frame_wait_ms(int budget_ms);

}  // namespace oskel
