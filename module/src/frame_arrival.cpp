// When the frame that get_raw_frame() returned last arrived, for the
// controls package, which calls it through ctypes right after
// get_raw_frame() (the Python module's own surface stays as it is). The
// hand-off keeps the completion time and the stream's frame number of the
// frame it copied out last; a gap between two numbers counts the frames
// that arrived between them and that nobody took.
#include <cstdint>

#include "oskel_frame_discard.h"
#include "vorla_export.h"

VORLA_BEGIN_DECLS

/** The frame uvc_frame_get() handed out last: its completion time on the
 *  host (CLOCK_MONOTONIC, nanoseconds) and its number in the stream (from 1
 *  at each stream start); both 0 before any.
 *  \returns 0; -1 when a pointer is NULL. */
VORLA_API int vorla_last_frame_arrival(std::uint64_t *arrived_ns, std::uint32_t *sequence);

VORLA_END_DECLS

int vorla_last_frame_arrival(std::uint64_t *arrived_ns, std::uint32_t *sequence) {
  if (arrived_ns == nullptr || sequence == nullptr) return -1;
  const oskel::TakenFrame taken = oskel::last_taken_frame();
  *arrived_ns = static_cast<std::uint64_t>(taken.finish.tv_sec) * 1000000000u +
                static_cast<std::uint64_t>(taken.finish.tv_nsec);
  *sequence = taken.sequence;
  return 0;
}
