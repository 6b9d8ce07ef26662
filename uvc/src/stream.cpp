// Streaming: stream open, commit, start, stop and close, transfer
// completion, payload assembly and frame delivery.
#include "device_handle_private.h"
#include "stream_private.h"
#include "vorla_uvc.h"

extern "C" {

VORLA_API int uvc_stream_open_ctrl(UvcDeviceHandle *, UvcStreamHandle **,
                                   UvcStreamCtrl *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_stream_ctrl(UvcStreamHandle *, UvcStreamCtrl *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_stream_start(UvcStreamHandle *, UvcFrameCallback, void *,
                               uint8_t) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_stream_start_iso(UvcStreamHandle *, UvcFrameCallback,
                                   void *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_stream_get_frame(UvcStreamHandle *, UvcFrame **, int32_t) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_stream_stop(UvcStreamHandle *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API void uvc_stream_close(UvcStreamHandle *, int) {
  // implemented with streaming support
}

VORLA_API int uvc_start_streaming(UvcDeviceHandle *, UvcStreamCtrl *,
                                  UvcFrameCallback, void *, uint8_t) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_start_iso_streaming(UvcDeviceHandle *, UvcStreamCtrl *,
                                      UvcFrameCallback, void *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API void uvc_stop_streaming(UvcDeviceHandle *, int) {
  // implemented with streaming support
}

VORLA_API UvcFrameDesc *uvc_find_frame_desc_stream(UvcStreamHandle *,
                                                   uint16_t, uint16_t) {
  return nullptr;  // implemented with streaming support
}

VORLA_API void LIBUSB_CALL _uvc_stream_callback(libusb_transfer *) {
  // implemented with streaming support
}

VORLA_API void _uvc_process_payload(UvcStreamHandle *, const uint8_t *,
                                    size_t) {
  // implemented with streaming support
}

VORLA_API void _uvc_swap_buffers(UvcStreamHandle *) {
  // implemented with streaming support
}

VORLA_API void _uvc_populate_frame(UvcStreamHandle *) {
  // implemented with streaming support
}

VORLA_API void *_uvc_user_caller(void *) {
  return nullptr;  // implemented with streaming support
}

}  // extern "C"
