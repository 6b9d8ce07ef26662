// Long commands: a 16-byte block with three parameters, its reply read from
// the long data window or up to 255 data bytes written into it.
#include <cstdint>
#include <mutex>
#include <span>

#include "be_bytes.h"
#include "liboskel.h"
#include "oskel_log.h"
#include "vdcmd_private.h"

namespace {
// Sends a command block through the registered transports and either fetches a reply or delivers
// data with it. Both functions check arguments, fill the caller's block in place, take the lock
// and then use one copy of the handles throughout. Writes with kNoWait only place bytes, so the
// single write without it has to come last, as it starts the command. The first failing transfer
// ends the sequence. The caller sets cmd_id beforehand, since nothing here fills it.
constexpr std::uint32_t kMaxReadLength = 248;
constexpr std::uint32_t kMaxWriteLength = 255;
constexpr std::size_t kWritePiece = 64;
constexpr std::size_t kWaitedTail = 8;
constexpr std::size_t kBlockHalf = 8;  // the block goes out as two halves of eight bytes

void fill_parameters(LongCmd &block, std::uint16_t param0, std::uint32_t param1, std::uint32_t param2,
                     std::uint32_t length) {
  oskel::put_be16(block.param0, param0);
  oskel::put_be32(block.param1, param1);
  oskel::put_be32(block.param2, param2);
  // A zero length leaves data_len as the caller filled it.
  if (length != 0) oskel::put_be32(block.data_len, length);
}
}  // namespace

using namespace oskel::vdcmd;

extern "C" {

int long_cmd_read(LongCmd *block, uint16_t param0, uint32_t param1, uint32_t param2,
                  uint32_t length, uint8_t *buffer) {
  if (block == nullptr) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  if (length > kMaxReadLength) {
    OSKEL_LOG_ERROR("data length out of the limitation\n");
    return OSKEL_ERR_LONG_READ_SIZE;
  }
  if (buffer == nullptr && length != 0) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  // The block is changed before the lock is taken, so two threads must not share one block.
  fill_parameters(*block, param0, param1, param2, length);
  std::lock_guard lock(mtx);
  const Transports transports = registered_transports();
  // A read needs both handles, because the command itself goes out through the write transport.
  if (!transports.can_read() || !transports.can_write()) return OSKEL_ERR_NOT_REGISTERED;

  const auto bytes = block_bytes(*block);
  int result = write_register(transports.write, kBlock | kNoWait, bytes.first<kBlockHalf>());
  if (result < 0) {
    OSKEL_LOG_ERROR("long command read:write buffer failed!\n");
    return result;
  }
  // kStandardData is kBlock + 8, so param2 and data_len land right behind the first half. Without
  // kNoWait this write runs the command, and the reply can be read only after it.
  result = write_register(transports.write, kStandardData, bytes.last<kBlockHalf>());
  if (result < 0) {
    OSKEL_LOG_ERROR("long command read:send write cmd failed!\n");
    return result;
  }
  // A zero length is refused by the read transport after the command ran.
  result = read_register(transports.read, kLongData, std::span<std::uint8_t>(buffer, length));
  if (result < 0) {
    OSKEL_LOG_ERROR("long command read:read buffer failed!\n");
    return result;
  }
  return OSKEL_SUCCESS;
}

int long_cmd_write(LongCmd *block, uint16_t param0, uint32_t param1, uint32_t param2,
                   uint32_t length, const uint8_t *data) {
  // Data and length must come together: a null pointer with a length is refused, and so is a
  // pointer with length zero.
  if (block == nullptr || (data == nullptr) != (length == 0)) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  if (length > kMaxWriteLength) {
    OSKEL_LOG_ERROR("data length out of the limitation\n");
    return OSKEL_ERR_PARAM;
  }
  fill_parameters(*block, param0, param1, param2, length);
  std::lock_guard lock(mtx);
  const Transports transports = registered_transports();
  if (!transports.can_write()) return OSKEL_ERR_NOT_REGISTERED;

  const auto bytes = block_bytes(*block);
  if (data == nullptr) {
    int result = write_register(transports.write, kBlock | kNoWait, bytes.first<kBlockHalf>());
    if (result < 0) {
      OSKEL_LOG_ERROR("long command write failed!\n");
      return OSKEL_ERR_CONTROL_TRANSFER;
    }
    result = write_register(transports.write, kStandardData, bytes.last<kBlockHalf>());
    if (result < 0) {
      OSKEL_LOG_ERROR("long command write failed!\n");
      return result;
    }
    return OSKEL_SUCCESS;
  }

  const char *function = __func__;  // the lambda's own name is not the one to report
  auto fail = [function] {
    OSKEL_LOG_ERROR_AS(function, "long command write failed!\n");
    return OSKEL_ERR_CONTROL_TRANSFER;
  };
  // With data to follow, the whole block is only placed; running it now would start the command
  // before its data arrived.
  if (write_register(transports.write, kBlock | kNoWait, bytes) < 0) return fail();
  std::span<const std::uint8_t> pending(data, length);
  std::size_t offset = 0;
  // The strict comparison leaves 1 to 64 bytes, so the final write is never empty. For 150 bytes,
  // two pieces of 64 leave 22; the next step places 14 and the last 8 go to 0x1d10 + 142 = 0x1d9e.
  while (pending.size() > kWritePiece) {
    if (write_register(transports.write, static_cast<std::uint16_t>((kLongData | kNoWait) + offset),
                       pending.first(kWritePiece)) < 0)
      return fail();
    offset += kWritePiece;
    pending = pending.subspan(kWritePiece);
  }
  // Holds back exactly eight bytes for the waited write; a remainder of eight or fewer skips this
  // step.
  if (pending.size() > kWaitedTail) {
    const std::size_t head = pending.size() - kWaitedTail;
    if (write_register(transports.write, static_cast<std::uint16_t>((kLongData | kNoWait) + offset),
                       pending.first(head)) < 0)
      return fail();
    offset += head;
    pending = pending.subspan(head);
  }
  // Leaving out kNoWait makes this the write that runs the command, once the block and all earlier
  // data are in place.
  if (write_register(transports.write, static_cast<std::uint16_t>(kLongData + offset), pending) < 0)
    return fail();
  return OSKEL_SUCCESS;
}

}  // extern "C"
