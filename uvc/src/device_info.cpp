// Building and releasing a device's descriptor tree.
#include <memory>

#include "c_edge.h"
#include "device_info_private.h"
#include "raw_config.h"
#include "vorla_uvc.h"

namespace vorla::uvc {

// Builds descriptor trees from one of two sources, a device's first configuration or raw bytes,
// and sends both through the same scan. Each builder stores the configuration in the private
// record before scanning, because the scan starts from pub.config_descriptor. Until the scan
// succeeds a unique_ptr owns the record, so an error frees the partial tree and leaves the
// caller's pointer untouched.
int build_tree(UvcDeviceInfoPrivate &info) { return uvc_scan_control(&info.pub); }

}  // namespace vorla::uvc

extern "C" {

int uvc_get_device_info(UvcDevice *dev, UvcDeviceInfo **out) {
  if (dev == nullptr || out == nullptr) return UVC_ERROR_INVALID_PARAM;
  return vorla::uvc::guarded([&] {
    auto info = std::make_unique<UvcDeviceInfoPrivate>();
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_config_descriptor(dev->usb_device, 0, &config) != LIBUSB_SUCCESS)
      return static_cast<int>(UVC_ERROR_IO);
    info->usb_config.reset(config);
    info->pub.config_descriptor = config;
    const int r = vorla::uvc::build_tree(*info);
    if (r != UVC_SUCCESS) return r;
    *out = &info.release()->pub;
    return static_cast<int>(UVC_SUCCESS);
  });
}

void uvc_free_device_info(UvcDeviceInfo *info) {
  if (info == nullptr) return;
  // The public part sits inside the private record, so freeing goes through priv.
  std::unique_ptr<UvcDeviceInfoPrivate> owned(info->priv);
}

int uvc_parse_config_bytes(const uint8_t *bytes, size_t size, UvcDeviceInfo **out) {
  // A null pointer is accepted with size 0, which makes an empty span for the parser to judge.
  if ((bytes == nullptr && size != 0) || out == nullptr) return UVC_ERROR_INVALID_PARAM;
  return vorla::uvc::guarded([&] {
    auto info = std::make_unique<UvcDeviceInfoPrivate>();
    info->raw_config = vorla::uvc::RawConfig::parse(
        std::span<const uint8_t>(bytes, size));
    if (!info->raw_config) return static_cast<int>(UVC_ERROR_IO);
    info->pub.config_descriptor = info->raw_config->descriptor();
    const int r = vorla::uvc::build_tree(*info);
    if (r != UVC_SUCCESS) return r;
    *out = &info.release()->pub;
    return static_cast<int>(UVC_SUCCESS);
  });
}

}  // extern "C"
