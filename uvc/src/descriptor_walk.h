// The walk over one interface's class-specific descriptor bytes, shared by
// the VideoControl and VideoStreaming scans.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "byte_reader.h"
#include "vorla_uvc.h"

namespace vorla::uvc {

// Calls `parse(block)` for each block in `bytes`, in order, and stops at the
// first error. A block is framed by its own length byte; a length of 0 or
// one that runs past the bytes left cannot be framed and refuses the device.
// Up to two trailing bytes cannot hold a block header and are left alone.
template <typename Parse>
int walk_blocks(Bytes bytes, Parse &&parse) {
  std::size_t pos = 0;
  while (bytes.size() - pos > 2) {
    const std::size_t length = bytes[pos];
    if (length == 0 || length > bytes.size() - pos) return UVC_ERROR_INVALID_DEVICE;
    const int r = parse(bytes.subspan(pos, length));
    if (r != UVC_SUCCESS) return r;
    pos += length;
  }
  return UVC_SUCCESS;
}

// The bytes of one block handed to a reader: never more than `size`, and
// never more than the block's own length byte says.
inline Bytes block_bytes(const std::uint8_t *block, std::size_t size) {
  if (block == nullptr || size == 0) return {};
  return Bytes(block, std::min<std::size_t>(size, block[0]));
}

// An interface's class-specific bytes as libusb keeps them.
inline Bytes extra_bytes(const libusb_interface_descriptor &alt) {
  if (alt.extra == nullptr || alt.extra_length <= 0) return {};
  return Bytes(alt.extra, static_cast<std::size_t>(alt.extra_length));
}

// bmControls: `size` bytes from `offset`, little-endian, at most 8 kept.
// The caller has checked that the bytes lie inside the block.
inline std::uint64_t controls_at(Bytes block, std::size_t offset, std::size_t size) {
  return read_le(block, offset, std::min<std::size_t>(size, 8));
}

}  // namespace vorla::uvc
