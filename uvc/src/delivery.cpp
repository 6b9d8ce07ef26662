// Handing completed frames over: the exchange of the assembly and ready
// buffers at a frame's end, and the one copy of a delivered frame into the
// frame handed out.
#include "delivery.h"

#include <cstring>
#include <new>
#include <utility>

namespace vorla::uvc {
namespace {

// Makes a stream-owned buffer hold `need` bytes; it only grows, so a steady
// stream allocates once. False when memory runs out (the old buffer stays).
bool grow(std::unique_ptr<std::uint8_t[]> &buffer, std::size_t &capacity, std::size_t need) {
  if (buffer && capacity >= need) return true;
  try {
    buffer = std::make_unique_for_overwrite<std::uint8_t[]>(need);
  } catch (const std::bad_alloc &) {
    return false;
  }
  capacity = need;
  return true;
}

std::size_t step_of(UvcFrameFormat format, std::uint32_t width) {
  switch (format) {
    case UVC_FRAME_FORMAT_YUYV: return 2u * static_cast<std::size_t>(width);
    case UVC_FRAME_FORMAT_NV12: return width;
    default: return 0;
  }
}

}  // namespace

void complete_frame(FrameBuffers &assembled, const HandOver &to) {
  {
    const std::lock_guard guard(to.lock);
    FrameBuffers &ready = to.ready.buffers;
    clock_gettime(CLOCK_MONOTONIC, &to.ready.time);
    std::swap(assembled.data, ready.data);
    std::swap(assembled.metadata, ready.metadata);
    ready.size = assembled.size;
    ready.metadata_size = assembled.metadata_size;
    ready.seq = assembled.seq;
    ready.damage = assembled.damage;
    to.frame_ready.notify_all();
  }
  ++assembled.seq;
  assembled.size = 0;
  assembled.metadata_size = 0;
  assembled.damage = 0;
}

void fill_user_frame(const ReadyFrame &ready, const FrameShape &shape, UserFrame &out) {
  UvcFrame &f = out.frame;
  const FrameBuffers &r = ready.buffers;
  f.width = shape.width;
  f.height = shape.height;
  f.pixel_format = shape.format;
  f.step = step_of(shape.format, shape.width);
  f.sequence = r.seq;
  f.finish_time = ready.time;
  f.damage = r.damage;

  if (grow(out.data, out.data_capacity, r.size)) {
    if (r.size > 0) std::memcpy(out.data.get(), r.data.get(), r.size);
    f.data = out.data.get();
    f.data_size = r.size;
  } else {
    f.data_size = 0;  // no room for this frame: it is handed out empty
  }

  // A frame without metadata must not show the previous frame's.
  f.metadata_size = 0;
  if (r.metadata_size != 0 && grow(out.metadata, out.metadata_capacity, r.metadata_size)) {
    std::memcpy(out.metadata.get(), r.metadata.get(), r.metadata_size);
    f.metadata = out.metadata.get();
    f.metadata_size = r.metadata_size;
  }
}

}  // namespace vorla::uvc
