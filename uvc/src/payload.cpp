// Payload processing and frame completion, on the event thread. A payload
// is one isochronous packet or one bulk transfer: a header (its length in
// byte 0, flags in byte 1, then optional PTS and SCR fields and any further
// bytes, kept as metadata) followed by image data.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "stream_internal.h"

namespace vorla::uvc {
namespace {

constexpr std::uint8_t kFrameId = 0x01;
constexpr std::uint8_t kEndOfFrame = 0x02;
constexpr std::uint8_t kHasPts = 0x04;
constexpr std::uint8_t kHasScr = 0x08;
constexpr std::uint8_t kError = 0x40;
constexpr std::size_t kFlagsEnd = 2;
constexpr std::size_t kPtsBytes = 4;
constexpr std::size_t kScrBytes = 6;

// The frame being assembled is over: hand it out, or drop it when it did
// not fit into the frame buffer (a partial frame would pass for a whole one).
void end_frame(UvcStreamHandlePrivate &s) {
  if (!s.assembly_discard) {
    _uvc_swap_buffers(&s.pub);
    return;
  }
  s.assembly_discard = false;
  s.assembly_size = 0;
  s.meta_assembly_size = 0;
}

void append_data(UvcStreamHandlePrivate &s, std::span<const std::uint8_t> data) {
  if (s.assembly_discard) return;
  if (data.size() > s.frame_capacity - s.assembly_size) {
    s.assembly_discard = true;
    return;
  }
  std::memcpy(s.assembly_buf.get() + s.assembly_size, data.data(), data.size());
  s.assembly_size += data.size();
}

// Metadata beyond the buffer is dropped; the image stays whole.
void append_metadata(UvcStreamHandlePrivate &s, std::span<const std::uint8_t> meta) {
  const std::size_t n = std::min(meta.size(), kMetadataBufferBytes - s.meta_assembly_size);
  std::memcpy(s.meta_assembly_buf.get() + s.meta_assembly_size, meta.data(), n);
  s.meta_assembly_size += n;
}

// The payload right after an end-of-frame payload is that payload again
// (same size, same header: frame ID, end-of-frame, and its time stamps):
// the device sent its last packet twice. Only judged when the header tells
// frames apart, by a toggling frame ID or by time stamps; a device with
// neither may well send equal one-payload frames.
bool repeats_closing_payload(const UvcStreamHandlePrivate &s, std::span<const std::uint8_t> payload,
                             std::size_t header) {
  if (payload.size() != s.closed_payload_size || header != s.closed_header_size) return false;
  if (!s.fid_toggles && header <= kFlagsEnd) return false;
  return std::memcmp(payload.data(), s.closed_header.data(), header) == 0;
}

}  // namespace

int allocate_stream_buffers(UvcStreamHandlePrivate &s, std::size_t frame_capacity) {
  try {
    s.frame_capacity = 0;
    s.assembly_buf = std::make_unique_for_overwrite<std::uint8_t[]>(frame_capacity);
    s.ready_buf = std::make_unique_for_overwrite<std::uint8_t[]>(frame_capacity);
    s.meta_assembly_buf = std::make_unique_for_overwrite<std::uint8_t[]>(kMetadataBufferBytes);
    s.meta_ready_buf = std::make_unique_for_overwrite<std::uint8_t[]>(kMetadataBufferBytes);
  } catch (const std::bad_alloc &) {
    return UVC_ERROR_NO_MEM;
  }
  s.frame_capacity = frame_capacity;
  return UVC_SUCCESS;
}

void reset_for_start(UvcStreamHandlePrivate &s) {
  s.assembly_seq = 1;
  s.last_fid = 0;
  s.assembly_size = 0;
  s.meta_assembly_size = 0;
  s.assembly_discard = false;
  s.fid_seen = false;
  s.fid_toggles = false;
  s.frame_closed = false;
  const std::lock_guard guard(s.lock);
  s.halt_epoch = 0;
  s.halt_clears = 0;
  s.halt_given_up = false;
  s.ended_by = LIBUSB_TRANSFER_COMPLETED;
  s.ready_size = 0;
  s.meta_ready_size = 0;
  s.ready_seq = 0;
  s.delivered_seq = 0;
}

}  // namespace vorla::uvc

extern "C" {

void _uvc_process_payload(UvcStreamHandle *strmh, const uint8_t *payload, size_t size) {
  using namespace vorla::uvc;
  if (strmh == nullptr || strmh->priv == nullptr || payload == nullptr || size == 0) return;
  UvcStreamHandlePrivate &s = *strmh->priv;
  if (!s.assembly_buf || !s.meta_assembly_buf) return;

  const std::size_t header = payload[0];
  if (header > size) return;  // a header longer than the payload: nothing to trust
  bool end_of_frame = false;
  if (header >= kFlagsEnd) {
    const std::uint8_t flags = payload[1];
    if ((flags & kError) != 0) return;
    const std::uint8_t fid = flags & kFrameId;
    if (s.fid_seen && fid != s.last_fid) s.fid_toggles = true;
    s.fid_seen = true;
    if (s.frame_closed) {
      s.frame_closed = false;
      if (repeats_closing_payload(s, std::span<const std::uint8_t>(payload, size), header)) return;
    }
    // A new frame ID means the previous frame ended without an end-of-frame
    // payload (lost, or the device does not send one).
    if (fid != s.last_fid && (s.assembly_size != 0 || s.assembly_discard)) end_frame(s);
    s.last_fid = fid;
    // PTS and SCR are skipped; whatever else the header carries is metadata.
    const std::size_t fields_end = kFlagsEnd + ((flags & kHasPts) != 0 ? kPtsBytes : 0) +
                                   ((flags & kHasScr) != 0 ? kScrBytes : 0);
    if (fields_end < header)
      append_metadata(s, std::span<const std::uint8_t>(payload + fields_end, header - fields_end));
    end_of_frame = (flags & kEndOfFrame) != 0;
  }
  const std::span<const std::uint8_t> data(payload + header, size - header);
  if (data.empty()) return;  // an end-of-frame flag without data ends nothing
  append_data(s, data);
  if (end_of_frame) {
    end_frame(s);
    s.frame_closed = true;
    s.closed_header_size = static_cast<std::uint8_t>(header);
    s.closed_payload_size = size;
    std::memcpy(s.closed_header.data(), payload, header);
  }
}

void _uvc_swap_buffers(UvcStreamHandle *strmh) {
  if (strmh == nullptr || strmh->priv == nullptr) return;
  UvcStreamHandlePrivate &s = *strmh->priv;
  {
    const std::lock_guard guard(s.lock);
    clock_gettime(CLOCK_MONOTONIC, &s.ready_time);
    std::swap(s.assembly_buf, s.ready_buf);
    std::swap(s.meta_assembly_buf, s.meta_ready_buf);
    s.ready_size = s.assembly_size;
    s.meta_ready_size = s.meta_assembly_size;
    s.ready_seq = s.assembly_seq;
    s.frame_ready.notify_all();
  }
  ++s.assembly_seq;
  s.assembly_size = 0;
  s.meta_assembly_size = 0;
}

}  // extern "C"
