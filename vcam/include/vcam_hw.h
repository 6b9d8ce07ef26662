/*
 * vcam_hw - the hardware behind the thermal camera's command set.
 *
 * vcam_hw_install() gives a device with a vendor command window a model of
 * what its commands act on: an 8 MiB SPI flash of 4 KiB sectors (0xff after
 * erase, programming only clears bits, so a write without erase shows), its
 * status registers and JEDEC id for a chosen maker, camera memory (DDR), the
 * image processor's three tables, the property store with its defaults,
 * shutter, pseudo colour and dead-pixel parameter blocks, the identification
 * record with settable customer ids, the device status that the reset
 * commands move between running firmware (2) and update mode (1), and the
 * camera's own temperature measurement (0x8111 maximum, 0x8211 minimum,
 * 0x8311 both with their pixels, 0x8611 a point, 0x8911 a line, 0x8c11 a
 * rectangle), answered from the temperatures of the latest frame in raw
 * units (1/64 K), big-endian: 0x8311 replies max, max x, max y, min, min x,
 * min y; the line and the rectangle reply those six and the mean (rounded
 * down). A line covers the pixels of a straight walk from start to end, a
 * rectangle every pixel between its corners, both ends included.
 *
 * Handlers run inside the model (no vcam call from them); every function
 * here locks the model. Results follow vcam.h: 0 or a negative VCAM_ERROR_*.
 */
#ifndef VCAM_HW_H
#define VCAM_HW_H

#include <stddef.h>
#include <stdint.h>

#include "vcam.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VCAM_HW_FLASH_SIZE (8u * 1024u * 1024u)
#define VCAM_HW_SECTOR_SIZE 4096u
#define VCAM_HW_DDR_SIZE (4u * 1024u * 1024u)

/** Image-processor tables (top byte of addr of 0x8108 / 0xc108). */
enum vcam_hw_isp_table { VCAM_HW_ISP_BT = 0, VCAM_HW_ISP_KT = 1, VCAM_HW_ISP_NUC_T = 2 };

/**
 * Install the hardware model on \p dev (replacing an earlier one): flash
 * all 0xff, maker Winbond (0xef), device status 2, properties at their
 * defaults, identification record with customer main id \p main_id and
 * sub id \p sub_id.
 */
VCAM_API int vcam_hw_install(int dev, uint8_t main_id, uint8_t sub_id);

/** JEDEC manufacturer code reported by the flash id (0xc2, 0xef, 0xc8, ...). */
VCAM_API int vcam_hw_set_flash_maker(int dev, uint8_t jedec);
/** Status register \p reg keeps the bits of \p stuck set whatever is written
 *  (a write-protected flash). Winbond's bit 1 is stuck by default. */
VCAM_API int vcam_hw_set_status_stuck_bits(int dev, int reg, uint8_t stuck);

/** Raw access to the model's memories (test set-up and inspection). */
VCAM_API int vcam_hw_flash_read(int dev, uint32_t addr, uint8_t *buf, size_t len);
VCAM_API int vcam_hw_flash_fill(int dev, uint32_t addr, const uint8_t *buf, size_t len);
VCAM_API int vcam_hw_ddr_read(int dev, uint32_t addr, uint8_t *buf, size_t len);
VCAM_API int vcam_hw_isp_read(int dev, int table, uint8_t *buf, size_t len);

/** Property store: group is the set command's id (0xc214 auto shutter,
 *  0xc314 image, 0xc414 overexposure, 0xc514 TPD, 0xc814 flyer mode). */
VCAM_API int vcam_hw_property(int dev, uint16_t group, uint16_t id, uint16_t *value);
VCAM_API int vcam_hw_set_property(int dev, uint16_t group, uint16_t id, uint16_t value);

/** Times the firmware tag was written since install. */
VCAM_API int vcam_hw_tag_count(int dev);

/** Faults. */
/** Every read-back of sector \p sector shows one byte (offset 0x123) inverted. */
VCAM_API int vcam_hw_fault_corrupt_sector(int dev, uint32_t sector);
/** After an erase, sector \p sector keeps one programmed byte (not blank). */
VCAM_API int vcam_hw_fault_not_blank(int dev, uint32_t sector);
/** The reset from ROM never brings the device back to status 2 (stays 1). */
VCAM_API int vcam_hw_fault_no_restart(int dev);
/** Execution number \p skip + 1 (and \p count - 1 after it; -1 = all) of
 *  command \p cmd_id ends with error status \p status (0x06, ...) and
 *  does nothing. */
VCAM_API int vcam_hw_fault_command(int dev, uint16_t cmd_id, int skip, int count, uint8_t status);
/** Remove the faults above. */
VCAM_API int vcam_hw_fault_clear(int dev);

#ifdef __cplusplus
}
#endif

#endif /* VCAM_HW_H */
