// Vendor register access as the camera SDK performs it, for the model's tests.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <vector>

namespace vcam_test {

inline int reg_write(libusb_device_handle *h, uint16_t reg, std::vector<uint8_t> data) {
    return libusb_control_transfer(h, 0x41, 0x45, 0x78, reg, data.data(), static_cast<uint16_t>(data.size()), 1000);
}
inline int reg_read(libusb_device_handle *h, uint16_t reg, std::vector<uint8_t> &out) {
    return libusb_control_transfer(h, 0xc1, 0x44, 0x78, reg, out.data(), static_cast<uint16_t>(out.size()), 1000);
}
inline int status(libusb_device_handle *h) {
    uint8_t s = 0;
    const int r = libusb_control_transfer(h, 0xc1, 0x44, 0x78, 0x0200, &s, 1, 1000);
    return r == 1 ? s : r;
}

}  // namespace vcam_test
