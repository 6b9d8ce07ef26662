// The SDK's stream of the virtual thermal camera (256x384 YUY2 at 25 fps),
// as the benchmarks that measure the driver start it.
#pragma once

#include "liboskel.h"

namespace bench {

constexpr int kWidth = 256;
constexpr int kHeight = 384;
constexpr int kFrameSize = kWidth * kHeight * 2;

// Initialises the SDK, opens the thermal camera and starts its stream with
// a frame wait budget of `timeout_ms`. False if any step fails.
inline bool start_thermal_sdk_stream(int timeout_ms) {
  static char name[] = "Vorla Thermal Camera";
  static char format[] = "YUY2";
  const DeviceConfig camera{0x5840, 0x0bda, name};
  StreamParams params{};
  params.dev_cfg = camera;
  params.format = format;
  params.width = kWidth;
  params.height = kHeight;
  params.frame_size = kFrameSize;
  params.fps = 25;
  params.timeout_ms = timeout_ms;
  return uvc_camera_init() == 0 && uvc_camera_open(camera) == 0 && uvc_camera_stream_start(nullptr, params) == 0;
}

}  // namespace bench
