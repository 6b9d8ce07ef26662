// Dead-pixel list commands and the timed automatic dead-pixel detection.
#include <unistd.h>

#include <array>
#include <cstdint>

#include "thermal_cam_cmd_frame.h"

using namespace oskel::cmd;

namespace {

constexpr std::uint16_t kDpcAddPoint = 0x0113;
constexpr std::uint16_t kDpcRemovePoint = 0x0213;
constexpr std::uint16_t kDpcParamRead = 0x8109;
constexpr std::uint16_t kDpcParamWrite = 0xc109;
constexpr int kSdpcSelector = 0x02;
constexpr int kDdpcSelector = 0x0a;
// Enable byte of each parameter block.
constexpr std::size_t kSdpcEnable = 1;
constexpr std::size_t kDdpcEnable = 0;

}  // namespace

extern "C" {

int dpc_add_point(TpdPoint point) { return long_send(kDpcAddPoint, 0, point.x, point.y); }
int dpc_remove_point(TpdPoint point) { return long_send(kDpcRemovePoint, 0, point.x, point.y); }

int dpc_auto_calibration(int seconds) {
  // Both blocks go back to the camera as read, except their enable bytes.
  std::array<std::uint8_t, 5> sdpc{};
  std::array<std::uint8_t, 14> ddpc{};

  int result = standard_read(kDpcParamRead, addr_top(kSdpcSelector), sdpc);
  if (result != 0) {
    OSKEL_LOG_ERROR("read sdpc param failed:%d\n", result);
    return result;
  }
  sdpc[kSdpcEnable] = 1;
  result = standard_write(kDpcParamWrite, addr_top(kSdpcSelector), sdpc);
  if (result != 0) {
    OSKEL_LOG_ERROR("write sdpc param failed:%d\n", result);
    return result;
  }
  result = standard_read(kDpcParamRead, addr_top(kDdpcSelector), ddpc);
  if (result != 0) {
    OSKEL_LOG_ERROR("read ddpc param failed:%d\n", result);
    return result;
  }
  ddpc[kDdpcEnable] = 1;
  result = standard_write(kDpcParamWrite, addr_top(kDdpcSelector), ddpc);
  if (result != 0) {
    OSKEL_LOG_ERROR("write ddpc param failed:%d\n", result);
    return result;
  }

  // The camera detects dead pixels while both enables are on.
  sleep(static_cast<std::uint16_t>(seconds));

  sdpc[kSdpcEnable] = 0;
  result = standard_write(kDpcParamWrite, addr_top(kSdpcSelector), sdpc);
  if (result != 0) {
    OSKEL_LOG_ERROR("write sdpc param failed:%d\n", result);
    return result;
  }
  ddpc[kDdpcEnable] = 0;
  result = standard_write(kDpcParamWrite, addr_top(kDdpcSelector), ddpc);
  if (result != 0) OSKEL_LOG_ERROR("write ddpc param failed:%d\n", result);
  return result;
}

}  // extern "C"
