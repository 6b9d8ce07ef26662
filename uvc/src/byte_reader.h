// Bounds-checked little-endian reads from descriptor and packet bytes that
// came from a device. A read outside the span is a programming error on our
// side: callers check the block's length before reading a field, and these
// helpers never touch memory outside the span whatever happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorla::uvc {

using Bytes = std::span<const std::uint8_t>;

// Little-endian unsigned integer of `width` bytes (at most 8) at `offset`;
// bytes beyond the span read as 0.
constexpr std::uint64_t read_le(Bytes bytes, std::size_t offset,
                                std::size_t width) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width && i < 8; ++i) {
    if (offset + i >= bytes.size()) break;
    value |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
  }
  return value;
}

constexpr std::uint8_t u8_at(Bytes bytes, std::size_t offset) noexcept {
  return offset < bytes.size() ? bytes[offset] : 0;
}
constexpr std::uint16_t u16_at(Bytes bytes, std::size_t offset) noexcept {
  return static_cast<std::uint16_t>(read_le(bytes, offset, 2));
}
constexpr std::uint32_t u32_at(Bytes bytes, std::size_t offset) noexcept {
  return static_cast<std::uint32_t>(read_le(bytes, offset, 4));
}

// True when `count` bytes starting at `offset` lie inside the span, without
// overflowing on large offsets.
constexpr bool fits(Bytes bytes, std::size_t offset, std::size_t count) noexcept {
  return offset <= bytes.size() && count <= bytes.size() - offset;
}

}  // namespace vorla::uvc
