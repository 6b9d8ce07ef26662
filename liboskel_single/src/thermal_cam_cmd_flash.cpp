// SPI flash, camera memory, image-processor tables and flash DMA commands,
// the device status probe and the pre-update flash check.
#include <algorithm>
#include <array>
#include <cstdint>

#include "thermal_cam_cmd_flash.h"
#include "thermal_cam_cmd_frame.h"

using namespace oskel::cmd;

namespace {

// Turns requests for flash, camera memory, tables and DMA into framed commands and passes the
// framing result back. Functions that take a buffer first test it with null_pointer, then hand it
// on as a span; register, table and slot numbers travel in the top byte of addr. spi_erase_sector
// may send several commands, and flash_status_check combines the id and status calls into one
// verdict. No state is kept between calls, so the order is the caller's job: update_fw runs the
// check, the erase, the writes and then the tag.
constexpr std::uint16_t kSpiRead = 0x8201;
constexpr std::uint16_t kSpiWrite = 0xc201;
constexpr std::uint16_t kSpiEraseSector = 0x0801;
constexpr std::uint16_t kSpiEraseFw = 0x0701;
constexpr std::uint16_t kSpiWriteStatus = 0xc601;
constexpr std::uint16_t kSpiReadStatus = 0x8601;
constexpr std::uint16_t kSpiWriteTag = 0x0901;
constexpr std::uint16_t kSpiReadId = 0x8101;
constexpr std::uint16_t kSpiConfigSave = 0x0b01;
constexpr std::uint16_t kSpiConfigLoad = 0x0c01;
constexpr std::uint16_t kDdrRead = 0x8203;
constexpr std::uint16_t kDdrWrite = 0xc203;
constexpr std::uint16_t kIspRead = 0x8108;
constexpr std::uint16_t kIspWrite = 0xc108;
constexpr std::uint16_t kDmaRead = 0x8110;
constexpr std::uint16_t kDmaWrite = 0xc110;

// Upper limit for one erase command; spi_erase_sector splits larger counts.
constexpr std::uint16_t kMaxSectorsPerErase = 8;
constexpr int kRefusedConfigSlot = 5;

// JEDEC manufacturer codes and the protection register each maker uses.
struct FlashMaker {
  std::uint8_t jedec;
  int status_register;
  std::uint8_t allowed_bits;  // bits that may stay set after writing 0
};
// A maker without a row here makes flash_status_check fail, which stops update_fw before it erases
// anything.
constexpr FlashMaker kMakers[] = {
    {0xc2, 0, 0x00},  // Macronix
    {0xef, 1, 0x02},  // Winbond: bit 1 (quad enable) is not a protection bit
    {0xc8, 1, 0x00},  // GigaDevice
};
// Index into the 6-byte reply of spi_read_id, so it has to stay below 6.
constexpr std::size_t kJedecMakerByte = 2;

// Returns true, after logging under the caller's name, when the call must be refused. Null with
// length 0 passes, because no byte would be touched; callers with a fixed-size result pass 1 or 6,
// so null is refused there.
bool null_pointer(const char *fn, const void *p, std::size_t length) {
  if (p != nullptr || length == 0) return false;
  OSKEL_LOG_ERROR_AS(fn, "parameter error\n");
  return true;
}

}  // namespace

extern "C" {

int spi_read(uint32_t address, uint16_t length, uint8_t *buffer) {
  if (null_pointer(__func__, buffer, length)) return OSKEL_ERR_PARAM;
  return standard_read(kSpiRead, address, std::span<std::uint8_t>(buffer, length));
}

int spi_write(uint32_t address, uint16_t length, const uint8_t *data) {
  if (null_pointer(__func__, data, length)) return OSKEL_ERR_PARAM;
  return standard_write(kSpiWrite, address, std::span<const std::uint8_t>(data, length));
}

// address is in bytes but count is in sectors. The 64 sectors of a firmware image go out as eight
// commands of 8, at 0, 0x8000 and so on up to 0x38000. A count of 0 sends nothing and returns 0.
int spi_erase_sector(uint32_t address, uint16_t count) {
  int result = 0;
  while (count != 0) {
    const std::uint16_t n = std::min(count, kMaxSectorsPerErase);
    // The sector count rides in the data_len field of the block; no data follows it.
    result = standard_send(kSpiEraseSector, address, n);
    // Groups erased before the failure stay erased.
    if (result < 0) return result;
    address += static_cast<std::uint32_t>(n) * oskel::cmd::kSectorSize;
    count = static_cast<std::uint16_t>(count - n);
  }
  return result;
}

int spi_erase_fw(void) { return standard_send(kSpiEraseFw); }

int spi_write_status(int reg, int value) {
  // The register number goes into addr and the value follows as one data byte, so only its low 8
  // bits are sent.
  const std::array<std::uint8_t, 1> data{static_cast<std::uint8_t>(value)};
  return standard_write(kSpiWriteStatus, addr_top(reg), data);
}

int spi_read_status(int reg, uint8_t *out) {
  if (null_pointer(__func__, out, 1)) return OSKEL_ERR_PARAM;
  return standard_read(kSpiReadStatus, addr_top(reg), std::span<std::uint8_t>(out, 1));
}

int spi_write_tag(void) { return standard_send(kSpiWriteTag); }

int spi_read_id(uint8_t *out) {
  if (null_pointer(__func__, out, 6)) return OSKEL_ERR_PARAM;
  return standard_read(kSpiReadId, 0, std::span<std::uint8_t>(out, 6));
}

int spi_config_save(int value) { return standard_send(kSpiConfigSave, addr_top(value)); }

int spi_config_load(int value) {
  if (value == kRefusedConfigSlot) {
    OSKEL_LOG_ERROR("error parameter\n");
    return OSKEL_ERR_PARAM;
  }
  return standard_send(kSpiConfigLoad, addr_top(value));
}

int ddr_read(uint32_t address, uint16_t length, uint8_t *buffer) {
  if (null_pointer(__func__, buffer, length)) return OSKEL_ERR_PARAM;
  return standard_read(kDdrRead, address, std::span<std::uint8_t>(buffer, length));
}

int ddr_write(uint32_t address, uint16_t length, const uint8_t *data) {
  if (null_pointer(__func__, data, length)) return OSKEL_ERR_PARAM;
  return standard_write(kDdrWrite, address, std::span<const std::uint8_t>(data, length));
}

int isp_data_read(int table, uint8_t *buffer, uint16_t length) {
  if (null_pointer(__func__, buffer, length)) return OSKEL_ERR_PARAM;
  return standard_read(kIspRead, addr_top(table), std::span<std::uint8_t>(buffer, length));
}

int isp_data_write(int table, const uint8_t *data, uint16_t length) {
  if (null_pointer(__func__, data, length)) return OSKEL_ERR_PARAM;
  return standard_write(kIspWrite, addr_top(table), std::span<const std::uint8_t>(data, length));
}

// third is cut to 16 bits and becomes param0, while first and second become param1 and param2.
int spi_dma_read(uint32_t first, uint32_t second, int third) {
  std::array<std::uint8_t, 2> reply{};  // the camera's two bytes are not handed on
  return long_read(kDmaRead, static_cast<std::uint16_t>(third), first, second, reply);
}

int spi_dma_write(uint32_t first, uint32_t second, int third) {
  return long_send(kDmaWrite, static_cast<std::uint16_t>(third), first, second);
}

int detect_device_status(uint8_t *out) {
  if (null_pointer(__func__, out, 1)) return OSKEL_ERR_PARAM;
  const int result = i2c_detect_device_status(out);
  // The byte is logged even after a failed probe, so callers set it beforehand, as update_fw does
  // with 0.
  OSKEL_LOG_DEBUG("status = %d\n", *out);
  return result;
}

// This is more than a query: it writes 0 to the maker's protection register, then reads the
// register back to see whether the bits really cleared.
int flash_status_check(void) {
  // A command that failed leaves its bytes unknown: such a check fails
  // rather than reading a zero it never received as "unprotected".
  std::array<std::uint8_t, 6> id{};
  if (spi_read_id(id.data()) < 0) return OSKEL_ERR_DEVICE_REPORTED;
  const FlashMaker *maker = nullptr;
  for (const FlashMaker &m : kMakers)
    if (m.jedec == id[kJedecMakerByte]) maker = &m;
  if (maker == nullptr) return OSKEL_ERR_DEVICE_REPORTED;
  if (spi_write_status(maker->status_register, 0) < 0) return OSKEL_ERR_DEVICE_REPORTED;
  // Starts with all bits set, so a byte that was never filled in could not pass the mask test
  // below.
  std::uint8_t value = 0xff;
  if (spi_read_status(maker->status_register, &value) < 0) return OSKEL_ERR_DEVICE_REPORTED;
  // For the 0xef row, a read-back of 0x02 masks to 0 and passes, while 0x06 leaves 0x04 and fails.
  return (value & ~maker->allowed_bits) == 0 ? 0 : OSKEL_ERR_DEVICE_REPORTED;
}

}  // extern "C"
