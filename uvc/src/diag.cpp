// Diagnostic printers. The layer prints nothing: these keep the entry points
// that callers use after opening a device or negotiating a stream, and write
// nothing to the stream they are given.
#include "vorla_uvc.h"

extern "C" {

void uvc_print_diag(UvcDeviceHandle *, FILE *) {}

void uvc_print_frameformats(UvcDeviceHandle *) {}

void uvc_print_stream_ctrl(UvcStreamCtrl *, FILE *) {}

}  // extern "C"
