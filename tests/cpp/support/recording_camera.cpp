/*
 * Puts one object behind the read and write callbacks of the vdcmd handles and keeps each transfer
 * in a single ordered log. A write is logged and may be failed by the fault hook; a read that is
 * not failed is also answered by the responder, which receives the command rebuilt from that log.
 * Commands are grouped from the log on demand, so clearing the log restarts the grouping too. The
 * callbacks find the object through one pointer shared by the file, so only one instance can be
 * served at a time.
 */
#include "recording_camera.h"


#include <cstdio>
#include <cstring>
#include <sstream>

#include "data_rw_wait.h"

namespace cmdtest {

namespace {

RecordingCamera *active = nullptr;

int read_fn(std::uint8_t request, std::uint16_t dev, std::uint16_t reg, std::uint16_t len,
            std::uint8_t *buf) {
  return active->on_read(request, dev, reg, len, buf);
}

int write_fn(std::uint8_t request, std::uint16_t dev, std::uint16_t reg, std::uint16_t len,
             std::uint8_t *buf) {
  return active->on_write(request, dev, reg, len, buf);
}

// Bit 15 of a register address marks a write that is not waited for: 0x9d00 is the block register
// 0x1d00 with this bit set.
constexpr std::uint16_t kNoWait = 0x8000;
constexpr std::uint16_t kBlock = 0x1d00;

}  // namespace

RecordingCamera::RecordingCamera() {
  active = this;
  vdcmd_read_hanle.rw_fn = read_fn;
  vdcmd_read_hanle.request = 0x44;
  vdcmd_read_hanle.dev_addr = 0x78;
  vdcmd_write_hanle.rw_fn = write_fn;
  vdcmd_write_hanle.request = 0x45;
  vdcmd_write_hanle.dev_addr = 0x78;
  vdcmd_set_polling_wait_time(2000);
}

RecordingCamera::~RecordingCamera() {
  vdcmd_read_hanle.rw_fn = nullptr;
  vdcmd_write_hanle.rw_fn = nullptr;
  active = nullptr;
}

void RecordingCamera::fail_command(std::size_t n, int code) {
  // Counted from the waited writes already made: after three of them, n = 0 hits the one arriving
  // while waited_writes_ is still 3. Installing this hook replaces an earlier one.
  const std::size_t target = waited_writes_ + n;
  fault_ = [this, target, code](const Transfer &t, std::size_t) {
    if (!t.write || (t.reg & kNoWait) != 0) return 0;
    return waited_writes_ == target ? code : 0;
  };
}

int RecordingCamera::on_write(std::uint8_t request, std::uint16_t dev, std::uint16_t reg,
                              std::uint16_t len, std::uint8_t *buf) {
  Transfer t{true, request, dev, reg, Bytes(buf, buf + len)};
  const bool waited = (reg & kNoWait) == 0;
  // Asked before the transfer is logged and counted, so the index is the position it will take in
  // the log and fail_command compares against the old count. Failed writes are logged and counted
  // as well.
  int result = fault_ ? fault_(t, transfers_.size()) : 0;
  transfers_.push_back(std::move(t));
  if (waited) {
    budgets_.push_back(oskel::polling_wait_time.load());
    ++waited_writes_;
  }
  return result;
}

int RecordingCamera::on_read(std::uint8_t request, std::uint16_t dev, std::uint16_t reg,
                             std::uint16_t len, std::uint8_t *buf) {
  Transfer t{false, request, dev, reg, {}};
  // Only a negative code fails a read; buf is then left untouched and the log entry has no bytes.
  if (int result = fault_ ? fault_(t, transfers_.size()) : 0; result < 0) {
    transfers_.push_back(std::move(t));
    return result;
  }
  Bytes reply = responder_ ? responder_(current_command(), len) : Bytes{};
  reply.resize(len, 0);
  std::memcpy(buf, reply.data(), len);
  t.bytes = std::move(reply);
  transfers_.push_back(std::move(t));
  return 0;
}

Command RecordingCamera::current_command() const {
  auto all = commands();
  if (!transfers_.empty() && transfers_.back().reg == 0x000c) return Command{{}, 0, true};
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (!it->status_probe) return *it;
  return {};
}

std::vector<Command> RecordingCamera::commands() const { return group_commands(transfers_); }

std::vector<Command> group_commands(const std::vector<Transfer> &transfers) {
  std::vector<Command> out;
  for (const Transfer &t : transfers) {
    if (!t.write) {
      if (t.reg == 0x0200) continue;  // completion polls of the write transport
      if (t.reg == 0x000c) out.push_back(Command{{}, 1, true});
      else if (!out.empty()) out.back().read_len += t.bytes.size();
      continue;
    }
    // Every command (and every chunk of a long transfer) starts with its block.
    if ((t.reg & 0x7fff) == kBlock || out.empty()) out.emplace_back();
    // A write seen before any block has opened an entry of its own, so back() is valid here.
    out.back().written.insert(out.back().written.end(), t.bytes.begin(), t.bytes.end());
  }
  return out;
}

Bytes hex(const std::string &text) {
  Bytes out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

std::string hex(const Bytes &bytes) {
  std::string out;
  // Room for a space, two digits and the terminator.
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02x" : "%02x", bytes[i]);
    out += buf;
  }
  return out;
}

}  // namespace cmdtest
