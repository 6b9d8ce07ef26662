// Stream negotiation: the frame format table, frame lookup, probe/commit and
// still controls.
#include "stream_private.h"
#include "vorla_uvc.h"

bool _uvc_frame_format_matches_guid(UvcFrameFormat, const uint8_t[16]) {
  return false;  // implemented with streaming support
}

extern "C" {

VORLA_API const UvcFormatTableEntry *_get_format_entry(UvcFrameFormat) {
  return nullptr;  // implemented with streaming support
}

VORLA_API UvcFrameDesc *uvc_find_frame_desc(UvcDeviceHandle *, uint16_t,
                                            uint16_t) {
  return nullptr;  // implemented with streaming support
}

VORLA_API int uvc_query_stream_ctrl(UvcDeviceHandle *, UvcStreamCtrl *,
                                    uint8_t, int) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_probe_stream_ctrl(UvcDeviceHandle *, UvcStreamCtrl *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_get_stream_ctrl_format_size(UvcDeviceHandle *,
                                              UvcStreamCtrl *, UvcFrameFormat,
                                              int, int, int) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_query_still_ctrl(UvcDeviceHandle *, UvcStillCtrl *, uint8_t,
                                   int) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_probe_still_ctrl(UvcDeviceHandle *, UvcStillCtrl *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_get_still_ctrl_format_size(UvcDeviceHandle *,
                                             UvcStreamCtrl *, UvcStillCtrl *,
                                             int, int) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

VORLA_API int uvc_trigger_still(UvcDeviceHandle *, UvcStillCtrl *) {
  return UVC_ERROR_NOT_SUPPORTED;  // implemented with streaming support
}

}  // extern "C"
