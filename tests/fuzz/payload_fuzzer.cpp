// Fuzz target: arbitrary sequences of payloads into one stream's frame
// assembly, the way isochronous packets and bulk transfers reach it. Beside
// the sanitizers, a plain model of the payload rules runs alongside and
// every completed frame must match it byte for byte: a payload lost or
// misplaced fails as surely as a buffer overrun.
//
// Input: records of [op][length low][length high][length bytes]. Bit 0 of
// op repeats the payload (op >> 1) * 64 + 1 times, so that frames can reach
// the 16 MiB bound from a small input. A length beyond the input is cut.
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
  void payload(const std::uint8_t *p, std::size_t n) {
    if (n == 0) return;
    const std::size_t h = p[0];
    if (h > n) return;
    bool eof = false;
    if (h >= 2) {
      const std::uint8_t flags = p[1];
      if (flags & 0x40) return;
      if ((flags & 0x01) != fid_ && (!frame_.empty() || too_big_)) end();
      fid_ = flags & 0x01;
      std::size_t skip = 2;
      if (flags & 0x04) skip += 4;
      if (flags & 0x08) skip += 6;
      for (std::size_t i = skip; i < h && meta_.size() < vorla::uvc::kMetadataBufferBytes; ++i)
        meta_.push_back(p[i]);
      eof = (flags & 0x02) != 0;
    }
    if (n == h) return;
    if (!too_big_ && frame_.size() + (n - h) <= vorla::uvc::kFrameBufferBytes)
      frame_.insert(frame_.end(), p + h, p + n);
    else
      too_big_ = true;
    if (eof) end();
  }

  std::uint32_t ready_seq = 0;
  std::vector<std::uint8_t> ready, ready_meta;

 private:
  void end() {
    if (!too_big_) {
      ready.swap(frame_);
      ready_meta.swap(meta_);
      ready_seq = next_seq_++;
    } else {
      ++dropped_;
    }
    frame_.clear();
    meta_.clear();
    too_big_ = false;
  }
  std::vector<std::uint8_t> frame_, meta_;
  std::uint8_t fid_ = 0;
  bool too_big_ = false;
  std::uint32_t next_seq_ = 1;
  std::size_t dropped_ = 0;
};

// One stream for the whole run: its 32 MiB of buffers are allocated once.
UvcStreamHandlePrivate &stream() {
  static const std::unique_ptr<UvcStreamHandlePrivate> s = [] {
    auto made = std::make_unique<UvcStreamHandlePrivate>();
    if (vorla::uvc::allocate_stream_buffers(*made) != UVC_SUCCESS) __builtin_trap();
    return made;
  }();
  return *s;
}

void check(const UvcStreamHandlePrivate &s, const Model &m) {
  if (s.assembly_size > vorla::uvc::kFrameBufferBytes ||
      s.meta_assembly_size > vorla::uvc::kMetadataBufferBytes)
    __builtin_trap();
  if (s.ready_seq != m.ready_seq || s.ready_size != m.ready.size() ||
      s.meta_ready_size != m.ready_meta.size())
    __builtin_trap();
  if (s.ready_size != 0 && std::memcmp(s.ready_buf.get(), m.ready.data(), s.ready_size) != 0)
    __builtin_trap();
  if (s.meta_ready_size != 0 &&
      std::memcmp(s.meta_ready_buf.get(), m.ready_meta.data(), s.meta_ready_size) != 0)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  UvcStreamHandlePrivate &s = stream();
  vorla::uvc::reset_for_start(s);
  Model model;
  std::size_t pos = 0;
  while (size - pos >= 3) {
    const std::uint8_t op = data[pos];
    std::size_t length = data[pos + 1] | (static_cast<std::size_t>(data[pos + 2]) << 8);
    pos += 3;
    length = std::min(length, size - pos);
    const std::uint8_t *payload = data + pos;
    pos += length;
    const std::size_t repeat = (op & 1) != 0 ? (op >> 1) * 64u + 1u : 1u;
    for (std::size_t i = 0; i < repeat; ++i) {
      _uvc_process_payload(&s.pub, payload, length);
      model.payload(payload, length);
    }
    check(s, model);
  }
  return 0;
}
