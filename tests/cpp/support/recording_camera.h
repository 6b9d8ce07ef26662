// A camera stand-in behind the vdcmd transports: it records every transfer
// the framing layer makes, groups them into commands, answers reads from a
// test-supplied responder and fails chosen transfers. No USB involved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "liboskel.h"
#include "support/stdout_capture.h"

namespace cmdtest {

using Bytes = std::vector<std::uint8_t>;

struct Transfer {
  bool write = false;
  std::uint8_t request = 0;
  std::uint16_t dev_addr = 0;
  std::uint16_t reg = 0;
  Bytes bytes;  // written bytes, or the bytes returned by a read
};

// One command as the camera saw it: every byte written from its block to
// its waited write, in order (block first, then any data), and what was
// read back afterwards from the data windows.
struct Command {
  Bytes written;
  std::size_t read_len = 0;
  bool status_probe = false;  // a read of the device status register 0x000c

  Bytes block(std::size_t n) const { return Bytes(written.begin(), written.begin() + std::min(n, written.size())); }
  Bytes data_after(std::size_t n) const {
    return n >= written.size() ? Bytes{} : Bytes(written.begin() + n, written.end());
  }
  std::uint16_t cmd_id() const { return static_cast<std::uint16_t>(written[0] | (written[1] << 8)); }
};

class RecordingCamera {
 public:
  // Answers a read: given the command block that triggered it (the whole
  // written bytes of the current command) and the number of bytes asked,
  // returns the reply (shorter replies are zero-padded).
  using Responder = std::function<Bytes(const Command &, std::size_t)>;
  // Returns 0 to let a transfer pass, or the negative code it fails with.
  using Fault = std::function<int(const Transfer &, std::size_t index)>;

  RecordingCamera();   // registers itself as both transports
  ~RecordingCamera();  // leaves the transports empty again

  void respond(Responder r) { responder_ = std::move(r); }
  void respond_with(Bytes reply) {
    responder_ = [reply](const Command &, std::size_t) { return reply; };
  }
  void fault(Fault f) { fault_ = std::move(f); }
  // Fails the waited write of the n-th command (0-based) from now on with code.
  void fail_command(std::size_t n, int code);

  const std::vector<Transfer> &transfers() const { return transfers_; }
  std::vector<Command> commands() const;
  void clear() { transfers_.clear(); }

  // Polling budget the framing layer held when each waited write was made.
  const std::vector<int> &budgets_at_waited_writes() const { return budgets_; }

  int on_read(std::uint8_t request, std::uint16_t dev, std::uint16_t reg, std::uint16_t len,
              std::uint8_t *buf);
  int on_write(std::uint8_t request, std::uint16_t dev, std::uint16_t reg, std::uint16_t len,
               std::uint8_t *buf);

 private:
  Command current_command() const;

  std::vector<Transfer> transfers_;
  std::vector<int> budgets_;
  Responder responder_;
  Fault fault_;
  std::size_t waited_writes_ = 0;
};

// Groups transfers into commands: each starts with a write of its block to
// 0x1d00 (or 0x9d00); status polls are left out; device-status reads
// become status_probe entries.
std::vector<Command> group_commands(const std::vector<Transfer> &transfers);

Bytes hex(const std::string &text);  // "0a 01 00" -> bytes
std::string hex(const Bytes &bytes);  // bytes -> "0a 01 00"

// Captures everything written to standard output while it lives.
using StdoutCapture = sdk_test::StdoutCapture;

}  // namespace cmdtest
