// The completion wait of the write transports: after a write that makes the
// camera act, poll its status register until the command is done, failed, or
// the poll budget is spent.
#pragma once

#include <atomic>
#include <cstdint>

namespace oskel {

// Status register of the camera's command processor, and the device status.
inline constexpr std::uint16_t kStatusRegister = 0x0200;
inline constexpr std::uint16_t kDeviceStatusRegister = 0x000c;
// A register address with this bit set is written without waiting.
inline constexpr std::uint16_t kNoWaitBit = 0x8000;

// Poll budget of the completion wait (1 ms polls); polling_wait_time.
extern std::atomic<int> polling_wait_time;

// How one read of the status byte went.
enum class StatusRead {
  kRead,        // the byte was read
  kFailed,      // this read failed; a later one may succeed
  kDeviceGone,  // the camera has left the bus: no read can succeed again
};

// Reads one status byte into `status`; a failed read leaves it as it was.
using StatusReader = StatusRead (*)(std::uint8_t &status);

// Polls `read_status` until done (0) or failed; messages carry `wait_name`
// as their function. A camera that has gone ends the wait at once rather
// than after the whole budget. Returns 0 or OSKEL_ERR_COMMAND.
int check_access_done(const char *wait_name, StatusReader read_status);

}  // namespace oskel
