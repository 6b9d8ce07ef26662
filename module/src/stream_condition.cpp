// Two entries for the controls package's stream reader, which calls them
// through ctypes (the Python module's own surface stays as it is): whether
// the stream can still deliver frames, so that a camera that left the bus is
// told apart from one with no frame yet; and the discard of frames captured
// before the camera switched to temperatures, when the reader switches it
// itself instead of through start_stream(True, ...); and a shorter frame
// wait, so that a reader notices a request to stop soon.
#include <cstdint>
#include <ctime>

#include "oskel_frame_discard.h"
#include "vorla_export.h"

VORLA_BEGIN_DECLS

/** The running stream's condition, without waiting: 0 frames can still come
 *  (or no stream runs), 1 the camera is gone, 2 the streaming endpoint stayed
 *  halted, 3 every transfer failed.
 *  \returns 0; -1 when the pointer is NULL. */
VORLA_API int vorla_stream_condition(int *condition);

/** Frames captured up to now, and the one on its way, are never handed out
 *  by uvc_frame_get(): call it right after the camera confirmed a switch of
 *  what it sends. \returns 0. */
VORLA_API int vorla_discard_frames_until_now(void);

/** How long uvc_frame_get() waits for a frame, in milliseconds (1 to
 *  60000), until the next stream start sets it back from its parameters: a
 *  reader that must notice a stop request soon waits in short slices.
 *  \returns 0; -1 for a budget out of range. */
VORLA_API int vorla_set_frame_wait_ms(int budget_ms);

VORLA_END_DECLS

int vorla_stream_condition(int *condition) {
  if (condition == nullptr) return -1;
  *condition = static_cast<int>(oskel::stream_condition());
  return 0;
}

int vorla_discard_frames_until_now(void) {
  timespec confirmed{};
  clock_gettime(CLOCK_MONOTONIC, &confirmed);
  oskel::discard_frames_before(confirmed);
  return 0;
}

int vorla_set_frame_wait_ms(int budget_ms) {
  if (budget_ms < 1 || budget_ms > 60000) return -1;
  oskel::set_frame_wait_ms(budget_ms);
  return 0;
}
