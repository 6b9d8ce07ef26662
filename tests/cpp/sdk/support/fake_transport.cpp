#include "fake_transport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace sdk_test {

FakeTransport *FakeTransport::active_ = nullptr;

Expected W(std::uint16_t reg, std::vector<std::uint8_t> bytes) { return {true, reg, std::move(bytes), 0}; }
Expected R(std::uint16_t reg, std::size_t length) { return {false, reg, {}, length}; }

FakeTransport::FakeTransport() {
  active_ = this;
  vdcmd_read_hanle = {read_fn, 0x44, 0x78};
  vdcmd_write_hanle = {write_fn, 0x45, 0x78};
}

FakeTransport::~FakeTransport() {
  vdcmd_read_hanle = {};
  vdcmd_write_hanle = {};
  active_ = nullptr;
}

void FakeTransport::fail_call(std::size_t index, int code) {
  std::lock_guard lock(mutex_);
  fail_index_ = index;
  fail_code_ = code;
}

void FakeTransport::yield_in_calls(bool on) {
  std::lock_guard lock(mutex_);
  yield_ = on;
}

std::vector<TransportCall> FakeTransport::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeTransport::expect_calls(const std::vector<Expected> &expected) const {
  const std::vector<TransportCall> got = calls();
  EXPECT_EQ(got.size(), expected.size()) << "number of transport calls";
  for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
    const TransportCall &c = got[i];
    const Expected &e = expected[i];
    std::ostringstream where;
    where << "call " << i << " (" << (c.write ? "write" : "read") << " 0x" << std::hex << c.reg << ")";
    EXPECT_EQ(c.write, e.write) << where.str();
    EXPECT_EQ(c.reg, e.reg) << where.str();
    EXPECT_EQ(c.request, e.write ? 0x45 : 0x44) << where.str();
    EXPECT_EQ(c.dev_addr, 0x78) << where.str();
    if (e.write) {
      EXPECT_EQ(c.bytes, e.bytes) << where.str();
    } else {
      EXPECT_EQ(c.bytes.size(), e.length) << where.str();
    }
  }
}

int FakeTransport::write_fn(std::uint8_t request, std::uint16_t dev_addr, std::uint16_t reg,
                            std::uint16_t length, std::uint8_t *buffer) {
  return active_->record(true, request, dev_addr, reg, length, buffer);
}

int FakeTransport::read_fn(std::uint8_t request, std::uint16_t dev_addr, std::uint16_t reg,
                           std::uint16_t length, std::uint8_t *buffer) {
  return active_->record(false, request, dev_addr, reg, length, buffer);
}

int FakeTransport::record(bool write, std::uint8_t request, std::uint16_t dev_addr,
                          std::uint16_t reg, std::uint16_t length, std::uint8_t *buffer) {
  bool yield;
  {
    std::lock_guard lock(mutex_);
    TransportCall call{write, request, dev_addr, reg, {}, std::this_thread::get_id()};
    const bool fail = calls_.size() == fail_index_;
    if (write) {
      call.bytes.assign(buffer, buffer + length);
    } else if (!fail) {
      for (std::uint16_t i = 0; i < length; ++i) buffer[i] = read_byte(bytes_read_++);
      call.bytes.assign(buffer, buffer + length);
    } else {
      call.bytes.resize(length);
    }
    calls_.push_back(std::move(call));
    if (fail) return fail_code_;
    yield = yield_;
  }
  if (yield) std::this_thread::yield();
  return 0;
}

}  // namespace sdk_test
