// The two command transport handles, their registration, and the command
// lock every framing function holds.
#include <cstdint>
#include <mutex>

#include "liboskel.h"
#include "vdcmd_private.h"

static_assert(sizeof(ShortCmd) == 4 && sizeof(StandardCmd) == 8 && sizeof(LongCmd) == 16,
              "command blocks are their wire bytes");
static_assert(sizeof(PreviewStartParams) == 8 && sizeof(TpdPoint) == 4 && sizeof(TpdLine) == 8 &&
              sizeof(TpdRect) == 8);

namespace oskel::vdcmd {

std::mutex mtx;

namespace {
constexpr std::uint32_t kReadRequest = 0x44;
constexpr std::uint32_t kWriteRequest = 0x45;
constexpr std::uint16_t kUsbDeviceAddress = 0x78;  // 8-bit write form of I2C address 0x3c
constexpr std::uint16_t kI2cDeviceAddress = 0x3c;
constexpr int kTransportUsb = 1;
constexpr int kTransportI2c = 2;
}  // namespace

Transports registered_transports() { return {vdcmd_read_hanle, vdcmd_write_hanle}; }

int write_register(const VdcmdHandle &handle, std::uint16_t reg, std::span<const std::uint8_t> bytes) {
  // Write transports only read their buffer; the shared transport shape has
  // a mutable pointer because reads and writes go through the same type.
  return handle.rw_fn(static_cast<std::uint8_t>(handle.request), handle.dev_addr, reg,
                      static_cast<std::uint16_t>(bytes.size()), const_cast<std::uint8_t *>(bytes.data()));
}

int read_register(const VdcmdHandle &handle, std::uint16_t reg, std::span<std::uint8_t> bytes) {
  return handle.rw_fn(static_cast<std::uint8_t>(handle.request), handle.dev_addr, reg,
                      static_cast<std::uint16_t>(bytes.size()), bytes.data());
}

}  // namespace oskel::vdcmd

using namespace oskel::vdcmd;

extern "C" {

VdcmdHandle vdcmd_read_hanle{};
VdcmdHandle vdcmd_write_hanle{};

int vdcmd_rw_handle_register(void *, int type) {
  VdcmdHandle read{};
  VdcmdHandle write{};
  switch (type) {
    case kTransportUsb:
      read = {i2c_usb_data_read, kReadRequest, kUsbDeviceAddress};
      write = {i2c_usb_data_write, kWriteRequest, kUsbDeviceAddress};
      break;
    case kTransportI2c:
      read = {i2c_data_read, kReadRequest, kI2cDeviceAddress};
      write = {i2c_data_write, kWriteRequest, kI2cDeviceAddress};
      break;
    default:
      return OSKEL_ERR_TRANSPORT_TYPE;
  }
  // A command in progress keeps the pair it started with.
  std::lock_guard lock(mtx);
  vdcmd_read_hanle = read;
  vdcmd_write_hanle = write;
  return OSKEL_SUCCESS;
}

int vdcmd_init(void) { return vdcmd_rw_handle_register(nullptr, kTransportUsb); }

int vdcmd_init_by_type(int type) { return vdcmd_rw_handle_register(nullptr, type); }

int vdcmd_set_polling_wait_time(int budget) {
  set_polling_wait_time(budget);
  return OSKEL_SUCCESS;
}

}  // extern "C"
