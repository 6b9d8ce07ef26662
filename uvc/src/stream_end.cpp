// Reporting a stream that can deliver no more frames: its endpoint stayed
// halted, or every transfer retired while it was meant to run.
#include "vorla_uvc_stream_end.h"

#include <mutex>

#include "device_handle_private.h"
#include "stream_internal.h"

namespace vorla::uvc {

StreamEndReport stream_end(UvcDeviceHandle *devh) {
  if (devh == nullptr || devh->priv == nullptr) return {};
  for (const auto &stream : devh->priv->streams) {
    UvcStreamHandlePrivate &s = *stream;
    if (!s.is_running.load() || s.pub.streaming_interface == nullptr) continue;
    const std::lock_guard guard(s.lock);
    const std::uint8_t endpoint = s.pub.streaming_interface->bEndpointAddress;
    if (s.halt_given_up) return {StreamEnd::kHaltedForGood, endpoint, s.halt_clears, s.halt_by_error};
    if (!all_transfers_retired(s)) continue;
    return {s.ended_by == LIBUSB_TRANSFER_NO_DEVICE ? StreamEnd::kDeviceGone : StreamEnd::kTransfersFailed,
            endpoint, s.halt_clears};
  }
  return {};
}

}  // namespace vorla::uvc
