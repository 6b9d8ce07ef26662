// The command set's view of the vdcmd framing layer: every command builds
// its block as wire bytes in a zeroed array and goes through one of these
// wrappers, which copy the bytes into the framing layer's block records and
// make the single framing call. Keeping the byte layout here means the
// commands never depend on how the block records declare their fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "liboskel.h"
#include "oskel_log.h"

namespace oskel::cmd {

// addr field of a standard block with a one-byte selector in its top byte.
constexpr std::uint32_t addr_top(int value) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(value)) << 24;
}

constexpr std::uint16_t be16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// Standard block without data: cmd_id, addr and the data_len field exactly
// as given; the framing layer sends the 8 bytes unchanged.
int standard_send(std::uint16_t cmd_id, std::uint32_t addr = 0, std::uint16_t data_len = 0);
// Standard read of out.size() bytes starting at addr (chunked by the
// framing layer, addr advancing). out.size() must fit 16 bits.
int standard_read(std::uint16_t cmd_id, std::uint32_t addr, std::span<std::uint8_t> out);
// Standard write of data (at most 65535 bytes) starting at addr.
int standard_write(std::uint16_t cmd_id, std::uint32_t addr, std::span<const std::uint8_t> data);

// Long write without data; data_len_field is placed in bytes 12-15 as is.
int long_send(std::uint16_t cmd_id, std::uint16_t param0 = 0, std::uint32_t param1 = 0,
              std::uint32_t param2 = 0);
// Long write with data (1 to 255 bytes).
int long_write(std::uint16_t cmd_id, std::uint16_t param0, std::uint32_t param1,
               std::uint32_t param2, std::span<const std::uint8_t> data);
// Long read of out.size() bytes (at most 248).
int long_read(std::uint16_t cmd_id, std::uint16_t param0, std::uint32_t param1,
              std::uint32_t param2, std::span<std::uint8_t> out);

// Short (data window) commands.
int short_read(std::uint16_t addr, std::uint8_t length, std::uint8_t *buffer);
int short_write(std::uint16_t addr, std::uint8_t length, const std::uint8_t *data);

// x in the high and y in the low 16 bits, as coordinates travel.
constexpr std::uint32_t point_word(TpdPoint p) {
  return (static_cast<std::uint32_t>(p.x) << 16) | p.y;
}

// Stores big-endian 16-bit values of reply into out (reply.size() / 2 values).
void store_be16_values(std::span<const std::uint8_t> reply, std::span<std::uint16_t> out);

}  // namespace oskel::cmd
