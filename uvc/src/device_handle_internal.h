// Steps of opening and closing that the status code shares.
#pragma once

#include "device_handle_private.h"

namespace vorla::uvc {

// Allocates, fills and submits the status interrupt transfer when the device
// has a status endpoint. Returns 0, UVC_ERROR_NO_MEM or libusb's error.
int start_status_transfer(UvcDeviceHandlePrivate &devh);

// Ends the status transfer: no resubmission from now on, a cancel while it
// is in flight, and a wait (driving libusb events) until libusb has handed
// it back. Safe to call when there is no transfer or it is already idle.
void end_status_transfer(UvcDeviceHandlePrivate &devh);

}  // namespace vorla::uvc
