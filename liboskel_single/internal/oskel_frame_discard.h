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

}  // namespace oskel
