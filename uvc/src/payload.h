// Frame assembly on the event thread: payloads in, completed frames handed
// over. The assembly's state is the stream's, touched by the event thread
// only and given here whole; a completed frame goes to the HandOver it is
// given (delivery.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "delivery.h"
#include "frame_buffers.h"

namespace vorla::uvc {

struct FrameAssembly {
  // The frame being assembled: buffers, sizes, its sequence number and its
  // UVC_FRAME_DAMAGE_* bits (a payload of it was lost, or a copy of one was
  // taken out), handed on with the frame.
  FrameBuffers frame;
  // Bytes the frame buffer holds: kFrameBufferBytes for a device's stream;
  // a test or fuzz harness may allocate less.
  std::size_t capacity = 0;
  std::uint8_t last_fid = 0;
  // Set when the frame being assembled ran past `capacity`: its remaining
  // payloads are dropped and the frame is never delivered.
  bool discard = false;
  // A payload was lost while a frame was in progress, and nothing placed it
  // (no header to read, or one with the other frame ID): it may have been
  // the first payload of the next frame. The next payload with a readable
  // header marks the frame it belongs to, the one in progress or a new one.
  bool loss_unplaced = false;
  // The last payload that carried data: its header and size, and where its
  // data lies in the frame buffer while `last_kept` (set only until the next
  // payload of any kind, and never across a frame's end). A copy of it that
  // follows at once is a repeat. `frame_closed`: that payload ended its
  // frame with end-of-frame; a device that sends that packet twice would
  // otherwise start a frame of its own with the copy. `fid_seen` and
  // `fid_toggles`: a header was seen in this run, the device toggles its
  // frame ID. `clock_stands_still`: two payloads in a row carried the same
  // header, clock reference included, but different data, so the device's
  // headers do not tell its payloads apart and repeats are not judged.
  bool fid_seen = false;
  bool fid_toggles = false;
  bool frame_closed = false;
  bool last_kept = false;
  bool clock_stands_still = false;
  std::uint8_t last_header_size = 0;
  std::size_t last_payload_size = 0;
  std::size_t last_data_offset = 0;
  std::array<std::uint8_t, 255> last_header{};
};

// Starts a run: sequence numbers from 1, nothing assembled, nothing
// remembered of an earlier run. The buffers stay.
void reset_assembly(FrameAssembly &assembly);

// One payload (an isochronous packet or a bulk transfer's bytes). A frame it
// completes goes to `completed`.
void process_payload(FrameAssembly &assembly, std::span<const std::uint8_t> payload,
                     const HandOver &completed);

// A payload was lost where nothing tells which frame it belonged to (an
// isochronous packet with an error status, a failed transfer): the frame in
// progress is marked UVC_FRAME_DAMAGE_DROPPED, and so is the next frame
// when the next readable header begins one.
void note_payload_lost(FrameAssembly &assembly);

// The streaming endpoint halted: the frame in progress, if any, is cut
// short and marked UVC_FRAME_DAMAGE_DROPPED.
void note_frame_cut(FrameAssembly &assembly);

}  // namespace vorla::uvc
