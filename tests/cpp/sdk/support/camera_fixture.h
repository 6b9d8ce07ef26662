// A virtual-camera testbed around the SDK: devices plugged in before the SDK
// creates its UVC context, and everything released in the right order after
// each test, with a check that no libusb device reference was leaked.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "liboskel.h"
#include "vcam.h"

namespace sdk_test {

// The thermal camera as the SDK names it.
DeviceConfig thermal_camera();

class CameraTest : public ::testing::Test {
 protected:
  // Starts a testbed with these devices, then uvc_camera_init().
  void start(std::initializer_list<vcam_profile> profiles);
  // start() with one thermal camera, opened, with the USB command transports
  // registered and the wire log emptied.
  void start_open_thermal();
  void TearDown() override;
};

// One control transfer or I2C message of the wire log.
struct Transfer {
  bool i2c = false;
  int device = -1;
  int result = VCAM_WIRE_OK;
  // control transfers
  std::uint8_t request_type = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;  // wLength of the setup packet
  // I2C messages
  std::uint16_t i2c_addr = 0;
  bool i2c_read = false;
  std::vector<std::uint8_t> data;  // sent (OUT, write) or returned (IN, read)
};

std::vector<Transfer> wire_log();

// The transfers of the vendor register window, described in one line each,
// for comparing whole sequences with readable failures:
//   "w 9d00 <hex bytes>", "r 1d04 63", "poll" (status read 0x0200),
//   "i2c w 1d00 <hex bytes>", "i2c r 4", ...
std::vector<std::string> describe(const std::vector<Transfer> &transfers);
std::string hex(const std::vector<std::uint8_t> &bytes);

// Describers for expectations.
std::string out(std::uint16_t reg, const std::vector<std::uint8_t> &bytes);
std::string in(std::uint16_t reg, std::size_t length);
inline const char *const kPoll = "poll";

}  // namespace sdk_test
