// Big-endian fields of the vendor command blocks.
#pragma once

#include <cstdint>

namespace oskel {

// Stores and reads integers high byte first on any host, because the shifts work on values, not
// memory: 0x1234 becomes 0x12, 0x34.
inline void put_be16(std::uint8_t (&field)[2], std::uint16_t value) {
  field[0] = static_cast<std::uint8_t>(value >> 8);
  field[1] = static_cast<std::uint8_t>(value);
}

inline void put_be32(std::uint8_t (&field)[4], std::uint32_t value) {
  field[0] = static_cast<std::uint8_t>(value >> 24);
  field[1] = static_cast<std::uint8_t>(value >> 16);
  field[2] = static_cast<std::uint8_t>(value >> 8);
  field[3] = static_cast<std::uint8_t>(value);
}

// Each byte is widened before its shift, since a promoted int could not hold 0x80 << 24.
inline std::uint32_t get_be32(const std::uint8_t (&field)[4]) {
  return (static_cast<std::uint32_t>(field[0]) << 24) | (static_cast<std::uint32_t>(field[1]) << 16) |
         (static_cast<std::uint32_t>(field[2]) << 8) | field[3];
}

}  // namespace oskel
