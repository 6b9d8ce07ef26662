/*
 * USB Video Class host layer over libusb-1.0: the public C interface.
 *
 * Result convention: every function that can fail returns an int, 0 on
 * success and a negative code on failure (the UVC_ERROR_* codes, which are
 * libusb's own codes where a call hands a libusb result back unchanged).
 */
#ifndef VORLA_UVC_H
#define VORLA_UVC_H

#include "vorla_export.h"

VORLA_BEGIN_DECLS

/*
 * Scale (0 to 1) applied to the payload size a negotiated stream asks for
 * when the isochronous alternate setting is chosen at stream start; 1.0 by
 * default. It lives in this layer so that the stream code reads it without
 * calling up into the camera SDK, which owns the setting and changes it only
 * through its own range-checked setter. Not exported: it is a setting of
 * this shared object, not an interface.
 */
extern float bandwidth_factor;

VORLA_END_DECLS

#endif /* VORLA_UVC_H */
