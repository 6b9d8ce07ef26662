// Raw data windows, device identification, resets, interface voltage and the
// VoSPI Y8 mode.
#include <array>
#include <cstdint>
#include <cstring>

#include "thermal_cam_cmd_frame.h"

using namespace oskel::cmd;

namespace {

constexpr std::uint16_t kDeviceInfo = 0x8405;
constexpr std::uint16_t kIrReadId = 0x820b;
constexpr std::uint16_t kRestoreDefaultCfg = 0x0e01;
constexpr std::uint16_t kResetToUpdateFw = 0x0705;
constexpr std::uint16_t kResetToRom = 0x0805;
constexpr std::uint16_t kDvpVoltage = 0x0e05;
constexpr std::uint16_t kSetVospiY8Mode = 0xcd14;
constexpr std::uint16_t kGetVospiY8Mode = 0x8d14;

constexpr int kItemPn = 6;
constexpr int kItemSn = 7;
constexpr int kItemIrId = 8;
// get_pn and get_sn request 64 bytes, so their buffers must hold that many, although
// get_device_info reads only 48 and 16 for the same items.
constexpr std::size_t kPnSnLength = 64;

// Reply length of each device-information item; unknown items read nothing.
std::size_t device_info_length(unsigned item) {
  switch (item) {
    case 0: case 1: case 2: return 8;
    case 3: return 26;
    case 4: return 4;
    case 5: return 50;
    case 6: return 48;
    case 7: return 16;
    default: return 0;
  }
}

int read_item(const char *fn, int item, std::uint8_t *out, std::size_t length) {
  if (out == nullptr) {
    OSKEL_LOG_ERROR_AS(fn, "parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  return standard_read(kDeviceInfo, addr_top(item), std::span<std::uint8_t>(out, length));
}

}  // namespace

extern "C" {

// A null buffer is accepted only together with length 0; xdata_write keeps the same rule.
int xdata_read(uint16_t address, uint8_t length, uint8_t *buffer) {
  if (buffer == nullptr && length != 0) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  return short_read(address, length, buffer);
}

int xdata_write(uint16_t address, uint8_t length, const uint8_t *data) {
  if (data == nullptr && length != 0) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  return short_write(address, length, data);
}

// Errors are logged under the name xdata_read, because the check sits there.
int i2c_slave_read(uint16_t address, uint8_t length, uint8_t *buffer) {
  return xdata_read(address, length, buffer);
}

// The caller must size out for the item: the length from device_info_length, or 4 bytes for item
// 8. No size is passed, so a short buffer cannot be detected.
int get_device_info(int item, uint8_t *out) {
  if (out == nullptr) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  // Must come before the length lookup, which gives 0 for item 8 and would end the call without
  // reading anything.
  if (item == kItemIrId) return ir_read_id(out);
  const std::size_t length = device_info_length(static_cast<unsigned>(item));
  // An unknown item counts as success and leaves out untouched. Negative items end here too, since
  // the cast to unsigned turns them into huge numbers that match no case.
  if (length == 0) return 0;
  return read_item(__func__, item, out, length);
}

int get_pn(uint8_t *out) { return read_item(__func__, kItemPn, out, kPnSnLength); }
int get_sn(uint8_t *out) { return read_item(__func__, kItemSn, out, kPnSnLength); }

// Refuses without contacting the camera, whatever the arguments; set_sn does the same.
int set_pn(const uint8_t *, int) {
  OSKEL_LOG_ERROR("unsupported command\n");
  return OSKEL_ERR_UNSUPPORTED;
}

int set_sn(const uint8_t *, int) {
  OSKEL_LOG_ERROR("unsupported command\n");
  return OSKEL_ERR_UNSUPPORTED;
}

int ir_read_id(uint8_t *out) {
  if (out == nullptr) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  std::array<std::uint8_t, 10> reply{};
  const int result = standard_read(kIrReadId, 0, reply);
  // Bytes 6 to 9 of the 10-byte reply are the id handed out. After a negative result out keeps its
  // old contents.
  if (result >= 0) std::memcpy(out, reply.data() + 6, 4);
  return result;
}

int restore_default_cfg(int value) { return standard_send(kRestoreDefaultCfg, addr_top(value)); }
int sys_reset_to_update_fw(void) { return standard_send(kResetToUpdateFw); }
int sys_reset_to_rom(void) { return standard_send(kResetToRom); }
int switch_dvp_voltage(void) { return select_dvp_voltage(0); }

int select_dvp_voltage(int type) {
  // The unsigned cast lets one comparison reject negatives as well: -1 becomes the largest
  // unsigned value, so only 0 and 1 pass.
  if (static_cast<unsigned>(type) > 1u) {
    OSKEL_LOG_ERROR("error voltage type\n");
    return OSKEL_ERR_PARAM;
  }
  return standard_send(kDvpVoltage, addr_top(type));
}

int set_vospi_y8_mode(int mode) { return long_send(kSetVospiY8Mode, static_cast<std::uint8_t>(mode)); }

int get_vospi_y8_mode(uint8_t *out) {
  if (out == nullptr) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  // The reply is a single byte, so out needs room for just one.
  return long_read(kGetVospiY8Mode, 0, 0, 0, std::span<std::uint8_t>(out, 1));
}

}  // extern "C"
