// Internals shared by the vdcmd framing functions: the command window's
// registers, the command lock and calls through the registered transports.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include "liboskel.h"

namespace oskel::vdcmd {

// Registers of the command window. With kNoWait added a write only places
// bytes; a write without it is the one that makes the camera act, and the
// write transport then waits for the command to finish.
inline constexpr std::uint16_t kBlock = 0x1d00;
inline constexpr std::uint16_t kShortData = 0x1d04;
inline constexpr std::uint16_t kStandardData = 0x1d08;
inline constexpr std::uint16_t kLongData = 0x1d10;
inline constexpr std::uint16_t kNoWait = 0x8000;

// Held by every framing function for its whole transfer sequence, and by
// registration while it replaces the handles.
extern std::mutex mtx;

// The handles as registered; read with mtx held, so one command uses one
// consistent pair from its first transfer to its last.
struct Transports {
  VdcmdHandle read;
  VdcmdHandle write;
  bool can_read() const { return read.rw_fn != nullptr; }
  bool can_write() const { return write.rw_fn != nullptr; }
};
Transports registered_transports();

// One transfer through a handle. The spans never exceed the transports'
// 16-bit length (the framing cuts pieces of at most 256 bytes).
int write_register(const VdcmdHandle &handle, std::uint16_t reg, std::span<const std::uint8_t> bytes);
int read_register(const VdcmdHandle &handle, std::uint16_t reg, std::span<std::uint8_t> bytes);

// A block's bytes in wire order.
template <typename Block>
std::span<const std::uint8_t, sizeof(Block)> block_bytes(const Block &block) {
  return std::span<const std::uint8_t, sizeof(Block)>(reinterpret_cast<const std::uint8_t *>(&block),
                                                      sizeof(Block));
}

}  // namespace oskel::vdcmd
