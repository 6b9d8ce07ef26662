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
 * when it is 0 or less) for a frame that arrived since the last call. Each
 * frame is handed out at most once: a call takes the newest frame and drops
 * the older ones that arrived since the last call, so the next call waits
 * for a frame that arrives after it. The wait ends at once, with
 * OSKEL_ERR_FRAME_TIMEOUT, when no frame can come: the stream ended (the
 * camera is gone, its endpoint stayed halted, every transfer failed) or the
 * last stream start failed because the camera was gone.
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

/* ======================================================================== */
/* Camera command set (source unit thermal_cam_cmd)                          */
/*                                                                          */
/* Each command checks its arguments, fills one zeroed vdcmd block, hands   */
/* it to one framing function and returns that function's result (0, or the */
/* negative code of the framing layer or transport). A failed argument      */
/* check prints its message through oskel_error_print, sends nothing and    */
/* returns -1 unless stated otherwise. Commands reach the camera only after */
/* the vdcmd transports are registered; before that they return -13.        */
/* Arguments documented as "8-bit" or "16-bit" are ints of which only the    */
/* low 8 or 16 bits are used. Multi-command procedures (dpc_auto_calibration,*/
/* update_fw, the calibration-table writes) are not atomic: another thread's */
/* commands may run between their steps.                                    */
/*                                                                          */
/* Pointers: every command refuses a NULL output or data pointer with -1   */
/* before sending anything, printing its own message where one is named    */
/* below and "parameter error" otherwise (also for the reads whose callers */
/* are trusted to pass valid pointers).                                     */
/* ======================================================================== */

#include <stdint.h>

VORLA_BEGIN_DECLS

/* TpdPoint, TpdLine, TpdRect and PreviewStartParams are declared with the
   vdcmd records above. */

/** Rectangle temperature thresholds for tpd_set_rect_temp_thd: thd[0..2]
 *  are sent, thd[3] is reserved and ignored. Units are the camera's. */
typedef struct TpdRectTempThd {
  uint16_t thd[4];
} TpdRectTempThd;

/* ---- Preview and capture ------------------------------------------------ */

/** Switches the video to 16-bit raw temperatures (Y16). Standard command
 *  0x010a, selector (8-bit) in the top byte of addr, value (8-bit) in its
 *  lowest byte. (0, 0) sends 0a 01 00 00 00 00 00 00. */
VORLA_API int y16_preview_start(int selector, int value);
/** Leaves Y16 output: 0x020a, selector (8-bit) in the top byte of addr. */
VORLA_API int y16_preview_stop(int selector);
/** Starts a preview: 0xc10f with 8 data bytes built from *params: channel,
 *  0x80 when switch_flag is 1 (else 0x00), width and height big-endian, fps,
 *  mode. */
VORLA_API int preview_start(const PreviewStartParams *params);
/** Stops a preview: 0x020f, selector (8-bit) in the top byte of addr. */
VORLA_API int preview_stop(int selector);
/** Switches the frame rate: 0x080f, value (8-bit) in the top byte of addr. */
VORLA_API int switch_fps(int value);
/** Capture control: 0x0106, 0x0206 and 0x0306, bare blocks. */
VORLA_API int start_capture(void);
VORLA_API int get_capture_data(void);
VORLA_API int exit_capture(void);

/* ---- Shutter, OOC, cover and lens --------------------------------------- */

/** OOC update: 0xc10d, value (8-bit) in the top byte of addr. */
VORLA_API int ooc_b_update(int value);
/** Reads the shutter state (0x830c, 2 bytes): *first = reply byte 0,
 *  *second = reply byte 1, stored also when the read fails (then 0 where no
 *  byte arrived). */
VORLA_API int shutter_sta_get(uint8_t *first, uint8_t *second);
/** Sets the shutter state: 0x410c, value (8-bit) in the top byte of addr. */
VORLA_API int shutter_sta_set(int value);
/** Manual shutter switch: 0x420c, value (8-bit) in the top byte of addr. */
VORLA_API int shutter_manual_switch(int value);
/** Shutter temperature (0x890c, 2 bytes, big-endian) into *out, stored also
 *  when the read fails. */
VORLA_API int shutter_vtemp_get(uint16_t *out);
/** Current temperature (0x8b0d, 2 bytes, big-endian), as shutter_vtemp_get. */
VORLA_API int cur_vtemp_get(uint16_t *out);
/** Not supported by this camera: sets *out to 0, prints "unsupported
 *  command", returns -20, sends nothing. */
VORLA_API int lens_vtemp_get(uint16_t *out);
/** TEC-less temperature area (0x8a0d): one byte into *out. */
VORLA_API int tecless_temp_area_get(uint8_t *out);
/** Cover removal state: 0 sends 0x050d, 1 sends 0x0d0d; any other value
 *  prints "parameter:en_sts error" and returns -1. */
VORLA_API int rmcover_sts_switch(int enable);
/** Cover removal calculation: 0x0e0d, scale (8-bit; 1, 2 or 4, else
 *  "parameter:zoom_scale error", -1) in the top byte of addr. */
VORLA_API int rmcover_auto_calc(int scale);
/** Lens K calibration: 0x0c0d, bare block. */
VORLA_API int lens_k_cal(void);

/* ---- Pseudo colour ------------------------------------------------------ */

/** Reads the pseudo-colour of selector (8-bit): 0x8409, one byte. */
VORLA_API int pseudo_color_get(int selector, uint8_t *out);
/** Sets the pseudo-colour: 0xc409, selector (8-bit) in the top byte of addr,
 *  one data byte. color must be 1..11, else "parameter error", -1. */
VORLA_API int pseudo_color_set(int selector, int color);

/* ---- Zoom ---------------------------------------------------------------- */

/** Long commands 0x0112 / 0x0212: param0 = first * 256 + second (16 bits). */
VORLA_API int zoom_center_up(int first, int second);
VORLA_API int zoom_center_down(int first, int second);
/** Long commands 0x0312 / 0x0412: param0 as zoom_center_up, param1 = x in
 *  the high and y in the low 16 bits. x above 255: "zoom position's x is
 *  invalid"; y above 191: "zoom position's y is invalid"; -1. */
VORLA_API int zoom_position_up(int first, int second, TpdPoint position);
VORLA_API int zoom_position_down(int first, int second, TpdPoint position);

/* ---- Dead pixels --------------------------------------------------------- */

/** Adds / removes a dead pixel: long 0x0113 / 0x0213, param1 = x,
 *  param2 = y (no range check: the camera decides). */
VORLA_API int dpc_add_point(TpdPoint point);
VORLA_API int dpc_remove_point(TpdPoint point);
/**
 * Runs the camera's dead-pixel detection for seconds (16-bit) seconds:
 * reads the SDPC block (0x8109, selector 0x02, 5 bytes) and switches its
 * byte 1 on, reads the DDPC block (selector 0x0a, 14 bytes) and switches its
 * byte 0 on (writes with 0xc109), sleeps, then switches both off again; all
 * other bytes go back as read. Stops at the first step whose result is not
 * 0, prints "read sdpc param failed:%d", "write sdpc param failed:%d",
 * "read ddpc param failed:%d" or "write ddpc param failed:%d" and returns
 * that result; a failure after an enable was written leaves it switched on.
 * Blocks the calling thread for the whole sleep.
 */
VORLA_API int dpc_auto_calibration(int seconds);

/* ---- Raw data windows ---------------------------------------------------- */

/** Short command reads / writes of the camera's data space: op 0x80 / 0x81,
 *  data_len = length, addr = address. buffer must hold length bytes.
 *  i2c_slave_read sends exactly the command of xdata_read. */
VORLA_API int xdata_read(uint16_t address, uint8_t length, uint8_t *buffer);
VORLA_API int xdata_write(uint16_t address, uint8_t length, const uint8_t *data);
VORLA_API int i2c_slave_read(uint16_t address, uint8_t length, uint8_t *buffer);

/* ---- Device, identification and system ---------------------------------- */

/**
 * Reads device information item item (0x8405, item in the top byte of addr)
 * into out, which must hold: items 0-2: 8 bytes, 3: 26, 4: 4, 5: 50, 6: 48,
 * 7: 16; item 8 is served by ir_read_id (4 bytes). Any other item (compared
 * unsigned) reads nothing and returns 0 with out untouched. Item 0 is the
 * identification record: byte 2 customer sub id, byte 3 customer main id.
 */
VORLA_API int get_device_info(int item, uint8_t *out);
/** Part number / serial number: item 6 / 7 read with 64 bytes; out must hold
 *  64 bytes. */
VORLA_API int get_pn(uint8_t *out);
VORLA_API int get_sn(uint8_t *out);
/** Not supported: arguments ignored, "unsupported command", -20. */
VORLA_API int set_pn(const uint8_t *pn, int length);
VORLA_API int set_sn(const uint8_t *sn, int length);
/** Reads the 10-byte id reply (0x820b) and copies its bytes 6..9 into the 4
 *  bytes at out; out is left untouched when the read fails. */
VORLA_API int ir_read_id(uint8_t *out);
/** Restores the stored default configuration: 0x0e01, value (8-bit) in the
 *  top byte of addr. */
VORLA_API int restore_default_cfg(int value);
/** Restarts the camera into firmware-update mode (0x0705) or from its boot
 *  ROM (0x0805). Wait for the device status before the next command. */
VORLA_API int sys_reset_to_update_fw(void);
VORLA_API int sys_reset_to_rom(void);
/** Same block as select_dvp_voltage(0). */
VORLA_API int switch_dvp_voltage(void);
/** Interface voltage: 0x0e05, type (0 or 1, compared unsigned, else "error
 *  voltage type", -1) in the top byte of addr. */
VORLA_API int select_dvp_voltage(int type);

/* ---- VoSPI Y8 mode ------------------------------------------------------- */

/** Long command 0xcd14 with param0 = mode (8-bit). */
VORLA_API int set_vospi_y8_mode(int mode);
/** Long command 0x8d14, reads one byte into *out. */
VORLA_API int get_vospi_y8_mode(uint8_t *out);

/* ---- Property blocks (long commands, class 0x14) -------------------------- */

/**
 * Setters send one long command without data: param0 = id (low 16 bits),
 * param1 = value (low 16 bits). Ranges are checked on the 16-bit value,
 * inclusive, before anything is sent; a failure prints "parameter NAME out
 * of range" and returns -1.
 *   auto shutter (0xc214): 1 MIN_INTERVAL, 2 MAX_INTERVAL 5..655;
 *     6 ANY_INTERVAL, 9 PREVIEW_START_1ST_DELAY, 10 PREVIEW_START_2ND_DELAY,
 *     11 CHANGE_GAIN_1ST_DELAY, 12 CHANGE_GAIN_2ND_DELAY 0..655.
 *   image (0xc314): 0 TNR, 1 SNR 0..3; 2 DDE 0..4; 3 BRIGHTNESS, 4 CONTRAST
 *     0..255; 5 AGC 0..5; 6 MAX_GAIN, 7 BOS 0..255; 9 MIRROR_FLIP 0..3;
 *     id 10 is the flyer mode: set_prop_flyer_mode_status(value).
 *   overexposure (0xc414): no check.
 *   TPD (0xc514): ids 6..9 refused first ("error parameter"); 0 DISTANCE
 *     0..32767; 1 TU, 2 TA 230..900; 3 EMS, 4 TAU 1..128; 5 is the current
 *     gain (0 selects the first calibration table set).
 * Other ids pass unchecked.
 */
VORLA_API int set_prop_auto_shutter_params(int id, int value);
VORLA_API int set_prop_image_params(int id, int value);
VORLA_API int set_prop_overexposure_params(int id, int value);
VORLA_API int set_prop_tpd_params(int id, int value);
/**
 * Getters send one long read (param0 = id) and store the big-endian reply
 * value into *out also when the read fails (0 where nothing arrived):
 * auto shutter 0x8214, image 0x8314 (id 10: get_prop_flyer_mode_status) and
 * TPD 0x8514 read 2 bytes; overexposure 0x8414 reads 4 and takes bytes 2-3.
 * get_prop_tpd_params refuses id 6 (*out = 0, "error parameter", -1) and
 * ids 7..9 (*out = 1, "error parameter", -26).
 */
VORLA_API int get_prop_auto_shutter_params(int id, uint16_t *out);
VORLA_API int get_prop_image_params(int id, uint16_t *out);
VORLA_API int get_prop_overexposure_params(int id, uint16_t *out);
VORLA_API int get_prop_tpd_params(int id, uint16_t *out);
/** Flyer mode: 0xc814 with the low byte of mode as its one data byte. */
VORLA_API int set_prop_flyer_mode_status(int mode);
/** Flyer mode: 0x8814, one byte stored zero-extended into *out; NULL out
 *  prints "handle is empty" and returns -1. */
VORLA_API int get_prop_flyer_mode_status(uint16_t *out);
/** Reloads the default values of a property group: 0x0114, param0 = group
 *  (16-bit). */
VORLA_API int load_prop_default_params(int group);

/* ---- Temperature measurement ---------------------------------------------- */

/** Distance (0x820e / 0x020e): two bytes moved as they are, unconverted. */
VORLA_API int tpd_distance_get(uint8_t *out);
VORLA_API int tpd_distance_set(const uint8_t *data);
/** Emissivity (0x810e / 0x010e): one byte; the setter sends the low byte. */
VORLA_API int tpd_ems_get(uint8_t *out);
VORLA_API int tpd_ems_set(int value);
/** One-point kt/bt recalibration: 0xc40e, reference (16-bit) big-endian. */
VORLA_API int tpd_ktbt_recal_1point(int reference);
/**
 * Two-point kt/bt recalibration: 0xc50e, point (0 or 1, else "error
 * parameter", -1) in the top byte of addr, reference big-endian. The
 * completion budget is raised to 20000 polls for this command and then set
 * to 2000, whatever it was before (vdcmd_set_polling_wait_time); call that
 * again afterwards to keep a different budget.
 */
VORLA_API int tpd_ktbt_recal_2point(int point, int reference);
/** Frame maximum / minimum (0x8111 / 0x8211), 2 bytes big-endian. */
VORLA_API int tpd_get_max_temp(uint16_t *out);
VORLA_API int tpd_get_min_temp(uint16_t *out);
/** Six values (0x8311, 12 bytes) into out[0..5]. */
VORLA_API int tpd_get_max_min_temp_info(uint16_t *out);
/** Temperature at a point (0x8611, param1 = point). x above 255:
 *  "position's x is invalid"; y above 191: "position's y is invalid". */
VORLA_API int tpd_get_point_temp_info(TpdPoint point, uint16_t *out);
/** Seven values (0x8911, 14 bytes) along a line into out[0..6]. Checks in
 *  order: "start position's x is invalid", "start position's y is invalid",
 *  "end position's x is invalid" (end x below start x or above 255),
 *  "position's y is invalid" (end y above 191). */
VORLA_API int tpd_get_line_temp_info(TpdLine line, uint16_t *out);
/** Seven values (0x8c11) in a rectangle; checks as the line read, the last
 *  message being "end position's y is invalid". */
VORLA_API int tpd_get_rect_temp_info(TpdRect rect, uint16_t *out);
/** Point overlay on / off (0x0f11 / 0x1011). param0 = bit 0 of selector in
 *  bit 15, 0x7f in bits 8-14, index in bits 0-7; index (8-bit) above 11:
 *  "point_idx out of the range", -1. */
VORLA_API int tpd_show_point_temp(int selector, int index, TpdPoint point);
VORLA_API int tpd_hide_point_temp(int selector, int index);
/** Rectangle overlay on / off (0x1311 / 0x1411), param0 as above. */
VORLA_API int tpd_show_rect_temp(int selector, int index, TpdRect rect);
VORLA_API int tpd_hide_rect_temp(int selector, int index);
/** Whole-frame overlay (0x1511): param0 = selector (16-bit), param1 =
 *  0x7f7f7f00, param2 bytes = the three low bytes of color, lowest first. */
VORLA_API int tpd_show_frame_temp(int selector, uint32_t color);
VORLA_API int tpd_hide_frame_temp(int selector);
/**
 * Rectangle temperature thresholds (0x0d11): param1 = thd[0] << 16 | thd[1],
 * param2 = thd[2] << 16. The three values travel inside the block; the
 * command carries no data and its data_len field is 0 (a declared length
 * without data would be refused by the framing layer and never reach the
 * camera).
 */
VORLA_API int tpd_set_rect_temp_thd(TpdRectTempThd thd);

/* ---- SPI flash, camera memory, image-processor tables, DMA ---------------- */

/** Flash read / write (0x8201 / 0xc201) of length bytes at address, cut by
 *  the framing layer into chunks of 256. Writes do not erase. */
VORLA_API int spi_read(uint32_t address, uint16_t length, uint8_t *buffer);
VORLA_API int spi_write(uint32_t address, uint16_t length, const uint8_t *data);
/** Erases count 4096-byte sectors from address in commands of at most 8
 *  sectors (0x0801, data_len = sectors of that command); stops at the first
 *  negative result. count 0 sends nothing and returns 0. */
VORLA_API int spi_erase_sector(uint32_t address, uint16_t count);
/** Erases the firmware region (0x0701). */
VORLA_API int spi_erase_fw(void);
/** Flash status register reg (8-bit, top byte of addr): write the low byte
 *  of value (0xc601) / read one byte (0x8601). */
VORLA_API int spi_write_status(int reg, int value);
VORLA_API int spi_read_status(int reg, uint8_t *out);
/** Marks the written firmware valid (0x0901). */
VORLA_API int spi_write_tag(void);
/** Flash identification (0x8101): 6 bytes; byte 2 is the JEDEC
 *  manufacturer code. */
VORLA_API int spi_read_id(uint8_t *out);
/** Stored configuration save / load (0x0b01 / 0x0c01, value in the top byte
 *  of addr); spi_config_load(5) prints "error parameter" and returns -1. */
VORLA_API int spi_config_save(int value);
VORLA_API int spi_config_load(int value);
/** Camera memory read / write (0x8203 / 0xc203). */
VORLA_API int ddr_read(uint32_t address, uint16_t length, uint8_t *buffer);
VORLA_API int ddr_write(uint32_t address, uint16_t length, const uint8_t *data);
/** Image-processor table read / write (0x8108 / 0xc108): table in the top
 *  byte of addr (0 bt, 1 kt, 2 nuc-t), the offset advancing per chunk. */
VORLA_API int isp_data_read(int table, uint8_t *buffer, uint16_t length);
VORLA_API int isp_data_write(int table, const uint8_t *data, uint16_t length);
/** Flash DMA (long 0x8110 / 0xc110): param0 = third (16-bit), param1 =
 *  first, param2 = second. The read's two reply bytes are not handed on. */
VORLA_API int spi_dma_read(uint32_t first, uint32_t second, int third);
VORLA_API int spi_dma_write(uint32_t first, uint32_t second, int third);

/* ---- Device status, flash check, firmware update --------------------------- */

/** Reads the device status byte (1 update mode, 2 running firmware) with
 *  i2c_detect_device_status and logs "status = %d". */
VORLA_API int detect_device_status(uint8_t *out);
/**
 * Checks that the flash may be rewritten: reads its JEDEC id, writes 0 to
 * the manufacturer's protection status register and reads it back.
 * Macronix (0xc2): register 0 must read 0; Winbond (0xef): register 1 may
 * have only bit 1 set; GigaDevice (0xc8): register 1 must read 0; any other
 * maker fails. Returns 0 or -26. If any of the three commands fails, the
 * check fails with -26: a status byte that never arrived is not taken as
 * a clear register.
 */
VORLA_API int flash_status_check(void);
/**
 * Rewrites the whole firmware image (size must be 0x40000): brings the
 * camera into update mode (status 2 -> reset -> 1), checks the flash,
 * erases the 64 firmware sectors and checks the first and last sector are
 * blank, then writes and reads back every sector, writes the tag and
 * restarts from ROM, waiting up to 1000 polls for status 2. Returns 0,
 * -1 for bad arguments ("data is empty", "error data size"), -26 for a
 * failed check, or the negative result of the failing command. A sector
 * whose read-back fails counts as a mismatch ("data compare failed", -26).
 * No reset is sent after a failure: the camera stays in update mode and a
 * new call resumes there.
 */
VORLA_API int update_fw(const uint8_t *image, uint32_t size);

/* ---- Calibration tables, pseudo dead pixels, OEM area --------------------- */

/** Number of 16-bit values of each calibration table. */
#define OSKEL_KT_TABLE_VALUES 1201
#define OSKEL_BT_TABLE_VALUES 1201
#define OSKEL_NUC_T_TABLE_VALUES 8192
/** Bytes of the raw nuc-t table read by get_tpd_nuc_t. */
#define OSKEL_NUC_T_TABLE_BYTES 16384
/** Bytes of the OEM area. */
#define OSKEL_OEM_AREA_BYTES 4096

/**
 * Table reads: read the table of the current gain (TPD property 5; 0 selects
 * the first flash set) into out in host byte order. NULL out: "data is
 * null", -1; a failed gain read: "get current gain failed", -1; otherwise
 * the flash read's result (out then holds what arrived, zeros elsewhere).
 * kt / bt: 1201 values, nuc-t: 8192 values.
 */
VORLA_API int get_tpd_kt_array(uint16_t *out);
VORLA_API int get_tpd_bt_array(uint16_t *out);
VORLA_API int get_tpd_nuc_t_array(uint16_t *out);
/**
 * Table writes: the values (host order, never modified) are converted to
 * big-endian in a private copy, written to the image processor (kt table 1,
 * bt 0, nuc-t 2) first, then the gain is read, the table's flash sectors
 * (1, 1 or 4) are erased and the copy is written there. Failures: "data is
 * null", "isp_data_write kt failed" / "isp_data_write bt failed" /
 * "isp_data_write nuc-t failed", "get current gain failed",
 * "spi_erase_sector failed", each -1; otherwise the flash write's result.
 * set_tpd_nuc_t_array_to_ddr stops after the image-processor write (0).
 */
VORLA_API int set_tpd_kt_array(const uint16_t *values);
VORLA_API int set_tpd_bt_array(const uint16_t *values);
VORLA_API int set_tpd_nuc_t_array(const uint16_t *values);
VORLA_API int set_tpd_nuc_t_array_to_ddr(const uint16_t *values);
/**
 * Reads the raw 16384-byte nuc-t table at flash 0x0da000 (no conversion,
 * whatever the gain) when the identification record carries the accepted
 * customer ids, fixed when the SDK is built (CMake cache variables
 * VORLA_CUSTOMER_MAIN_ID, VORLA_CUSTOMER_SUB_ID_A, VORLA_CUSTOMER_SUB_ID_B;
 * defaults 0x5a, 0x01 and 0x02). NULL out: "nuc_t_table is NULL", -1;
 * wrong main id: "CUSTOMER_MAIN_ID is wrong", -26; wrong sub id:
 * "CUSTOMER_SUB_ID is wrong", -26. A failed identification read prints
 * "read device info failed:%d" and returns its result (zeros never pass).
 */
VORLA_API int get_tpd_nuc_t(uint8_t *out);
/** The three temperature calibration parameters of the current gain
 *  (big-endian values at bytes 0-5 of the 48-byte record) into out[0..2].
 *  "data is null", "get current gain failed", "read temp param failed";
 *  -1 each. */
VORLA_API int get_tpd_calib_param(uint16_t *out);
/**
 * Marks pixel (x, y) as a pseudo dead pixel: writes ff ff into camera
 * memory at 0x26000 + 2x + 512y. x must leave remainder 2 when divided by 4
 * and be at most 255 ("x coordinate is invalid"); y must be at most 191
 * ("y coordinate is invalid"), so no write lands outside the 256 x 192 map.
 */
VORLA_API int add_pseudo_dead_pixel(int x, int y);
/**
 * OEM area: one flash sector by product type: types 1, 2, 3 and 5 at
 * 0x7ff000, type 4 at 0x786000; other types print "cannot support product
 * type" and return -1. Lengths are 0..4096 ("length is out of range").
 * oem_write erases the sector first; when the erase fails nothing is
 * written and the erase's result is returned ("oem erase failed:%d").
 */
VORLA_API int oem_erase(int type);
VORLA_API int oem_read(int type, uint16_t length, uint8_t *buffer);
VORLA_API int oem_write(int type, uint16_t length, const uint8_t *data);

VORLA_END_DECLS

/* ======================== end of the camera command set ================== */

#endif /* LIBOSKEL_H */
