// Selecting an alternate setting on a device that may be leaving the bus.
//
// libusb 1.0.26 (Debian 12's, and the one the wheel is built from) returns
// LIBUSB_ERROR_NO_DEVICE from libusb_set_interface_alt_setting() for a
// device it already counts as unplugged after unlocking the handle's lock,
// which it never took. glibc then counts the lock's users as -1, and the
// libusb_close() that follows aborts the process on its own check that the
// lock can be destroyed. 1.0.27 fixed it, and the wheel's libusb carries
// the fix (packaging/libusb). Against a library without it the layer
//  - never selects an alternate setting while it releases an interface
//    (device_handle.cpp): the kernel selects setting 0 itself when the
//    interface is released, so close and stop make no such call at all;
//  - asks, right before each selection at stream start, whether libusb
//    still counts the device as attached, through a call that reads that
//    state and does no I/O, so that only a camera vanishing within a few
//    instructions of the call can still hit the fault.
#pragma once

#include <libusb.h>

#include "vorla_uvc.h"

namespace vorla::uvc {

// True when libusb counts the device as gone. Claiming an interface the
// handle holds already reads that state and returns at once, without a
// request to the kernel; any other interface is asked about through its
// kernel driver, which costs an ioctl.
inline bool device_gone(const UvcDeviceHandle &devh, int interface_number) {
  const bool held = interface_number >= 0 && interface_number < 32 &&
                    (devh.claimed_interfaces & (1u << interface_number)) != 0;
  const int r = held ? libusb_claim_interface(devh.usb_handle, interface_number)
                     : libusb_kernel_driver_active(devh.usb_handle, interface_number);
  return r == LIBUSB_ERROR_NO_DEVICE;
}

// libusb_set_interface_alt_setting() unless the device is gone.
inline int set_alt_setting(const UvcDeviceHandle &devh, int interface_number, int alt) {
  if (device_gone(devh, interface_number)) return LIBUSB_ERROR_NO_DEVICE;
  return libusb_set_interface_alt_setting(devh.usb_handle, interface_number, alt);
}

}  // namespace vorla::uvc
