/*
 * Turns the virtual camera's wire log into register transfers, commands and size figures, and
 * brings the camera and SDK up and down around each test. wire_commands() groups what
 * wire_transfers() decodes, and both start from the last log clear. SetUp clears the log at its
 * end, so tests see just their own traffic.
 */
#include "wire_fixture.h"

#include <algorithm>

namespace wiretest {

namespace {

// Fills e and returns its payload; an entry without data, or a failed read, gives an empty vector.
std::vector<uint8_t> entry_data(int i, vcam_wire_entry &e) {
  std::vector<uint8_t> data(4096);
  const int n = vcam_wire_get(i, &e, data.data(), data.size());
  data.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return data;
}

}  // namespace

std::vector<Transfer> wire_transfers() {
  std::vector<Transfer> out;
  // Kept across entries, because an I2C read does not name its register: the write before it does.
  uint16_t i2c_pointer = 0;
  const int count = vcam_wire_count();
  for (int i = 0; i < count; ++i) {
    vcam_wire_entry e{};
    const Bytes data = entry_data(i, e);
    if (e.kind == VCAM_WIRE_CONTROL) {
      const uint8_t request = e.setup[1];
      // Keeps vendor requests 0x44 and 0x45; standard USB traffic such as enumeration is skipped.
      if ((e.setup[0] & 0x60) != 0x40 || (request != 0x44 && request != 0x45)) continue;
      Transfer t;
      t.write = (e.setup[0] & 0x80) == 0;
      t.request = request;
      // Setup fields are low byte first, while I2C register addresses below are high byte first.
      t.dev_addr = static_cast<uint16_t>(e.setup[2] | (e.setup[3] << 8));
      t.reg = static_cast<uint16_t>(e.setup[4] | (e.setup[5] << 8));
      t.bytes = data;
      out.push_back(std::move(t));
    } else {
      // I2C: a two-byte write points at a register, a read reads from it.
      if ((e.i2c_flags & 1) == 0 && data.size() == 2) {
        i2c_pointer = static_cast<uint16_t>((data[0] << 8) | data[1]);
        continue;
      }
      Transfer t;
      t.write = (e.i2c_flags & 1) == 0;
      t.dev_addr = e.i2c_addr;
      t.reg = t.write ? static_cast<uint16_t>((data[0] << 8) | data[1]) : i2c_pointer;
      t.bytes = t.write ? Bytes(data.begin() + 2, data.end()) : data;
      out.push_back(std::move(t));
    }
  }
  return out;
}

std::vector<Command> wire_commands() { return cmdtest::group_commands(wire_transfers()); }

WireStats wire_stats() {
  WireStats s;
  const int count = vcam_wire_count();
  for (int i = 0; i < count; ++i) {
    vcam_wire_entry e{};
    const Bytes data = entry_data(i, e);
    if (e.kind != VCAM_WIRE_CONTROL) continue;
    ++s.requests;
    const std::size_t length = static_cast<std::size_t>(e.setup[6] | (e.setup[7] << 8));
    if (e.setup[0] & 0x80) s.largest_read = std::max(s.largest_read, length);
    else s.largest_write = std::max(s.largest_write, length);
  }
  return s;
}

void WireTest::SetUp() {
  ASSERT_EQ(vcam_start_thermal(), 0) << vcam_last_error();
  ASSERT_EQ(vcam_hw_install(0, main_id(), sub_id()), 0);
  ASSERT_EQ(uvc_camera_init(), 0);
  ASSERT_EQ(uvc_camera_open(DeviceConfig{0x5840, 0x0bda, nullptr}), 0);
  // A failed ASSERT leaves SetUp early but TearDown still runs, so it must know whether there is a
  // camera to close.
  opened_ = true;
  vdcmd_set_polling_wait_time(2000);
  ASSERT_EQ(vdcmd_init(), 0);
  oskel_log_register(0);
  vcam_wire_clear();
}

void WireTest::TearDown() {
  oskel_log_register(2);
  if (opened_) uvc_camera_close();
  uvc_camera_release();
  vcam_testbed_stop();
}

}  // namespace wiretest
