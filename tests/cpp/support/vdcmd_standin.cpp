// A stand-in of the SDK's vdcmd framing layer for the command-set tests,
// linked only while the framing layer itself is not in this tree. It cuts
// transfers exactly as the framing layer does (block to 0x1d00 / 0x9d00,
// data pieces of at most 64 bytes, a final waited write of at most 8, reads
// of at most 256 / 63 / 248 bytes), so the tests see the real wire shape.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "vdcmd_interim.h"

namespace {

// Held across all transfers of a command, so the block and data of two threads cannot interleave.
std::mutex mtx;

constexpr std::uint16_t kBlock = 0x1d00;
// Each data window starts where its block ends: 4, 8 or 16 bytes after 0x1d00.
constexpr std::uint16_t kShortData = 0x1d04;
constexpr std::uint16_t kStandardData = 0x1d08;
constexpr std::uint16_t kLongData = 0x1d10;
constexpr std::uint16_t kNoWait = 0x8000;

int wr(std::uint16_t reg, std::uint16_t len, const std::uint8_t *buf) {
  return vdcmd_write_hanle.rw_fn(static_cast<std::uint8_t>(vdcmd_write_hanle.request),
                                 vdcmd_write_hanle.dev_addr, reg, len,
                                 const_cast<std::uint8_t *>(buf));
}

int rd(std::uint16_t reg, std::uint16_t len, std::uint8_t *buf) {
  return vdcmd_read_hanle.rw_fn(static_cast<std::uint8_t>(vdcmd_read_hanle.request),
                                vdcmd_read_hanle.dev_addr, reg, len, buf);
}

bool handles_empty() { return vdcmd_read_hanle.rw_fn == nullptr || vdcmd_write_hanle.rw_fn == nullptr; }

// Stores the low n bytes of v, most significant first: v = 0x0100 with n = 2 gives 01 00.
void put_be(std::uint8_t *p, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// Data pieces of at most 64 bytes placed without waiting, the last 8 (or
// fewer) bytes written with the completion wait.
int write_pieces(std::uint16_t window, const std::uint8_t *data, std::uint32_t n) {
  // For n = 100 this sends 64 bytes at offset 0 and 28 at offset 64 without waiting, then the last
  // 8 at offset 92 with the wait. An error stops the sequence, with the earlier pieces already
  // sent.
  std::uint32_t offset = 0;
  while (n > 64) {
    if (int r = wr(static_cast<std::uint16_t>((window | kNoWait) + offset), 64, data); r < 0) return r;
    data += 64;
    offset += 64;
    n -= 64;
  }
  if (n > 8) {
    if (int r = wr(static_cast<std::uint16_t>((window | kNoWait) + offset), static_cast<std::uint16_t>(n - 8), data); r < 0)
      return r;
    return wr(static_cast<std::uint16_t>(window + offset + n - 8), 8, data + n - 8);
  }
  return wr(static_cast<std::uint16_t>(window + offset), static_cast<std::uint16_t>(n), data);
}

}  // namespace

extern "C" {

VdcmdHandle vdcmd_read_hanle{};
VdcmdHandle vdcmd_write_hanle{};
int polling_wait_time = 2000;

// Registration and initialisation set nothing up and report -14; a transport is installed by
// filling the two handles directly.
int vdcmd_rw_handle_register(void *, int) { return -14; }
int vdcmd_init(void) { return -14; }
int vdcmd_init_by_type(int) { return -14; }
int vdcmd_set_polling_wait_time(int budget) {
  polling_wait_time = budget;
  return 0;
}

int short_cmd_read(ShortCmd *block, uint8_t length, uint8_t *buffer) {
  if (block == nullptr) return -1;
  std::lock_guard lock(mtx);
  // The same unchanged 4-byte block is sent again before each piece: a length of 100 is read as 63
  // and then 37 bytes. A length of 0 returns 0 without a transfer, even with empty handles.
  for (std::uint8_t remaining = length; remaining != 0;) {
    const auto piece = static_cast<std::uint8_t>(std::min<int>(remaining, 63));
    if (handles_empty()) return -13;
    if (int r = wr(kBlock, 4, reinterpret_cast<std::uint8_t *>(block)); r < 0) return r;
    if (int r = rd(kShortData, piece, buffer); r < 0) return r;
    buffer += piece;
    remaining = static_cast<std::uint8_t>(remaining - piece);
  }
  return 0;
}

int short_cmd_write(ShortCmd *block, uint8_t length, uint8_t *data) {
  if (block == nullptr) return -1;
  std::lock_guard lock(mtx);
  if (vdcmd_write_hanle.rw_fn == nullptr) return -13;
  auto *b = reinterpret_cast<std::uint8_t *>(block);
  // Without data the block is the whole command, and its own write carries the wait.
  if (length == 0 || data == nullptr) return wr(kBlock, 4, b);
  if (int r = wr(kBlock, 4, b); r < 0) return r;
  if (length <= 4) return wr(kShortData, length, data);
  // Only the last 4 data bytes are waited for: with length 10, 6 bytes go to 0x9d04 and 4 to
  // 0x1d0a.
  if (int r = wr(kShortData | kNoWait, static_cast<std::uint16_t>(length - 4), data); r < 0) return r;
  return wr(static_cast<std::uint16_t>(kShortData + length - 4), 4, data + length - 4);
}

int standard_cmd_read(StandardCmd *block, uint16_t length, uint8_t *buffer) {
  auto *b = reinterpret_cast<std::uint8_t *>(block);
  // Bytes 2 to 5 hold the start address, most significant first. The top byte is widened before
  // the shift so that it cannot run into the sign bit of an int.
  std::uint32_t address = (std::uint32_t{b[2]} << 24) | (b[3] << 16) | (b[4] << 8) | b[5];
  std::lock_guard lock(mtx);
  for (std::uint16_t remaining = length; remaining != 0;) {
    const auto piece = static_cast<std::uint16_t>(std::min<int>(remaining, 256));
    // Address and length are rewritten in the caller's block for each piece. Reading 600 bytes
    // from 0x1000 sends 0x1000, 0x1100 and 0x1200 with lengths 256, 256 and 88, and the block
    // keeps the last pair afterwards.
    put_be(b + 2, address, 4);
    put_be(b + 6, piece, 2);
    if (handles_empty()) return -13;
    // Written with the wait, because the reply is fetched from the data window right after it.
    if (int r = wr(kBlock, 8, b); r < 0) return r;
    if (int r = rd(kStandardData, piece, buffer); r < 0) return r;
    address += piece;
    buffer += piece;
    remaining = static_cast<std::uint16_t>(remaining - piece);
  }
  return 0;
}

int standard_cmd_write(StandardCmd *block, uint16_t length, uint8_t *data) {
  auto *b = reinterpret_cast<std::uint8_t *>(block);
  std::uint32_t address = (std::uint32_t{b[2]} << 24) | (b[3] << 16) | (b[4] << 8) | b[5];
  std::lock_guard lock(mtx);
  if (vdcmd_write_hanle.rw_fn == nullptr) return -13;
  // A command without data goes out with the address and length bytes as the caller set them, and
  // needs both handles filled.
  if (length == 0 || data == nullptr) {
    if (vdcmd_read_hanle.rw_fn == nullptr) return -13;
    return wr(kBlock, 8, b);
  }
  for (std::uint16_t remaining = length; remaining != 0;) {
    const auto chunk = static_cast<std::uint16_t>(std::min<int>(remaining, 256));
    put_be(b + 2, address, 4);
    put_be(b + 6, chunk, 2);
    // No wait here: the last piece of the chunk's data carries it, so each chunk has exactly one
    // waited write.
    if (int r = wr(kBlock | kNoWait, 8, b); r < 0) return r;
    if (int r = write_pieces(kStandardData, data, chunk); r < 0) return r;
    data += chunk;
    address += chunk;
    remaining = static_cast<std::uint16_t>(remaining - chunk);
  }
  return 0;
}

int long_cmd_read(LongCmd *block, uint16_t param0, uint32_t param1, uint32_t param2,
                  uint32_t length, uint8_t *buffer) {
  // Refused before the block is touched or anything is sent.
  if (length > 248) return -17;
  auto *b = reinterpret_cast<std::uint8_t *>(block);
  put_be(b + 2, param0, 2);
  put_be(b + 4, param1, 4);
  put_be(b + 8, param2, 4);
  // With length 0, bytes 12 to 15 keep what the caller put there.
  if (length != 0) put_be(b + 12, length, 4);
  if (handles_empty()) return -13;
  std::lock_guard lock(mtx);
  if (int r = wr(kBlock | kNoWait, 8, b); r < 0) return r;
  // Second half of the 16-byte block, placed 8 bytes after the first. Its wait covers the whole
  // block, so the reply can be read next.
  if (int r = wr(kStandardData, 8, b + 8); r < 0) return r;
  // Both halves of the block have been sent by the time a zero length returns -1.
  if (length == 0) return -1;
  return rd(kLongData, static_cast<std::uint16_t>(length), buffer);
}

int long_cmd_write(LongCmd *block, uint16_t param0, uint32_t param1, uint32_t param2,
                   uint32_t length, uint8_t *data) {
  if (block == nullptr) return -1;
  // Data and length must come together: a pointer with length 0 is refused, and so is a length
  // without a pointer.
  if ((data == nullptr) != (length == 0)) return -1;
  auto *b = reinterpret_cast<std::uint8_t *>(block);
  put_be(b + 2, param0, 2);
  if (length != 0) {
    put_be(b + 12, length, 4);
    // Bytes 2, 3 and 12 to 15 of the block have already been rewritten when a length above 255 is
    // refused.
    if (length > 255) return -1;
  }
  put_be(b + 4, param1, 4);
  put_be(b + 8, param2, 4);
  if (vdcmd_write_hanle.rw_fn == nullptr) return -13;
  std::lock_guard lock(mtx);
  if (data == nullptr) {
    // A failed first half becomes -15, while a failure of the second half passes on the
    // transport's own code.
    if (wr(kBlock | kNoWait, 8, b) < 0) return -15;
    if (int r = wr(kStandardData, 8, b + 8); r < 0) return r;
    return 0;
  }
  // With data following, all 16 block bytes go in one write and the wait moves to the end of the
  // data. Any transport error on this path is reported as -15.
  if (wr(kBlock | kNoWait, 16, b) < 0) return -15;
  return write_pieces(kLongData, data, length) < 0 ? -15 : 0;
}

// The device status probe reads register 0x000c of the I2C device 0x3c; here
// it goes through the registered read transport so the tests can answer it.
int i2c_detect_device_status(uint8_t *status) {
  // Request and device address are fixed here instead of coming from the read handle, and the
  // mutex is not taken.
  if (vdcmd_read_hanle.rw_fn == nullptr) return -22;
  return vdcmd_read_hanle.rw_fn(0x44, 0x3c, 0x000c, 1, status);
}

}  // extern "C"
