// Whether the device behind a libusb handle has been unplugged.
//
// libusb 1.0.26 returns LIBUSB_ERROR_NO_DEVICE from
// libusb_set_interface_alt_setting() for an unplugged device without
// unlocking the handle's lock, and the libusb_close() that follows then
// aborts or hangs. Every alternate-setting change of the layer therefore
// asks first, through a call that reads the same "attached" state without
// taking that lock. A device that vanishes between the two calls can still
// hit the fault; the window is a few instructions wide.
#pragma once

#include <libusb.h>

namespace vorla::uvc {

inline bool device_gone(libusb_device_handle *handle, int interface_number) {
  return libusb_kernel_driver_active(handle, interface_number) == LIBUSB_ERROR_NO_DEVICE;
}

// libusb_set_interface_alt_setting() unless the device is gone.
inline int set_alt_setting(libusb_device_handle *handle, int interface_number, int alt) {
  if (device_gone(handle, interface_number)) return LIBUSB_ERROR_NO_DEVICE;
  return libusb_set_interface_alt_setting(handle, interface_number, alt);
}

}  // namespace vorla::uvc
