// Owning pointers for the libusb objects the layer holds, so that each one
// is released exactly once by its matching libusb function.
#pragma once

#include <libusb.h>

#include <memory>

namespace vorla::uvc {

struct TransferDeleter {
  void operator()(libusb_transfer *transfer) const noexcept {
    libusb_free_transfer(transfer);
  }
};
using TransferPtr = std::unique_ptr<libusb_transfer, TransferDeleter>;

struct ConfigDescriptorDeleter {
  void operator()(libusb_config_descriptor *config) const noexcept {
    libusb_free_config_descriptor(config);
  }
};
using ConfigDescriptorPtr =
    std::unique_ptr<libusb_config_descriptor, ConfigDescriptorDeleter>;

struct DeviceHandleDeleter {
  void operator()(libusb_device_handle *handle) const noexcept {
    libusb_close(handle);
  }
};
using UsbHandlePtr = std::unique_ptr<libusb_device_handle, DeviceHandleDeleter>;

}  // namespace vorla::uvc
