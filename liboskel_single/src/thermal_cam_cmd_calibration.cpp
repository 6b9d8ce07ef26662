// Calibration tables: kt, bt and nuc-t (live in the image processor, stored
// in flash per gain), the temperature calibration parameters, the raw nuc-t
// read for approved customers, and pseudo dead pixels in camera memory.
// Tables are big-endian on the camera; callers hold host-order values and
// their arrays are never written by a set function.
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "thermal_cam_cmd_flash.h"
#include "thermal_cam_cmd_frame.h"

using namespace oskel::cmd;

#ifndef VORLA_CUSTOMER_MAIN_ID
#error "VORLA_CUSTOMER_MAIN_ID must be set by the build (CMake cache variable)"
#endif
#ifndef VORLA_CUSTOMER_SUB_ID_A
#error "VORLA_CUSTOMER_SUB_ID_A must be set by the build (CMake cache variable)"
#endif
#ifndef VORLA_CUSTOMER_SUB_ID_B
#error "VORLA_CUSTOMER_SUB_ID_B must be set by the build (CMake cache variable)"
#endif

namespace {

constexpr int kGainProperty = 5;

// One kind of table: its slot in the image processor and its two flash homes. A gain reading of 0
// picks flash_gain0 and any other reading picks flash_other_gain, for reads and writes alike.
struct Table {
  const char *isp_failed_message;
  int isp_table;
  std::uint32_t flash_gain0;
  std::uint32_t flash_other_gain;
  // Counts 16-bit values, not bytes. Transfers cast twice this number to 16 bits, so 32767 is the
  // limit: 32768 values would become a length of 0.
  std::size_t values;
  std::uint16_t sectors;
};

constexpr Table kKt{"isp_data_write kt failed\n", 1, 0x0d1000, 0x0d8000, OSKEL_KT_TABLE_VALUES, 1};
constexpr Table kBt{"isp_data_write bt failed\n", 0, 0x0d2000, 0x0d9000, OSKEL_BT_TABLE_VALUES, 1};
// Within each gain set the calibration parameter record starts 0x4000 after this table (0x0d3000
// to 0x0d7000, 0x0da000 to 0x0de000), so a longer table or erase must not reach that far.
constexpr Table kNucT{"isp_data_write nuc-t failed\n", 2, 0x0d3000, 0x0da000,
                      OSKEL_NUC_T_TABLE_VALUES, 4};

constexpr std::uint32_t kCalibParamGain0 = 0x0d7000;
constexpr std::uint32_t kCalibParamOtherGain = 0x0de000;
constexpr std::size_t kCalibParamBytes = 48;
constexpr std::size_t kCalibParamValues = 3;

// Same address as kNucT.flash_other_gain, so the raw read returns that table whatever the current
// gain is.
constexpr std::uint32_t kRawNucTAddress = 0x0da000;
constexpr std::uint8_t kCustomerMainId = VORLA_CUSTOMER_MAIN_ID;
constexpr std::uint8_t kCustomerSubIdA = VORLA_CUSTOMER_SUB_ID_A;
constexpr std::uint8_t kCustomerSubIdB = VORLA_CUSTOMER_SUB_ID_B;
constexpr std::size_t kIdRecordBytes = 8;
constexpr std::size_t kIdSubByte = 2;
constexpr std::size_t kIdMainByte = 3;

constexpr std::uint32_t kPseudoDeadPixelMap = 0x26000;
constexpr int kMapWidth = 256;
constexpr int kMapHeight = 192;

// Reads TPD property 5; false when the read did not succeed.
bool current_gain(const char *fn, std::uint16_t &gain) {
  // The callers pass their public function's name as fn, so the log names the call the application
  // made rather than this helper.
  if (get_prop_tpd_params(kGainProperty, &gain) != 0) {
    OSKEL_LOG_ERROR_AS(fn, "get current gain failed\n");
    return false;
  }
  return true;
}

// Returns the result of spi_read unchanged. A null pointer or a failed gain read leaves out
// untouched, but once the transfer has been tried out is overwritten even if it failed, so callers
// must check the result before using the values.
int read_table(const char *fn, const Table &table, std::uint16_t *out) {
  if (out == nullptr) {
    OSKEL_LOG_ERROR_AS(fn, "data is null\n");
    return OSKEL_ERR_PARAM;
  }
  std::uint16_t gain = 0;
  if (!current_gain(fn, gain)) return OSKEL_ERR_PARAM;
  std::vector<std::uint8_t> bytes(table.values * 2, 0);
  const int result = spi_read(gain == 0 ? table.flash_gain0 : table.flash_other_gain,
                              static_cast<std::uint16_t>(bytes.size()), bytes.data());
  // Host order from the big-endian pairs, whatever arrived (zeros elsewhere).
  store_be16_values(bytes, std::span<std::uint16_t>(out, table.values));
  return result;
}

// Private big-endian copy of the caller's host-order values.
std::vector<std::uint8_t> big_endian_copy(const std::uint16_t *values, std::size_t count) {
  std::vector<std::uint8_t> bytes(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    // High byte first whatever the host's byte order: 0x1234 is stored as 0x12, 0x34.
    bytes[2 * i] = static_cast<std::uint8_t>(values[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(values[i]);
  }
  return bytes;
}

// The live copy in the image processor is updated first; the flash copy
// follows on the gain's sectors.
int write_table(const char *fn, const Table &table, const std::uint16_t *values,
                bool flash_too) {
  if (values == nullptr) {
    OSKEL_LOG_ERROR_AS(fn, "data is null\n");
    return OSKEL_ERR_PARAM;
  }
  const std::vector<std::uint8_t> bytes = big_endian_copy(values, table.values);
  const auto length = static_cast<std::uint16_t>(bytes.size());
  if (isp_data_write(table.isp_table, bytes.data(), length) != 0) {
    // The log macro pastes its text onto a literal prefix, so a message held in a variable has to
    // go through "%s".
    OSKEL_LOG_ERROR_AS(fn, "%s", table.isp_failed_message);
    return OSKEL_ERR_PARAM;
  }
  // Nothing is rolled back: a failure after this point leaves the new values live while the flash
  // copy is old, erased or partly written.
  if (!flash_too) return 0;
  std::uint16_t gain = 0;
  if (!current_gain(fn, gain)) return OSKEL_ERR_PARAM;
  const std::uint32_t address = gain == 0 ? table.flash_gain0 : table.flash_other_gain;
  // Programming flash only clears bits, so the sectors must be erased before the new table is
  // written.
  if (spi_erase_sector(address, table.sectors) != 0) {
    OSKEL_LOG_ERROR_AS(fn, "spi_erase_sector failed\n");
    return OSKEL_ERR_PARAM;
  }
  return spi_write(address, length, bytes.data());
}

}  // namespace

extern "C" {

int get_tpd_kt_array(uint16_t *out) { return read_table(__func__, kKt, out); }
int get_tpd_bt_array(uint16_t *out) { return read_table(__func__, kBt, out); }
int get_tpd_nuc_t_array(uint16_t *out) { return read_table(__func__, kNucT, out); }
int set_tpd_kt_array(const uint16_t *values) { return write_table(__func__, kKt, values, true); }
int set_tpd_bt_array(const uint16_t *values) { return write_table(__func__, kBt, values, true); }
int set_tpd_nuc_t_array(const uint16_t *values) { return write_table(__func__, kNucT, values, true); }
// Changes only the live table. get_tpd_nuc_t_array reads flash, so it does not show values set
// here.
int set_tpd_nuc_t_array_to_ddr(const uint16_t *values) { return write_table(__func__, kNucT, values, false); }

// Hands out the table as the camera's big-endian bytes, unlike get_tpd_nuc_t_array, which converts
// to host order. The buffer must hold OSKEL_NUC_T_TABLE_BYTES and stays untouched unless the
// identity check passes.
int get_tpd_nuc_t(uint8_t *out) {
  if (out == nullptr) {
    OSKEL_LOG_ERROR("nuc_t_table is NULL\n");
    return OSKEL_ERR_PARAM;
  }
  // get_device_info takes no buffer size and asks for 8 bytes for item 0, so this array must not
  // be smaller.
  std::array<std::uint8_t, kIdRecordBytes> id{};
  const int result = get_device_info(0, id.data());
  if (result != 0) {
    // Zeros that never came from the camera must not pass for an identity.
    OSKEL_LOG_ERROR("read device info failed:%d\n", result);
    return result;
  }
  if (id[kIdMainByte] != kCustomerMainId) {
    OSKEL_LOG_ERROR("CUSTOMER_MAIN_ID is wrong\n");
    return OSKEL_ERR_DEVICE_REPORTED;
  }
  // Either sub id is enough, but the main id must have matched first.
  if (id[kIdSubByte] != kCustomerSubIdA && id[kIdSubByte] != kCustomerSubIdB) {
    OSKEL_LOG_ERROR("CUSTOMER_SUB_ID is wrong\n");
    return OSKEL_ERR_DEVICE_REPORTED;
  }
  return spi_read(kRawNucTAddress, OSKEL_NUC_T_TABLE_BYTES, out);
}

// Fills three host-order values. Unlike read_table, it leaves out untouched when the flash read
// fails.
int get_tpd_calib_param(uint16_t *out) {
  if (out == nullptr) {
    OSKEL_LOG_ERROR("data is null\n");
    return OSKEL_ERR_PARAM;
  }
  std::uint16_t gain = 0;
  if (!current_gain(__func__, gain)) return OSKEL_ERR_PARAM;
  std::array<std::uint8_t, kCalibParamBytes> record{};
  if (spi_read(gain == 0 ? kCalibParamGain0 : kCalibParamOtherGain, kCalibParamBytes,
               record.data()) != 0) {
    OSKEL_LOG_ERROR("read temp param failed\n");
    return OSKEL_ERR_PARAM;
  }
  // Only the first 6 of the 48 bytes read are decoded, as three big-endian pairs.
  store_be16_values(std::span<const std::uint8_t>(record.data(), 2 * kCalibParamValues),
                    std::span<std::uint16_t>(out, kCalibParamValues));
  return 0;
}

// Accepts columns 2, 6, 10 up to 254 and rows 0 to 191. Small negative inputs need no test of
// their own: -2 becomes 65534 and fails the width check.
int add_pseudo_dead_pixel(int x, int y) {
  const auto px = static_cast<std::uint16_t>(x);
  const auto py = static_cast<std::uint16_t>(y);
  if (px % 4 != 2 || px >= kMapWidth) {
    OSKEL_LOG_ERROR("x coordinate is invalid\n");
    return OSKEL_ERR_PARAM;
  }
  if (py >= kMapHeight) {
    OSKEL_LOG_ERROR("y coordinate is invalid\n");
    return OSKEL_ERR_PARAM;
  }
  static constexpr std::array<std::uint8_t, 2> kMarked{0xff, 0xff};
  // Each pixel takes 2 bytes and each row 256 * 2 = 512. For x = 6, y = 10 the offset is 12 + 5120
  // = 0x140c, giving address 0x2740c.
  const std::uint32_t address = kPseudoDeadPixelMap + 2u * px + 512u * py;
  return ddr_write(address, kMarked.size(), kMarked.data());
}

}  // extern "C"
