// Flash geometry shared by the flash, firmware, calibration and OEM commands.
#pragma once

#include <cstdint>

namespace oskel::cmd {

constexpr std::uint32_t kSectorSize = 4096;
constexpr std::uint32_t kFirmwareSize = 0x40000;
constexpr std::uint16_t kFirmwareSectors = kFirmwareSize / kSectorSize;

}  // namespace oskel::cmd
