// The completion wait shared by the USB and the Linux I2C write transports.
#include "data_rw_wait.h"

#include <unistd.h>

#include "liboskel.h"
#include "oskel_log.h"

namespace oskel {

std::atomic<int> polling_wait_time{2000};

namespace {

constexpr std::uint8_t kBusyBit = 0x01;
constexpr std::uint8_t kAttentionBit = 0x02;
constexpr std::uint8_t kPending = 0x02;
constexpr useconds_t kPollMicroseconds = 1000;

}  // namespace

int check_access_done(const char *wait_name, StatusReader read_status) {
  // The budget is a 16-bit count, so a stored 0 allows 65536 polls.
  const auto stored = static_cast<std::uint16_t>(polling_wait_time.load());
  const std::uint32_t budget = stored == 0 ? 0x10000u : stored;
  std::uint8_t status = 0xff;  // busy until a read says otherwise
  for (std::uint32_t poll = 0; poll < budget; ++poll) {
    // A failed read keeps the previous status and uses up one poll, except
    // when the camera has gone: polling a vanished device for the rest of
    // the budget (10 s and more) could never end any other way.
    if (read_status(status) == StatusRead::kDeviceGone) {
      OSKEL_LOG_ERROR_AS(wait_name, "status poll failed: the camera is gone (no device)\n");
      return OSKEL_ERR_COMMAND;
    }
    if ((status & kBusyBit) == 0) {
      if ((status & kAttentionBit) == 0) return OSKEL_SUCCESS;
      if (status != kPending) {
        OSKEL_LOG_ERROR_AS(wait_name, "vdcmd status error:%d\n", status);
        return OSKEL_ERR_COMMAND;
      }
    }
    usleep(kPollMicroseconds);
  }
  OSKEL_LOG_ERROR_AS(wait_name, "check done fail!\n");
  return OSKEL_ERR_COMMAND;
}

}  // namespace oskel

extern "C" void set_polling_wait_time(int budget) { oskel::polling_wait_time.store(budget); }
