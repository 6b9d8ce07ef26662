// Shared helpers for the model's own tests: a testbed plus a libusb context,
// torn down in the right order, and a thread that drives libusb's events.
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "vcam.h"

namespace vcam_test {

struct ProbeCtrl;

class UsbTest : public ::testing::Test {
protected:
    // Starts a testbed with these devices, then libusb.
    void start(std::initializer_list<vcam_profile> profiles);
    void TearDown() override;

    // Opens the n-th device with this vendor/product id; fails the test if absent.
    libusb_device_handle *open(uint16_t vid, uint16_t pid, int nth = 0);
    std::vector<libusb_device *> list_devices();
    // Starts a testbed with the thermal camera alone at `pacing`, opens it,
    // claims both its interfaces and negotiates its format into `c` (no alt
    // setting yet). nullptr, with the test failed, if the camera is absent.
    libusb_device_handle *open_thermal_negotiated(vcam_pacing pacing, ProbeCtrl &c);

    // The wire log as (entry, data) pairs.
    struct Wire {
        vcam_wire_entry entry;
        std::vector<uint8_t> data;
    };
    std::vector<Wire> wire();

    libusb_context *ctx = nullptr;
    std::vector<libusb_device_handle *> handles;
};

// Runs libusb_handle_events on a thread of its own for as long as it lives.
class EventThread {
public:
    explicit EventThread(libusb_context *ctx);
    ~EventThread();
    EventThread(const EventThread &) = delete;
    EventThread &operator=(const EventThread &) = delete;

private:
    libusb_context *ctx_;
    std::atomic<int> stop_{0};
    std::thread thread_;
};

// Detaches the kernel driver (the model binds "uvcvideo" to video
// interfaces, as a real system does) and claims the interface.
int claim(libusb_device_handle *h, int ifnum);

}  // namespace vcam_test
