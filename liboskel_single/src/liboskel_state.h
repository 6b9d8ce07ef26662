// The SDK's process-wide camera state: one UVC context, at most one open
// camera, its negotiated stream control and the hand-off frame.
#pragma once

#include <atomic>
#include <optional>
#include <shared_mutex>
#include <string>

#include "frame_handoff.h"
#include "vorla_uvc.h"

namespace oskel {

// Identity of the open camera, taken from its device descriptor when it was
// opened; both ids 0 and no name when none is open or after a reset.
struct OpenCameraIdentity {
  int pid = 0;
  int vid = 0;
  std::optional<std::string> name;
};

// Written only by discovery/open/close/reset/release on the application's
// thread. The transports run on any thread, so every read of `devh` outside
// that thread goes through `camera_lock` (shared), and `devh` is replaced
// only under it (exclusive): a transfer in flight finishes before the
// handle it uses can be closed.
extern UvcContext *ctx;
extern UvcDevice *dev;  // holds one reference of its own
extern UvcDeviceHandle *devh;
extern OpenCameraIdentity cur_dev_cfg;
extern std::shared_mutex camera_lock;

// The stream control negotiated at the last stream start.
extern UvcStreamCtrl ctrl;

// The frame shared between the stream thread and uvc_frame_get().
extern FrameHandoff handoff;

// Wait budget of uvc_frame_get() in 1 ms polls.
extern std::atomic<int> max_delay_ms;

// Replaces the held device reference with `found` (which carries its own).
void replace_dev(UvcDevice *found);

}  // namespace oskel
