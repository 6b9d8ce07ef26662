// A stream's buffers, allocated once when it is opened, the state a start
// begins from, and the stream's place in its device handle's list.
#include <mutex>

#include "device_handle_private.h"
#include "stream_internal.h"

namespace vorla::uvc {

int allocate_stream_buffers(UvcStreamHandlePrivate &s, std::size_t frame_capacity) {
  FrameBuffers &assembly = s.assembly.frame;
  FrameBuffers &ready = s.ready.buffers;
  try {
    // Zero until all four allocations succeed, so a failure part-way never leaves a capacity that
    // promises missing buffers.
    s.assembly.capacity = 0;
    assembly.data = std::make_unique_for_overwrite<std::uint8_t[]>(frame_capacity);
    ready.data = std::make_unique_for_overwrite<std::uint8_t[]>(frame_capacity);
    assembly.metadata = std::make_unique_for_overwrite<std::uint8_t[]>(kMetadataBufferBytes);
    ready.metadata = std::make_unique_for_overwrite<std::uint8_t[]>(kMetadataBufferBytes);
  } catch (const std::bad_alloc &) {
    return UVC_ERROR_NO_MEM;
  }
  s.assembly.capacity = frame_capacity;
  return UVC_SUCCESS;
}

void reset_for_start(UvcStreamHandlePrivate &s) {
  // Done outside the lock, which does not guard the assembly, so no transfer may be completing
  // during this call.
  reset_assembly(s.assembly);
  const std::lock_guard guard(s.lock);
  s.halt_epoch = 0;
  s.halt_clears = 0;
  s.halt_given_up = false;
  s.halt_by_error = false;
  s.ended_by = LIBUSB_TRANSFER_COMPLETED;
  s.ready.buffers.size = 0;
  s.ready.buffers.metadata_size = 0;
  s.ready.buffers.seq = 0;
  s.ready.buffers.damage = 0;
  // Must match seq: a leftover 7 against seq 0 would make uvc_stream_get_frame deliver an empty
  // frame at once.
  s.delivered_seq = 0;
}

FrameShape frame_shape_of(const UvcStreamHandlePrivate &s) {
  const UvcFrameDesc *desc =
      uvc_find_frame_desc(s.pub.device_handle, s.ctrl.bFormatIndex, s.ctrl.bFrameIndex);
  // An unknown format or frame index gives a 0 x 0 shape instead of an error.
  return {desc != nullptr ? desc->wWidth : 0u, desc != nullptr ? desc->wHeight : 0u,
          s.stream_format};
}

// Join user_thread first: destroying a joinable std::thread terminates the process.
void destroy_stream(UvcStreamHandlePrivate *stream) {
  // The stream's buffers, frame, lock and all go with it.
  const std::unique_ptr<UvcStreamHandlePrivate> owned(stream);
}

void relink_streams(UvcDeviceHandlePrivate &handle) {
  // Points at the pointer to fill next: streams A, B give pub.streams = A, A.next = B, B.next =
  // null; an empty list leaves pub.streams null.
  UvcStreamHandle **link = &handle.pub.streams;
  for (const auto &stream : handle.streams) {
    *link = &stream->pub;
    link = &stream->pub.next;
  }
  *link = nullptr;
}

}  // namespace vorla::uvc
