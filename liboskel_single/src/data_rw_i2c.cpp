// Register transports over the Linux I2C bus, for cameras whose command
// processor is wired to the host's I2C controller.
#include <cstdint>

#include "data_rw_wait.h"
#include "liboskel.h"
#include "oskel_log.h"

namespace oskel {
namespace {

// Checks the caller's arguments, then hands each access to the i2c-dev helpers, which open the bus
// node anew for every transaction. A write may then poll the status register through the read
// function here until the command ends. The request byte is ignored, as nothing on this path
// carries it.
constexpr std::uint8_t kCameraI2cAddress = 0x3c;
constexpr std::uint8_t kReadRequest = 0x44;
constexpr std::uint16_t kMaxReadLength = 256;
constexpr std::uint16_t kMaxWriteLength = 64;

// An I2C error does not tell whether the camera has left, so each one counts as kFailed and uses
// up one poll.
StatusRead read_status_over_i2c(std::uint8_t &status) {
  return i2c_data_read(kReadRequest, kCameraI2cAddress, kStatusRegister, 1, &status) < 0
             ? StatusRead::kFailed
             : StatusRead::kRead;
}

}  // namespace
}  // namespace oskel

using namespace oskel;

extern "C" {

int i2c_data_read(uint8_t, uint16_t dev_addr, uint16_t reg_addr, uint16_t length,
                  uint8_t *buffer) {
  if (buffer == nullptr || length == 0) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  if (length > kMaxReadLength) {
    OSKEL_LOG_ERROR("usb in transfer length out of limitation:%d\n", kMaxReadLength);
    return OSKEL_ERR_PARAM;
  }
  const int result =
      ql_get_i2c_register(static_cast<std::uint8_t>(dev_addr), reg_addr, buffer, length);
  if (result < 0) OSKEL_LOG_ERROR("uvc_control_cmd filed (uvc_error_code:%d)\n", result);
  return result;
}

int i2c_data_write(uint8_t, uint16_t dev_addr, uint16_t reg_addr, uint16_t length,
                   uint8_t *buffer) {
  // A null buffer is accepted with length 0: only the two register address bytes are then sent.
  if (length > kMaxWriteLength || (buffer == nullptr && length != 0)) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  const int result =
      ql_set_i2c_register(static_cast<std::uint8_t>(dev_addr), reg_addr, buffer, length);
  if (result < 0) {
    OSKEL_LOG_ERROR("uvc_control_cmd filed (uvc_error_code:%d)\n", result);
    return result;
  }
  // The bit stays in the address that was sent; 0x8200 returns here, 0x0200 goes on to poll.
  if ((reg_addr & kNoWaitBit) != 0) return OSKEL_SUCCESS;
  // An error from here comes after the bytes were sent.
  return check_access_done("i2c_check_access_done", read_status_over_i2c);
}

int i2c_detect_device_status(uint8_t *status) {
  if (status == nullptr) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  const int result = ql_get_i2c_register(kCameraI2cAddress, kDeviceStatusRegister, status, 1);
  OSKEL_LOG_DEBUG("status = %d\n", *status);
  return result;
}

}  // extern "C"
