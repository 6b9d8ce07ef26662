// Wrappers between the commands' wire-byte blocks and the framing calls.
#include "thermal_cam_cmd_frame.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace oskel::cmd {

namespace {

// Builds each command block as wire bytes, copies it into the framing layer's record and returns
// the result of one framing call. A standard block holds id, address and length field itself; a
// long block holds only the id, and its parameters go to the framing call as separate arguments.
// Blocks are locals that live for one call, so the wrappers share no state. The size checks here
// guard the byte copy that all of them depend on.
static_assert(sizeof(ShortCmd) == 4, "ShortCmd is its 4 wire bytes");
static_assert(sizeof(StandardCmd) == 8, "StandardCmd is its 8 wire bytes");
static_assert(sizeof(LongCmd) == 16, "LongCmd is its 16 wire bytes");
// memcpy into an object is only defined for trivially copyable types.
static_assert(std::is_trivially_copyable_v<ShortCmd> && std::is_trivially_copyable_v<StandardCmd> &&
              std::is_trivially_copyable_v<LongCmd>);

// N is deduced from the array, so a byte array of the wrong size fails to compile. Copying also
// avoids the alignment and aliasing trouble of casting the array to a record.
template <typename Block, std::size_t N>
Block to_block(const std::array<std::uint8_t, N> &bytes) {
  static_assert(sizeof(Block) == N);
  Block block;
  std::memcpy(&block, bytes.data(), N);
  return block;
}

void put_be16(std::uint8_t *p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

void put_be32(std::uint8_t *p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// The id goes low byte first, but addr and data_len go high byte first. Erasing 8 sectors at
// 0x8000 with id 0x0801 gives 01 08 00 00 80 00 00 08.
std::array<std::uint8_t, 8> standard_bytes(std::uint16_t cmd_id, std::uint32_t addr,
                                           std::uint16_t data_len) {
  std::array<std::uint8_t, 8> b{};
  b[0] = static_cast<std::uint8_t>(cmd_id);  // command class
  b[1] = static_cast<std::uint8_t>(cmd_id >> 8);  // sub-command
  put_be32(&b[2], addr);
  put_be16(&b[6], data_len);
  return b;
}

// Bytes 2 to 15 stay zero here; the parameters are handed to the framing call as numbers.
LongCmd long_block(std::uint16_t cmd_id) {
  std::array<std::uint8_t, 16> b{};
  b[0] = static_cast<std::uint8_t>(cmd_id);
  b[1] = static_cast<std::uint8_t>(cmd_id >> 8);
  return to_block<LongCmd>(b);
}

}  // namespace

// data_len only fills the field in the block. The payload length given to the framing call is 0,
// so a nonzero field does not mean that data follows.
int standard_send(std::uint16_t cmd_id, std::uint32_t addr, std::uint16_t data_len) {
  StandardCmd block = to_block<StandardCmd>(standard_bytes(cmd_id, addr, data_len));
  return standard_cmd_write(&block, 0, nullptr);
}

int standard_read(std::uint16_t cmd_id, std::uint32_t addr, std::span<std::uint8_t> out) {
  // Tested before the cast below, which would turn 65536 into 0.
  if (out.size() > UINT16_MAX) return OSKEL_ERR_PARAM;
  StandardCmd block = to_block<StandardCmd>(standard_bytes(cmd_id, addr, 0));
  return standard_cmd_read(&block, static_cast<std::uint16_t>(out.size()), out.data());
}

int standard_write(std::uint16_t cmd_id, std::uint32_t addr, std::span<const std::uint8_t> data) {
  if (data.size() > UINT16_MAX) return OSKEL_ERR_PARAM;
  StandardCmd block = to_block<StandardCmd>(standard_bytes(cmd_id, addr, 0));
  return standard_cmd_write(&block, static_cast<std::uint16_t>(data.size()), data.data());
}

int long_send(std::uint16_t cmd_id, std::uint16_t param0, std::uint32_t param1,
              std::uint32_t param2) {
  LongCmd block = long_block(cmd_id);
  return long_cmd_write(&block, param0, param1, param2, 0, nullptr);
}

int long_write(std::uint16_t cmd_id, std::uint16_t param0, std::uint32_t param1,
               std::uint32_t param2, std::span<const std::uint8_t> data) {
  LongCmd block = long_block(cmd_id);
  return long_cmd_write(&block, param0, param1, param2, static_cast<std::uint32_t>(data.size()),
                        data.data());
}

int long_read(std::uint16_t cmd_id, std::uint16_t param0, std::uint32_t param1,
              std::uint32_t param2, std::span<std::uint8_t> out) {
  LongCmd block = long_block(cmd_id);
  return long_cmd_read(&block, param0, param1, param2, static_cast<std::uint32_t>(out.size()),
                       out.data());
}

namespace {
// Unlike the other blocks, the length comes before the address: op 0x80, addr 0x1234 and length 4
// give 80 04 12 34.
ShortCmd short_block(std::uint8_t op, std::uint16_t addr, std::uint8_t length) {
  std::array<std::uint8_t, 4> b{op, length, static_cast<std::uint8_t>(addr >> 8),
                                static_cast<std::uint8_t>(addr)};
  return to_block<ShortCmd>(b);
}
}  // namespace

int short_read(std::uint16_t addr, std::uint8_t length, std::uint8_t *buffer) {
  ShortCmd block = short_block(0x80, addr, length);
  return short_cmd_read(&block, length, buffer);
}

int short_write(std::uint16_t addr, std::uint8_t length, const std::uint8_t *data) {
  ShortCmd block = short_block(0x81, addr, length);
  return short_cmd_write(&block, length, data);
}

void store_be16_values(std::span<const std::uint8_t> reply, std::span<std::uint16_t> out) {
  // The smaller side sets the limit: a 5-byte reply yields two values and its odd last byte is
  // ignored. Entries of out beyond n keep their old contents.
  const std::size_t n = std::min(reply.size() / 2, out.size());
  for (std::size_t i = 0; i < n; ++i) out[i] = be16(reply, 2 * i);
}

}  // namespace oskel::cmd
