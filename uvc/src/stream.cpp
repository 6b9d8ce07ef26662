// Streams: open, commit, start, stop and close, and the one-call start and
// stop that the camera SDK uses. A stream's lifetime is decided here and in
// the stream_*.cpp files beside it (its transfers' completions, its frames
// on their way out, its state); the transfer slots, the frame assembly and
// the hand-over below them are given what they need and call nothing back.
#include <pthread.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "device_handle_private.h"
#include "format_table.h"
#include "negotiation.h"
#include "stream_internal.h"
#include "usb_presence.h"
#include "vorla_uvc.h"

namespace vorla::uvc {
namespace {

UvcStreamHandlePrivate *stream_of(UvcStreamHandle *strmh) {
  return strmh == nullptr ? nullptr : strmh->priv;
}

// How the stream's data travels: isochronous through the chosen alternate
// setting, or bulk. Selects the alternate setting for isochronous streams.
int plan_transport(UvcStreamHandlePrivate &s, TransferShape &shape) {
  UvcDeviceHandle *devh = s.pub.device_handle;
  const libusb_config_descriptor *config = devh->info->config_descriptor;
  const std::uint8_t number = s.pub.streaming_interface->bInterfaceNumber;
  if (config == nullptr || config->interface == nullptr || number >= config->bNumInterfaces)
    return UVC_ERROR_INVALID_PARAM;
  const libusb_interface &iface = config->interface[number];

  if (iface.num_altsetting > 1) {
    IsoPlan plan;
    const int chosen = choose_iso_plan(iface, s.pub.streaming_interface->bEndpointAddress,
                                       s.ctrl.dwMaxPayloadTransferSize, bandwidth_factor,
                                       s.ctrl.dwMaxVideoFrameSize, plan);
    if (chosen != UVC_SUCCESS) return chosen;
    // A restart finds the interface still at the setting of the last run,
    // and a camera may go on with the frame it was sending then; passing
    // through setting 0 makes it begin again with a whole frame.
    if (s.alternate_setting != 0) (void)set_alt_setting(*devh, plan.interface_number, 0);
    const int r = set_alt_setting(*devh, plan.interface_number, plan.alternate_setting);
    if (r != LIBUSB_SUCCESS) return r;
    s.alternate_setting = plan.alternate_setting;
    shape = {true, plan.packets, plan.capacity, plan.transfer_bytes()};
    return UVC_SUCCESS;
  }
  // A bulk payload of 0 bytes would make transfers that carry nothing.
  if (s.ctrl.dwMaxPayloadTransferSize == 0) return UVC_ERROR_INVALID_MODE;
  shape = {false, 0, 0,
           std::min<std::size_t>(s.ctrl.dwMaxPayloadTransferSize, kMaxBulkTransferBytes)};
  return UVC_SUCCESS;
}

// Everything of a start up to the submission; on failure the stream is not
// running and nothing of the attempt is left.
int prepare_start(UvcStreamHandlePrivate &s, Slots &made) {
  const UvcFrameDesc *frame =
      uvc_find_frame_desc_stream(&s.pub, s.ctrl.bFormatIndex, s.ctrl.bFrameIndex);
  if (frame == nullptr || frame->parent == nullptr) return UVC_ERROR_INVALID_PARAM;
  const std::optional<UvcFrameFormat> format =
      concrete_format_of(Guid(frame->parent->guidFormat, 16));
  if (!format) return UVC_ERROR_NOT_SUPPORTED;
  s.stream_format = *format;

  TransferShape shape;
  const int planned = plan_transport(s, shape);
  if (planned != UVC_SUCCESS) return planned;
  const TransferTarget target{s.pub.device_handle->usb_handle,
                              s.pub.streaming_interface->bEndpointAddress, _uvc_stream_callback,
                              &s.pub};
  return make_transfers(target, shape, made);
}

void join_user_thread(UvcStreamHandlePrivate &s) {
  if (!s.user_thread.joinable()) return;
  // Stopping from the callback itself cannot wait for the callback to end;
  // the thread leaves its loop on its own once the callback returns.
  if (s.user_thread.get_id() == std::this_thread::get_id())
    s.user_thread.detach();
  else
    s.user_thread.join();
}

}  // namespace
}  // namespace vorla::uvc

extern "C" {

int uvc_stream_open_ctrl(UvcDeviceHandle *devh, UvcStreamHandle **strmh,
                         UvcStreamCtrl *ctrl) {
  using namespace vorla::uvc;
  if (devh == nullptr || devh->priv == nullptr || devh->info == nullptr || strmh == nullptr ||
      ctrl == nullptr)
    return UVC_ERROR_INVALID_PARAM;
  UvcDeviceHandlePrivate &handle = *devh->priv;
  for (const auto &open : handle.streams)
    if (open->pub.streaming_interface->bInterfaceNumber == ctrl->bInterfaceNumber)
      return UVC_ERROR_BUSY;
  UvcStreamingInterface *sif = find_streaming_interface(devh, ctrl->bInterfaceNumber);
  if (sif == nullptr) return UVC_ERROR_INVALID_PARAM;

  // Held from the start as the handle's list holds it: freed by
  // destroy_stream (stream_state.cpp), which knows what a stream holds.
  std::unique_ptr<UvcStreamHandlePrivate, void (*)(UvcStreamHandlePrivate *)> stream(
      nullptr, destroy_stream);
  try {
    stream.reset(std::make_unique<UvcStreamHandlePrivate>().release());
  } catch (const std::bad_alloc &) {
    return UVC_ERROR_NO_MEM;
  }
  stream->pub.device_handle = devh;
  stream->pub.streaming_interface = sif;
  stream->user_frame.frame.owns_buffers = true;

  int r = uvc_claim_if(devh, sif->bInterfaceNumber);
  if (r == UVC_SUCCESS) r = uvc_stream_ctrl(&stream->pub, ctrl);
  if (r == UVC_SUCCESS) r = allocate_stream_buffers(*stream);
  if (r == UVC_SUCCESS) {
    try {
      handle.streams.push_back(std::move(stream));
    } catch (const std::bad_alloc &) {
      r = UVC_ERROR_NO_MEM;
    }
  }
  if (r != UVC_SUCCESS) return r;
  relink_streams(handle);
  *strmh = &handle.streams.back()->pub;
  return UVC_SUCCESS;
}

int uvc_stream_ctrl(UvcStreamHandle *strmh, UvcStreamCtrl *ctrl) {
  UvcStreamHandlePrivate *s = vorla::uvc::stream_of(strmh);
  if (s == nullptr || ctrl == nullptr) return UVC_ERROR_INVALID_PARAM;
  if (ctrl->bInterfaceNumber != strmh->streaming_interface->bInterfaceNumber)
    return UVC_ERROR_INVALID_PARAM;
  if (s->is_running.load()) return UVC_ERROR_BUSY;
  int r = uvc_query_stream_ctrl(strmh->device_handle, ctrl, 0, UVC_SET_CUR);
  // Some firmware stalls the first commit after a probe while it is still
  // settling and takes the same block a moment later; one more try tells
  // such a device from one that refuses the block.
  if (r == LIBUSB_ERROR_PIPE) r = uvc_query_stream_ctrl(strmh->device_handle, ctrl, 0, UVC_SET_CUR);
  if (r != UVC_SUCCESS) return r;
  s->ctrl = *ctrl;
  return UVC_SUCCESS;
}

int uvc_stream_start(UvcStreamHandle *strmh, UvcFrameCallback cb, void *user_data,
                     uint8_t /*flags*/) {
  using namespace vorla::uvc;
  UvcStreamHandlePrivate *s = stream_of(strmh);
  if (s == nullptr) return UVC_ERROR_INVALID_PARAM;
  if (s->is_running.exchange(true)) return UVC_ERROR_BUSY;
  reset_for_start(*s);

  Slots made;
  const int prepared = prepare_start(*s, made);
  if (prepared != UVC_SUCCESS) {
    s->is_running.store(false);
    return prepared;
  }
  {
    const std::lock_guard guard(s->lock);
    s->user_callback = cb;
    s->user_data = user_data;
  }
  if (cb != nullptr) {
    try {
      s->user_thread = std::thread(_uvc_user_caller, strmh);
      pthread_setname_np(s->user_thread.native_handle(), "uvc_frames");
    } catch (const std::system_error &) {
      s->is_running.store(false);
      return UVC_ERROR_NO_MEM;
    }
  }
  // After a failed first submission the stream still counts as running,
  // with nothing in flight, until it is stopped.
  const std::lock_guard guard(s->lock);
  return submit_transfers(s->transfers, made);
}

int uvc_stream_start_iso(UvcStreamHandle *strmh, UvcFrameCallback cb, void *user_data) {
  return uvc_stream_start(strmh, cb, user_data, 0);
}

int uvc_stream_stop(UvcStreamHandle *strmh) {
  using namespace vorla::uvc;
  UvcStreamHandlePrivate *s = stream_of(strmh);
  if (s == nullptr) return UVC_ERROR_INVALID_PARAM;
  if (!s->is_running.exchange(false)) return UVC_ERROR_INVALID_PARAM;
  cancel_and_wait(*s);
  join_user_thread(*s);
  return UVC_SUCCESS;
}

void uvc_stream_close(UvcStreamHandle *strmh, int release_if_flag) {
  using namespace vorla::uvc;
  UvcStreamHandlePrivate *s = stream_of(strmh);
  if (s == nullptr) return;
  if (s->is_running.load()) (void)uvc_stream_stop(strmh);
  join_user_thread(*s);
  UvcDeviceHandle *devh = strmh->device_handle;
  if (release_if_flag == 0) (void)uvc_release_if(devh, strmh->streaming_interface->bInterfaceNumber);
  UvcDeviceHandlePrivate &handle = *devh->priv;
  // Erasing the owner frees the stream: buffers, frame, lock and all.
  std::erase_if(handle.streams, [&](const auto &open) { return open.get() == s; });
  relink_streams(handle);
}

int uvc_start_streaming(UvcDeviceHandle *devh, UvcStreamCtrl *ctrl, UvcFrameCallback cb,
                        void *user_data, uint8_t flags) {
  UvcStreamHandle *strmh = nullptr;
  int r = uvc_stream_open_ctrl(devh, &strmh, ctrl);
  if (r != UVC_SUCCESS) return r;
  r = uvc_stream_start(strmh, cb, user_data, flags);
  if (r != UVC_SUCCESS) uvc_stream_close(strmh, 0);
  return r;
}

int uvc_start_iso_streaming(UvcDeviceHandle *devh, UvcStreamCtrl *ctrl, UvcFrameCallback cb,
                            void *user_data) {
  return uvc_start_streaming(devh, ctrl, cb, user_data, 0);
}

void uvc_stop_streaming(UvcDeviceHandle *devh, int release_if_flag) {
  if (devh == nullptr || devh->priv == nullptr) return;
  // Each close removes its stream from the list, so the first one left is
  // always the next in order.
  while (!devh->priv->streams.empty())
    uvc_stream_close(&devh->priv->streams.front()->pub, release_if_flag);
}

UvcFrameDesc *uvc_find_frame_desc_stream(UvcStreamHandle *strmh, uint16_t format_id,
                                         uint16_t frame_id) {
  if (strmh == nullptr || strmh->streaming_interface == nullptr) return nullptr;
  for (UvcFormatDesc *format = strmh->streaming_interface->format_descs; format != nullptr;
       format = format->next) {
    if (format->bFormatIndex != format_id) continue;
    for (UvcFrameDesc *frame = format->frames; frame != nullptr; frame = frame->next)
      if (frame->bFrameIndex == frame_id) return frame;
  }
  return nullptr;
}

}  // extern "C"
