// The fixture of the tests that drive the thermal camera alone: a testbed
// with that one device, its handle, and the steps most of them begin with.
#pragma once

#include "usb_fixture.hpp"

namespace vcam_test {

class ThermalTest : public UsbTest {
protected:
    libusb_device_handle *h = nullptr;

    // Starts the testbed with the thermal camera and opens it into `h`.
    void open_thermal() {
        start({VCAM_PROFILE_THERMAL});
        h = open(0x0bda, 0x5840);
        ASSERT_NE(h, nullptr);
    }
};

}  // namespace vcam_test
