/*
 * vcam - virtual USB video cameras for tests.
 *
 * The model sits behind the kernel's usbfs interface as emulated by umockdev,
 * so code under test talks to it through the system's real libusb-1.0.
 *
 * Error convention: every function that can fail returns an int; 0 (or a
 * non-negative count or id) means success and a negative VCAM_ERROR_* value
 * means failure.  vcam_last_error() then describes the failure in words.
 *
 * Rules for a process that uses the model:
 *  - it runs with LD_PRELOAD=libumockdev-preload.so.0 (libasan first when
 *    built with AddressSanitizer);
 *  - vcam_testbed_start() comes before the process's first libusb_init(),
 *    and every libusb context is exited before vcam_testbed_stop();
 *  - one testbed exists at a time (start again after a stop is fine);
 *  - while a testbed runs, SIGHUP is ignored (an unplugged camera hangs up
 *    the pseudo-terminal that carries its device node).
 *
 * Threads: every function may be called from any thread.
 */
#ifndef VCAM_H
#define VCAM_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VCAM_API __attribute__((visibility("default")))
#else
#define VCAM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/** Result codes. */
enum vcam_error {
	VCAM_OK = 0,
	/** An argument is out of range or a pointer is NULL. */
	VCAM_ERROR_INVALID_PARAM = -1,
	/** No such device, entry or frame. */
	VCAM_ERROR_NOT_FOUND = -2,
	/** Wrong state: no testbed, testbed already running, device unplugged. */
	VCAM_ERROR_STATE = -3,
	/** The process was not started with libumockdev-preload in LD_PRELOAD. */
	VCAM_ERROR_NO_PRELOAD = -4,
	/** A system or umockdev call failed; vcam_last_error() has the details. */
	VCAM_ERROR_SYSTEM = -5,
	/** The caller's buffer is too small; nothing was copied. */
	VCAM_ERROR_OVERFLOW = -6,
};

/**
 * Text describing the last failure of a vcam call on the calling thread.
 * \returns a thread-local string, valid until the next failing call on this
 * thread; "" when nothing failed yet.
 */
VCAM_API const char *vcam_last_error(void);

/* ------------------------------------------------------------------------ */
/* Testbed                                                                  */
/* ------------------------------------------------------------------------ */

/**
 * Create the testbed: an empty emulated /sys and /dev, the I2C node
 * /dev/i2c-1 and the streaming thread.  Must precede the first libusb_init()
 * of the process.  Ignores SIGHUP until vcam_testbed_stop().
 * \returns 0, VCAM_ERROR_STATE when a testbed already runs,
 * VCAM_ERROR_NO_PRELOAD, or VCAM_ERROR_SYSTEM.
 */
VCAM_API int vcam_testbed_start(void);

/**
 * Tear the testbed down: stop streaming, unplug every device, remove the
 * emulated files and restore SIGHUP.  Exit every libusb context first.
 * Harmless without a testbed.
 */
VCAM_API void vcam_testbed_stop(void);

/** \returns 1 while a testbed runs, else 0. */
VCAM_API int vcam_testbed_active(void);

/**
 * One-line set-up: start a testbed and plug in one thermal camera.
 * \returns the camera's device id (0) or a negative error.
 */
VCAM_API int vcam_start_thermal(void);

/* ------------------------------------------------------------------------ */
/* Devices                                                                  */
/* ------------------------------------------------------------------------ */

/** Device profiles; README.md describes each one. */
enum vcam_profile {
	/** 0x0BDA:0x5840 thermal camera, UVC 1.0, YUY2 256x384 @ 25 fps, iso. */
	VCAM_PROFILE_THERMAL = 0,
	/** The thermal camera with a bulk streaming endpoint and one alt setting. */
	VCAM_PROFILE_THERMAL_BULK = 1,
	/** MJPEG only: 640x480 and 320x240, 30/15 fps, iso. */
	VCAM_PROFILE_MJPEG = 2,
	/** The thermal camera declaring UVC 1.1 (34-byte controls, clock 0). */
	VCAM_PROFILE_UVC11 = 3,
	/** The thermal camera declaring UVC 1.5 (hosts refuse it). */
	VCAM_PROFILE_UVC15 = 4,
	/** Frame-based formats (H.264 and Y16 frame-based). */
	VCAM_PROFILE_FRAME_BASED = 5,
	/** YUY2 frames with continuous frame-interval ranges. */
	VCAM_PROFILE_CONTINUOUS = 6,
	/** YUY2 with still image frame descriptors, still method 2. */
	VCAM_PROFILE_STILL = 7,
	/** Extension units with two input pins and a selector unit. */
	VCAM_PROFILE_XU_PINS = 8,
	/** Two VideoStreaming interfaces (YUY2 and Y16 GRAY16). */
	VCAM_PROFILE_MULTI_STREAM = 9,
	/** The thermal camera without a product string (iProduct 0). */
	VCAM_PROFILE_NO_PRODUCT = 10,
	/** 0x199E:0x8101, VideoStreaming with vendor class 0xFF/0x02. */
	VCAM_PROFILE_199E_8101 = 11,
	/** 0x199E:0x8202, a standard UVC device the host must not list. */
	VCAM_PROFILE_199E_8202 = 12,
	/** A non-video device (a vendor-class bulk gadget). */
	VCAM_PROFILE_NON_VIDEO = 13,
	/** YUY2 without a VideoControl status endpoint. */
	VCAM_PROFILE_NO_STATUS_EP = 14,
};

/** Optional overrides for vcam_add_device(); zero/NULL fields keep defaults. */
struct vcam_device_options {
	uint16_t vendor_id;       /**< 0 = profile default */
	uint16_t product_id;      /**< 0 = profile default */
	const char *manufacturer; /**< NULL = default, "" = no string */
	const char *product;      /**< NULL = default, "" = no string */
	const char *serial;       /**< NULL = default ("VC" + device id), "" = no string */
};

/**
 * Plug in a device of the given profile.  Works before and after
 * libusb_init() (a hot-plugged device is announced with a udev "add" event).
 * \param options overrides, or NULL
 * \returns the new device id (0, 1, ... in plug order) or a negative error.
 */
VCAM_API int vcam_add_device(enum vcam_profile profile,
                             const struct vcam_device_options *options);

/**
 * Plug in \p count devices of one profile (for example 70 video devices).
 * \returns the id of the first one, or a negative error.
 */
VCAM_API int vcam_add_devices(enum vcam_profile profile, int count);

/**
 * Plug in a device described by raw descriptor bytes, as a real camera
 * reported them: the 18-byte device descriptor and the whole configuration
 * descriptor (wire byte order).  The model derives interfaces, endpoints and
 * any UVC formats from the bytes, and answers class requests accordingly.
 * \param strings string descriptors 1..n_strings (UTF-8, NULL entries absent)
 * \param speed_mbps 12, 480 or 5000
 * \returns the new device id or a negative error.
 */
VCAM_API int vcam_add_raw_device(const uint8_t *device_descriptor, size_t device_len,
                                 const uint8_t *config_descriptor, size_t config_len,
                                 const char *const *strings, size_t n_strings,
                                 unsigned speed_mbps);

/** Facts about one plugged device. */
struct vcam_device_info {
	uint8_t bus_number;
	uint8_t device_address;
	uint16_t vendor_id;
	uint16_t product_id;
	int unplugged;        /**< 1 after vcam_unplug() or an unplug fault */
	char devnode[64];     /**< e.g. "/dev/bus/usb/001/002" */
	char syspath[128];    /**< the device's path in the emulated /sys */
};

/** \returns the number of devices plugged since the testbed started. */
VCAM_API int vcam_device_count(void);

/** Fill \p out for device \p dev.  \returns 0 or VCAM_ERROR_NOT_FOUND. */
VCAM_API int vcam_get_device_info(int dev, struct vcam_device_info *out);

/**
 * Unplug a device now: outstanding transfers end with NO_DEVICE, later
 * requests fail with NO_DEVICE, and udev announces the removal.
 * \returns 0, VCAM_ERROR_NOT_FOUND or VCAM_ERROR_STATE (already unplugged).
 */
VCAM_API int vcam_unplug(int dev);

/**
 * Unplug device \p dev (when it is on the bus) and plug the same device back
 * on a new bus address after \p delay_ms, as a camera does that resets or
 * whose cable drops: the id stays, the address, node and sysfs path change.
 * It comes back as after a power cycle: kernel driver bound, alt settings 0,
 * nothing committed, no stream, temperature mode off, status register 0 and
 * no scripted status sequence, no queued status packets.  It keeps what is
 * not volatile: the hardware model (flash, device status), the scene and
 * its frame stamps (counting on), the command and wire logs, and scripted
 * faults.  Handles opened before the replug never reach the device again
 * (their requests fail with NO_DEVICE).  Returns at once, once udev has
 * heard of the removal; an unplugged device is only plugged back.
 * \returns 0 or VCAM_ERROR_NOT_FOUND.
 */
VCAM_API int vcam_replug(int dev, unsigned delay_ms);

/**
 * Wait up to \p timeout_ms until device \p dev is on the bus (after a
 * replug: plugged back and announced to udev).
 * \returns 0, VCAM_ERROR_STATE when it is still off the bus, or another error.
 */
VCAM_API int vcam_wait_plugged(int dev, unsigned timeout_ms);

/**
 * How long device \p dev stays off the bus when it drops off by itself
 * (VCAM_FAULT_REPLUG, vcam_fault_reset_on_command); 100 ms by default.
 * \returns 0 or a negative error.
 */
VCAM_API int vcam_set_replug_delay(int dev, unsigned delay_ms);

/**
 * Hang the firmware of device \p dev, as field reports describe: the device
 * stays on the bus and answers standard and class requests, but its stream
 * sends nothing more (transfers stay pending, no halt) and every vendor
 * command stays busy, so the host's commands time out. Only a power cycle
 * ends it: vcam_unplug() then vcam_replug(), or vcam_replug().
 * \returns 0, VCAM_ERROR_NOT_FOUND or VCAM_ERROR_STATE (unplugged).
 */
VCAM_API int vcam_hang(int dev);

/* ------------------------------------------------------------------------ */
/* Streaming                                                                */
/* ------------------------------------------------------------------------ */

/** Frame pacing of a streaming device. */
enum vcam_pacing {
	/** One frame per negotiated frame interval (the default). */
	VCAM_PACING_REALTIME = 0,
	/** Frames back to back, as fast as the host takes them (benchmarks). */
	VCAM_PACING_FAST = 1,
	/**
	 * Real high-speed timing: every isochronous packet is one 125 us
	 * microframe and a URB completes when its last microframe has passed.
	 * Frames start on the frame interval; each microframe carries a payload
	 * of uneven size (a zero-length packet, a header-only payload, part of
	 * the capacity or all of it, up to three 1024-byte transactions), and
	 * between frames header-only payloads.  Bulk streams get payloads of
	 * uneven size, without timing.
	 */
	VCAM_PACING_MICROFRAME = 2,
};

/** Set the pacing of device \p dev.  \returns 0 or a negative error. */
VCAM_API int vcam_set_pacing(int dev, enum vcam_pacing pacing);

/** What the device's video function is doing. */
struct vcam_stream_state {
	int streaming;             /**< 1 while payloads flow (alt > 0, or bulk after commit) */
	int alt_setting;           /**< alt setting of the first VideoStreaming interface */
	int committed;             /**< 1 after a successful VS_COMMIT SET_CUR */
	uint8_t format_index;      /**< committed bFormatIndex */
	uint8_t frame_index;       /**< committed bFrameIndex */
	uint32_t frame_interval;   /**< committed dwFrameInterval (100 ns) */
	uint32_t frame_size;       /**< bytes per frame being sent */
	uint32_t payload_size;     /**< bytes per payload (iso packet or bulk transfer) */
	uint64_t frames_sent;      /**< frames completed with EOF since the device was plugged */
	uint32_t last_sequence;    /**< frame stamp of the last frame sent (0 = none) */
	int temperature_mode;      /**< 1 after y16_preview_start, 0 after y16_preview_stop */
	int still_pending;         /**< 1 between a still trigger and the still frame */
};

/** Fill \p out for device \p dev.  \returns 0 or a negative error. */
VCAM_API int vcam_get_stream_state(int dev, struct vcam_stream_state *out);

/**
 * Queue one packet on the VideoControl interrupt (status) endpoint; it
 * completes the host's next interrupt transfer.  \p len is 1..32.
 * \returns 0, VCAM_ERROR_NOT_FOUND (no status endpoint) or another error.
 */
VCAM_API int vcam_status_push(int dev, const uint8_t *packet, size_t len);

/* ------------------------------------------------------------------------ */
/* Scene and ground truth                                                   */
/* ------------------------------------------------------------------------ */

/** Parameters of the synthetic thermal scene (raw units: 1/64 K). */
struct vcam_scene_params {
	uint16_t background_raw; /**< background temperature (default 18762 = 20.0 C) */
	uint16_t spot_raw;       /**< hot spot centre temperature (default 21322 = 60.0 C) */
	uint16_t spot_radius;    /**< hot spot radius in pixels (default 12) */
	uint16_t period_frames;  /**< frames for one horizontal sweep (default 250) */
};

/** Replace the scene parameters of \p dev (applies from the next frame). */
VCAM_API int vcam_scene_set(int dev, const struct vcam_scene_params *params);

/** Ground truth of one frame. */
struct vcam_frame_truth {
	uint32_t sequence;        /**< frame stamp (first 4 bytes of the frame, little-endian) */
	int temperature_mode;     /**< 1 when the lower half carried temperatures */
	uint16_t width;           /**< pixels per row */
	uint16_t height;          /**< rows of the whole frame */
	uint16_t spot_x;          /**< hot spot centre column */
	uint16_t spot_y;          /**< hot spot centre row within a half (0..height/2-1) */
	uint16_t spot_raw;        /**< raw temperature at the spot centre (the maximum) */
	uint16_t background_raw;  /**< raw temperature far from the spot (the minimum) */
	uint16_t spot_radius;
	uint64_t time_ns;         /**< CLOCK_MONOTONIC time the frame started */
	uint32_t scene_frame;     /**< what the frame shows: the scene's frame number (the
	                               sequence, or an earlier one while frozen); for a
	                               recording, the index of the recorded frame */
	int frozen;               /**< 1 while a flat-field (shutter) freezes the picture */
};

/**
 * Ground truth of frame \p sequence of device \p dev (0 = the last frame
 * started).  The model keeps the last 256 frames.
 * \returns 0, VCAM_ERROR_NOT_FOUND or another error.
 */
VCAM_API int vcam_scene_truth(int dev, uint32_t sequence, struct vcam_frame_truth *out);

/**
 * Render the bytes that frame \p sequence carries, for comparing whole
 * frames.  \p len must be the frame size of the committed format.
 * \returns 0 or a negative error.
 */
VCAM_API int vcam_scene_render(int dev, uint32_t sequence, int temperature_mode,
                               uint8_t *buf, size_t len);

/** The scenes a device can show. */
enum vcam_scene_kind {
	/** A hot spot sweeping over a flat background (the default; the parameters
	 *  of vcam_scene_set apply to it). */
	VCAM_SCENE_SPOT = 0,
	/** A room as a thermal camera sees it: walls at about 21-23 C with a gentle
	 *  gradient, a cold window (about 7 C at its coldest), a radiator, a person
	 *  (face 34-36 C), a table and a 60 C mug sliding along it; every pixel
	 *  carries seeded temporal noise of about 0.07 K and a fixed pattern of
	 *  about 0.03 K.  Truth: spot_* is the mug's hottest pixel (the only pixel
	 *  at spot_raw: 60.0 C give or take 0.16 K of noise, frame by frame),
	 *  background_raw the coldest value of the frame (one pixel of the
	 *  window, jittering too). */
	VCAM_SCENE_ROOM = 1,
	/** Recorded temperature frames played back (vcam_scene_play). */
	VCAM_SCENE_RECORDING = 2,
};

/** Select the spot or the room scene of \p dev (from the next frame). */
VCAM_API int vcam_scene_select(int dev, enum vcam_scene_kind kind);

/**
 * Play recorded temperature frames as the scene of \p dev: \p count frames of
 * \p width x \p height raw temperatures each (row after row, frame after
 * frame), captured at \p times_ns (nanoseconds, not decreasing; NULL: 40 ms
 * apart).  The frames are copied.  From the next frame on, each frame shows
 * the next recorded one, and the recording loops.  With real-time pacing the
 * frames keep the recorded pace (the time between two recorded frames, at
 * least 1 ms; one mean interval before the loop starts again) instead of the
 * negotiated interval; with fast pacing they come back to back.  A frame of another geometry shows the recording's
 * top-left corner, padded with the recorded frame's coldest value.  Truth:
 * spot_* is the first hottest pixel, background_raw the coldest value,
 * scene_frame the recorded frame's index.
 * \returns 0 or VCAM_ERROR_INVALID_PARAM (no frames, zero size, over 1 GiB,
 * times going back).
 */
VCAM_API int vcam_scene_play(int dev, const uint16_t *frames, size_t count, uint16_t width, uint16_t height,
                             const uint64_t *times_ns);

/**
 * Frames that a flat-field correction freezes: the camera's shutter commands
 * (shutter_manual_switch 0x420c, ooc_b_update 0xc10d) hold the picture of the
 * last frame for this many frames (about half a second at 25 fps), with
 * frozen = 1 in their truth; the scene goes on meanwhile.
 */
#define VCAM_FLAT_FIELD_FRAMES 12

/** \returns 1 in temperature mode, 0 in image mode, or a negative error. */
VCAM_API int vcam_temperature_mode(int dev);

/* ------------------------------------------------------------------------ */
/* Vendor register window and command processor                             */
/* ------------------------------------------------------------------------ */

/** Kinds of command blocks. */
enum vcam_block_kind {
	VCAM_BLOCK_SHORT = 0,    /**< 4 bytes: op, data_len, addr (BE) */
	VCAM_BLOCK_STANDARD = 1, /**< 8 bytes: cmd_id (LE), addr (BE32), data_len (BE16) */
	VCAM_BLOCK_LONG = 2,     /**< 16 bytes: cmd_id, param0, param1, param2, data_len */
};

/** One decoded command as the command processor saw it. */
struct vcam_command {
	int kind;              /**< enum vcam_block_kind */
	uint16_t cmd_id;       /**< bytes 0-1 little-endian (short: op in the low byte) */
	uint8_t block[16];     /**< the block bytes (4, 8 or 16 used) */
	uint32_t addr;         /**< short/standard addr; long: param1 */
	uint32_t data_len;     /**< data_len field of the block */
	int is_read;           /**< 1 when the host reads a reply (reply_len bytes) */
	uint32_t payload_len;  /**< data bytes the host wrote with the command */
	uint8_t payload[256];  /**< those bytes */
	uint8_t status;        /**< final status byte reported at 0x0200 */
	uint64_t time_ns;      /**< CLOCK_MONOTONIC time of execution */
};

/**
 * A command handler.  Called on the model's thread with the model locked:
 * it must not call vcam functions.  For a read it writes up to \p reply_cap
 * bytes into \p reply and sets *reply_len.
 * \returns the status byte to report: 0 done, or an error status (0x06 ...).
 */
typedef uint8_t (*vcam_command_handler)(void *user, const struct vcam_command *cmd,
                                        uint8_t *reply, size_t reply_cap, size_t *reply_len);

/**
 * Install (or, with handler NULL, remove) the handler for \p cmd_id of block
 * kind \p kind on device \p dev.  Built in: y16_preview_start 0x010a and
 * y16_preview_stop 0x020a (standard); short op 0x80/0x81 (data memory).
 * Unknown standard commands succeed; reads of them return zeros.
 * \returns 0 or a negative error.
 */
VCAM_API int vcam_command_register(int dev, uint16_t cmd_id, enum vcam_block_kind kind,
                                   vcam_command_handler handler, void *user);

/** \returns the number of commands device \p dev executed, or a negative error. */
VCAM_API int vcam_command_count(int dev);

/** Copy command \p index (0 = first) of \p dev.  \returns 0 or a negative error. */
VCAM_API int vcam_command_get(int dev, int index, struct vcam_command *out);

/** Read \p len bytes of the register space of \p dev at \p reg (no side effects). */
VCAM_API int vcam_reg_read(int dev, uint16_t reg, uint8_t *buf, size_t len);

/** Write \p len bytes into the register space of \p dev (triggers nothing). */
VCAM_API int vcam_reg_write(int dev, uint16_t reg, const uint8_t *buf, size_t len);

/** Read the command processor's data memory (short commands, 64 KiB). */
VCAM_API int vcam_data_read(int dev, uint16_t addr, uint8_t *buf, size_t len);

/** Write the command processor's data memory. */
VCAM_API int vcam_data_write(int dev, uint16_t addr, const uint8_t *buf, size_t len);

/** Set the device status byte at register 0x000c. */
VCAM_API int vcam_set_device_status(int dev, uint8_t status);

/**
 * Connect the I2C node (default /dev/i2c-1, address 0x3c) to the register
 * window of \p dev.  The first thermal camera is connected automatically.
 * \returns 0 or a negative error.
 */
VCAM_API int vcam_i2c_attach(int dev);

/* ------------------------------------------------------------------------ */
/* Wire log                                                                 */
/* ------------------------------------------------------------------------ */

/** What a wire log entry records. */
enum vcam_wire_kind {
	VCAM_WIRE_CONTROL = 0, /**< one control transfer */
	VCAM_WIRE_I2C = 1,     /**< one I2C message of an I2C_RDWR call */
};

/** How a logged transfer ended. */
enum vcam_wire_result {
	VCAM_WIRE_OK = 0,
	VCAM_WIRE_STALL = 1,
	VCAM_WIRE_TIMEOUT = 2,   /**< held by a fault until the host gave up */
	VCAM_WIRE_ERROR = 3,     /**< protocol error (or I2C NAK) */
	VCAM_WIRE_NO_DEVICE = 4,
	VCAM_WIRE_CANCELLED = 5,
};

/** One wire log entry. */
struct vcam_wire_entry {
	uint64_t index;        /**< position in the log since the testbed started */
	uint64_t time_ns;      /**< CLOCK_MONOTONIC time the request arrived */
	int kind;              /**< enum vcam_wire_kind */
	int device;            /**< device id; for I2C the attached device or -1 */
	uint8_t setup[8];      /**< control: the setup packet as sent */
	uint16_t i2c_addr;     /**< I2C: 7-bit address */
	uint16_t i2c_flags;    /**< I2C: message flags (I2C_M_RD = 1) */
	int result;            /**< enum vcam_wire_result */
	uint32_t length;       /**< data bytes moved (OUT: sent; IN: returned) */
};

/** \returns the number of entries in the wire log. */
VCAM_API int vcam_wire_count(void);

/**
 * Copy entry \p index and up to \p cap of its data bytes into \p data
 * (may be NULL when cap is 0).
 * \returns the entry's data length, or a negative error.
 */
VCAM_API int vcam_wire_get(int index, struct vcam_wire_entry *out, uint8_t *data, size_t cap);

/** Empty the wire log (entry indexes keep counting). */
VCAM_API void vcam_wire_clear(void);

/**
 * Keep at most \p records of the newest entries in the wire log and in each
 * device's command log, dropping the oldest (indexes keep counting); 0, the
 * default, keeps every entry. A program run for hours under the model sets a
 * bound: every request it makes is logged. vcam_testbed_stop() sets 0 again.
 */
VCAM_API void vcam_log_limit(size_t records);

/**
 * Format the whole log as text, one line per entry (format in README.md).
 * \returns the length of the text (without NUL); copies nothing when it does
 * not fit into \p cap bytes, so call with cap 0 to size the buffer.
 */
VCAM_API int vcam_wire_format(char *buf, size_t cap);

/* ------------------------------------------------------------------------ */
/* Faults                                                                   */
/* ------------------------------------------------------------------------ */

/** What happens to a matching control request. */
enum vcam_control_fault {
	VCAM_FAULT_STALL = 0,    /**< the request stalls (LIBUSB_ERROR_PIPE) */
	VCAM_FAULT_TIMEOUT = 1,  /**< never answered (LIBUSB_ERROR_TIMEOUT) */
	VCAM_FAULT_IO_ERROR = 2, /**< protocol error (LIBUSB_ERROR_IO) */
	VCAM_FAULT_UNPLUG = 3,   /**< the device is unplugged as the request arrives */
	/** the device drops off the bus as the request arrives (LIBUSB_ERROR_NO_DEVICE)
	 *  and comes back on a new address after its replug delay (vcam_replug) */
	VCAM_FAULT_REPLUG = 4,
};

/**
 * Script a control-request fault on \p dev.  A request matches when every
 * field that is not -1 equals the setup packet's.  The first \p skip matches
 * pass, the next \p count (-1 = all) get \p fault.
 * \returns 0 or a negative error.
 */
VCAM_API int vcam_fault_control(int dev, int request_type, int request, int value, int index,
                                enum vcam_control_fault fault, int skip, int count);

/**
 * Script the status register 0x0200 for the next command of \p dev: its
 * status polls read \p statuses in order; then the last value repeats when
 * \p repeat_last, else the command's own status follows.  For example
 * {1,1,1,2,0} is busy three polls, pending, done; {1} with repeat_last is
 * never done; {0x06} is an error.  \returns 0 or a negative error.
 */
VCAM_API int vcam_fault_status_sequence(int dev, const uint8_t *statuses, size_t n,
                                        int repeat_last);

/** Faults of the video stream. */
enum vcam_stream_fault {
	VCAM_FAULT_PACKET_ERROR = 0,   /**< iso packet status -EXDEV at payload \p payload */
	VCAM_FAULT_UVC_ERROR_BIT = 1,  /**< payload \p payload carries the error bit */
	VCAM_FAULT_SHORT_PAYLOAD = 2,  /**< payload \p payload carries \p param fewer bytes (lost) */
	VCAM_FAULT_EMPTY_PAYLOAD = 3,  /**< a header-only payload is inserted before \p payload */
	VCAM_FAULT_MISSING_EOF = 4,    /**< the frame ends without the EOF bit */
	VCAM_FAULT_FRAME_SIZE = 5,     /**< the frame carries \p param bytes more (or fewer if < 0) */
	VCAM_FAULT_UNPLUG_MID_FRAME = 6, /**< the device is unplugged at payload \p payload */
	VCAM_FAULT_FID_CONSTANT = 7,   /**< the frame keeps the previous frame's FID (never toggles) */
	/**
	 * payload \p payload carries \p param (0..255) as its header-length
	 * byte; above 12 the payload is cut to its 12 header bytes, so the
	 * length claims more than the packet holds
	 */
	VCAM_FAULT_HEADER_LENGTH = 8,
	VCAM_FAULT_DUPLICATE_PAYLOAD = 9, /**< payload \p payload is sent again, byte for byte, in the next packet */
	VCAM_FAULT_ZERO_LENGTH_PACKETS = 10, /**< \p param zero-length packets (no header) come before payload \p payload */
	VCAM_FAULT_RANDOM_ERROR_BIT = 11, /**< each payload carries the error bit with probability \p param / 1000 */
	/**
	 * The streaming endpoint halts at payload \p payload: the frame being
	 * sent is abandoned, bulk URBs complete with -EPIPE (STALL) at once, iso
	 * URBs complete every microframe's packet with -EPIPE at the bus's pace,
	 * until the host clears the halt (USBDEVFS_CLEAR_HALT, logged on the
	 * wire as CLEAR_FEATURE(ENDPOINT_HALT)).  The first \p param clears are
	 * ignored (-1: every one; the endpoint never recovers).
	 */
	VCAM_FAULT_ENDPOINT_STALL = 12,
	/**
	 * Babble: the device sends more than the host asked for at payload
	 * \p payload.  Iso: that packet completes with status -EOVERFLOW
	 * (LIBUSB_TRANSFER_OVERFLOW per packet) and no data; bulk: the URB
	 * completes with -EOVERFLOW (LIBUSB_TRANSFER_OVERFLOW).  The rest of the
	 * frame follows as usual.
	 */
	VCAM_FAULT_BABBLE = 13,
	/**
	 * The frames stamped \p frame .. \p frame + \p count - 1 are never sent:
	 * the camera keeps its interface and alternate setting, reports no halt
	 * and no error, and the host's URBs simply wait (real-time and microframe
	 * pacing: one frame interval of silence per frame).  The stamps skip them.
	 */
	VCAM_FAULT_SILENT = 14,
};

/** A \p payload value of vcam_fault_stream() that means the frame's last payload. */
#define VCAM_PAYLOAD_LAST 0xffffffffu

/**
 * Script a stream fault for frames \p frame .. \p frame + \p count - 1
 * (frame stamps; 0 = starting with the next frame) of device \p dev.
 * \returns 0 or a negative error.
 */
VCAM_API int vcam_fault_stream(int dev, enum vcam_stream_fault fault, uint32_t frame,
                               unsigned count, unsigned payload, int32_t param);

/**
 * Make USBDEVFS_CLAIMINTERFACE of \p interface_number (-1 = any) on \p dev
 * fail with EBUSY (LIBUSB_ERROR_BUSY) while \p on.
 */
VCAM_API int vcam_fault_claim_busy(int dev, int interface_number, int on);

/**
 * Refuse (on = 1) or allow again (on = 0) opening the device node of \p dev
 * with EACCES (LIBUSB_ERROR_ACCESS).  The node's mode becomes 000 and, for a
 * root process, the calling thread's effective CAP_DAC_OVERRIDE and
 * CAP_DAC_READ_SEARCH are lowered (kept permitted).  Capabilities are per
 * thread: open the device from the thread that called this, and call it
 * with on = 0 from that same thread.
 */
VCAM_API int vcam_fault_open_denied(int dev, int on);

/**
 * Script short answers: matching control requests with an IN data stage
 * (-1 = any field) return at most \p max_bytes bytes (0: an empty data stage)
 * instead of what was asked, like a UVC 1.1 device that sends the 26-byte
 * probe block of UVC 1.0 when asked for 34.  First \p skip matches pass, the
 * next \p count (-1 = all) are cut.  \returns 0 or a negative error.
 */
VCAM_API int vcam_fault_control_short(int dev, int request_type, int request, int value, int index,
                                      unsigned max_bytes, int skip, int count);

/**
 * Script slow answers: matching control requests are answered \p delay_ms
 * milliseconds after they arrive (by then the host may have given up: the
 * request then ends as a time-out and the late answer is dropped).  First
 * \p skip matches pass, the next \p count (-1 = all) are slow.
 * \returns 0 or a negative error.
 */
VCAM_API int vcam_fault_control_slow(int dev, int request_type, int request, int value, int index,
                                     unsigned delay_ms, int skip, int count);

/** Fields of the probe/commit block that vcam_fault_probe_field() can fix
 *  (the value is the field's byte offset in the block). */
enum vcam_probe_field {
	VCAM_PROBE_FRAME_INTERVAL = 4,
	VCAM_PROBE_MAX_VIDEO_FRAME_SIZE = 18,
	VCAM_PROBE_MAX_PAYLOAD_TRANSFER_SIZE = 22,
	VCAM_PROBE_CLOCK_FREQUENCY = 26, /**< UVC 1.1 blocks only */
};

/**
 * Make every answer of \p dev to a GET of the probe or commit control
 * (GET_CUR, GET_MIN, GET_MAX, GET_DEF) carry \p value in \p field, whatever
 * the device negotiated; the device itself goes on streaming what it
 * negotiated.  Imitates firmware that reports 0 (or nonsense) for fields it
 * does not fill in.  Several fields can be fixed at once; vcam_fault_clear()
 * ends it.  \returns 0 or a negative error.
 */
VCAM_API int vcam_fault_probe_field(int dev, enum vcam_probe_field field, uint32_t value);

/**
 * Halt (on = 1) the status interrupt endpoint of \p dev: every status URB
 * in flight or submitted later ends with a stall (-EPIPE,
 * LIBUSB_TRANSFER_STALL) at once, until the host clears the halt
 * (USBDEVFS_CLEAR_HALT / libusb_clear_halt, or a CLEAR_FEATURE
 * ENDPOINT_HALT request) or on = 0.  With on = 2 the endpoint stalls every
 * URB even after a clear (broken firmware), until on = 0.
 * \returns 0 or a negative error.
 */
VCAM_API int vcam_fault_status_stall(int dev, int on);

/**
 * Flood the status endpoint of \p dev: the next \p count status URBs
 * (-1 = every one until called again with count 0) complete at once with
 * \p packet (1..32 bytes), as fast as the host submits them.
 * \returns 0 or a negative error.
 */
VCAM_API int vcam_fault_status_flood(int dev, const uint8_t *packet, size_t len, int count);

/** \returns the number of URBs submitted on the status endpoint of \p dev
 *  since it was added, or a negative error. */
VCAM_API int vcam_status_urb_count(int dev);

/** \returns the number of USBDEVFS_CLEAR_HALT requests for the status
 *  endpoint of \p dev since it was added, or a negative error. */
VCAM_API int vcam_status_halt_clears(int dev);

/**
 * Make execution number \p skip + 1 of vendor command \p cmd_id (as the
 * command log names it: standard/long cmd_id, short op) reset device \p dev
 * when it arrives over USB: the request that made it run is answered, then
 * the device drops off the bus and comes back on a new address after its
 * replug delay (vcam_set_replug_delay), with its flash and device status as
 * the command left them.  Like firmware that reboots on a command, or a
 * watchdog in the middle of a long job.  \returns 0 or a negative error.
 */
VCAM_API int vcam_fault_reset_on_command(int dev, uint16_t cmd_id, int skip);

/** Host operations of usbfs that vcam_fault_host_op() can meet. */
enum vcam_host_op {
	VCAM_HOST_CLAIM_INTERFACE = 0, /**< USBDEVFS_CLAIMINTERFACE, USBDEVFS_DISCONNECT_CLAIM */
	VCAM_HOST_SET_INTERFACE = 1,   /**< USBDEVFS_SETINTERFACE (the SET_INTERFACE request) */
	VCAM_HOST_CLEAR_HALT = 2,      /**< USBDEVFS_CLEAR_HALT (CLEAR_FEATURE(ENDPOINT_HALT)) */
	VCAM_HOST_DISCARD_URB = 3,     /**< USBDEVFS_DISCARDURB (libusb_cancel_transfer) */
};

/**
 * Script a fault on a host operation of \p dev: of the operations \p op on
 * \p target (the interface number for CLAIM/SET_INTERFACE, the endpoint
 * address for CLEAR_HALT and DISCARD_URB; -1 = any), the first \p skip pass
 * and the next \p count (-1 = all) meet \p fault:
 * - VCAM_FAULT_UNPLUG / VCAM_FAULT_REPLUG (every op): the device drops off
 *   the bus as the operation arrives and the operation fails with ENODEV
 *   (LIBUSB_ERROR_NO_DEVICE);
 * - VCAM_FAULT_STALL, VCAM_FAULT_IO_ERROR (SET_INTERFACE, CLEAR_HALT): the
 *   request the kernel sends is stalled (EPIPE) or lost (EPROTO); libusb
 *   reports LIBUSB_ERROR_OTHER, and nothing changes on the device;
 * - VCAM_FAULT_TIMEOUT (SET_INTERFACE, CLEAR_HALT): the device never answers
 *   and the ioctl fails with ETIMEDOUT (LIBUSB_ERROR_OTHER) after the
 *   kernel's 5 s control timeout.  While it waits, no other usbfs request
 *   of the testbed is served (the model answers ioctls on one thread).
 * Such a request is logged on the wire as the request the kernel sends
 * (SET_INTERFACE: 01 0b <alt> 00 <if> 00 00 00) with the fault's result.
 * \returns 0, VCAM_ERROR_INVALID_PARAM for a fault the operation cannot meet.
 */
VCAM_API int vcam_fault_host_op(int dev, enum vcam_host_op op, int target,
                                enum vcam_control_fault fault, int skip, int count);

/**
 * Let a halt of the streaming endpoint outlive an alternate-setting change
 * of \p dev (on = 1).  A device that follows the rules resets its endpoints
 * on SET_INTERFACE, so a halt ends there (on = 0, the default); firmware
 * that keeps it stalls the first transfers after the change until the host
 * clears the halt.  vcam_fault_clear() ends it.  \returns 0 or an error.
 */
VCAM_API int vcam_fault_halt_survives_alt_setting(int dev, int on);

/**
 * Make the command processor of \p dev refuse commands it has no handler
 * for (on = 1): the vendor request whose write would run such a command is
 * answered with a STALL (LIBUSB_ERROR_PIPE), nothing runs and nothing is
 * logged as executed, as firmware does with a command it does not know.
 * Off (the default), unknown commands succeed and read as zeros.
 * vcam_fault_clear() ends it.  \returns 0 or an error.
 */
VCAM_API int vcam_fault_unknown_command_stalls(int dev, int on);

/**
 * Suspend \p dev, as the host does on system sleep or when it autosuspends
 * an idle device: every URB in flight ends with -ESHUTDOWN (libusb:
 * LIBUSB_TRANSFER_NO_DEVICE), and while suspended new URBs and control
 * requests fail with EHOSTUNREACH (LIBUSB_ERROR_IO), the stream sends
 * nothing.  \returns 0 or an error.
 */
VCAM_API int vcam_suspend(int dev);

/**
 * Resume \p dev after vcam_suspend().  With \p lost_power (a device that
 * loses power while suspended, resumed by a reset) it comes back as after a
 * power cycle on the same address: alternate settings 0, nothing committed,
 * temperature mode off; handles opened before stay valid.  Without, its
 * state is as it was, but no URB is in flight.  \returns 0 or an error.
 */
VCAM_API int vcam_resume(int dev, int lost_power);

/** Remove every scripted fault of \p dev (not open_denied). */
VCAM_API int vcam_fault_clear(int dev);

/* ------------------------------------------------------------------------ */
/* libusb reference leaks                                                   */
/* ------------------------------------------------------------------------ */

/**
 * Count libusb's warnings about leaked device references ("device %d.%d
 * still referenced") and handles left open since the testbed started; both
 * are logged by libusb_exit() when LIBUSB_DEBUG is 2 or more (the testbed
 * leaves the level to the user; test harnesses set it).  A global libusb log
 * callback catches them and passes every libusb line on to stderr.
 * \returns the count, or VCAM_ERROR_STATE when LIBUSB_DEBUG is below 2.
 */
VCAM_API int vcam_libusb_leak_warnings(void);

/** Copy the last libusb warning text (or "") into \p buf. \returns its length. */
VCAM_API int vcam_libusb_last_warning(char *buf, size_t cap);

#ifdef __cplusplus
}
#endif

#endif /* VCAM_H */
