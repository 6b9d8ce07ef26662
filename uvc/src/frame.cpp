// Frames: allocation, sizing, duplication and release. A frame's buffers
// are C heap blocks (malloc/realloc/free) because a frame the layer owns is
// resized in place to exactly the size asked for; a caller-owned frame's
// buffers are never resized or freed here.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "vorla_uvc.h"

namespace vorla::uvc {
namespace {

// UvcFrame as it was before `damage` joined it: the field sits in what was
// padding after `owns_buffers`, so programs built against the earlier
// header see the same size and the same offsets.
struct FrameLayoutWithoutDamage {
  void *data;
  size_t data_size;
  uint32_t width;
  uint32_t height;
  UvcFrameFormat pixel_format;
  size_t step;
  uint32_t sequence;
  struct timeval capture_time;
  struct timespec finish_time;
  struct UvcDeviceHandle *source_handle;
  bool owns_buffers;
  void *metadata;
  size_t metadata_size;
};
static_assert(sizeof(UvcFrame) == sizeof(FrameLayoutWithoutDamage));
static_assert(offsetof(UvcFrame, owns_buffers) == offsetof(FrameLayoutWithoutDamage, owns_buffers));
static_assert(offsetof(UvcFrame, metadata) == offsetof(FrameLayoutWithoutDamage, metadata));
static_assert(offsetof(UvcFrame, metadata_size) ==
              offsetof(FrameLayoutWithoutDamage, metadata_size));
static_assert(offsetof(UvcFrame, damage) < offsetof(UvcFrame, metadata));

// Makes a layer-owned metadata buffer hold at least `need` bytes.
bool grow_metadata(UvcFrame &frame, std::size_t need) {
  if (frame.metadata != nullptr && frame.metadata_size >= need) return true;
  void *grown = std::realloc(frame.metadata, need);
  if (grown == nullptr) return false;  // the old buffer stays with the frame
  frame.metadata = grown;
  return true;
}

bool has_metadata(const UvcFrame &frame) {
  return frame.metadata != nullptr && frame.metadata_size != 0;
}

}  // namespace
}  // namespace vorla::uvc

extern "C" {

UvcFrame *uvc_allocate_frame(size_t data_size) {
  std::unique_ptr<UvcFrame> frame;
  try {
    frame = std::make_unique<UvcFrame>();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
  frame->owns_buffers = true;
  if (data_size > 0) {
    frame->data = std::malloc(data_size);
    if (frame->data == nullptr) return nullptr;
    frame->data_size = data_size;
  }
  return frame.release();
}

void uvc_free_frame(UvcFrame *frame) {
  if (frame == nullptr) return;
  const std::unique_ptr<UvcFrame> owned(frame);
  if (!owned->owns_buffers) return;
  // A layer-owned frame may keep a metadata buffer while metadata_size is 0
  // (a frame without metadata); it is freed all the same.
  std::free(owned->data);
  std::free(owned->metadata);
}

int uvc_ensure_frame_size(UvcFrame *frame, size_t need_bytes) {
  if (frame == nullptr) return UVC_ERROR_INVALID_PARAM;
  if (!frame->owns_buffers) {
    if (need_bytes == 0) return UVC_SUCCESS;
    return frame->data != nullptr && frame->data_size >= need_bytes
               ? static_cast<int>(UVC_SUCCESS)
               : static_cast<int>(UVC_ERROR_NO_MEM);
  }
  if (frame->data != nullptr && frame->data_size == need_bytes) return UVC_SUCCESS;
  if (need_bytes == 0) {
    std::free(frame->data);
    frame->data = nullptr;
    frame->data_size = 0;
    return UVC_SUCCESS;
  }
  void *resized = std::realloc(frame->data, need_bytes);
  if (resized == nullptr) {
    // No buffer is left, and data_size says so: nobody may read the old
    // size from a missing buffer.
    std::free(frame->data);
    frame->data = nullptr;
    frame->data_size = 0;
    return UVC_ERROR_NO_MEM;
  }
  frame->data = resized;
  frame->data_size = need_bytes;
  return UVC_SUCCESS;
}

int uvc_duplicate_frame(const UvcFrame *in, UvcFrame *out) {
  if (in == nullptr || out == nullptr) return UVC_ERROR_INVALID_PARAM;
  if (in == out) return UVC_SUCCESS;
  if (in->data_size > 0 && in->data == nullptr) return UVC_ERROR_INVALID_PARAM;
  const bool copy_metadata = vorla::uvc::has_metadata(*in);
  // A caller's metadata buffer is never reallocated (it may not even come
  // from the C heap); one that is too small fails the copy before anything
  // is written.
  if (copy_metadata && !out->owns_buffers &&
      (out->metadata == nullptr || out->metadata_size < in->metadata_size))
    return UVC_ERROR_NO_MEM;
  if (uvc_ensure_frame_size(out, in->data_size) != UVC_SUCCESS) return UVC_ERROR_NO_MEM;
  if (copy_metadata && out->owns_buffers && !vorla::uvc::grow_metadata(*out, in->metadata_size))
    return UVC_ERROR_NO_MEM;

  out->width = in->width;
  out->height = in->height;
  out->pixel_format = in->pixel_format;
  out->step = in->step;
  out->sequence = in->sequence;
  out->capture_time = in->capture_time;
  out->finish_time = in->finish_time;
  out->source_handle = in->source_handle;
  out->damage = in->damage;
  if (in->data_size > 0) std::memcpy(out->data, in->data, in->data_size);

  if (copy_metadata) {
    std::memcpy(out->metadata, in->metadata, in->metadata_size);
    out->metadata_size = in->metadata_size;
  } else if (out->owns_buffers) {
    // The target describes the source frame now; metadata of the frame it
    // held before would be mistaken for the source's.
    out->metadata_size = 0;
  }
  return UVC_SUCCESS;
}

}  // extern "C"
