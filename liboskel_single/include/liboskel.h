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

VORLA_END_DECLS

#endif /* LIBOSKEL_H */
