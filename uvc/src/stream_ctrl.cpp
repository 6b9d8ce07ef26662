// Stream negotiation: frame lookup and the probe/commit control queries.
#include <algorithm>
#include <array>

#include "byte_reader.h"
#include "ctrl_wire.h"
#include "negotiation.h"
#include "vorla_uvc.h"

namespace vorla::uvc {

UvcStreamingInterface *find_streaming_interface(UvcDeviceHandle *devh,
                                                std::uint8_t interface_number) {
  if (devh == nullptr || devh->info == nullptr) return nullptr;
  for (UvcStreamingInterface *sif = devh->info->streaming_interfaces; sif != nullptr;
       sif = sif->next)
    if (sif->bInterfaceNumber == interface_number) return sif;
  return nullptr;
}

namespace {

// Some devices leave the frame size to the host; the frame descriptor knows
// it for uncompressed formats.
void fill_frame_size(UvcDeviceHandle *devh, UvcStreamCtrl &ctrl) {
  if (ctrl.dwMaxVideoFrameSize != 0) return;
  if (const UvcFrameDesc *frame = uvc_find_frame_desc(devh, ctrl.bFormatIndex, ctrl.bFrameIndex))
    ctrl.dwMaxVideoFrameSize = frame->dwMaxVideoFrameBufferSize;
}

}  // namespace

void absorb_stream_ctrl(UvcDeviceHandle *devh, std::span<const std::uint8_t> wire,
                        UvcStreamCtrl &ctrl) {
  deserialize(wire, ctrl);
  // Before UVC 1.1 the control has no clock field; the device's clock is the
  // one its VideoControl header declares.
  if (wire.size() < kStreamCtrlLong)
    ctrl.dwClockFrequency = devh->info->control_interface.dwClockFrequency;
  fill_frame_size(devh, ctrl);
}

int take_stream_ctrl_answer(UvcDeviceHandle *devh, std::span<const std::uint8_t> answer,
                            int received, UvcStreamCtrl &ctrl) {
  if (received < 0) return received;
  const std::size_t got = std::min(static_cast<std::size_t>(received), answer.size());
  if (got < kStreamCtrlShort) return UVC_ERROR_IO;
  if (got < answer.size()) {
    // Only the common fields came: the clock and the one-byte fields after
    // them keep the values they had.
    deserialize(answer.first(kStreamCtrlShort), ctrl);
    fill_frame_size(devh, ctrl);
    return UVC_SUCCESS;
  }
  absorb_stream_ctrl(devh, answer, ctrl);
  return UVC_SUCCESS;
}

}  // namespace vorla::uvc

extern "C" {

UvcFrameDesc *uvc_find_frame_desc(UvcDeviceHandle *devh, uint16_t format_id,
                                  uint16_t frame_id) {
  if (devh == nullptr || devh->info == nullptr) return nullptr;
  for (UvcStreamingInterface *sif = devh->info->streaming_interfaces; sif != nullptr;
       sif = sif->next)
    for (UvcFormatDesc *format = sif->format_descs; format != nullptr; format = format->next) {
      if (format->bFormatIndex != format_id) continue;
      for (UvcFrameDesc *frame = format->frames; frame != nullptr; frame = frame->next)
        if (frame->bFrameIndex == frame_id) return frame;
    }
  return nullptr;
}

int uvc_query_stream_ctrl(UvcDeviceHandle *devh, UvcStreamCtrl *ctrl, uint8_t probe,
                          int req) {
  using namespace vorla::uvc;
  if (devh == nullptr || devh->usb_handle == nullptr || devh->info == nullptr ||
      ctrl == nullptr)
    return UVC_ERROR_INVALID_PARAM;
  const std::uint16_t bcd = devh->info->control_interface.bcdUVC;
  const auto length = static_cast<std::uint16_t>(stream_ctrl_length(bcd));
  const std::uint16_t value =
      static_cast<std::uint16_t>((probe != 0 ? kVsProbeControl : kVsCommitControl) << 8);
  const std::uint16_t index = ctrl->bInterfaceNumber;

  if (req == UVC_SET_CUR) {
    StreamCtrlWire wire = serialize(*ctrl);
    const int r = libusb_control_transfer(devh->usb_handle, kRequestOut, UVC_SET_CUR, value,
                                          index, wire.data(), length, kControlTimeoutMs);
    return r < 0 ? r : static_cast<int>(UVC_SUCCESS);
  }

  StreamCtrlWire wire{};
  const int r = libusb_control_transfer(devh->usb_handle, kRequestIn,
                                        static_cast<std::uint8_t>(req), value, index,
                                        wire.data(), length, kControlTimeoutMs);
  return take_stream_ctrl_answer(devh, std::span<const std::uint8_t>(wire.data(), length), r,
                                 *ctrl);
}

int uvc_probe_stream_ctrl(UvcDeviceHandle *devh, UvcStreamCtrl *ctrl) {
  // One exchange only: the device's answer is what the caller commits, and
  // a device that keeps disagreeing shows at commit or stream start.
  (void)uvc_query_stream_ctrl(devh, ctrl, 1, UVC_SET_CUR);
  (void)uvc_query_stream_ctrl(devh, ctrl, 1, UVC_GET_CUR);
  return UVC_SUCCESS;
}

}  // extern "C"
