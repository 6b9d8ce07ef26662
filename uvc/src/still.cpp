// Still image capture: the still probe/commit controls, the choice of a
// still size and the still trigger.
#include "ctrl_wire.h"
#include "device_handle_private.h"
#include "negotiation.h"
#include "stream_private.h"
#include "vorla_uvc.h"

namespace vorla::uvc {
namespace {

// The open stream of the handle on this interface, or null.
UvcStreamHandlePrivate *stream_on(UvcDeviceHandle *devh, std::uint8_t interface_number) {
  // A handle without private state has no stream list to search, so it counts as having no open
  // stream.
  if (devh->priv == nullptr) return nullptr;
  for (const auto &stream : devh->priv->streams)
    if (stream->pub.streaming_interface != nullptr &&
        stream->pub.streaming_interface->bInterfaceNumber == interface_number)
      return stream.get();
  return nullptr;
}

}  // namespace
}  // namespace vorla::uvc

extern "C" {

// Sends the still record for UVC_SET_CUR; every other request reads one from the device. A nonzero
// `probe` picks the probe control, zero the commit control. The caller must set `bInterfaceNumber`
// beforehand, even for a read, since it addresses the request. A failed or short read leaves
// `*ctrl` untouched.
int uvc_query_still_ctrl(UvcDeviceHandle *devh, UvcStillCtrl *ctrl, uint8_t probe, int req) {
  using namespace vorla::uvc;
  if (devh == nullptr || devh->usb_handle == nullptr || ctrl == nullptr)
    return UVC_ERROR_INVALID_PARAM;
  // The control selector travels in the high byte of wValue with the low byte zero: a selector of
  // 3 would go out as 0x0300.
  const std::uint16_t value = static_cast<std::uint16_t>(
      (probe != 0 ? kVsStillProbeControl : kVsStillCommitControl) << 8);
  const std::uint16_t index = ctrl->bInterfaceNumber;

  if (req == UVC_SET_CUR) {
    StillCtrlWire wire = serialize(*ctrl);
    const int r = libusb_control_transfer(devh->usb_handle, kRequestOut, UVC_SET_CUR, value,
                                          index, wire.data(), kStillCtrlBytes, kControlTimeoutMs);
    // libusb returns the number of bytes moved, so a positive count has to become UVC_SUCCESS;
    // negative errors pass through unchanged.
    return r < 0 ? r : static_cast<int>(UVC_SUCCESS);
  }
  StillCtrlWire wire{};
  const int r = libusb_control_transfer(devh->usb_handle, kRequestIn,
                                        static_cast<std::uint8_t>(req), value, index,
                                        wire.data(), kStillCtrlBytes, kControlTimeoutMs);
  if (r < 0) return r;
  // A shorter answer is no record: nothing of it is taken, and an empty one
  // must not read as success.
  if (r < static_cast<int>(kStillCtrlBytes)) return UVC_ERROR_IO;
  deserialize(wire, *ctrl);
  return UVC_SUCCESS;
}

// Offers the record, reads back what the device made of it into the same struct, and commits that
// answer rather than the caller's original values. A failure at either probe step returns before
// anything is committed.
int uvc_probe_still_ctrl(UvcDeviceHandle *devh, UvcStillCtrl *still_ctrl) {
  int r = uvc_query_still_ctrl(devh, still_ctrl, 1, UVC_SET_CUR);
  if (r != UVC_SUCCESS) return r;
  r = uvc_query_still_ctrl(devh, still_ctrl, 1, UVC_GET_CUR);
  if (r != UVC_SUCCESS) return r;
  return uvc_query_still_ctrl(devh, still_ctrl, 0, UVC_SET_CUR);
}

int uvc_get_still_ctrl_format_size(UvcDeviceHandle *devh, UvcStreamCtrl *ctrl,
                                   UvcStillCtrl *still_ctrl, int width, int height) {
  using namespace vorla::uvc;
  if (devh == nullptr || ctrl == nullptr || still_ctrl == nullptr)
    return UVC_ERROR_INVALID_PARAM;
  const UvcStreamingInterface *sif = find_streaming_interface(devh, ctrl->bInterfaceNumber);
  // An unknown interface and one with another capture method give the same error.
  if (sif == nullptr || sif->bStillCaptureMethod != kStillMethodTrigger)
    return UVC_ERROR_NOT_SUPPORTED;

  for (const UvcFormatDesc *fmt = sif->format_descs; fmt != nullptr; fmt = fmt->next) {
    if (fmt->bFormatIndex != ctrl->bFormatIndex) continue;
    // The still probe needs the interface number before it can be read.
    still_ctrl->bInterfaceNumber = ctrl->bInterfaceNumber;
    (void)uvc_query_still_ctrl(devh, still_ctrl, 1, UVC_GET_MAX);
    for (const UvcStillFrameDesc *still = fmt->still_frames; still != nullptr;
         still = still->next)
      for (const UvcStillFrameRes *size = still->image_sizes; size != nullptr;
           size = size->next) {
        // Only an exact match counts; there is no nearest size. The first match ends the search
        // with the result of its negotiation.
        if (size->wWidth != width || size->wHeight != height) continue;
        // The selection is written after the GET_MAX read, whose answer would otherwise overwrite
        // it. If that read failed, the remaining fields are still the caller's.
        still_ctrl->bInterfaceNumber = ctrl->bInterfaceNumber;
        still_ctrl->bFormatIndex = fmt->bFormatIndex;
        // The index comes from the matched size entry, not from the still frame descriptor that
        // holds it.
        still_ctrl->bFrameIndex = size->bResolutionIndex;
        still_ctrl->bCompressionIndex = 0;
        return uvc_probe_still_ctrl(devh, still_ctrl);
      }
  }
  // Reached when the format index is unknown or no size matches; in the latter case `still_ctrl`
  // may already hold the device's maximum values.
  return UVC_ERROR_INVALID_MODE;
}

int uvc_trigger_still(UvcDeviceHandle *devh, UvcStillCtrl *still_ctrl) {
  using namespace vorla::uvc;
  if (devh == nullptr || devh->usb_handle == nullptr || still_ctrl == nullptr)
    return UVC_ERROR_INVALID_PARAM;
  const UvcStreamHandlePrivate *stream = stream_on(devh, still_ctrl->bInterfaceNumber);
  // The trigger needs a running stream on the same interface; one merely opened is refused.
  if (stream == nullptr || !stream->is_running.load()) return UVC_ERROR_NOT_SUPPORTED;
  // `stream_on` skips streams without a streaming interface, so this pointer is not null.
  if (stream->pub.streaming_interface->bStillCaptureMethod != kStillMethodTrigger)
    return UVC_ERROR_NOT_SUPPORTED;
  std::uint8_t trigger = 1;  // "transmit still image"
  const int r = libusb_control_transfer(
      devh->usb_handle, kRequestOut, UVC_SET_CUR,
      static_cast<std::uint16_t>(kVsStillImageTriggerControl << 8),
      still_ctrl->bInterfaceNumber, &trigger, 1, kControlTimeoutMs);
  return r < 0 ? r : static_cast<int>(UVC_SUCCESS);
}

}  // extern "C"
