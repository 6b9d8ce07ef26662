// Frames: allocation, sizing, duplication and the pixel conversions.
#include "vorla_uvc.h"

extern "C" {

VORLA_API UvcFrame *uvc_allocate_frame(size_t) {
  return nullptr;  // implemented with streaming support
}

VORLA_API void uvc_free_frame(UvcFrame *) {
  // implemented with streaming support
}

VORLA_API int uvc_ensure_frame_size(UvcFrame *, size_t) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_duplicate_frame(const UvcFrame *, UvcFrame *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_yuyv2rgb(const UvcFrame *, UvcFrame *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_yuyv2bgr(const UvcFrame *, UvcFrame *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_uyvy2rgb(const UvcFrame *, UvcFrame *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_uyvy2bgr(const UvcFrame *, UvcFrame *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_yuyv2y(const UvcFrame *, UvcFrame *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_yuyv2uv(const UvcFrame *, UvcFrame *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_any2rgb(const UvcFrame *, UvcFrame *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_any2bgr(const UvcFrame *, UvcFrame *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

}  // extern "C"
