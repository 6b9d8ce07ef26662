// A virtual camera behind the real libusb, opened through the layer: the
// testbed, the layer's context and the open handle, torn down in order.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "vcam.h"
#include "vorla_uvc.h"

namespace uvc_test {

class CameraTest : public ::testing::Test {
 protected:
  // Starts a testbed with one camera of `profile` and opens it.
  void open_camera(vcam_profile profile, vcam_pacing pacing = VCAM_PACING_REALTIME) {
    ASSERT_EQ(vcam_testbed_start(), 0) << vcam_last_error();
    ASSERT_EQ(vcam_add_device(profile, nullptr), 0) << vcam_last_error();
    ASSERT_EQ(vcam_set_pacing(0, pacing), 0);
    ASSERT_EQ(uvc_init(&ctx, nullptr), UVC_SUCCESS);
    ASSERT_EQ(uvc_find_device(ctx, &dev, 0, 0, nullptr, 0), UVC_SUCCESS);
    ASSERT_EQ(uvc_open(dev, &devh), UVC_SUCCESS);
  }

  void TearDown() override {
    bandwidth_factor = 1.0f;
    if (devh != nullptr) uvc_close(devh);
    if (dev != nullptr) uvc_unref_device(dev);
    if (ctx != nullptr) uvc_exit(ctx);
    vcam_testbed_stop();
  }

  vcam_stream_state stream_state() {
    vcam_stream_state st{};
    EXPECT_EQ(vcam_get_stream_state(0, &st), 0);
    return st;
  }

  // One logged control transfer: its setup packet and data.
  struct Control {
    std::vector<std::uint8_t> setup;
    std::vector<std::uint8_t> data;
  };
  // The control transfers logged since the last clear, in order.
  std::vector<Control> controls() {
    std::vector<Control> out;
    const int n = vcam_wire_count();
    for (int i = 0; i < n; ++i) {
      vcam_wire_entry e{};
      std::vector<std::uint8_t> data(4096);
      const int len = vcam_wire_get(i, &e, data.data(), data.size());
      if (len < 0 || e.kind != VCAM_WIRE_CONTROL) continue;
      data.resize(static_cast<std::size_t>(len));
      out.push_back({std::vector<std::uint8_t>(e.setup, e.setup + 8), data});
    }
    return out;
  }

  // Threads of this process (the layer's event thread, the model's own
  // threads and any stream thread).
  static std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  }

  // Whether the thread count comes to `expected` within about five seconds.
  // A joined thread can still be listed for a moment: the kernel drops it
  // from /proc/self/task after it has woken the joiner, and on a slow or
  // emulated host that moment is long enough to be seen. A thread that
  // never ends keeps the count off and fails the check.
  static bool threads_settle_at(std::size_t expected) {
    for (int i = 0; i < 500 && thread_count() != expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return thread_count() == expected;
  }

  UvcContext *ctx = nullptr;
  UvcDevice *dev = nullptr;
  UvcDeviceHandle *devh = nullptr;
};

// Setup packet of a class request to interface `ifnum`.
inline std::vector<std::uint8_t> setup(std::uint8_t type, std::uint8_t request, std::uint16_t value,
                                       std::uint16_t index, std::uint16_t length) {
  return {type,
          request,
          static_cast<std::uint8_t>(value),
          static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(index),
          static_cast<std::uint8_t>(index >> 8),
          static_cast<std::uint8_t>(length),
          static_cast<std::uint8_t>(length >> 8)};
}

}  // namespace uvc_test
