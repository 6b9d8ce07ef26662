// Register transports over the open camera's USB connection: vendor control
// requests that carry the device address, the register address and the data.
#include <libusb.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "data_rw_wait.h"
#include "liboskel.h"
#include "liboskel_state.h"
#include "oskel_log.h"

namespace oskel {
namespace {

constexpr std::uint8_t kVendorIn = 0xc1;   // vendor, interface, device-to-host
constexpr std::uint8_t kVendorOut = 0x41;  // vendor, interface, host-to-device
constexpr std::uint8_t kReadRequest = 0x44;
constexpr std::uint16_t kUsbDeviceAddress = 0x78;
constexpr std::uint32_t kTransferTimeoutMs = 1000;
constexpr std::uint16_t kMaxReadLength = 256;
constexpr std::uint16_t kMaxWriteLength = 64;

// One control transfer on the open camera: 0 when exactly `length` bytes
// moved, else OSKEL_ERR_CONTROL_TRANSFER; `usb_result` receives libusb's
// result (LIBUSB_ERROR_NO_DEVICE without an open camera).
int control_transfer(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                     std::uint16_t index, std::uint8_t *data, std::uint16_t length,
                     std::uint32_t timeout, int &usb_result) {
  std::shared_lock lock(camera_lock);
  if (devh == nullptr) {  // no camera: nothing is sent
    usb_result = LIBUSB_ERROR_NO_DEVICE;
    return OSKEL_ERR_CONTROL_TRANSFER;
  }
  usb_result = libusb_control_transfer(devh->usb_handle, request_type, request, value, index,
                                       data, length, timeout);
  return usb_result == length ? OSKEL_SUCCESS : OSKEL_ERR_CONTROL_TRANSFER;
}

StatusRead read_status_over_usb(std::uint8_t &status) {
  int usb_result = 0;
  if (control_transfer(kVendorIn, kReadRequest, kUsbDeviceAddress, kStatusRegister, &status, 1,
                       kTransferTimeoutMs, usb_result) == OSKEL_SUCCESS)
    return StatusRead::kRead;
  return usb_result == LIBUSB_ERROR_NO_DEVICE ? StatusRead::kDeviceGone : StatusRead::kFailed;
}

}  // namespace
}  // namespace oskel

using namespace oskel;

extern "C" {

int uvc_control_cmd(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                    uint8_t *data, uint16_t wLength, uint32_t timeout) {
  // Every request has a data stage of at least one byte. Without a caller's
  // buffer (or for a zero length, where the caller's buffer may hold nothing)
  // the transfer uses zero bytes of its own, so libusb never touches more of
  // the caller's memory than wLength bytes.
  std::array<std::uint8_t, 1> scratch_byte{};
  std::vector<std::uint8_t> scratch;
  std::uint8_t *buffer = data;
  std::uint16_t length = wLength;
  if (length == 0) {
    buffer = scratch_byte.data();
    length = 1;
  } else if (buffer == nullptr) {
    try {
      scratch.assign(length, 0);
    } catch (const std::bad_alloc &) {
      return OSKEL_ERR_CONTROL_TRANSFER;
    }
    buffer = scratch.data();
  }
  int usb_result = 0;
  return control_transfer(bmRequestType, bRequest, wValue, wIndex, buffer, length, timeout,
                          usb_result);
}

int i2c_usb_data_read(uint8_t request, uint16_t dev_addr, uint16_t reg_addr, uint16_t length,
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
      uvc_control_cmd(kVendorIn, request, dev_addr, reg_addr, buffer, length, kTransferTimeoutMs);
  if (result < 0) OSKEL_LOG_ERROR("uvc_control_cmd filed (uvc_error_code:%d)\n", result);
  return result;
}

int i2c_usb_data_write(uint8_t request, uint16_t dev_addr, uint16_t reg_addr, uint16_t length,
                       uint8_t *buffer) {
  if (length > kMaxWriteLength || (buffer == nullptr && length != 0)) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  const int result =
      uvc_control_cmd(kVendorOut, request, dev_addr, reg_addr, buffer, length, kTransferTimeoutMs);
  if (result < 0) {
    OSKEL_LOG_ERROR("uvc_control_cmd filed (uvc_error_code:%d)\n", result);
    return result;
  }
  if ((reg_addr & kNoWaitBit) != 0) return OSKEL_SUCCESS;
  return check_access_done("i2c_usb_check_access_done", read_status_over_usb);
}

int i2c_usb_detect_device_status(uint8_t *status) {
  if (status == nullptr) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  const int result = uvc_control_cmd(kVendorIn, kReadRequest, kUsbDeviceAddress,
                                     kDeviceStatusRegister, status, 1, kTransferTimeoutMs);
  OSKEL_LOG_DEBUG("data = %d\n", *status);
  return result;
}

int std_usb_data_read(uint8_t request, uint16_t dev_addr, uint16_t reg_addr, uint16_t length,
                      uint8_t *buffer) {
  if (buffer == nullptr || length == 0) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  const int result =
      uvc_control_cmd(kVendorIn, request, reg_addr, dev_addr, buffer, length, kTransferTimeoutMs);
  if (result < 0) OSKEL_LOG_ERROR("uvc_control_cmd filed (uvc_error_code:%d)\n", result);
  return result;
}

int std_usb_data_write(uint8_t request, uint16_t dev_addr, uint16_t reg_addr, uint16_t length,
                       uint8_t *buffer) {
  const int result =
      uvc_control_cmd(kVendorOut, request, reg_addr, dev_addr, buffer, length, kTransferTimeoutMs);
  if (result < 0) OSKEL_LOG_ERROR("uvc_control_cmd filed (uvc_error_code:%d)\n", result);
  return result;
}

}  // extern "C"
