// A recording register transport for framing tests without a camera: it is
// bound into vdcmd_read_hanle / vdcmd_write_hanle and keeps every call.
#pragma once

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "liboskel.h"

namespace sdk_test {

struct TransportCall {
  bool write = false;
  std::uint8_t request = 0;
  std::uint16_t dev_addr = 0;
  std::uint16_t reg = 0;
  std::vector<std::uint8_t> bytes;  // written bytes, or for reads the bytes handed back
  std::thread::id thread;
};

// Shorthand for expectations: a write of `bytes` or a read of `length` bytes.
struct Expected {
  bool write;
  std::uint16_t reg;
  std::vector<std::uint8_t> bytes;  // writes
  std::size_t length = 0;           // reads
};
Expected W(std::uint16_t reg, std::vector<std::uint8_t> bytes);
Expected R(std::uint16_t reg, std::size_t length);

class FakeTransport {
 public:
  // Binds the fake into both handles (read: request 0x44, write: 0x45,
  // device 0x78) and starts an empty record.
  FakeTransport();
  // Empties both handles again.
  ~FakeTransport();
  FakeTransport(const FakeTransport &) = delete;
  FakeTransport &operator=(const FakeTransport &) = delete;

  // Makes call number `index` (0-based, reads and writes counted together)
  // fail with `code` instead of moving bytes.
  void fail_call(std::size_t index, int code);
  // Every call yields the processor, inviting other threads in.
  void yield_in_calls(bool on);

  std::vector<TransportCall> calls() const;
  // Compares the calls with `expected`: kind, register, and the bytes of
  // writes and the length of reads; reports the first difference.
  void expect_calls(const std::vector<Expected> &expected) const;

  // Reads hand back consecutive values of one counter (0, 1, 2, ...), so
  // the caller's buffer shows where every byte came from.
  static std::uint8_t read_byte(std::size_t n) { return static_cast<std::uint8_t>(n); }

 private:
  static int write_fn(std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint8_t *);
  static int read_fn(std::uint8_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint8_t *);
  int record(bool write, std::uint8_t request, std::uint16_t dev_addr, std::uint16_t reg,
             std::uint16_t length, std::uint8_t *buffer);

  static FakeTransport *active_;
  mutable std::mutex mutex_;
  std::vector<TransportCall> calls_;
  std::size_t bytes_read_ = 0;
  std::size_t fail_index_ = SIZE_MAX;
  int fail_code_ = 0;
  bool yield_ = false;
};

}  // namespace sdk_test
