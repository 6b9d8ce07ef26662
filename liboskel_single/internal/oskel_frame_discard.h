// Not part of the SDK's C interface: an entry for the Python module, which
// lives in the same shared object and needs to keep frames captured before a
// mode switch away from its caller.
#pragma once

#include <ctime>

namespace oskel {

// The camera confirmed at `confirmed` (CLOCK_MONOTONIC) that it changed what
// it sends. Frames counted for uvc_frame_get() so far, frames completed up to
// that moment and the one on its way then are never handed out.
void discard_frames_before(const timespec &confirmed);

}  // namespace oskel
