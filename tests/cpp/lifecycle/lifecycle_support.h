// Shared pieces of the device lifecycle tests: the thermal camera's stream
// request, a stopwatch, and the SDK's error lines captured from stdout.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "liboskel.h"
#include "vcam.h"

namespace lifecycle_test {

constexpr int kWidth = 256;
constexpr int kHeight = 384;
constexpr int kFrameBytes = kWidth * kHeight * 2;

// What the Python camera object asks for: the first format and frame size,
// 25 fps, a frame wait of `timeout_ms` polls.
inline StreamParams thermal_stream(int timeout_ms = 1000) {
  static char format[] = "YUY2";
  static char name[] = "Vorla Thermal Camera";
  return StreamParams{DeviceConfig{0x5840, 0x0bda, name}, format, kWidth, kHeight, kFrameBytes, 25,
                      timeout_ms};
}

class Stopwatch {
 public:
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The frame stamp the model writes into a frame's first four bytes.
inline std::uint32_t stamp(const std::vector<std::uint8_t> &frame) {
  return static_cast<std::uint32_t>(frame[0] | (frame[1] << 8) | (frame[2] << 16) |
                                    (static_cast<std::uint32_t>(frame[3]) << 24));
}

// The frame the model rendered for `stamp` in the given mode.
inline std::vector<std::uint8_t> truth_frame(int dev, std::uint32_t stamp, bool temperature) {
  std::vector<std::uint8_t> bytes(kFrameBytes);
  if (vcam_scene_render(dev, stamp, temperature ? 1 : 0, bytes.data(), bytes.size()) != 0) bytes.clear();
  return bytes;
}

// Waits up to about five seconds for `pred` (a count of threads that the
// model's helper threads may still change for a moment).
template <typename Pred>
bool settles(Pred pred) {
  for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return pred();
}

inline int device_address(int dev) {
  vcam_device_info info{};
  return vcam_get_device_info(dev, &info) == 0 ? info.device_address : -1;
}

}  // namespace lifecycle_test
