// Camera discovery, open and close: the UVC context, the device listing, the
// stream geometry of a camera, and the one camera the SDK keeps open.
#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "c_string.h"
#include "liboskel.h"
#include "liboskel_state.h"
#include "oskel_log.h"

namespace oskel {
namespace {

struct DeviceListFree {
  void operator()(UvcDevice **list) const { uvc_free_device_list(list, 1); }
};
struct DescriptorFree {
  void operator()(UvcDeviceDescriptor *desc) const { uvc_free_device_descriptor(desc); }
};
struct DeviceInfoFree {
  void operator()(UvcDeviceInfo *info) const { uvc_free_device_info(info); }
};
using DescriptorPtr = std::unique_ptr<UvcDeviceDescriptor, DescriptorFree>;

constexpr std::size_t kGuidBytes = sizeof(UvcFormatDesc{}.guidFormat);
constexpr std::uint32_t kIntervalsPerSecond = 10000000;  // 100 ns units

// The GUID's leading text ("YUY2", "MJPG"): its bytes up to the first zero,
// never more than the 16 bytes of the GUID.
std::string_view guid_text(const UvcFormatDesc &format) {
  const auto *bytes = reinterpret_cast<const char *>(format.guidFormat);
  const char *end = std::find(bytes, bytes + kGuidBytes, '\0');
  return {bytes, static_cast<std::size_t>(end - bytes)};
}

void fill_info(CameraInfo &entry, const UvcFormatDesc &format, const UvcFrameDesc &frame) {
  entry.format = c_string_copy(guid_text(format));
  entry.width = frame.wWidth;
  entry.height = frame.wHeight;
  entry.frame_size = static_cast<int32_t>(frame.dwMaxVideoFrameBufferSize);
  if (frame.interval_list == nullptr) return;  // a continuous range gives no rates
  for (std::size_t i = 0; i < OSKEL_CAMERA_INFO_FPS_COUNT && frame.interval_list[i] != 0; ++i)
    entry.fps[i] = static_cast<int32_t>(kIntervalsPerSecond / frame.interval_list[i]);
}

bool names_open_camera(const DeviceConfig &cfg) {
  return cur_dev_cfg.pid != 0 && cur_dev_cfg.pid == cfg.pid && cur_dev_cfg.vid != 0 &&
         cur_dev_cfg.vid == cfg.vid && cur_dev_cfg.name.has_value() && cfg.name != nullptr &&
         *cur_dev_cfg.name == cfg.name;
}

// A fresh UVC context (and with it a fresh libusb context) while no camera
// is open, so that a listing or a search sees the devices attached now.
// libusb keeps each context's device list up to date only through hotplug
// events: a libusb built without udev learns of devices from the kernel's
// netlink uevents, which a container, a minimal board image or an emulated
// bus may never deliver, so a camera re-plugged (or back on a new device
// number after a reset) would stay unlisted for the life of the context. A
// new context scans the bus when it is made. Nothing else holds a device of
// the old context then: the one reference the SDK keeps (`dev`) is dropped
// first, and the lists it hands out are freed before its functions return.
// The context stays as it is when it cannot be replaced.
void refresh_context_when_idle() {
  if (ctx == nullptr) return;
  {
    std::shared_lock lock(camera_lock);
    if (devh != nullptr) return;
  }
  UvcContext *fresh = nullptr;
  if (uvc_init(&fresh, nullptr) < 0 || fresh == nullptr) return;
  replace_dev(nullptr);
  uvc_exit(ctx);
  ctx = fresh;
}

// Finds the camera; a camera not in the list is looked for once more in a
// fresh context (see refresh_context_when_idle).
int find_camera(UvcDevice **found, const DeviceConfig &cfg, int index) {
  int result = uvc_find_device(ctx, found, cfg.vid, cfg.pid, cfg.name, index);
  if (result < 0) {
    refresh_context_when_idle();
    result = uvc_find_device(ctx, found, cfg.vid, cfg.pid, cfg.name, index);
  }
  return result;
}

// The shared body of uvc_camera_open and uvc_camera_open_same; messages name
// the public function.
int open_camera(const char *function, const DeviceConfig &cfg, int index, bool same) {
  // Only the camera named in cur_dev_cfg is recognised by its identity; any
  // other open handle (a camera without a product string, one that was reset)
  // is refused too, because a second handle would replace it unclosed.
  if (names_open_camera(cfg) || devh != nullptr) {
    if (same) {
      OSKEL_LOG_ERROR_AS(function, "uvc camera already opened!\n");
    } else {
      OSKEL_LOG_ERROR_AS(function, "dev already opened!\n");
    }
    return OSKEL_ERR_ALREADY_OPEN;
  }
  UvcDevice *found = nullptr;
  int result = find_camera(&found, cfg, index);
  if (result < 0) {
    OSKEL_LOG_ERROR_AS(function, "uvc camera find device failed (uvc_error_code:%d)\n", result);
    return OSKEL_ERR_NOT_FOUND;
  }
  replace_dev(found);

  UvcDeviceHandle *opened = nullptr;
  result = uvc_open(dev, &opened);
  if (result < 0) {
    OSKEL_LOG_ERROR_AS(function, "uvc camera open device failed (uvc_error_code:%d)\n", result);
    return OSKEL_ERR_OPEN;
  }
  {
    std::unique_lock lock(camera_lock);
    devh = opened;
  }

  UvcDeviceDescriptor *raw_desc = nullptr;
  result = uvc_get_device_descriptor(dev, &raw_desc);
  const DescriptorPtr desc(raw_desc);
  if (result < 0 || desc == nullptr) {
    OSKEL_LOG_ERROR_AS(function, "uvc get device descriptor failed (uvc_error_code:%d)\n", result);
    return OSKEL_ERR_DEVICE_DESCRIPTOR;
  }
  cur_dev_cfg.pid = desc->product_id;
  cur_dev_cfg.vid = desc->vendor_id;
  if (desc->product != nullptr) {
    cur_dev_cfg.name = desc->product;
  } else {
    cur_dev_cfg.name.reset();
    OSKEL_LOG_ERROR_AS(function, "product name is empty!\n");
  }
  uvc_print_diag(devh, stderr);
  OSKEL_LOG_DEBUG_AS(function, "uvc camera opened success\n");
  return OSKEL_SUCCESS;
}

// Takes the open handle out of the shared state; transfers in flight on
// other threads finish first, later ones find no camera.
UvcDeviceHandle *take_devh() {
  std::unique_lock lock(camera_lock);
  UvcDeviceHandle *handle = devh;
  devh = nullptr;
  return handle;
}

}  // namespace
}  // namespace oskel

using namespace oskel;

extern "C" {

int uvc_camera_init(void) {
  if (ctx != nullptr) {
    // A second context would orphan the first together with its open camera.
    OSKEL_LOG_DEBUG("uvc camera init success (uvc_error_code:%d)\n", UVC_SUCCESS);
    return OSKEL_SUCCESS;
  }
  const int result = uvc_init(&ctx, nullptr);
  if (result < 0) {
    ctx = nullptr;
    OSKEL_LOG_ERROR("uvc camera init failed (uvc_error_code:%d)\n", result);
    return OSKEL_ERR_UVC_INIT;
  }
  OSKEL_LOG_DEBUG("uvc camera init success (uvc_error_code:%d)\n", result);
  return OSKEL_SUCCESS;
}

int uvc_camera_list(DeviceConfig *list) {
  if (list == nullptr) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  refresh_context_when_idle();
  UvcDevice **raw_list = nullptr;
  const int result = uvc_get_device_list(ctx, &raw_list);
  if (result != UVC_SUCCESS) {
    OSKEL_LOG_ERROR("uvc camera get device list failed (uvc_error_code:%d)\n", result);
    return OSKEL_ERR_DEVICE_LIST;
  }
  const std::unique_ptr<UvcDevice *, DeviceListFree> devices(raw_list);
  const std::span<DeviceConfig> table(list, OSKEL_CAMERA_LIST_CAPACITY);
  table[0] = DeviceConfig{};
  std::size_t used = 0;
  for (UvcDevice **it = devices.get(); it != nullptr && *it != nullptr; ++it) {
    if (used == table.size()) break;  // the caller's table is full
    UvcDeviceDescriptor *raw_desc = nullptr;
    if (uvc_get_device_descriptor(*it, &raw_desc) < 0 || raw_desc == nullptr) continue;
    const DescriptorPtr desc(raw_desc);
    DeviceConfig &entry = table[used++];
    entry.pid = desc->product_id;
    entry.vid = desc->vendor_id;
    if (desc->product != nullptr) {
      entry.name = c_string_copy(desc->product);
    } else {
      OSKEL_LOG_DEBUG("product name is null!\n");
    }
  }
  OSKEL_LOG_DEBUG("uvc camera devices listed\n");
  return OSKEL_SUCCESS;
}

int uvc_camera_info_get(DeviceConfig cfg, CameraInfo *infos) {
  if (infos == nullptr) {
    OSKEL_LOG_ERROR("parameter error\n");
    return OSKEL_ERR_PARAM;
  }
  UvcDevice *found = nullptr;
  int result = find_camera(&found, cfg, 0);
  if (result < 0) {
    OSKEL_LOG_ERROR("uvc camera find device failed (uvc_error_code:%d)\n", result);
    return OSKEL_ERR_NOT_FOUND;
  }
  replace_dev(found);

  UvcDeviceInfo *raw_info = nullptr;
  result = uvc_get_device_info(dev, &raw_info);
  const std::unique_ptr<UvcDeviceInfo, DeviceInfoFree> info(raw_info);
  if (result < 0 || info == nullptr) {
    OSKEL_LOG_ERROR("uvc camera get device info failed (uvc_error_code:%d)\n", result);
    return OSKEL_ERR_DESCRIPTORS;
  }

  const std::span<CameraInfo> table(infos, OSKEL_CAMERA_INFO_CAPACITY);
  table[0] = CameraInfo{};
  const UvcStreamingInterface *streaming = info->streaming_interfaces;
  if (streaming == nullptr) return OSKEL_SUCCESS;
  std::size_t used = 0;
  for (const UvcFormatDesc *format = streaming->format_descs; format != nullptr;
       format = format->next) {
    for (const UvcFrameDesc *frame = format->frames; frame != nullptr; frame = frame->next) {
      if (used == table.size()) return OSKEL_SUCCESS;  // the caller's table is full
      fill_info(table[used++], *format, *frame);
    }
  }
  return OSKEL_SUCCESS;
}

int uvc_camera_open(DeviceConfig cfg) {
  return open_camera(__func__, cfg, 0, false);
}

int uvc_camera_open_same(DeviceConfig cfg, int same_idx) {
  return open_camera(__func__, cfg, same_idx, true);
}

void uvc_camera_close(void) {
  UvcDeviceHandle *handle = take_devh();
  if (handle == nullptr) return;
  uvc_close(handle);
  OSKEL_LOG_DEBUG("uvc camera closed\n");
  replace_dev(nullptr);
  cur_dev_cfg = OpenCameraIdentity{};
}

void uvc_camera_release(void) {
  // The context may not outlive the handle or the device reference it made.
  if (UvcDeviceHandle *handle = take_devh(); handle != nullptr) uvc_close(handle);
  replace_dev(nullptr);
  cur_dev_cfg = OpenCameraIdentity{};
  uvc_exit(ctx);
  ctx = nullptr;
  OSKEL_LOG_DEBUG("UVC exited\n");
}

int uvc_camera_reset(void) {
  int result = LIBUSB_ERROR_NO_DEVICE;
  {
    std::shared_lock lock(camera_lock);
    if (devh != nullptr) result = libusb_reset_device(devh->usb_handle);
  }
  if (result < 0) {
    OSKEL_LOG_ERROR("reset device failed:(usb_err_code %d)\n", result);
    return OSKEL_ERR_RESET;
  }
  handoff.release();
  cur_dev_cfg = OpenCameraIdentity{};
  return OSKEL_SUCCESS;
}

int uvc_control_clear_halt(void) {
  int result = LIBUSB_ERROR_NOT_FOUND;
  {
    std::shared_lock lock(camera_lock);
    if (devh == nullptr) {
      result = LIBUSB_ERROR_NO_DEVICE;
    } else if (devh->streams != nullptr && devh->streams->streaming_interface != nullptr) {
      result = libusb_clear_halt(devh->usb_handle,
                                 devh->streams->streaming_interface->bEndpointAddress);
    }
  }
  if (result < 0) {
    OSKEL_LOG_ERROR("libusb clear halt failed:%d\n", result);
    return OSKEL_ERR_CLEAR_HALT;
  }
  return OSKEL_SUCCESS;
}

}  // extern "C"
