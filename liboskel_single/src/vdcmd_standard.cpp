// Standard commands: an 8-byte block whose address and length are rewritten
// for every chunk of up to 256 data bytes moved through the standard window.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>

#include "be_bytes.h"
#include "liboskel.h"
#include "oskel_log.h"
#include "vdcmd_private.h"

namespace {
constexpr std::size_t kChunk = 256;
// The write transports take at most this many bytes per write.
constexpr std::size_t kWritePiece = 64;
// Every chunk ends with one waited write of at most this many bytes.
constexpr std::size_t kWaitedTail = 8;
}  // namespace

using namespace oskel;
using namespace oskel::vdcmd;

extern "C" {

int standard_cmd_read(StandardCmd *block, uint16_t length, uint8_t *buffer) {
  if (block == nullptr || (buffer == nullptr && length != 0)) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  std::uint32_t address = get_be32(block->addr);
  std::lock_guard lock(mtx);
  const Transports transports = registered_transports();
  std::span<std::uint8_t> rest(buffer, length);
  while (!rest.empty()) {
    const std::size_t piece = std::min(rest.size(), kChunk);
    put_be32(block->addr, address);
    put_be16(block->data_len, static_cast<std::uint16_t>(piece));
    if (!transports.can_read() || !transports.can_write()) return OSKEL_ERR_NOT_REGISTERED;
    int result = write_register(transports.write, kBlock, block_bytes(*block));
    if (result < 0) {
      OSKEL_LOG_ERROR("standard command read:send write cmd failed\n");
      return result;
    }
    result = read_register(transports.read, kStandardData, rest.first(piece));
    if (result < 0) {
      OSKEL_LOG_ERROR("standard command read:read buffer failed!\n");
      return result;
    }
    address += static_cast<std::uint32_t>(piece);
    rest = rest.subspan(piece);
  }
  return OSKEL_SUCCESS;
}

int standard_cmd_write(StandardCmd *block, uint16_t length, const uint8_t *data) {
  if (block == nullptr) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  std::uint32_t address = get_be32(block->addr);
  const bool with_data = length != 0 && data != nullptr;
  std::lock_guard lock(mtx);
  const Transports transports = registered_transports();
  if (!transports.can_write() || (!with_data && !transports.can_read()))
    return OSKEL_ERR_NOT_REGISTERED;

  if (!with_data) {
    // The caller's eight bytes exactly: single-byte arguments may sit in
    // bytes 2 to 7.
    const int result = write_register(transports.write, kBlock, block_bytes(*block));
    if (result < 0) OSKEL_LOG_ERROR("standard command write:send write cmd failed\n");
    return result;
  }

  std::span<const std::uint8_t> rest(data, length);
  while (!rest.empty()) {
    const std::size_t chunk = std::min(rest.size(), kChunk);
    put_be32(block->addr, address);
    put_be16(block->data_len, static_cast<std::uint16_t>(chunk));
    int result = write_register(transports.write, kBlock | kNoWait, block_bytes(*block));
    if (result < 0) {
      OSKEL_LOG_ERROR("standard command write:send write cmd failed\n");
      return result;
    }
    // Earlier pieces are placed without waiting; the last eight bytes (or the
    // whole rest when shorter) go out with the waited write that runs it.
    std::span<const std::uint8_t> pending = rest.first(chunk);
    std::size_t offset = 0;
    while (pending.size() > kWritePiece) {
      result = write_register(transports.write, static_cast<std::uint16_t>((kStandardData | kNoWait) + offset),
                              pending.first(kWritePiece));
      if (result < 0) {
        OSKEL_LOG_ERROR("standard command write:write buffer failed\n");
        return result;
      }
      offset += kWritePiece;
      pending = pending.subspan(kWritePiece);
    }
    if (pending.size() > kWaitedTail) {
      const std::size_t head = pending.size() - kWaitedTail;
      result = write_register(transports.write, static_cast<std::uint16_t>((kStandardData | kNoWait) + offset),
                              pending.first(head));
      if (result < 0) {
        OSKEL_LOG_ERROR("standard command write:write buffer failed\n");
        return result;
      }
      offset += head;
      pending = pending.subspan(head);
    }
    result = write_register(transports.write, static_cast<std::uint16_t>(kStandardData + offset), pending);
    if (result < 0) {
      OSKEL_LOG_ERROR("standard command write:send write cmd failed\n");
      return result;
    }
    address += static_cast<std::uint32_t>(chunk);
    rest = rest.subspan(chunk);
  }
  return OSKEL_SUCCESS;
}

}  // extern "C"
