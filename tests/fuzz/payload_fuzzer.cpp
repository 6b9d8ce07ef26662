// Fuzz target: arbitrary sequences of payloads into one stream's frame
// assembly, the way isochronous packets and bulk transfers reach it. Beside
// the sanitizers, a plain model of the payload rules runs alongside and
// every completed frame must match it byte for byte, with the same damage
// marks: a payload lost or misplaced, or a damaged frame passed for a whole
// one, fails as surely as a buffer overrun.
//
// Input: one byte choosing the frame buffer's size (64, 1000, 8192 or 65536
// bytes: the frame bound is the same rule at any size, and a small buffer
// reaches it in a few payloads), then records of [op][length low][length
// high][length bytes]. An odd op repeats the payload (op >> 1) + 1 times,
// and op 0xFF 8192 times; op 0xFE stands for a packet lost on the bus and
// op 0xFC for a halted endpoint (their bytes are not fed). An input feeds at most 1024 payloads and four
// frame buffers' worth of data plus 16 KiB (enough to pass the frame and
// the metadata bounds twice); the rest is ignored. A length beyond the
// input is cut.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "stream_internal.h"

namespace {

// The payload rules, written plainly: what a frame must contain.
class Model {
 public:
  // Starts over for a new input, keeping the vectors' memory.
  void reset(std::size_t capacity) {
    capacity_ = capacity;
    ready_seq = 0;
    ready.clear();
    ready_meta.clear();
    frame_.clear();
    meta_.clear();
    fid_ = 0;
    too_big_ = false;
    next_seq_ = 1;
    dropped_ = 0;
    fid_seen_ = fid_toggles_ = false;
    closing_.clear();
    closing_size_ = 0;
    ready_damage = damage_ = 0;
    unplaced_ = last_kept_ = stands_still_ = false;
    last_.clear();
    last_header_ = 0;
  }

  void payload(const std::uint8_t *p, std::size_t n) {
    if (n == 0) return;
    // Only the payload right before can be repeated.
    const bool follows_kept = last_kept_;
    last_kept_ = false;
    const std::size_t h = p[0];
    if (h > n) {
      // Lost, and nothing says whose: the frame in progress (or the next
      // one), and the next frame if the next header begins one.
      damage_ |= kDropped;
      if (in_progress()) unplaced_ = true;
      return;
    }
    bool eof = false;
    if (h >= 2) {
      const std::uint8_t flags = p[1];
      if (flags & 0x40) {
        // Lost; a new frame ID in the middle of a frame leaves it to the
        // next header to say whose.
        if (in_progress() && (flags & 0x01) != fid_)
          unplaced_ = true;
        else
          damage_ |= kDropped;
        return;
      }
      if (fid_seen_ && (flags & 0x01) != fid_) fid_toggles_ = true;
      fid_seen_ = true;
      // The payload that ended a frame, sent again right after it, is a
      // copy; telling it from a new one-payload frame takes a frame ID
      // that toggles, or time stamps in the header.
      const bool repeated = !closing_.empty() && n == closing_size_ && h == closing_.size() &&
                            (fid_toggles_ || h > 2) && std::equal(p, p + h, closing_.begin());
      closing_.clear();
      if (repeated) return;
      std::size_t skip = 2;
      if (flags & 0x04) skip += 4;
      if (flags & 0x08) skip += 6;
      // A copy of the payload right before, inside a frame: judged on
      // headers with a clock reference, until equal headers came with
      // different data.
      if (follows_kept && (flags & 0x08) && skip <= h && !stands_still_ && n == last_.size() &&
          h == last_header_ && std::equal(p, p + h, last_.begin())) {
        if (std::equal(p + h, p + n, last_.begin() + static_cast<std::ptrdiff_t>(h))) {
          damage_ |= kRepeated;
          last_kept_ = true;
          return;
        }
        stands_still_ = true;
      }
      if ((flags & 0x01) != fid_ && in_progress()) end();
      fid_ = flags & 0x01;
      if (unplaced_) {
        unplaced_ = false;
        damage_ |= kDropped;
      }
      for (std::size_t i = skip; i < h && meta_.size() < vorla::uvc::kMetadataBufferBytes; ++i)
        meta_.push_back(p[i]);
      eof = (flags & 0x02) != 0;
    }
    if (n == h) return;
    // A payload that carries data stands between the closing payload and
    // any copy of it: what follows is no longer "the same payload twice in
    // a row" (a header-less payload gets here without clearing it above).
    closing_.clear();
    bool kept = false;
    if (!too_big_ && frame_.size() + (n - h) <= capacity_) {
      frame_.insert(frame_.end(), p + h, p + n);
      kept = true;
    } else {
      too_big_ = true;
    }
    last_.assign(p, p + n);
    last_header_ = h;
    if (eof) {
      end();
      closing_.assign(p, p + h);
      closing_size_ = n;
      return;
    }
    last_kept_ = kept;
  }

  // What the transfers report: a packet lost on the bus (whose frame is
  // unknown), and a halt that cuts the frame in progress.
  void lost_unplaced() {
    damage_ |= kDropped;
    if (in_progress()) unplaced_ = true;
    last_kept_ = false;
  }
  void frame_cut() {
    if (in_progress()) damage_ |= kDropped;
    last_kept_ = false;
  }

  std::uint32_t ready_seq = 0;
  std::uint8_t ready_damage = 0;
  std::vector<std::uint8_t> ready, ready_meta;

 private:
  static constexpr std::uint8_t kDropped = UVC_FRAME_DAMAGE_DROPPED;
  static constexpr std::uint8_t kRepeated = UVC_FRAME_DAMAGE_REPEATED;

  bool in_progress() const { return !frame_.empty() || too_big_; }

  void end() {
    if (!too_big_) {
      ready.swap(frame_);
      ready_meta.swap(meta_);
      ready_seq = next_seq_++;
      ready_damage = damage_;
    } else {
      ++dropped_;
    }
    frame_.clear();
    meta_.clear();
    too_big_ = false;
    damage_ = 0;
    last_kept_ = false;
  }
  std::size_t capacity_ = 0;
  std::vector<std::uint8_t> frame_, meta_;
  std::uint8_t fid_ = 0;
  bool too_big_ = false;
  std::uint32_t next_seq_ = 1;
  std::size_t dropped_ = 0;
  bool fid_seen_ = false, fid_toggles_ = false;
  std::vector<std::uint8_t> closing_;  // header of the payload that ended the last frame
  std::size_t closing_size_ = 0;
  std::uint8_t damage_ = 0;     // marks of the frame being assembled
  bool unplaced_ = false;       // a loss whose frame the next header tells
  bool stands_still_ = false;   // equal headers came with different data
  bool last_kept_ = false;      // last_ is the payload right before, kept in the frame
  std::vector<std::uint8_t> last_;  // the last payload that carried data, whole
  std::size_t last_header_ = 0;
};

constexpr std::size_t kCapacities[] = {64, 1000, 8192, 65536};
constexpr std::size_t kCapacityChoices = sizeof kCapacities / sizeof kCapacities[0];
// Payloads per input: far more than any bound needs (the metadata buffer
// fills after 17 payloads, the smallest frame buffer after one).
constexpr std::size_t kMaxPayloadsPerInput = 1024;

// One stream per frame buffer size for the whole run, reset for each input.
UvcStreamHandlePrivate &stream(std::size_t choice) {
  static std::unique_ptr<UvcStreamHandlePrivate> streams[kCapacityChoices];
  std::unique_ptr<UvcStreamHandlePrivate> &s = streams[choice];
  if (!s) {
    s = std::make_unique<UvcStreamHandlePrivate>();
    if (vorla::uvc::allocate_stream_buffers(*s, kCapacities[choice]) != UVC_SUCCESS) __builtin_trap();
  }
  return *s;
}

// Sizes and sequence numbers after every record; the bytes of every frame
// as it completes (and again at the end of the input, so that a write into
// a frame already handed out shows too).
void check(const UvcStreamHandlePrivate &s, const Model &m, bool compare_bytes) {
  if (s.assembly.frame.size > s.assembly.capacity ||
      s.assembly.frame.metadata_size > vorla::uvc::kMetadataBufferBytes)
    __builtin_trap();
  if (s.ready.buffers.seq != m.ready_seq || s.ready.buffers.size != m.ready.size() ||
      s.ready.buffers.metadata_size != m.ready_meta.size() || s.ready.buffers.damage != m.ready_damage)
    __builtin_trap();
  if (!compare_bytes) return;
  if (s.ready.buffers.size != 0 && std::memcmp(s.ready.buffers.data.get(), m.ready.data(), s.ready.buffers.size) != 0)
    __builtin_trap();
  if (s.ready.buffers.metadata_size != 0 &&
      std::memcmp(s.ready.buffers.metadata.get(), m.ready_meta.data(), s.ready.buffers.metadata_size) != 0)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t choice = data[0] % kCapacityChoices;
  const std::size_t capacity = kCapacities[choice];
  const std::size_t max_bytes = 4 * capacity + 16384;
  UvcStreamHandlePrivate &s = stream(choice);
  vorla::uvc::reset_for_start(s);
  static Model model;
  model.reset(capacity);
  std::size_t payloads = 0;
  std::size_t pos = 1;
  std::size_t fed = 0;
  std::uint32_t compared_seq = 0;
  while (size - pos >= 3 && fed <= max_bytes && payloads < kMaxPayloadsPerInput) {
    const std::uint8_t op = data[pos];
    std::size_t length = data[pos + 1] | (static_cast<std::size_t>(data[pos + 2]) << 8);
    pos += 3;
    length = std::min(length, size - pos);
    const std::uint8_t *payload = data + pos;
    pos += length;
    const std::size_t repeat = op == 0xFF ? 8192u : (op & 1) != 0 ? (op >> 1) + 1u : 1u;
    if (op == 0xFE || op == 0xFC) {
      if (op == 0xFE) {
        vorla::uvc::note_payload_lost(s.assembly);
        model.lost_unplaced();
      } else {
        vorla::uvc::note_frame_cut(s.assembly);
        model.frame_cut();
      }
      ++payloads;
      check(s, model, false);
      continue;
    }
    for (std::size_t i = 0; i < repeat && fed <= max_bytes && payloads < kMaxPayloadsPerInput;
         ++i, ++payloads, fed += length) {
      _uvc_process_payload(&s.pub, payload, length);
      model.payload(payload, length);
      if (model.ready_seq != compared_seq) {  // a frame completed: all of it
        check(s, model, true);
        compared_seq = model.ready_seq;
      }
    }
    check(s, model, false);
  }
  check(s, model, true);
  return 0;
}
