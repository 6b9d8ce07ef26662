// A testbed of virtual cameras with a UVC context over it, torn down in the
// order the model asks for: the context (and with it libusb) first.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <thread>
#include <vector>

#include "context_private.h"
#include "vcam.h"
#include "vorla_uvc.h"

namespace uvc_test {

class VcamTest : public ::testing::Test {
 protected:
  // Plugs in the devices, then creates a context owning its libusb context.
  void start(std::initializer_list<vcam_profile> profiles) {
    ASSERT_EQ(vcam_testbed_start(), VCAM_OK) << vcam_last_error();
    for (vcam_profile p : profiles) ASSERT_GE(vcam_add_device(p, nullptr), 0) << vcam_last_error();
    ASSERT_EQ(uvc_init(&ctx, nullptr), UVC_SUCCESS);
  }
  // Ends the context; libusb reports any device reference or handle that
  // was not given back, and the model counts those reports.
  void finish() {
    if (ctx != nullptr) uvc_exit(ctx);
    ctx = nullptr;
  }
  void TearDown() override {
    finish();
    vcam_testbed_stop();
  }

  UvcDevice *find(int vid, int pid, const char *product = nullptr, int index = 0) {
    UvcDevice *dev = nullptr;
    EXPECT_EQ(uvc_find_device(ctx, &dev, vid, pid, product, index), UVC_SUCCESS);
    return dev;
  }

  // The model's device ids in libusb's list order (the order every search
  // of the layer walks).
  std::vector<int> libusb_order() const {
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx->usb_context, &list);
    std::vector<int> ids;
    for (ssize_t i = 0; i < n; ++i) {
      for (int id = 0; id < vcam_device_count(); ++id) {
        vcam_device_info info{};
        if (vcam_get_device_info(id, &info) == VCAM_OK &&
            info.bus_number == libusb_get_bus_number(list[i]) &&
            info.device_address == libusb_get_device_address(list[i]))
          ids.push_back(id);
      }
    }
    libusb_free_device_list(list, 1);
    return ids;
  }

  bool event_thread_running() const { return ctx->event_thread.joinable(); }

  UvcContext *ctx = nullptr;
};

// Waits for a condition that another thread makes true; false if it never
// does within a generous bound.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 1000 && !pred(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return pred();
}

}  // namespace uvc_test
