// Payload processing, on the event thread. A payload is one isochronous
// packet or one bulk transfer: a header (its length in byte 0, flags in byte
// 1, then optional PTS and SCR fields and any further bytes, kept as
// metadata) followed by image data. A frame's end hands the frame over
// (complete_frame, delivery.cpp).
#include "payload.h"

#include <algorithm>
#include <cstring>

#include "vorla_uvc.h"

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

bool frame_in_progress(const FrameAssembly &a) {
  return a.frame.size != 0 || a.discard;
}

// The frame being assembled is over: hand it out, or drop it when it did
// not fit into the frame buffer (a partial frame would pass for a whole one).
void end_frame(FrameAssembly &a, const HandOver &completed) {
  a.last_kept = false;  // its data leaves with the frame
  if (!a.discard) {
    complete_frame(a.frame, completed);
    return;
  }
  a.discard = false;
  a.frame.size = 0;
  a.frame.metadata_size = 0;
  a.frame.damage = 0;
}

// False when the data did not fit: the frame is then discarded whole.
bool append_data(FrameAssembly &a, std::span<const std::uint8_t> data) {
  if (a.discard) return false;
  if (data.size() > a.capacity - a.frame.size) {
    a.discard = true;
    return false;
  }
  std::memcpy(a.frame.data.get() + a.frame.size, data.data(), data.size());
  a.frame.size += data.size();
  return true;
}

// Metadata beyond the buffer is dropped; the image stays whole.
void append_metadata(FrameAssembly &a, std::span<const std::uint8_t> meta) {
  const std::size_t n = std::min(meta.size(), kMetadataBufferBytes - a.frame.metadata_size);
  std::memcpy(a.frame.metadata.get() + a.frame.metadata_size, meta.data(), n);
  a.frame.metadata_size += n;
}

// A payload with a readable header and the error bit: its data is lost. Its
// frame ID says whose it is, except that a new ID while a frame is in
// progress only says a frame boundary is near; the next readable header
// settles which frame lost it.
void lose_payload_with_header(FrameAssembly &a, std::uint8_t fid) {
  if (frame_in_progress(a) && fid != a.last_fid)
    a.loss_unplaced = true;
  else
    a.frame.damage |= UVC_FRAME_DAMAGE_DROPPED;
}

// The next readable header after an unplaced loss: the frame it belongs to
// (the one in progress, or the one it has just begun) may lack the payload.
void settle_unplaced_loss(FrameAssembly &a) {
  if (!a.loss_unplaced) return;
  a.loss_unplaced = false;
  a.frame.damage |= UVC_FRAME_DAMAGE_DROPPED;
}

// The payload right after an end-of-frame payload is that payload again
// (same size, same header: frame ID, end-of-frame, and its time stamps):
// the device sent its last packet twice. Only judged when the header tells
// frames apart, by a toggling frame ID or by time stamps; a device with
// neither may well send equal one-payload frames. The frame it ended is
// whole, so nothing is marked.
bool repeats_closing_payload(const FrameAssembly &a, std::span<const std::uint8_t> payload,
                             std::size_t header) {
  if (payload.size() != a.last_payload_size || header != a.last_header_size) return false;
  if (!a.fid_toggles && header <= kFlagsEnd) return false;
  return std::memcmp(payload.data(), a.last_header.data(), header) == 0;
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
bool repeats_last_payload(FrameAssembly &a, std::span<const std::uint8_t> payload,
                          std::size_t header, std::size_t clock_end) {
  if (a.clock_stands_still || clock_end > header) return false;
  if (payload.size() != a.last_payload_size || header != a.last_header_size) return false;
  if (std::memcmp(payload.data(), a.last_header.data(), header) != 0) return false;
  const std::size_t n = payload.size() - header;
  if (std::memcmp(payload.data() + header, a.frame.data.get() + a.last_data_offset, n) == 0)
    return true;
  a.clock_stands_still = true;
  return false;
}

void remember_payload(FrameAssembly &a, std::span<const std::uint8_t> payload,
                      std::size_t header) {
  a.last_header_size = static_cast<std::uint8_t>(header);
  a.last_payload_size = payload.size();
  std::memcpy(a.last_header.data(), payload.data(), header);
}

}  // namespace

void note_payload_lost(FrameAssembly &a) {
  // Whose it was is unknown: the frame in progress (or, between frames, the
  // next one) is marked now, and the next readable header may mark the
  // frame that begins after it.
  a.frame.damage |= UVC_FRAME_DAMAGE_DROPPED;
  if (frame_in_progress(a)) a.loss_unplaced = true;
  a.last_kept = false;
}

void note_frame_cut(FrameAssembly &a) {
  // A halted endpoint sends nothing: the frame in progress ends short, and
  // the device begins a new one once the halt is cleared.
  if (frame_in_progress(a)) a.frame.damage |= UVC_FRAME_DAMAGE_DROPPED;
  a.last_kept = false;
}

void reset_assembly(FrameAssembly &a) {
  a.frame.seq = 1;
  a.frame.size = 0;
  a.frame.metadata_size = 0;
  a.frame.damage = 0;
  a.last_fid = 0;
  a.discard = false;
  a.loss_unplaced = false;
  a.fid_seen = false;
  a.fid_toggles = false;
  a.frame_closed = false;
  a.last_kept = false;
  a.clock_stands_still = false;
}

void process_payload(FrameAssembly &a, std::span<const std::uint8_t> whole,
                     const HandOver &completed) {
  if (whole.empty() || !a.frame.data || !a.frame.metadata) return;
  const std::uint8_t *const payload = whole.data();
  const std::size_t size = whole.size();
  // A repeat is a copy of the payload right before it, nothing in between.
  const bool follows_kept = a.last_kept;
  a.last_kept = false;

  const std::size_t header = payload[0];
  if (header > size) {  // a header longer than the payload: nothing to trust
    note_payload_lost(a);
    return;
  }
  bool end_of_frame = false;
  if (header >= kFlagsEnd) {
    const std::uint8_t flags = payload[1];
    const std::uint8_t fid = flags & kFrameId;
    if ((flags & kError) != 0) {
      lose_payload_with_header(a, fid);
      return;
    }
    if (a.fid_seen && fid != a.last_fid) a.fid_toggles = true;
    a.fid_seen = true;
    const std::size_t pts_end = kFlagsEnd + ((flags & kHasPts) != 0 ? kPtsBytes : 0);
    const std::size_t fields_end = pts_end + ((flags & kHasScr) != 0 ? kScrBytes : 0);
    if (a.frame_closed) {
      a.frame_closed = false;
      if (repeats_closing_payload(a, whole, header)) return;
    }
    if (follows_kept && (flags & kHasScr) != 0 &&
        repeats_last_payload(a, whole, header, fields_end)) {
      a.frame.damage |= UVC_FRAME_DAMAGE_REPEATED;
      // The copy is not data; the original stays the payload to compare with.
      a.last_kept = true;
      return;
    }
    // A new frame ID means the previous frame ended without an end-of-frame
    // payload (lost, or the device does not send one).
    if (fid != a.last_fid && frame_in_progress(a)) end_frame(a, completed);
    a.last_fid = fid;
    settle_unplaced_loss(a);
    // PTS and SCR are skipped; whatever else the header carries is metadata.
    if (fields_end < header)
      append_metadata(a, std::span<const std::uint8_t>(payload + fields_end, header - fields_end));
    end_of_frame = (flags & kEndOfFrame) != 0;
  }
  const std::span<const std::uint8_t> data(payload + header, size - header);
  if (data.empty()) return;  // an end-of-frame flag without data ends nothing
  const std::size_t offset = a.frame.size;
  const bool kept = append_data(a, data);
  remember_payload(a, whole, header);
  if (end_of_frame) {
    end_frame(a, completed);
    a.frame_closed = true;
    return;
  }
  a.last_kept = kept;
  a.last_data_offset = offset;
}

}  // namespace vorla::uvc
