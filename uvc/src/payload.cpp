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

bool frame_in_progress(const UvcStreamHandlePrivate &s) {
  return s.assembly_size != 0 || s.assembly_discard;
}

// The frame being assembled is over: hand it out, or drop it when it did
// not fit into the frame buffer (a partial frame would pass for a whole one).
void end_frame(UvcStreamHandlePrivate &s) {
  s.last_kept = false;  // its data leaves with the frame
  if (!s.assembly_discard) {
    _uvc_swap_buffers(&s.pub);
    return;
  }
  s.assembly_discard = false;
  s.assembly_size = 0;
  s.meta_assembly_size = 0;
  s.assembly_damage = 0;
}

// False when the data did not fit: the frame is then discarded whole.
bool append_data(UvcStreamHandlePrivate &s, std::span<const std::uint8_t> data) {
  if (s.assembly_discard) return false;
  if (data.size() > s.frame_capacity - s.assembly_size) {
    s.assembly_discard = true;
    return false;
  }
  std::memcpy(s.assembly_buf.get() + s.assembly_size, data.data(), data.size());
  s.assembly_size += data.size();
  return true;
}

// Metadata beyond the buffer is dropped; the image stays whole.
void append_metadata(UvcStreamHandlePrivate &s, std::span<const std::uint8_t> meta) {
  const std::size_t n = std::min(meta.size(), kMetadataBufferBytes - s.meta_assembly_size);
  std::memcpy(s.meta_assembly_buf.get() + s.meta_assembly_size, meta.data(), n);
  s.meta_assembly_size += n;
}

// A payload with a readable header and the error bit: its data is lost. Its
// frame ID says whose it is, except that a new ID while a frame is in
// progress only says a frame boundary is near; the next readable header
// settles which frame lost it.
void lose_payload_with_header(UvcStreamHandlePrivate &s, std::uint8_t fid) {
  if (frame_in_progress(s) && fid != s.last_fid)
    s.loss_unplaced = true;
  else
    s.assembly_damage |= UVC_FRAME_DAMAGE_DROPPED;
}

// The next readable header after an unplaced loss: the frame it belongs to
// (the one in progress, or the one it has just begun) may lack the payload.
void settle_unplaced_loss(UvcStreamHandlePrivate &s) {
  if (!s.loss_unplaced) return;
  s.loss_unplaced = false;
  s.assembly_damage |= UVC_FRAME_DAMAGE_DROPPED;
}

// The payload right after an end-of-frame payload is that payload again
// (same size, same header: frame ID, end-of-frame, and its time stamps):
// the device sent its last packet twice. Only judged when the header tells
// frames apart, by a toggling frame ID or by time stamps; a device with
// neither may well send equal one-payload frames. The frame it ended is
// whole, so nothing is marked.
bool repeats_closing_payload(const UvcStreamHandlePrivate &s, std::span<const std::uint8_t> payload,
                             std::size_t header) {
  if (payload.size() != s.last_payload_size || header != s.last_header_size) return false;
  if (!s.fid_toggles && header <= kFlagsEnd) return false;
  return std::memcmp(payload.data(), s.last_header.data(), header) == 0;
}

// The payload is a copy of the one just before it, inside a frame: the
// same header bytes, the same length and the same data. Only judged on a
// header that carries a source clock reference, which a device samples for
// every payload it sends, so two payloads of one frame differ in their
// headers. A device whose clock reference stands still shows it with the
// first pair of equal headers over different data; from then on in this
// run a payload that resembles its predecessor is taken as data, since a
// picture that repeats itself for a whole payload could not be told from a
// repeated packet.
bool repeats_last_payload(UvcStreamHandlePrivate &s, std::span<const std::uint8_t> payload,
                          std::size_t header, std::size_t clock_end) {
  if (s.clock_stands_still || clock_end > header) return false;
  if (payload.size() != s.last_payload_size || header != s.last_header_size) return false;
  if (std::memcmp(payload.data(), s.last_header.data(), header) != 0) return false;
  const std::size_t n = payload.size() - header;
  if (std::memcmp(payload.data() + header, s.assembly_buf.get() + s.last_data_offset, n) == 0)
    return true;
  s.clock_stands_still = true;
  return false;
}

void remember_payload(UvcStreamHandlePrivate &s, std::span<const std::uint8_t> payload,
                      std::size_t header) {
  s.last_header_size = static_cast<std::uint8_t>(header);
  s.last_payload_size = payload.size();
  std::memcpy(s.last_header.data(), payload.data(), header);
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
  s.assembly_damage = 0;
  s.loss_unplaced = false;
  s.fid_seen = false;
  s.fid_toggles = false;
  s.frame_closed = false;
  s.last_kept = false;
  s.clock_stands_still = false;
  const std::lock_guard guard(s.lock);
  s.halt_epoch = 0;
  s.halt_clears = 0;
  s.halt_given_up = false;
  s.ended_by = LIBUSB_TRANSFER_COMPLETED;
  s.ready_size = 0;
  s.meta_ready_size = 0;
  s.ready_seq = 0;
  s.ready_damage = 0;
  s.delivered_seq = 0;
}

void note_payload_lost(UvcStreamHandlePrivate &s) {
  // Whose it was is unknown: the frame in progress (or, between frames, the
  // next one) is marked now, and the next readable header may mark the
  // frame that begins after it.
  s.assembly_damage |= UVC_FRAME_DAMAGE_DROPPED;
  if (frame_in_progress(s)) s.loss_unplaced = true;
  s.last_kept = false;
}

void note_frame_cut(UvcStreamHandlePrivate &s) {
  // A halted endpoint sends nothing: the frame in progress ends short, and
  // the device begins a new one once the halt is cleared.
  if (frame_in_progress(s)) s.assembly_damage |= UVC_FRAME_DAMAGE_DROPPED;
  s.last_kept = false;
}

}  // namespace vorla::uvc

extern "C" {

void _uvc_process_payload(UvcStreamHandle *strmh, const uint8_t *payload, size_t size) {
  using namespace vorla::uvc;
  if (strmh == nullptr || strmh->priv == nullptr || payload == nullptr || size == 0) return;
  UvcStreamHandlePrivate &s = *strmh->priv;
  if (!s.assembly_buf || !s.meta_assembly_buf) return;
  const std::span<const std::uint8_t> whole(payload, size);
  // A repeat is a copy of the payload right before it, nothing in between.
  const bool follows_kept = s.last_kept;
  s.last_kept = false;

  const std::size_t header = payload[0];
  if (header > size) {  // a header longer than the payload: nothing to trust
    note_payload_lost(s);
    return;
  }
  bool end_of_frame = false;
  if (header >= kFlagsEnd) {
    const std::uint8_t flags = payload[1];
    const std::uint8_t fid = flags & kFrameId;
    if ((flags & kError) != 0) {
      lose_payload_with_header(s, fid);
      return;
    }
    if (s.fid_seen && fid != s.last_fid) s.fid_toggles = true;
    s.fid_seen = true;
    const std::size_t pts_end = kFlagsEnd + ((flags & kHasPts) != 0 ? kPtsBytes : 0);
    const std::size_t fields_end = pts_end + ((flags & kHasScr) != 0 ? kScrBytes : 0);
    if (s.frame_closed) {
      s.frame_closed = false;
      if (repeats_closing_payload(s, whole, header)) return;
    }
    if (follows_kept && (flags & kHasScr) != 0 &&
        repeats_last_payload(s, whole, header, fields_end)) {
      s.assembly_damage |= UVC_FRAME_DAMAGE_REPEATED;
      // The copy is not data; the original stays the payload to compare with.
      s.last_kept = true;
      return;
    }
    // A new frame ID means the previous frame ended without an end-of-frame
    // payload (lost, or the device does not send one).
    if (fid != s.last_fid && frame_in_progress(s)) end_frame(s);
    s.last_fid = fid;
    settle_unplaced_loss(s);
    // PTS and SCR are skipped; whatever else the header carries is metadata.
    if (fields_end < header)
      append_metadata(s, std::span<const std::uint8_t>(payload + fields_end, header - fields_end));
    end_of_frame = (flags & kEndOfFrame) != 0;
  }
  const std::span<const std::uint8_t> data(payload + header, size - header);
  if (data.empty()) return;  // an end-of-frame flag without data ends nothing
  const std::size_t offset = s.assembly_size;
  const bool kept = append_data(s, data);
  remember_payload(s, whole, header);
  if (end_of_frame) {
    end_frame(s);
    s.frame_closed = true;
    return;
  }
  s.last_kept = kept;
  s.last_data_offset = offset;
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
    s.ready_damage = s.assembly_damage;
    s.frame_ready.notify_all();
  }
  ++s.assembly_seq;
  s.assembly_size = 0;
  s.meta_assembly_size = 0;
  s.assembly_damage = 0;
}

}  // extern "C"
