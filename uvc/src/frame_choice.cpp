// Choosing format, frame size and frame interval for a requested format
// code, size and rate, then probing the choice.
#include "format_table.h"
#include "negotiation.h"
#include "vorla_uvc.h"

namespace vorla::uvc {
namespace {

constexpr std::uint32_t kIntervalUnitsPerSecond = 10000000;  // 100 ns units

std::optional<std::uint32_t> discrete_interval(const UvcFrameDesc &frame, int fps) {
  if (frame.interval_list == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < frame.bFrameIntervalType; ++i) {
    const std::uint32_t interval = frame.interval_list[i];
    if (interval == 0) break;  // the list's terminator: nothing to divide by
    if (fps == 0 || kIntervalUnitsPerSecond / interval == static_cast<std::uint32_t>(fps))
      return interval;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> continuous_interval(const UvcFrameDesc &frame, int fps) {
  const std::uint32_t min = frame.dwMinFrameInterval;
  const std::uint32_t max = frame.dwMaxFrameInterval;
  const auto in_range = [&](std::uint32_t i) { return min <= i && i <= max; };
  if (fps == 0) {
    // Any rate: the rule by division has nothing to divide by, so take what
    // the device itself proposes, or the fastest it allows.
    if (in_range(frame.dwDefaultFrameInterval)) return frame.dwDefaultFrameInterval;
    if (min <= max) return min;
    return std::nullopt;
  }
  const std::uint32_t i = kIntervalUnitsPerSecond / static_cast<std::uint32_t>(fps);
  if (!in_range(i)) return std::nullopt;
  const std::uint32_t offset = i - min;
  if (offset == 0) return i;
  // A step of 0 describes no reachable value besides the minimum.
  if (frame.dwFrameIntervalStep == 0 || offset % frame.dwFrameIntervalStep != 0)
    return std::nullopt;
  return i;
}

}  // namespace

std::optional<std::uint32_t> choose_interval(const UvcFrameDesc &frame, int fps) {
  if (fps < 0) return std::nullopt;
  return frame.bFrameIntervalType == 0 ? continuous_interval(frame, fps)
                                       : discrete_interval(frame, fps);
}

}  // namespace vorla::uvc

extern "C" {

int uvc_get_stream_ctrl_format_size(UvcDeviceHandle *devh, UvcStreamCtrl *ctrl,
                                    UvcFrameFormat format, int width, int height, int fps) {
  if (devh == nullptr || devh->info == nullptr || ctrl == nullptr)
    return UVC_ERROR_INVALID_PARAM;
  // Codes without a row of the table (RGB, BGR, unknown) match no format.
  if (_get_format_entry(format) == nullptr) return UVC_ERROR_INVALID_MODE;

  for (UvcStreamingInterface *sif = devh->info->streaming_interfaces; sif != nullptr;
       sif = sif->next) {
    for (UvcFormatDesc *fmt = sif->format_descs; fmt != nullptr; fmt = fmt->next) {
      if (!_uvc_frame_format_matches_guid(format, fmt->guidFormat)) continue;
      for (UvcFrameDesc *frame = fmt->frames; frame != nullptr; frame = frame->next) {
        if (frame->wWidth != width || frame->wHeight != height) continue;
        // Start from a clean record: a device that stalls GET_MAX (many do
        // not support it) must not leave the caller's stale or uninitialised
        // fields in the probe; fields the host leaves at 0 are the device's
        // to choose.
        *ctrl = UvcStreamCtrl{};
        ctrl->bInterfaceNumber = sif->bInterfaceNumber;
        // The claim stays until the stream or the device is closed; a failed
        // claim shows at commit.
        (void)uvc_claim_if(devh, sif->bInterfaceNumber);
        // The device's maximum values fill the fields that the host does
        // not choose (frame and payload sizes among them).
        (void)uvc_query_stream_ctrl(devh, ctrl, 1, UVC_GET_MAX);
        const std::optional<std::uint32_t> interval = vorla::uvc::choose_interval(*frame, fps);
        if (!interval) continue;
        ctrl->bmHint = 1;  // keep dwFrameInterval fixed
        ctrl->bFormatIndex = fmt->bFormatIndex;
        ctrl->bFrameIndex = frame->bFrameIndex;
        ctrl->dwFrameInterval = *interval;
        return uvc_probe_stream_ctrl(devh, ctrl);
      }
    }
  }
  return UVC_ERROR_INVALID_MODE;
}

}  // extern "C"
