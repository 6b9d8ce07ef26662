/* The SDK's header is a C interface: this C translation unit includes it, so
 * the build fails if it stops being valid C, and pins the wire sizes of the
 * command blocks as C sees them. */
#include "liboskel.h"

_Static_assert(sizeof(ShortCmd) == 4, "a short command block is 4 bytes on the wire");
_Static_assert(sizeof(StandardCmd) == 8, "a standard command block is 8 bytes on the wire");
_Static_assert(sizeof(LongCmd) == 16, "a long command block is 16 bytes on the wire");
_Static_assert(sizeof(PreviewStartParams) == 8, "the preview-start record is 8 bytes");

/* A C caller binds its own transport the way the SDK's registration does. */
int oskel_c_interface_transport(uint8_t request, uint16_t dev_addr, uint16_t reg_addr, uint16_t length,
                                uint8_t *buffer);
int oskel_c_interface_transport(uint8_t request, uint16_t dev_addr, uint16_t reg_addr, uint16_t length,
                                uint8_t *buffer) {
  (void)request;
  (void)dev_addr;
  (void)reg_addr;
  (void)length;
  (void)buffer;
  return OSKEL_SUCCESS;
}
const VdcmdHandle oskel_c_interface_handle = {oskel_c_interface_transport, 0x45, 0x78};
