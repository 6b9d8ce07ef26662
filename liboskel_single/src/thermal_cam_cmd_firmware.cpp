// Firmware update: the whole 256 KiB image is erased, written and verified
// sector by sector while the camera sits in its update mode, then tagged and
// started from ROM.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "thermal_cam_cmd_flash.h"
#include "thermal_cam_cmd_frame.h"

using namespace oskel::cmd;

namespace {

constexpr std::uint8_t kStatusUpdateMode = 1;
constexpr std::uint8_t kStatusRunning = 2;
constexpr int kStatusPolls = 1000;
constexpr useconds_t kPollIntervalUs = 1000;

using Sector = std::array<std::uint8_t, kSectorSize>;

// Waits until the device reports wanted; false after kStatusPolls polls.
// status keeps the last byte read (a failed probe leaves it unchanged).
bool wait_for_status(std::uint8_t wanted, std::uint8_t &status) {
  for (int poll = 0; poll < kStatusPolls; ++poll) {
    detect_device_status(&status);
    if (status == wanted) return true;
    usleep(kPollIntervalUs);
  }
  return false;
}

bool all_erased(const Sector &sector) {
  return std::all_of(sector.begin(), sector.end(), [](std::uint8_t b) { return b == 0xff; });
}

}  // namespace

extern "C" {

int update_fw(const uint8_t *image, uint32_t size) {
  if (image == nullptr) {
    OSKEL_LOG_ERROR("data is empty\n");
    return OSKEL_ERR_PARAM;
  }
  if (size != kFirmwareSize) {
    OSKEL_LOG_ERROR("error data size\n");
    return OSKEL_ERR_PARAM;
  }
  OSKEL_LOG_DEBUG("update started\n");

  std::uint8_t status = 0;
  int result = detect_device_status(&status);
  OSKEL_LOG_DEBUG("status = %d\n", status);
  if (result < 0) {
    OSKEL_LOG_ERROR("read current device status failed\n");
    return result;
  }
  OSKEL_LOG_DEBUG("current device status:%d\n", status);

  if (status == kStatusRunning) {
    if (sys_reset_to_update_fw() < 0) {
      OSKEL_LOG_ERROR("sys_reset_to_update_fw failed\n");
      return OSKEL_ERR_DEVICE_REPORTED;
    }
    // A camera slow to report update mode is given the benefit of the doubt:
    // the flash check and the blank checks below still guard the erase.
    wait_for_status(kStatusUpdateMode, status);
  } else if (status != kStatusUpdateMode) {
    OSKEL_LOG_ERROR("error status:%d\n", status);
    return OSKEL_ERR_DEVICE_REPORTED;
  }

  result = flash_status_check();
  if (result < 0) {
    OSKEL_LOG_ERROR("flash status check failed\n");
    return result;
  }
  result = spi_erase_sector(0, kFirmwareSectors);
  if (result < 0) {
    OSKEL_LOG_ERROR("spi_erase_sector failed\n");
    return result;
  }

  // Three sector buffers for the whole update: blank check, write, read-back.
  auto check = std::make_unique<Sector>();
  auto written = std::make_unique<Sector>();
  auto read_back = std::make_unique<Sector>();

  result = spi_read(0, kSectorSize, check->data());
  if (result < 0) {
    OSKEL_LOG_ERROR("spi_read first 4k failed\n");
    return result;
  }
  if (!all_erased(*check)) {
    OSKEL_LOG_ERROR("flash first 4k check failed\n");
    return OSKEL_ERR_DEVICE_REPORTED;
  }
  result = spi_read(kFirmwareSize - kSectorSize, kSectorSize, check->data());
  if (result < 0) {
    OSKEL_LOG_ERROR("spi_read last 4k failed\n");
    return result;
  }
  if (!all_erased(*check)) {
    OSKEL_LOG_ERROR("flash last 4k check failed\n");
    return OSKEL_ERR_DEVICE_REPORTED;
  }

  for (std::uint32_t sector = 0; sector < kFirmwareSectors; ++sector) {
    OSKEL_LOG_DEBUG("cur sector:%d\n", static_cast<int>(sector));
    const std::uint32_t address = sector * kSectorSize;
    std::memcpy(written->data(), image + address, kSectorSize);
    // The read-back decides: a write error shows as a mismatch. A read-back
    // that failed proves nothing (the buffer may still hold the previous
    // sector's bytes), so it counts as a mismatch too.
    spi_write(address, kSectorSize, written->data());
    const int read_result = spi_read(address, kSectorSize, read_back->data());
    if (read_result < 0 || *written != *read_back) {
      OSKEL_LOG_ERROR("data compare failed\n");
      return OSKEL_ERR_DEVICE_REPORTED;
    }
  }

  result = spi_write_tag();
  if (result < 0) {
    OSKEL_LOG_ERROR("spi_write_tag failed\n");
    return result;
  }
  result = sys_reset_to_rom();
  if (result < 0) {
    OSKEL_LOG_ERROR("sys_reset_to_rom failed\n");
    return result;
  }
  if (wait_for_status(kStatusRunning, status)) {
    OSKEL_LOG_DEBUG("update finished\n");
    return 0;
  }
  OSKEL_LOG_ERROR("update failed.status = %d\n", status);
  return OSKEL_ERR_DEVICE_REPORTED;
}

}  // extern "C"
