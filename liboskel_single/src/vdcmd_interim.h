/*
 * Interim declarations of the vdcmd framing layer and transports that the
 * command set calls, by the names and shapes the framing layer exports.
 * Used only while the framing layer is not part of this tree; the build
 * includes this file only when OSKEL_CMD_INTERIM_FRAMING is defined. The
 * command set relies on the sizes of the blocks (4, 8, 16 bytes, laid out
 * as on the wire), never on their field declarations.
 */
#ifndef VDCMD_INTERIM_H
#define VDCMD_INTERIM_H

#include <stdint.h>

#include "vorla_export.h"

VORLA_BEGIN_DECLS

typedef struct ShortCmd {
  uint8_t op;
  uint8_t data_len;
  uint8_t addr[2];
} ShortCmd;

typedef struct StandardCmd {
  uint8_t cmd_id[2];
  uint8_t addr[4];
  uint8_t data_len[2];
} StandardCmd;

typedef struct LongCmd {
  uint8_t cmd_id[2];
  uint8_t param0[2];
  uint8_t param1[4];
  uint8_t param2[4];
  uint8_t data_len[4];
} LongCmd;

typedef int (*vdcmd_rw_fn)(uint8_t request, uint16_t dev_addr, uint16_t reg_addr,
                           uint16_t length, uint8_t *buffer);

typedef struct VdcmdHandle {
  vdcmd_rw_fn rw_fn;
  uint32_t request;
  uint16_t dev_addr;
} VdcmdHandle;

VORLA_API extern VdcmdHandle vdcmd_read_hanle;
VORLA_API extern VdcmdHandle vdcmd_write_hanle;
VORLA_API extern int polling_wait_time;

VORLA_API int vdcmd_rw_handle_register(void *unused, int type);
VORLA_API int vdcmd_init(void);
VORLA_API int vdcmd_init_by_type(int type);
VORLA_API int vdcmd_set_polling_wait_time(int budget);
VORLA_API int short_cmd_read(ShortCmd *block, uint8_t length, uint8_t *buffer);
VORLA_API int short_cmd_write(ShortCmd *block, uint8_t length, uint8_t *data);
VORLA_API int standard_cmd_read(StandardCmd *block, uint16_t length, uint8_t *buffer);
VORLA_API int standard_cmd_write(StandardCmd *block, uint16_t length, uint8_t *data);
VORLA_API int long_cmd_read(LongCmd *block, uint16_t param0, uint32_t param1, uint32_t param2,
                            uint32_t length, uint8_t *buffer);
VORLA_API int long_cmd_write(LongCmd *block, uint16_t param0, uint32_t param1, uint32_t param2,
                             uint32_t length, uint8_t *data);
VORLA_API int i2c_detect_device_status(uint8_t *status);

VORLA_END_DECLS

#endif /* VDCMD_INTERIM_H */
