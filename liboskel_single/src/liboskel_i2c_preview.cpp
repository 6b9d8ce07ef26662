// Preview start and stop over Linux I2C, written straight into the command
// window without the vdcmd framing and without waiting for completion.
#include <array>
#include <cstdint>

#include "liboskel.h"
#include "oskel_log.h"

namespace {
constexpr std::uint8_t kCameraI2cAddress = 0x3c;
constexpr std::uint16_t kCommandBlockRegister = 0x1d00;
}  // namespace

extern "C" {

int i2c_start_stream(uint8_t b0, uint8_t b1, uint16_t w2, uint16_t w4, uint8_t b6, uint8_t b7) {
  // The preview-start standard block (cmd_id 0xc10f, addr 0, data_len 8)
  // followed by its eight data bytes.
  const std::array<std::uint8_t, 16> message{
      0x0f, 0xc1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08,
      b0,   b1,   static_cast<std::uint8_t>(w2 >> 8), static_cast<std::uint8_t>(w2),
      static_cast<std::uint8_t>(w4 >> 8), static_cast<std::uint8_t>(w4), b6, b7};
  const int result = ql_set_i2c_register(kCameraI2cAddress, kCommandBlockRegister, message.data(),
                                         static_cast<int>(message.size()));
  if (result != 0) OSKEL_LOG_ERROR("i2c start stream failed\n");
  return result;
}

int i2c_stop_stream(void) {
  // The preview-stop command id 0x020f and a zero channel byte.
  const std::array<std::uint8_t, 3> message{0x0f, 0x02, 0x00};
  const int result = ql_set_i2c_register(kCameraI2cAddress, kCommandBlockRegister, message.data(),
                                         static_cast<int>(message.size()));
  if (result != 0) OSKEL_LOG_ERROR("i2c stop stream failed\n");
  return result;
}

}  // extern "C"
