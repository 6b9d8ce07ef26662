// The OEM area: one flash sector chosen by product type.
#include <cstdint>
#include <optional>

#include "thermal_cam_cmd_flash.h"
#include "thermal_cam_cmd_frame.h"

using namespace oskel::cmd;

namespace {

std::optional<std::uint32_t> oem_address(int type) {
  switch (type) {
    case 1: case 2: case 3: case 5: return 0x7ff000;
    case 4: return 0x786000;
    default: return std::nullopt;
  }
}

bool length_ok(const char *fn, const void *p, std::uint16_t length) {
  if (p == nullptr) {
    OSKEL_LOG_ERROR_AS(fn, "parameter error\n");
    return false;
  }
  if (length > OSKEL_OEM_AREA_BYTES) {
    OSKEL_LOG_ERROR_AS(fn, "length is out of range\n");
    return false;
  }
  return true;
}

}  // namespace

extern "C" {

int oem_erase(int type) {
  const auto address = oem_address(type);
  if (!address) {
    OSKEL_LOG_ERROR("cannot support product type\n");
    return OSKEL_ERR_PARAM;
  }
  return spi_erase_sector(*address, 1);
}

int oem_read(int type, uint16_t length, uint8_t *buffer) {
  if (!length_ok(__func__, buffer, length)) return OSKEL_ERR_PARAM;
  const auto address = oem_address(type);
  if (!address) {
    OSKEL_LOG_ERROR("cannot support product type\n");
    return OSKEL_ERR_PARAM;
  }
  return spi_read(*address, length, buffer);
}

int oem_write(int type, uint16_t length, const uint8_t *data) {
  if (!length_ok(__func__, data, length)) return OSKEL_ERR_PARAM;
  const int erased = oem_erase(type);
  const auto address = oem_address(type);
  if (!address) {
    OSKEL_LOG_ERROR("cannot support product type\n");
    return OSKEL_ERR_PARAM;
  }
  // Flash writes only clear bits: over a sector that was not erased the
  // data would come out corrupted, so a failed erase ends the write here.
  if (erased != 0) {
    OSKEL_LOG_ERROR("oem erase failed:%d\n", erased);
    return erased;
  }
  return spi_write(*address, length, data);
}

}  // extern "C"
