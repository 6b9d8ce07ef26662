/*
 * liboskel: the camera SDK's public C interface.
 *
 * Result convention: every function that can fail returns an int, 0 on
 * success and one of the negative OSKEL_ERR_* codes below on failure. No
 * function returns a positive count. A function that calls a lower SDK
 * layer hands that layer's negative code back unchanged unless it documents
 * a code of its own. When a call into the UVC host layer fails, the SDK
 * prints the UVC layer's code in its message and returns its own code.
 *
 * Logging: every SDK message goes through one of two replaceable hooks,
 * oskel_error_print (failures) and oskel_debug_print (progress). Both are
 * silent until oskel_log_register() switches them on. Each line reads
 *   "liboskel error [file.cpp:123/function] text\n"  or
 *   "liboskel debug [file.cpp:123/function] text\n"
 * and is written to standard output in one call, cut to 199 characters.
 */
#ifndef LIBOSKEL_H
#define LIBOSKEL_H

#include <stdint.h>

#include "vorla_export.h"

VORLA_BEGIN_DECLS

/* ------------------------------------------------------------------------ */
/* Result codes                                                             */
/* ------------------------------------------------------------------------ */

enum oskel_result {
  OSKEL_SUCCESS = 0,
  /** Parameter error (null pointer, length or range out of bounds, bad
   *  combination); also the generic failure of many commands. */
  OSKEL_ERR_PARAM = -1,
  /** The UVC context could not be initialised. */
  OSKEL_ERR_UVC_INIT = -2,
  /** The USB device list could not be read. */
  OSKEL_ERR_DEVICE_LIST = -3,
  /** No matching camera was found. */
  OSKEL_ERR_NOT_FOUND = -4,
  /** The camera's descriptors could not be parsed. */
  OSKEL_ERR_DESCRIPTORS = -5,
  /** The camera could not be opened. */
  OSKEL_ERR_OPEN = -6,
  /** The USB device descriptor could not be read. */
  OSKEL_ERR_DEVICE_DESCRIPTOR = -7,
  /** This camera is already open. */
  OSKEL_ERR_ALREADY_OPEN = -8,
  /** No stream format matches the requested format, size and rate. */
  OSKEL_ERR_NO_STREAM_FORMAT = -9,
  /** The frame-callback record has no function. */
  OSKEL_ERR_NO_CALLBACK = -10,
  /** Streaming could not be started. */
  OSKEL_ERR_STREAM_START = -11,
  /** No frame arrived within the wait budget. */
  OSKEL_ERR_FRAME_TIMEOUT = -12,
  /** The command transports are not registered. */
  OSKEL_ERR_NOT_REGISTERED = -13,
  /** Unknown transport type. */
  OSKEL_ERR_TRANSPORT_TYPE = -14,
  /** A USB control transfer failed or moved fewer bytes than asked; a long
   *  command write failed. */
  OSKEL_ERR_CONTROL_TRANSFER = -15,
  /** The camera reported a command error, or did not finish the command
   *  within the poll budget. */
  OSKEL_ERR_COMMAND = -16,
  /** A long command read asked for more than 248 bytes. */
  OSKEL_ERR_LONG_READ_SIZE = -17,
  /** The USB device reset failed. */
  OSKEL_ERR_RESET = -18,
  /** Clearing the stalled video endpoint failed. */
  OSKEL_ERR_CLEAR_HALT = -19,
  /** The command is not supported by this camera. */
  OSKEL_ERR_UNSUPPORTED = -20,
  /** The I2C transfer request was refused by the system. */
  OSKEL_ERR_I2C_TRANSFER = -21,
  /** The I2C device node could not be opened. */
  OSKEL_ERR_I2C_OPEN = -22,
  /** An I2C register read failed. */
  OSKEL_ERR_I2C_READ = -23,
  /** An I2C register write failed. */
  OSKEL_ERR_I2C_WRITE = -24,
  /** No memory for an I2C write buffer. */
  OSKEL_ERR_NO_MEMORY = -25,
  /** The camera reported a failed operation, or a check of returned data
   *  failed. */
  OSKEL_ERR_DEVICE_REPORTED = -26
};

/* ------------------------------------------------------------------------ */
/* Logging, version strings, delay                                          */
/* ------------------------------------------------------------------------ */

/** Shape of the two print hooks: printf-like, no result. */
typedef void (*oskel_print_fn)(const char *format, ...);

/** Hook for failure messages; oskel_error_void until registration. */
VORLA_API extern oskel_print_fn oskel_error_print;
/** Hook for progress messages; oskel_debug_void until registration. */
VORLA_API extern oskel_print_fn oskel_debug_print;

/**
 * Installs the print hooks for a log level: 0 prints every message, 1 only
 * failures, any other value silences both. May be called at any time; the
 * latest call wins. Meant to be called before the SDK is used from several
 * threads (the hooks are read without synchronisation).
 */
VORLA_API void oskel_log_register(int level);

/**
 * Printing hooks: format the message into a zero-filled 200-byte buffer (at
 * most 199 characters; longer output is cut) and write it to standard
 * output in one call, flushing at once. The two behave identically.
 */
VORLA_API void oskel_debug_info(const char *format, ...) VORLA_PRINTF_LIKE(1, 2);
VORLA_API void oskel_error_info(const char *format, ...) VORLA_PRINTF_LIKE(1, 2);

/** Silent hooks: ignore their arguments. */
VORLA_API void oskel_debug_void(const char *format, ...);
VORLA_API void oskel_error_void(const char *format, ...);

/** "liboskel 2.0.1" (static, owned by the SDK). */
VORLA_API const char *liboskel_version(void);
/** "2.0.1" (static, owned by the SDK). */
VORLA_API const char *oskel_version_number(void);
/** "THERMAL_CAM" (static, owned by the SDK). */
VORLA_API const char *product_type(void);

/**
 * Busy-waits for ms milliseconds of wall-clock time without sleeping or
 * yielding; returns at once when ms is not positive. The elapsed time is
 * measured in 32-bit microseconds, so waits are capped at about 35 minutes.
 */
VORLA_API void delay(int ms);

/* ------------------------------------------------------------------------ */
/* Records                                                                  */
/* ------------------------------------------------------------------------ */

/**
 * Identity of one camera: USB product id, vendor id (in that order) and the
 * product string. Passed by value to uvc_camera_info_get(), uvc_camera_open()
 * and uvc_camera_open_same(); filled as a table by uvc_camera_list(), whose
 * `name` strings are heap copies that belong to the caller (release them with
 * free()).
 */
typedef struct DeviceConfig {
  int32_t pid;  /**< idProduct */
  int32_t vid;  /**< idVendor */
  char *name;   /**< iProduct, zero-terminated, or NULL */
} DeviceConfig;

/** Number of frame rates a CameraInfo entry can hold. */
#define OSKEL_CAMERA_INFO_FPS_COUNT 33

/**
 * One stream geometry of a camera: a format and one of its frame sizes.
 * Filled as a table by uvc_camera_info_get(); `format` is a heap copy that
 * belongs to the caller (release it with free()).
 */
typedef struct CameraInfo {
  char *format;        /**< the format GUID's leading text: "YUY2", "MJPG", ... */
  int32_t width;       /**< pixels */
  int32_t height;      /**< pixels */
  int32_t frame_size;  /**< maximum video frame buffer size, bytes */
  /** Frames per second, one per discrete frame interval in descriptor order;
   *  the places after the last rate are 0 (in the first entry of a query). */
  int32_t fps[OSKEL_CAMERA_INFO_FPS_COUNT];
} CameraInfo;

/**
 * A stream request, passed by value to uvc_camera_stream_start() and
 * uvc_frame_buf_create().
 */
typedef struct StreamParams {
  DeviceConfig dev_cfg;  /**< the camera; not used by the stream start */
  char *format;          /**< "YUY2" or "MJPEG"; any other text (or NULL) asks
                              for any format */
  int32_t width;         /**< pixels */
  int32_t height;        /**< pixels */
  int32_t frame_size;    /**< bytes per frame: frames of any other size are
                              never handed out */
  int32_t fps;           /**< frames per second (0: any) */
  int32_t timeout_ms;    /**< wait budget of uvc_frame_get(), in 1 ms polls */
} StreamParams;

/**
 * An optional frame consumer for uvc_camera_stream_start(). `callback`
 * receives the SDK's hand-off copy of every accepted frame (frame_size bytes,
 * valid only during the call) and `user_data` unchanged. The SDK keeps the
 * pointer to this record, which must stay valid until the stream is closed.
 * The callback runs on the stream's own thread while the hand-off frame is
 * locked, so it must return before the next frame can be handled and must
 * not call uvc_frame_get(), uvc_camera_stream_close(), uvc_camera_reset(),
 * uvc_camera_close() or uvc_camera_release().
 */
typedef struct FrameCallback {
  void (*callback)(void *frame_data, void *user_data);
  void *user_data;
} FrameCallback;

/*
 * Vendor command blocks. Each record is exactly the bytes that go into the
 * camera's command window, in wire order, so every field is a byte array:
 * `cmd_id` is little-endian (byte 0 the command class, byte 1 the
 * sub-command: cmd_id 0x010a is {0x0a, 0x01}); every other multi-byte field
 * is big-endian.
 */

/** 4-byte short command: op (0x80 read, 0x81 write), data length, address. */
typedef struct ShortCmd {
  uint8_t op;
  uint8_t data_len;
  uint8_t addr[2];      /**< big-endian */
} ShortCmd;

/** 8-byte standard command. For a transfer with data the framing functions
 *  rewrite `addr` and `data_len` for every chunk; without data the bytes go
 *  out exactly as filled, so single-byte arguments may sit in bytes 2 to 7. */
typedef struct StandardCmd {
  uint8_t cmd_id[2];    /**< little-endian */
  uint8_t addr[4];      /**< big-endian start address or argument */
  uint8_t data_len[2];  /**< big-endian length of the current chunk */
} StandardCmd;

/** 16-byte long command. The framing functions fill the parameters, and
 *  `data_len` unless their length argument is 0 (callers zero the block). */
typedef struct LongCmd {
  uint8_t cmd_id[2];    /**< little-endian */
  uint8_t param0[2];    /**< big-endian */
  uint8_t param1[4];    /**< big-endian */
  uint8_t param2[4];    /**< big-endian */
  uint8_t data_len[4];  /**< big-endian */
} LongCmd;

/**
 * Shape of the register transports: move `length` bytes between `buffer` and
 * the camera's 16-bit register space at `reg_addr` of device `dev_addr`,
 * using vendor request `request` where the transport is USB. Write
 * transports never modify `buffer`. Returns 0 or a negative OSKEL_ERR_* code.
 */
typedef int (*vdcmd_rw_fn)(uint8_t request, uint16_t dev_addr,
                           uint16_t reg_addr, uint16_t length,
                           uint8_t *buffer);

/** One command transport binding: a read or write transport, the request it
 *  is called with and the device address. */
typedef struct VdcmdHandle {
  vdcmd_rw_fn rw_fn;   /**< NULL until registered */
  uint32_t request;    /**< 0x44 (read) or 0x45 (write), passed as 8 bits */
  uint16_t dev_addr;   /**< 0x78 over USB, 0x3c over Linux I2C */
} VdcmdHandle;

/** The 8-byte record of the preview-start command (host byte order; the
 *  command sends the 16-bit fields big-endian). */
typedef struct PreviewStartParams {
  uint8_t channel;      /**< data byte 0 */
  uint8_t switch_flag;  /**< data byte 1: 0x80 when 1, otherwise 0x00 */
  uint16_t width;       /**< data bytes 2-3 */
  uint16_t height;      /**< data bytes 4-5 */
  uint8_t fps;          /**< data byte 6 */
  uint8_t mode;         /**< data byte 7 */
} PreviewStartParams;

/** A pixel position of the 256 x 192 measurement image. */
typedef struct TpdPoint {
  uint16_t x;
  uint16_t y;
} TpdPoint;

/** A line from start_point to end_point. */
typedef struct TpdLine {
  TpdPoint start_point;
  TpdPoint end_point;
} TpdLine;

/** A rectangle with its corners at start_point and end_point. */
typedef struct TpdRect {
  TpdPoint start_point;
  TpdPoint end_point;
} TpdRect;

/* ------------------------------------------------------------------------ */
/* Camera discovery, open and close                                         */
/* ------------------------------------------------------------------------ */
/*
 * The SDK drives one camera per process. Call uvc_camera_init() once, list
 * and query cameras, open one, stream and send commands, close it, and call
 * uvc_camera_release() at the end. Open, close, reset and release are called
 * from the application's thread while no stream is being started or closed.
 */

/** Table sizes the listing and the geometry query rely on: the caller's
 *  tables must hold at least this many entries, and no more are written. */
#define OSKEL_CAMERA_LIST_CAPACITY 64
#define OSKEL_CAMERA_INFO_CAPACITY 32

/**
 * Creates the SDK's UVC context. Calling it again while the context exists
 * keeps that context and succeeds.
 * \returns 0; OSKEL_ERR_UVC_INIT
 */
VORLA_API int uvc_camera_init(void);

/**
 * Lists the attached video devices into `list`, one entry per device whose
 * descriptor can be read, in bus order: pid, vid and a heap copy of the
 * product string (a device without one leaves `name` as the caller set it).
 * The caller passes a zeroed table of at least OSKEL_CAMERA_LIST_CAPACITY
 * entries and finds the end at the first entry whose ids are 0; the first
 * entry is cleared here. At most OSKEL_CAMERA_LIST_CAPACITY entries are
 * written: devices beyond that are left out, and a full table has no empty
 * entry at its end.
 * \returns 0; OSKEL_ERR_PARAM (list NULL); OSKEL_ERR_DEVICE_LIST
 */
VORLA_API int uvc_camera_list(DeviceConfig *list);

/**
 * Fills `infos` with one entry per (format, frame size) of the first
 * streaming interface of the camera `cfg` names (ids and product string;
 * NULL name: any), in descriptor order, reading its descriptors without
 * opening it. The first entry is cleared first; later entries are written
 * without clearing. At most OSKEL_CAMERA_INFO_CAPACITY entries are written
 * (further pairs are left out), at most OSKEL_CAMERA_INFO_FPS_COUNT rates per
 * entry, and a format name holds at most the 16 GUID bytes.
 * \returns 0; OSKEL_ERR_PARAM (infos NULL); OSKEL_ERR_NOT_FOUND;
 *   OSKEL_ERR_DESCRIPTORS
 */
VORLA_API int uvc_camera_info_get(DeviceConfig cfg, CameraInfo *infos);

/**
 * Opens the first camera matching `cfg` (ids; product string unless NULL)
 * and makes it the SDK's camera.
 * \returns 0; OSKEL_ERR_ALREADY_OPEN ("dev already opened!": this camera, or
 *   any camera, is open already); OSKEL_ERR_NOT_FOUND; OSKEL_ERR_OPEN;
 *   OSKEL_ERR_DEVICE_DESCRIPTOR (the camera stays open: close it)
 */
VORLA_API int uvc_camera_open(DeviceConfig cfg);

/**
 * As uvc_camera_open(), but opens match number `same_idx` (from 0) among
 * cameras with equal ids and product string; its already-open message is
 * "uvc camera already opened!".
 */
VORLA_API int uvc_camera_open_same(DeviceConfig cfg, int same_idx);

/** Closes the open camera (its streams too); does nothing when none is. */
VORLA_API void uvc_camera_close(void);

/** Destroys the UVC context, closing a camera still open first. */
VORLA_API void uvc_camera_release(void);

/**
 * USB port reset of the open camera. Afterwards the hand-off frame is freed
 * and the camera is no longer recognised as open by the already-open test,
 * but its handle stays open until uvc_camera_close().
 * \returns 0; OSKEL_ERR_RESET (also without an open camera)
 */
VORLA_API int uvc_camera_reset(void);

/**
 * Clears a stall on the video endpoint of the open camera's first stream.
 * \returns 0; OSKEL_ERR_CLEAR_HALT (also without an open camera or stream)
 */
VORLA_API int uvc_control_clear_halt(void);

/* ------------------------------------------------------------------------ */
/* Streaming and frame hand-off                                             */
/* ------------------------------------------------------------------------ */

struct UvcFrame;

/**
 * Starts the open camera's stream. `params.format` "YUY2" asks for YUYV,
 * "MJPEG" for MJPEG, anything else for any format. The SDK keeps one
 * hand-off frame of `params.frame_size` bytes. Without `user` (NULL) every
 * frame of exactly that size is kept and counted for uvc_frame_get(); with
 * `user` it is passed to user->callback instead. `params.timeout_ms` becomes
 * the wait budget of uvc_frame_get(), even when the start fails.
 * \returns 0; OSKEL_ERR_NO_STREAM_FORMAT (also without an open camera);
 *   OSKEL_ERR_NO_CALLBACK (user->callback NULL); OSKEL_ERR_STREAM_START
 */
VORLA_API int uvc_camera_stream_start(FrameCallback *user, StreamParams params);

/**
 * Copies the newest frame into `buffer`, which must hold the frame_size of
 * the running stream. Waits up to the budget (timeout_ms polls of 1 ms; none
 * when it is 0 or less) for a frame counted since the last call; each call
 * takes one count.
 * \returns 0; OSKEL_ERR_PARAM (buffer NULL); OSKEL_ERR_FRAME_TIMEOUT
 */
VORLA_API int uvc_frame_get(void *buffer);

/** A new uninitialised buffer of params.frame_size bytes, or NULL (also for
 *  a size of 0 or less). Release it with uvc_frame_buf_release(). */
VORLA_API void *uvc_frame_buf_create(StreamParams params);

/** Frees a buffer of uvc_frame_buf_create(); NULL is ignored. */
VORLA_API void uvc_frame_buf_release(void *buffer);

/**
 * Stops the open camera's streams (release_if_flag 0 also releases the
 * video-streaming interface) and frees the hand-off frame; pending frame
 * counts are dropped.
 * \returns 0
 */
VORLA_API int uvc_camera_stream_close(int release_if_flag);

/** Sets the share (0 to 1, both included) of the negotiated isochronous
 *  bandwidth the next stream start asks for.
 *  \returns 0; OSKEL_ERR_PARAM (outside 0 to 1, or not a number; the factor
 *  is kept) */
VORLA_API int uvc_camera_set_bandwidth_factor(float factor);

/** Stores the current bandwidth factor in *factor.
 *  \returns 0; OSKEL_ERR_PARAM (factor NULL) */
VORLA_API int uvc_camera_get_bandwidth_factor(float *factor);

/**
 * The UVC layer's frame callback (exported for completeness; the SDK passes
 * it to the layer). `user` is the FrameCallback of the stream start or NULL.
 */
VORLA_API void cb(struct UvcFrame *frame, void *user);

/**
 * Starts the preview over Linux I2C without command framing: writes the
 * preview-start block (0f c1 00 00 00 00 00 08) and the eight data bytes
 * b0, b1, w2 and w4 big-endian, b6, b7 to register 0x1d00 of device 0x3c.
 * \returns 0 or the code of ql_set_i2c_register()
 */
VORLA_API int i2c_start_stream(uint8_t b0, uint8_t b1, uint16_t w2,
                               uint16_t w4, uint8_t b6, uint8_t b7);

/** Stops the preview over Linux I2C: writes 0f 02 00 to register 0x1d00 of
 *  device 0x3c. \returns 0 or the code of ql_set_i2c_register() */
VORLA_API int i2c_stop_stream(void);

/* ------------------------------------------------------------------------ */
/* Register transports                                                      */
/* ------------------------------------------------------------------------ */

/**
 * One control transfer on the open camera. A length of 0 becomes a one-byte
 * data stage of a zero byte; a NULL `data` stands for zero bytes of the given
 * length (received bytes are discarded). The caller's buffer is never
 * accessed beyond wLength bytes.
 * \returns 0 when exactly the (replaced) length moved; OSKEL_ERR_CONTROL_TRANSFER
 *   otherwise, also without an open camera (nothing is sent then)
 */
VORLA_API int uvc_control_cmd(uint8_t bmRequestType, uint8_t bRequest,
                              uint16_t wValue, uint16_t wIndex, uint8_t *data,
                              uint16_t wLength, uint32_t timeout);

/** USB register read (0xC1, request, wValue dev_addr, wIndex reg_addr) of 1
 *  to 256 bytes. \returns 0; OSKEL_ERR_PARAM; OSKEL_ERR_CONTROL_TRANSFER */
VORLA_API int i2c_usb_data_read(uint8_t request, uint16_t dev_addr,
                                uint16_t reg_addr, uint16_t length,
                                uint8_t *buffer);

/**
 * USB register write (0x41, request, wValue dev_addr, wIndex reg_addr) of 0
 * to 64 bytes (buffer NULL only with length 0). Unless bit 15 of reg_addr is
 * set, waits until the camera's status register reports the command done,
 * polling up to the budget of set_polling_wait_time().
 * \returns 0; OSKEL_ERR_PARAM; OSKEL_ERR_CONTROL_TRANSFER; OSKEL_ERR_COMMAND
 */
VORLA_API int i2c_usb_data_write(uint8_t request, uint16_t dev_addr,
                                 uint16_t reg_addr, uint16_t length,
                                 uint8_t *buffer);

/** Reads the device status byte (register 0x000c) over USB into *status.
 *  \returns 0; OSKEL_ERR_PARAM (status NULL); OSKEL_ERR_CONTROL_TRANSFER */
VORLA_API int i2c_usb_detect_device_status(uint8_t *status);

/** As i2c_usb_data_read() with the register in wValue and the device in
 *  wIndex, and no upper length limit. */
VORLA_API int std_usb_data_read(uint8_t request, uint16_t dev_addr,
                                uint16_t reg_addr, uint16_t length,
                                uint8_t *buffer);

/** Plain USB register write with the register in wValue and the device in
 *  wIndex: no length limit, no completion wait.
 *  \returns 0; OSKEL_ERR_CONTROL_TRANSFER */
VORLA_API int std_usb_data_write(uint8_t request, uint16_t dev_addr,
                                 uint16_t reg_addr, uint16_t length,
                                 uint8_t *buffer);

/** Linux I2C register read of 1 to 256 bytes (request ignored).
 *  \returns 0; OSKEL_ERR_PARAM; a code of ql_get_i2c_register() */
VORLA_API int i2c_data_read(uint8_t request, uint16_t dev_addr,
                            uint16_t reg_addr, uint16_t length,
                            uint8_t *buffer);

/** Linux I2C register write of 0 to 64 bytes with the completion wait of
 *  i2c_usb_data_write() (request ignored).
 *  \returns 0; OSKEL_ERR_PARAM; OSKEL_ERR_COMMAND; a code of
 *  ql_set_i2c_register() */
VORLA_API int i2c_data_write(uint8_t request, uint16_t dev_addr,
                             uint16_t reg_addr, uint16_t length,
                             uint8_t *buffer);

/** Reads the device status byte of I2C device 0x3c into *status.
 *  \returns 0; OSKEL_ERR_PARAM (status NULL); a code of ql_get_i2c_register() */
VORLA_API int i2c_detect_device_status(uint8_t *status);

/** Sets the completion-wait budget in 1 ms polls, taken as an unsigned
 *  16-bit count (0 allows 65536 polls); 2000 at load. */
VORLA_API void set_polling_wait_time(int budget);

/* ------------------------------------------------------------------------ */
/* Vendor command framing                                                   */
/* ------------------------------------------------------------------------ */

/** The transports every command uses; empty (rw_fn NULL) until
 *  registration. Change them only through vdcmd_rw_handle_register(). */
VORLA_API extern VdcmdHandle vdcmd_read_hanle;
VORLA_API extern VdcmdHandle vdcmd_write_hanle;

/**
 * Binds both command transports: type 1 the USB transports (i2c_usb_data_read
 * / i2c_usb_data_write, device 0x78), type 2 the Linux I2C transports
 * (i2c_data_read / i2c_data_write, device 0x3c). Waits for a command in
 * progress. `unused` is ignored.
 * \returns 0; OSKEL_ERR_TRANSPORT_TYPE (handles unchanged)
 */
VORLA_API int vdcmd_rw_handle_register(void *unused, int type);

/** vdcmd_rw_handle_register(NULL, 1). */
VORLA_API int vdcmd_init(void);

/** vdcmd_rw_handle_register(NULL, type). */
VORLA_API int vdcmd_init_by_type(int type);

/** set_polling_wait_time(budget). \returns 0 */
VORLA_API int vdcmd_set_polling_wait_time(int budget);

/*
 * The six framing functions. Each holds the command lock from its first
 * transfer to its last, so commands from several threads never interleave.
 * Argument errors are refused before anything is sent. Without registered
 * transports they return OSKEL_ERR_NOT_REGISTERED; transport failures end the
 * command and are returned (long_cmd_write: OSKEL_ERR_CONTROL_TRANSFER).
 */

/** Reads `length` bytes of a short command's reply in pieces of 63 bytes,
 *  sending the unchanged block for each piece. */
VORLA_API int short_cmd_read(ShortCmd *block, uint8_t length, uint8_t *buffer);

/** Sends a short command with `length` data bytes (none when 0 or NULL). */
VORLA_API int short_cmd_write(ShortCmd *block, uint8_t length,
                              const uint8_t *data);

/** Reads `length` bytes in chunks of 256, rewriting the block's addr and
 *  data_len for every chunk. */
VORLA_API int standard_cmd_read(StandardCmd *block, uint16_t length,
                                uint8_t *buffer);

/** Sends a standard command: without data (length 0 or NULL) the block as
 *  given; with data in chunks of 256, rewriting addr and data_len. */
VORLA_API int standard_cmd_write(StandardCmd *block, uint16_t length,
                                 const uint8_t *data);

/** Sends a long command with the parameters and reads `length` (at most 248)
 *  bytes of its reply.
 *  \returns also OSKEL_ERR_LONG_READ_SIZE */
VORLA_API int long_cmd_read(LongCmd *block, uint16_t param0, uint32_t param1,
                            uint32_t param2, uint32_t length, uint8_t *buffer);

/** Sends a long command with the parameters and `length` (at most 255) data
 *  bytes; data must be NULL exactly when length is 0. */
VORLA_API int long_cmd_write(LongCmd *block, uint16_t param0, uint32_t param1,
                             uint32_t param2, uint32_t length,
                             const uint8_t *data);

/* ------------------------------------------------------------------------ */
/* Linux I2C register access                                                */
/* ------------------------------------------------------------------------ */

/** Size of the i2c-dev node path field, terminator included. */
#define OSKEL_I2C_NODE_PATH_SIZE 20

/**
 * Sets the i2c-dev node the ql_ functions open ("/dev/i2c-1" at load). At
 * most OSKEL_I2C_NODE_PATH_SIZE bytes of `path` are read; a path of more
 * than 19 characters is refused rather than cut, and the node is kept.
 * \returns 0; OSKEL_ERR_PARAM (NULL or too long)
 */
VORLA_API int register_i2c_device_node(const char *path);

/** One I2C_RDWR transaction on an open i2c-dev descriptor: write the 16-bit
 *  register (high byte first), then read `length` bytes.
 *  \returns 0; OSKEL_ERR_PARAM (buffer NULL); OSKEL_ERR_I2C_TRANSFER */
VORLA_API int get_i2c_register(int fd, uint8_t device, uint16_t reg,
                               uint8_t *buffer, uint16_t length);

/** One I2C write message of the 16-bit register (high byte first) and
 *  `length` data bytes; length must be 0 to 65533 (the message length field
 *  is 16 bits).
 *  \returns 0; OSKEL_ERR_PARAM; OSKEL_ERR_NO_MEMORY; OSKEL_ERR_I2C_TRANSFER */
VORLA_API int set_i2c_register(int fd, uint8_t device, uint16_t reg,
                               const uint8_t *data, int length);

/** Opens the registered node, runs get_i2c_register() and closes it.
 *  \returns 0; OSKEL_ERR_PARAM; OSKEL_ERR_I2C_OPEN; OSKEL_ERR_I2C_READ */
VORLA_API int ql_get_i2c_register(uint8_t device, uint16_t reg,
                                  uint8_t *buffer, uint16_t length);

/** Opens the registered node, runs set_i2c_register() and closes it.
 *  \returns 0; OSKEL_ERR_PARAM (length out of range, data NULL);
 *  OSKEL_ERR_I2C_OPEN; OSKEL_ERR_I2C_WRITE */
VORLA_API int ql_set_i2c_register(uint8_t device, uint16_t reg,
                                  const uint8_t *data, int length);

VORLA_END_DECLS

#endif /* LIBOSKEL_H */
