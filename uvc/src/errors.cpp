// Texts of the layer's result codes.
#include <cstdio>
#include <string_view>

#include "vorla_uvc.h"

extern "C" {

// Turns result codes into fixed English texts and prints them to stderr. The texts are string
// literals, so a caller may keep the pointer but must not free it, and a code without a case gives
// "Unknown error" rather than null.
const char *uvc_strerror(int err) {
  switch (err) {
    case UVC_SUCCESS: return "Success";
    case UVC_ERROR_IO: return "I/O error";
    case UVC_ERROR_INVALID_PARAM: return "Invalid parameter";
    case UVC_ERROR_ACCESS: return "Access denied";
    case UVC_ERROR_NO_DEVICE: return "No such device";
    case UVC_ERROR_NOT_FOUND: return "Not found";
    case UVC_ERROR_BUSY: return "Busy";
    case UVC_ERROR_TIMEOUT: return "Timeout";
    case UVC_ERROR_OVERFLOW: return "Overflow";
    case UVC_ERROR_PIPE: return "Pipe";
    case UVC_ERROR_INTERRUPTED: return "Interrupted";
    case UVC_ERROR_NO_MEM: return "Out of memory";
    case UVC_ERROR_NOT_SUPPORTED: return "Not supported";
    case UVC_ERROR_INVALID_DEVICE: return "Invalid device";
    case UVC_ERROR_INVALID_MODE: return "Invalid mode";
    case UVC_ERROR_CALLBACK_EXISTS: return "Callback exists";
    default: return "Unknown error";
  }
}

// A null or empty msg drops the prefix and its colon: UVC_ERROR_BUSY with "open" prints "open:
// Busy", without it just "Busy".
void uvc_perror(int err, const char *msg) {
  // One write per line, so that lines of several threads do not interleave.
  if (msg != nullptr && *msg != '\0')
    std::fprintf(stderr, "%s: %s\n", msg, uvc_strerror(err));
  else
    std::fprintf(stderr, "%s\n", uvc_strerror(err));
}

}  // extern "C"
