// Handing completed frames over. At a frame's end the assembly side and the
// ready side exchange their buffers under the stream's lock (no copy); a
// delivery copies the ready frame into the frame handed to the caller, whose
// buffers only grow. Everything here works on the parts of a stream it is
// given and calls nothing of the stream.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>

#include "frame_buffers.h"
#include "vorla_uvc.h"

namespace vorla::uvc {

// The newest completed frame, guarded by the stream's lock.
struct ReadyFrame {
  FrameBuffers buffers;
  std::timespec time{};  // monotonic clock, when it completed
};

// Where a completed frame goes: the ready side, the lock that guards it and
// the condition variable its waiters sleep on. All three are the stream's.
struct HandOver {
  std::mutex &lock;
  std::condition_variable &frame_ready;
  ReadyFrame &ready;
};

// The frame handed to the callback and to pollers, and the buffers behind
// its data and metadata; they belong to the stream (frame.owns_buffers).
struct UserFrame {
  UvcFrame frame{};
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t data_capacity = 0;
  std::unique_ptr<std::uint8_t[]> metadata;
  std::size_t metadata_capacity = 0;
};

// What every frame of a stream shares: the committed frame's size and the
// stream's format.
struct FrameShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  UvcFrameFormat format = UVC_FRAME_FORMAT_ANY;
};

// A frame is complete: takes the lock, stamps the time, exchanges the
// assembled buffers with the ready ones, wakes every waiter; then `assembled`
// starts over, empty, with the next sequence number. Event thread only.
void complete_frame(FrameBuffers &assembled, const HandOver &to);

// Fills `out` from the ready frame: its shape, sequence, time and damage,
// and a copy of its data, and of its metadata when it has some (a frame
// without metadata leaves the previous metadata's bytes in place but
// reports none). The caller holds the stream's lock.
void fill_user_frame(const ReadyFrame &ready, const FrameShape &shape, UserFrame &out);

}  // namespace vorla::uvc
