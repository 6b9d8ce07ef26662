// Short commands: a 4-byte block in the command window with up to 255 bytes
// moved through the short data window.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>

#include "liboskel.h"
#include "oskel_log.h"
#include "vdcmd_private.h"

namespace {
// The short data window returns at most this many bytes per command.
constexpr std::size_t kShortReadPiece = 63;
// The last bytes of a short write go out with the waited write.
constexpr std::size_t kShortWriteTail = 4;
}  // namespace

using namespace oskel::vdcmd;

extern "C" {

int short_cmd_read(ShortCmd *block, uint8_t length, uint8_t *buffer) {
  if (block == nullptr || (buffer == nullptr && length != 0)) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  std::lock_guard lock(mtx);
  const Transports transports = registered_transports();
  std::span<std::uint8_t> rest(buffer, length);
  while (!rest.empty()) {
    const std::size_t piece = std::min(rest.size(), kShortReadPiece);
    if (!transports.can_read() || !transports.can_write()) return OSKEL_ERR_NOT_REGISTERED;
    // The same block for every piece: the camera continues where it stopped.
    int result = write_register(transports.write, kBlock, block_bytes(*block));
    if (result < 0) {
      OSKEL_LOG_ERROR("short command read:send write cmd failed\n");
      return result;
    }
    result = read_register(transports.read, kShortData, rest.first(piece));
    if (result < 0) {
      OSKEL_LOG_ERROR("short command read:read buffer failed!\n");
      return result;
    }
    rest = rest.subspan(piece);
  }
  return OSKEL_SUCCESS;
}

int short_cmd_write(ShortCmd *block, uint8_t length, const uint8_t *data) {
  if (block == nullptr) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  std::lock_guard lock(mtx);
  const Transports transports = registered_transports();
  if (!transports.can_write()) return OSKEL_ERR_NOT_REGISTERED;

  int result = write_register(transports.write, kBlock, block_bytes(*block));
  if (result < 0 || length == 0 || data == nullptr) {
    if (result < 0) OSKEL_LOG_ERROR("short command write:send write cmd failed\n");
    return result;
  }
  const std::span<const std::uint8_t> bytes(data, length);
  if (bytes.size() <= kShortWriteTail) {
    result = write_register(transports.write, kShortData, bytes);
    if (result < 0) {
      OSKEL_LOG_ERROR("short command write:send write cmd failed\n");
      return result;
    }
    return OSKEL_SUCCESS;
  }
  const std::size_t head = bytes.size() - kShortWriteTail;
  result = write_register(transports.write, kShortData | kNoWait, bytes.first(head));
  if (result < 0) {
    OSKEL_LOG_ERROR("short command write:write buffer failed\n");
    return result;
  }
  result = write_register(transports.write, static_cast<std::uint16_t>(kShortData + head),
                          bytes.last(kShortWriteTail));
  if (result < 0) {
    OSKEL_LOG_ERROR("short command write:send write cmd failed\n");
    return result;
  }
  return OSKEL_SUCCESS;
}

}  // extern "C"
