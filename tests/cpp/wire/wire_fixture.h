// Command-set tests through the real libusb against the virtual camera and
// its hardware model: the SDK opens the camera, registers the USB command
// transports, and every control transfer is read back from the wire log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "liboskel.h"
#include "recording_camera.h"
#include "vcam.h"
#include "vcam_hw.h"

namespace wiretest {

using cmdtest::Bytes;
using cmdtest::Command;
using cmdtest::Transfer;

// Every vendor register transfer since the last clear (control requests 0x44
// / 0x45 and I2C messages), as transfers of the register transports.
std::vector<Transfer> wire_transfers();
std::vector<Command> wire_commands();  // grouped as the camera executes them

struct WireStats {
  std::size_t requests = 0;  // control transfers
  std::size_t largest_write = 0;
  std::size_t largest_read = 0;
};
WireStats wire_stats();

class WireTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Customer ids of the identification record, the accepted ones by default.
  virtual uint8_t main_id() const { return VORLA_CUSTOMER_MAIN_ID; }
  virtual uint8_t sub_id() const { return VORLA_CUSTOMER_SUB_ID_A; }
  bool opened_ = false;
};

}  // namespace wiretest
