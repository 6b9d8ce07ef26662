/*
 * USB Video Class host layer over libusb-1.0: the public C interface.
 *
 * Result convention: every function that can fail returns an int, 0
 * (UVC_SUCCESS) on success and a negative UVC_ERROR_* code on failure.
 * Codes -1 to -12 and -99 have the values of libusb's own error codes; where
 * a function documents "libusb's error" it hands the libusb result back
 * unchanged, and it then still reads correctly as a UVC_ERROR_* code.
 * uvc_strerror() gives the text of every code. A null pointer where an
 * object is required gives UVC_ERROR_INVALID_PARAM (or null / no effect for
 * functions without a result), never a crash.
 *
 * Objects and ownership:
 *  - UvcContext (opaque): uvc_init() / uvc_exit().
 *  - UvcDevice: reference counted with uvc_ref_device() / uvc_unref_device().
 *    Lists and searches hand out references; whoever holds one drops it.
 *  - UvcDeviceDescriptor: uvc_get_device_descriptor() /
 *    uvc_free_device_descriptor().
 *  - UvcDeviceInfo (the parsed descriptor tree): uvc_get_device_info() /
 *    uvc_free_device_info(). An open handle owns one of its own.
 *  - UvcDeviceHandle: uvc_open() / uvc_close().
 *  - UvcStreamHandle: uvc_stream_open_ctrl() / uvc_stream_close(); all
 *    streams of a handle are closed by uvc_close() at the latest.
 *  - UvcFrame: uvc_allocate_frame() / uvc_free_frame(); frames handed out by
 *    a stream belong to the stream.
 * The records below have a C layout that callers may read. Fields marked
 * "layer-private" and every pointer into the layer's records are owned by the
 * layer: read them, never write or free them.
 *
 * Threads: with a context that owns its libusb context, the layer runs one
 * event thread while at least one device handle is open; every transfer
 * completion, status callback and button callback runs on it. No callback
 * may close its own device handle or stream.
 */
#ifndef VORLA_UVC_H
#define VORLA_UVC_H

#include <libusb.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>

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

/* ======================================================================== */
/* Result codes                                                             */
/* ======================================================================== */

enum UvcError {
  UVC_SUCCESS = 0,                  /* "Success" */
  UVC_ERROR_IO = -1,                /* "I/O error" */
  UVC_ERROR_INVALID_PARAM = -2,     /* "Invalid parameter" */
  UVC_ERROR_ACCESS = -3,            /* "Access denied" */
  UVC_ERROR_NO_DEVICE = -4,         /* "No such device" */
  UVC_ERROR_NOT_FOUND = -5,         /* "Not found" */
  UVC_ERROR_BUSY = -6,              /* "Busy" */
  UVC_ERROR_TIMEOUT = -7,           /* "Timeout" */
  UVC_ERROR_OVERFLOW = -8,          /* "Overflow" */
  UVC_ERROR_PIPE = -9,              /* "Pipe" */
  UVC_ERROR_INTERRUPTED = -10,      /* "Interrupted" */
  UVC_ERROR_NO_MEM = -11,           /* "Out of memory" */
  UVC_ERROR_NOT_SUPPORTED = -12,    /* "Not supported" */
  UVC_ERROR_INVALID_DEVICE = -50,   /* "Invalid device" */
  UVC_ERROR_INVALID_MODE = -51,     /* "Invalid mode" */
  UVC_ERROR_CALLBACK_EXISTS = -52,  /* "Callback exists" */
  UVC_ERROR_OTHER = -99             /* "Unknown error" */
};
typedef enum UvcError UvcError;

/* ======================================================================== */
/* Frame formats, request codes, descriptor subtypes                        */
/* ======================================================================== */

/* Frame format codes. 0 to 2 are abstract (they stand for groups of concrete
 * formats in requests); 5 and 6 are produced only by conversions. */
enum UvcFrameFormat {
  UVC_FRAME_FORMAT_ANY = 0,
  UVC_FRAME_FORMAT_UNCOMPRESSED = 1,
  UVC_FRAME_FORMAT_COMPRESSED = 2,
  UVC_FRAME_FORMAT_YUYV = 3,
  UVC_FRAME_FORMAT_UYVY = 4,
  UVC_FRAME_FORMAT_RGB = 5,
  UVC_FRAME_FORMAT_BGR = 6,
  UVC_FRAME_FORMAT_MJPEG = 7,
  UVC_FRAME_FORMAT_GRAY8 = 8,
  UVC_FRAME_FORMAT_GRAY16 = 9,
  UVC_FRAME_FORMAT_BY8 = 10,
  UVC_FRAME_FORMAT_BA81 = 11,
  UVC_FRAME_FORMAT_SGRBG8 = 12,
  UVC_FRAME_FORMAT_SGBRG8 = 13,
  UVC_FRAME_FORMAT_SRGGB8 = 14,
  UVC_FRAME_FORMAT_SBGGR8 = 15,
  UVC_FRAME_FORMAT_NV12 = 16,
  UVC_FRAME_FORMAT_COUNT = 17
};
typedef enum UvcFrameFormat UvcFrameFormat;

/* Class-specific request codes (bRequest). */
enum UvcRequestCode {
  UVC_RC_UNDEFINED = 0x00,
  UVC_SET_CUR = 0x01,
  UVC_GET_CUR = 0x81,
  UVC_GET_MIN = 0x82,
  UVC_GET_MAX = 0x83,
  UVC_GET_RES = 0x84,
  UVC_GET_LEN = 0x85,
  UVC_GET_INFO = 0x86,
  UVC_GET_DEF = 0x87
};
typedef enum UvcRequestCode UvcRequestCode;

/* VideoControl class-specific descriptor subtypes. */
enum UvcVcDescSubtype {
  UVC_VC_DESCRIPTOR_UNDEFINED = 0x00,
  UVC_VC_HEADER = 0x01,
  UVC_VC_INPUT_TERMINAL = 0x02,
  UVC_VC_OUTPUT_TERMINAL = 0x03,
  UVC_VC_SELECTOR_UNIT = 0x04,
  UVC_VC_PROCESSING_UNIT = 0x05,
  UVC_VC_EXTENSION_UNIT = 0x06
};

/* VideoStreaming class-specific descriptor subtypes. */
enum UvcVsDescSubtype {
  UVC_VS_UNDEFINED = 0x00,
  UVC_VS_INPUT_HEADER = 0x01,
  UVC_VS_OUTPUT_HEADER = 0x02,
  UVC_VS_STILL_IMAGE_FRAME = 0x03,
  UVC_VS_FORMAT_UNCOMPRESSED = 0x04,
  UVC_VS_FRAME_UNCOMPRESSED = 0x05,
  UVC_VS_FORMAT_MJPEG = 0x06,
  UVC_VS_FRAME_MJPEG = 0x07,
  UVC_VS_FORMAT_FRAME_BASED = 0x10,
  UVC_VS_FRAME_FRAME_BASED = 0x11
};

/* wTerminalType of a camera input terminal, the only kind kept. */
#define UVC_ITT_CAMERA 0x0201

/* Status classes passed to a UvcStatusCallback. */
enum UvcStatusClass {
  UVC_STATUS_CLASS_CONTROL_CAMERA = 0x11,     /* input terminal control */
  UVC_STATUS_CLASS_CONTROL_PROCESSING = 0x12  /* processing unit control */
};

/* ======================================================================== */
/* Context and devices                                                      */
/* ======================================================================== */

/* The layer's context. Opaque: use it only through the functions below. */
typedef struct UvcContext UvcContext;

/* One USB device that the layer recognised as a video device. Reference
 * counted; read-only for callers. */
typedef struct UvcDevice {
  UvcContext *context;          /* the context that listed the device */
  int32_t ref_count;            /* holders of this record (layer-private) */
  libusb_device *usb_device;    /* one libusb reference per own reference */
} UvcDevice;

/* Identity of a device; see uvc_get_device_descriptor(). */
typedef struct UvcDeviceDescriptor {
  uint16_t vendor_id;           /* idVendor */
  uint16_t product_id;          /* idProduct */
  char *serial_number;          /* iSerialNumber as ASCII, or NULL */
  char *manufacturer;           /* iManufacturer as ASCII, or NULL */
  char *product;                /* iProduct as ASCII, or NULL */
} UvcDeviceDescriptor;

/* ======================================================================== */
/* Descriptor tree                                                          */
/* ======================================================================== */
/*
 * Every list is singly linked through `next`, in descriptor order; the
 * parent record holds its first element. All records belong to the tree and
 * are freed with it by uvc_free_device_info().
 *
 * Malformed descriptor data. Every byte comes from the device, so the walk
 * over the class-specific descriptors of an interface never reads outside
 * that interface's bytes or outside one block's own length, and it always
 * advances. The cases, and what the layer does with each:
 *  - A block whose length byte is 0: the device is refused with
 *    UVC_ERROR_INVALID_DEVICE (the rest of the bytes cannot be framed).
 *  - A block longer than the bytes that are left: refused with
 *    UVC_ERROR_INVALID_DEVICE (the descriptors are truncated).
 *  - Up to two trailing bytes that cannot hold a block header, and a block
 *    of 1 or 2 bytes (it has no subtype): ignored.
 *  - A block of a kind the layer reads (header, camera input terminal, unit,
 *    input header, format, frame, still frame) that is shorter than its
 *    fields, including a bControlSize, bNrInPins, interval count, image size
 *    count or compression count that runs past the block: refused with
 *    UVC_ERROR_INVALID_DEVICE. Blocks of kinds the layer ignores are not
 *    length-checked.
 *  - A frame or still-image frame descriptor before any format descriptor of
 *    its interface: skipped (it has no format to belong to); the rest of the
 *    interface is read normally.
 *  - A VideoControl header naming an interface number that is not a position
 *    in the configuration's interface array, or whose entry has no alternate
 *    setting: that number is skipped; no streaming interface is created for
 *    it.
 *  - bControlSize above 8: only the first 8 bytes are kept (bmControls is 64
 *    bits), as for well-formed descriptors.
 */

typedef struct UvcInputTerminal {
  struct UvcInputTerminal *next;
  uint8_t bTerminalID;
  uint16_t wTerminalType;              /* always UVC_ITT_CAMERA */
  uint16_t wObjectiveFocalLengthMin;
  uint16_t wObjectiveFocalLengthMax;
  uint16_t wOcularFocalLength;
  uint64_t bmControls;                 /* little-endian bmControls, 8 bytes max */
} UvcInputTerminal;

/* Output terminals are not kept; uvc_get_output_terminals() gives NULL. */
typedef struct UvcOutputTerminal UvcOutputTerminal;

typedef struct UvcProcessingUnit {
  struct UvcProcessingUnit *next;
  uint8_t bUnitID;
  uint8_t bSourceID;
  uint64_t bmControls;
} UvcProcessingUnit;

typedef struct UvcSelectorUnit {
  struct UvcSelectorUnit *next;
  uint8_t bUnitID;
} UvcSelectorUnit;

typedef struct UvcExtensionUnit {
  struct UvcExtensionUnit *next;
  uint8_t bUnitID;
  uint8_t guidExtensionCode[16];
  uint64_t bmControls;
} UvcExtensionUnit;

/* The VideoControl interface. */
typedef struct UvcControlInterface {
  UvcInputTerminal *input_terminals;   /* camera input terminals only */
  UvcSelectorUnit *selector_units;
  UvcProcessingUnit *processing_units;
  UvcExtensionUnit *extension_units;
  uint16_t bcdUVC;                     /* 0x0100, 0x010A or 0x0110 */
  uint32_t dwClockFrequency;           /* from the header; 0 for 0x0110 */
  uint8_t status_endpoint;             /* first endpoint of alt 0, or 0 */
  uint8_t interface_index;             /* position in the configuration; used
                                          as the interface number to claim */
} UvcControlInterface;

struct UvcDeviceInfo;
struct UvcFormatDesc;

/* One size of a still-image frame descriptor. */
typedef struct UvcStillFrameRes {
  struct UvcStillFrameRes *next;
  uint8_t bResolutionIndex;            /* 1-based position in the descriptor */
  uint16_t wWidth;
  uint16_t wHeight;
} UvcStillFrameRes;

typedef struct UvcStillFrameDesc {
  struct UvcFormatDesc *parent;        /* the format read before it */
  struct UvcStillFrameDesc *next;
  enum UvcVsDescSubtype bDescriptorSubtype;  /* UVC_VS_STILL_IMAGE_FRAME */
  uint8_t bEndpointAddress;
  UvcStillFrameRes *image_sizes;
  uint8_t bNumCompressionPattern;
  uint8_t *compression;                /* bNumCompressionPattern bytes, or NULL */
} UvcStillFrameDesc;

typedef struct UvcFrameDesc {
  struct UvcFormatDesc *parent;        /* the format read before it */
  struct UvcFrameDesc *next;
  enum UvcVsDescSubtype bDescriptorSubtype;  /* 0x05, 0x07 or 0x11 */
  uint8_t bFrameIndex;
  uint8_t bmCapabilities;
  uint16_t wWidth;
  uint16_t wHeight;
  uint32_t dwMinBitRate;
  uint32_t dwMaxBitRate;
  uint32_t dwMaxVideoFrameBufferSize;  /* 0 for frame-based frames */
  uint32_t dwDefaultFrameInterval;     /* 100 ns units */
  uint32_t dwMinFrameInterval;         /* continuous range only, else 0 */
  uint32_t dwMaxFrameInterval;         /* continuous range only, else 0 */
  uint32_t dwFrameIntervalStep;        /* continuous range only, else 0 */
  uint8_t bFrameIntervalType;          /* 0 continuous, n discrete values */
  uint32_t dwBytesPerLine;             /* frame-based only, else 0 */
  uint32_t *interval_list;             /* n intervals then 0; NULL if
                                          continuous */
} UvcFrameDesc;

struct UvcStreamingInterface;

typedef struct UvcFormatDesc {
  struct UvcStreamingInterface *parent;
  struct UvcFormatDesc *next;
  enum UvcVsDescSubtype bDescriptorSubtype;  /* 0x04, 0x06 or 0x10 */
  uint8_t bFormatIndex;
  uint8_t bNumFrameDescriptors;        /* frame-based only, else 0 */
  uint8_t guidFormat[16];              /* MJPEG: "MJPG" and 12 zero bytes;
                                          bytes 0-3 are the fourcc */
  uint8_t bBitsPerPixel;               /* 0 for MJPEG */
  uint8_t bDefaultFrameIndex;
  uint8_t bAspectRatioX;
  uint8_t bAspectRatioY;
  uint8_t bmInterlaceFlags;
  uint8_t bCopyProtect;
  uint8_t bVariableSize;               /* frame-based only, else 0 */
  UvcFrameDesc *frames;
  UvcStillFrameDesc *still_frames;
} UvcFormatDesc;

typedef struct UvcStreamingInterface {
  struct UvcDeviceInfo *parent;
  struct UvcStreamingInterface *next;
  uint8_t bInterfaceNumber;            /* from alternate setting 0 */
  UvcFormatDesc *format_descs;
  uint8_t bEndpointAddress;            /* input header byte 6 & 0x8F */
  uint8_t bTerminalLink;
  uint8_t bStillCaptureMethod;         /* still capture requires 2 */
} UvcStreamingInterface;

/* The parsed descriptors of configuration 0 of a device. */
typedef struct UvcDeviceInfo {
  const struct libusb_config_descriptor *config_descriptor;
  UvcControlInterface control_interface;
  UvcStreamingInterface *streaming_interfaces;  /* in header order */
  struct UvcDeviceInfoPrivate *priv;            /* layer-private */
} UvcDeviceInfo;

/* ======================================================================== */
/* Stream negotiation records                                               */
/* ======================================================================== */

/* A row of the frame format table; see _get_format_entry(). */
typedef struct UvcFormatTableEntry {
  UvcFrameFormat format;
  bool is_abstract;
  uint8_t guid[16];                     /* concrete rows; zero for abstract */
  const UvcFrameFormat *children;       /* abstract rows; NULL otherwise */
  size_t num_children;
} UvcFormatTableEntry;

/* VideoStreaming probe/commit control (26 bytes on the wire before UVC 1.1,
 * 34 from 1.1), plus the interface it belongs to. */
typedef struct UvcStreamCtrl {
  uint16_t bmHint;
  uint8_t bFormatIndex;
  uint8_t bFrameIndex;
  uint32_t dwFrameInterval;            /* 100 ns units */
  uint16_t wKeyFrameRate;
  uint16_t wPFrameRate;
  uint16_t wCompQuality;
  uint16_t wCompWindowSize;
  uint16_t wDelay;
  uint32_t dwMaxVideoFrameSize;
  uint32_t dwMaxPayloadTransferSize;
  uint32_t dwClockFrequency;
  uint8_t bmFramingInfo;
  uint8_t bPreferedVersion;
  uint8_t bMinVersion;
  uint8_t bMaxVersion;
  uint8_t bInterfaceNumber;            /* not sent to the device */
} UvcStreamCtrl;

/* Still-image probe/commit control (11 bytes on the wire). */
typedef struct UvcStillCtrl {
  uint8_t bFormatIndex;
  uint8_t bFrameIndex;
  uint8_t bCompressionIndex;
  uint32_t dwMaxVideoFrameSize;
  uint32_t dwMaxPayloadTransferSize;
  uint8_t bInterfaceNumber;            /* not sent to the device */
} UvcStillCtrl;

/* ======================================================================== */
/* Frames                                                                   */
/* ======================================================================== */

struct UvcDeviceHandle;

/*
 * Bits of UvcFrame.damage: what the layer knows went wrong with a frame on
 * its way from the device. A frame with any bit set is not the frame the
 * device sent, or cannot be shown to be; its size may still be right (a
 * payload lost and another repeated cancel out), so the size alone does not
 * tell a whole frame.
 *  - DROPPED: payload data of the frame was lost: a payload with the error
 *    bit, an isochronous packet with an error status, a header longer than
 *    its payload, or a transfer that failed, overflowed, stalled or timed
 *    out with data in it. The frame lacks those bytes. A loss the header
 *    cannot place (no header, or a frame boundary right after it) marks the
 *    frame in progress and the one that begins next.
 *  - REPEATED: a payload arrived twice in a row (the same header bytes,
 *    source clock reference included, the same length and the same data)
 *    and the copy was taken out, so the bytes are most likely the device's;
 *    but a device whose picture truly repeats a whole payload, with a clock
 *    reference that stands still, would look the same. Judged only on
 *    headers that carry a source clock reference, and no longer in a run in
 *    which two payloads with equal headers carried different data. The copy
 *    of a frame's last payload, arriving after the frame ended, is dropped
 *    without marking anything: that frame is whole.
 */
enum UvcFrameDamage {
  UVC_FRAME_DAMAGE_DROPPED = 0x01,
  UVC_FRAME_DAMAGE_REPEATED = 0x02,
};

typedef struct UvcFrame {
  void *data;                          /* image bytes */
  size_t data_size;                    /* bytes of data (and of the buffer
                                          when the layer owns it) */
  uint32_t width;
  uint32_t height;
  UvcFrameFormat pixel_format;
  size_t step;                         /* bytes per row, 0 if not fixed */
  uint32_t sequence;                   /* stream frame number, from 1 */
  struct timeval capture_time;         /* carried along; the stream leaves 0 */
  struct timespec finish_time;         /* monotonic time of completion */
  struct UvcDeviceHandle *source_handle;  /* carried along; not set by streams */
  bool owns_buffers;                   /* data and metadata belong to the layer */
  uint8_t damage;                      /* UVC_FRAME_DAMAGE_* bits; 0 for a frame
                                          that arrived whole. Placed in what was
                                          padding: size and offsets unchanged */
  void *metadata;                      /* payload-header metadata, or NULL */
  size_t metadata_size;
} UvcFrame;

/* ======================================================================== */
/* Callbacks, device and stream handles                                     */
/* ======================================================================== */

/* Called for every delivered frame on the stream's own thread. The frame
 * belongs to the stream and is valid only during the call. Damaged frames
 * are delivered too, with frame->damage not 0 (see UvcFrameDamage): check it
 * before trusting the bytes. */
typedef void (*UvcFrameCallback)(UvcFrame *frame, void *user_data);

/* Called on the event thread for a control change reported by the device.
 * status_class is a UvcStatusClass; event is 0; data points to data_len
 * value bytes, valid only during the call. */
typedef void (*UvcStatusCallback)(int status_class, int event, int selector,
                                  int attribute, const void *data,
                                  size_t data_len, void *user_data);

/* Called on the event thread for a button event of a streaming interface:
 * originator is the interface number, button_state the reported value. */
typedef void (*UvcButtonCallback)(int originator, int button_state,
                                  void *user_data);

typedef struct UvcStreamHandle UvcStreamHandle;

/* One open device. Callers may read the fields; only the layer writes them. */
typedef struct UvcDeviceHandle {
  UvcDevice *device;                   /* the handle holds one reference */
  libusb_device_handle *usb_handle;    /* for the caller's own control
                                          transfers; do not close it */
  UvcDeviceInfo *info;                 /* the device's descriptor tree */
  UvcStreamHandle *streams;            /* first open stream, or NULL; the
                                          rest follow through `next` */
  uint32_t claimed_interfaces;         /* bit n: interface n claimed */
  struct UvcDeviceHandlePrivate *priv; /* layer-private */
} UvcDeviceHandle;

/* One stream on one VideoStreaming interface of an open device. */
struct UvcStreamHandle {
  UvcDeviceHandle *device_handle;
  UvcStreamingInterface *streaming_interface;  /* its bEndpointAddress is
                                                  the video endpoint */
  UvcStreamHandle *next;               /* next stream of the same handle */
  struct UvcStreamHandlePrivate *priv; /* layer-private */
};

/* ======================================================================== */
/* Context and device enumeration                                           */
/* ======================================================================== */

/**
 * Creates a context. With usb_context NULL the layer creates its own libusb
 * context (libusb_init), runs an event thread while handles are open and
 * calls libusb_exit in uvc_exit(). With a caller's libusb context the layer
 * never starts a thread: the caller must handle libusb events itself, or no
 * transfer (stream or status) completes.
 * \param ctx out: the new context
 * \param usb_context the caller's libusb context, or NULL
 * \returns 0; UVC_ERROR_INVALID_PARAM if ctx is NULL; UVC_ERROR_NO_MEM; or
 *   libusb's error from libusb_init (nothing is handed out on failure)
 */
VORLA_API int uvc_init(UvcContext **ctx, libusb_context *usb_context);

/**
 * Destroys a context: closes every handle still open (uvc_close), then calls
 * libusb_exit if the context owns its libusb context. Devices and device
 * lists still held by the caller must be released before. NULL is ignored.
 */
VORLA_API void uvc_exit(UvcContext *ctx);

/**
 * Starts the event thread of a context that owns its libusb context; does
 * nothing for a caller's libusb context or while the thread already runs.
 * uvc_open() calls it for the first open handle; callers need not.
 */
VORLA_API void uvc_start_handler_thread(UvcContext *ctx);

/**
 * Body of the event thread: handles libusb events until the context's stop
 * flag is set. Takes the UvcContext as argument, returns NULL. Exported for
 * completeness; run only by the layer itself.
 */
VORLA_API void *_uvc_handle_events(void *ctx);

/**
 * Lists the video devices attached to the machine, in libusb's order.
 * A device qualifies when an alternate setting of configuration 0 has class
 * 0x0E (video) and subclass 0x02 (streaming). Vendor 0x199E: products 0x8101
 * and 0x8102 also qualify with class 0xFF and subclass 0x02; products 0x8201
 * to 0x8208 are never listed. Devices whose descriptors cannot be read are
 * left out.
 * \param list out: a NULL-terminated array; each entry holds one reference.
 *   Release it with uvc_free_device_list(list, 1).
 * \returns 0 (also with no device: the array holds only NULL);
 *   UVC_ERROR_IO if libusb cannot list devices; UVC_ERROR_NO_MEM;
 *   UVC_ERROR_INVALID_PARAM
 */
VORLA_API int uvc_get_device_list(UvcContext *ctx, UvcDevice ***list);

/**
 * Frees a device list; with unref_devices non-zero also drops each entry's
 * reference. NULL is ignored.
 */
VORLA_API void uvc_free_device_list(UvcDevice **list, uint8_t unref_devices);

/** Adds one reference to a device (and one libusb reference). */
VORLA_API void uvc_ref_device(UvcDevice *dev);

/**
 * Drops one reference (and one libusb reference); the record is freed with
 * its last reference. The caller must not use dev afterwards.
 */
VORLA_API void uvc_unref_device(UvcDevice *dev);

/**
 * Reads a device's identity: vendor and product IDs from the device
 * descriptor, and the serial number, manufacturer and product strings (ASCII,
 * 63 characters at most) through a temporary libusb handle. A device that
 * cannot be opened still gives a record, with NULL strings; so does a string
 * that cannot be read or is empty.
 * \param desc out: free it with uvc_free_device_descriptor()
 * \returns 0; libusb's error if the device descriptor cannot be read;
 *   UVC_ERROR_NO_MEM; UVC_ERROR_INVALID_PARAM
 */
VORLA_API int uvc_get_device_descriptor(UvcDevice *dev,
                                        UvcDeviceDescriptor **desc);

/** Frees a record of uvc_get_device_descriptor() and its strings. */
VORLA_API void uvc_free_device_descriptor(UvcDeviceDescriptor *desc);

/**
 * Finds one video device. Criteria: vendor ID (0 = any), product ID (0 =
 * any), product string (NULL = any; exact, case-sensitive). Matches are
 * counted from 0 in list order and the one numbered `index` is taken, so
 * index 1 reaches the second of two identical cameras. A negative index and
 * IDs above 0xFFFF never match; devices whose identity cannot be read are
 * not counted.
 * \param dev out: the device, holding one reference for the caller
 * \returns 0; UVC_ERROR_NO_DEVICE when nothing matches; or the error of
 *   uvc_get_device_list()
 */
VORLA_API int uvc_find_device(UvcContext *ctx, UvcDevice **dev, int vendor_id,
                              int product_id, const char *product, int index);

/**
 * Finds every video device matching the criteria of uvc_find_device().
 * \param devs out: a NULL-terminated array, each entry holding one
 *   reference; release it with uvc_free_device_list(devs, 1)
 * \returns 0 with at least one match; UVC_ERROR_NO_DEVICE (nothing handed
 *   out) with none; or the error of uvc_get_device_list()
 */
VORLA_API int uvc_find_devices(UvcContext *ctx, UvcDevice ***devs,
                               int vendor_id, int product_id,
                               const char *product);

/** USB bus number of a device (0 for NULL). */
VORLA_API uint8_t uvc_get_bus_number(UvcDevice *dev);

/** USB device address of a device (0 for NULL). */
VORLA_API uint8_t uvc_get_device_address(UvcDevice *dev);

/* ======================================================================== */
/* Descriptor parsing                                                       */
/* ======================================================================== */

/**
 * Reads configuration 0 of a device and parses its video class descriptors
 * (UVC 1.0, 1.0a and 1.1) into a tree. The device need not be open.
 * \param info out: free it with uvc_free_device_info()
 * \returns 0; UVC_ERROR_NO_MEM; UVC_ERROR_IO (configuration unreadable);
 *   UVC_ERROR_INVALID_DEVICE (no VideoControl interface, an unknown
 *   VideoControl block, malformed descriptors); UVC_ERROR_NOT_SUPPORTED
 *   (another bcdUVC, such as 1.5); UVC_ERROR_OTHER (a named streaming
 *   interface without class-specific descriptors); UVC_ERROR_INVALID_PARAM.
 *   Nothing is handed out on failure.
 */
VORLA_API int uvc_get_device_info(UvcDevice *dev, UvcDeviceInfo **info);

/** Frees a tree with all its records and its configuration descriptor. */
VORLA_API void uvc_free_device_info(UvcDeviceInfo *info);

/*
 * The readers of the descriptor walk. They are called by
 * uvc_get_device_info() and work only on a tree that the layer is building
 * (info from the layer, with its config_descriptor set). `block` and `size`
 * are one class-specific descriptor; nothing past `size` is read. Each
 * returns 0 or an error code as described for the malformed cases above.
 */

/** Finds the VideoControl interface of info's configuration and walks it.
 *  UVC_ERROR_INVALID_DEVICE if there is none. */
VORLA_API int uvc_scan_control(UvcDeviceInfo *info);
/** One VideoControl block: dispatches on its subtype; subtype 0 or above 6
 *  gives UVC_ERROR_INVALID_DEVICE; blocks of another descriptor type are
 *  ignored. */
VORLA_API int uvc_parse_vc(UvcDeviceInfo *info, const uint8_t *block,
                           size_t size);
/** VideoControl header: version, clock, and the streaming interfaces it
 *  names (each scanned with uvc_scan_streaming()). */
VORLA_API int uvc_parse_vc_header(UvcDeviceInfo *info, const uint8_t *block,
                                  size_t size);
/** Input terminal: kept only for camera terminals (type 0x0201). */
VORLA_API int uvc_parse_vc_input_terminal(UvcDeviceInfo *info,
                                          const uint8_t *block, size_t size);
/** Selector unit. */
VORLA_API int uvc_parse_vc_selector_unit(UvcDeviceInfo *info,
                                         const uint8_t *block, size_t size);
/** Processing unit. */
VORLA_API int uvc_parse_vc_processing_unit(UvcDeviceInfo *info,
                                           const uint8_t *block, size_t size);
/** Extension unit (bmControls after the bNrInPins source IDs). */
VORLA_API int uvc_parse_vc_extension_unit(UvcDeviceInfo *info,
                                          const uint8_t *block, size_t size);
/** Creates the streaming interface at position interface_idx of the
 *  configuration and walks its blocks. UVC_ERROR_OTHER when its alternate
 *  setting 0 has no class-specific descriptors; an index that is not a
 *  position of the configuration is skipped (0, nothing created). */
VORLA_API int uvc_scan_streaming(UvcDeviceInfo *info, int interface_idx);
/** One VideoStreaming block, dispatched on its subtype; unknown ones are
 *  ignored. */
VORLA_API int uvc_parse_vs(UvcDeviceInfo *info,
                           UvcStreamingInterface *stream_if,
                           const uint8_t *block, size_t size);
/** Input header: endpoint, terminal link, still capture method. */
VORLA_API int uvc_parse_vs_input_header(UvcStreamingInterface *stream_if,
                                        const uint8_t *block, size_t size);
/** Uncompressed format. */
VORLA_API int uvc_parse_vs_format_uncompressed(
    UvcStreamingInterface *stream_if, const uint8_t *block, size_t size);
/** MJPEG format (guidFormat becomes "MJPG" and zeros). */
VORLA_API int uvc_parse_vs_format_mjpeg(UvcStreamingInterface *stream_if,
                                        const uint8_t *block, size_t size);
/** Frame-based format. */
VORLA_API int uvc_parse_vs_frame_format(UvcStreamingInterface *stream_if,
                                        const uint8_t *block, size_t size);
/** Uncompressed or MJPEG frame, appended to the format read last. */
VORLA_API int uvc_parse_vs_frame_uncompressed(
    UvcStreamingInterface *stream_if, const uint8_t *block, size_t size);
/** Frame-based frame, appended to the format read last. */
VORLA_API int uvc_parse_vs_frame_frame(UvcStreamingInterface *stream_if,
                                       const uint8_t *block, size_t size);
/** Still image frame, appended to the format read last. */
VORLA_API int uvc_parse_vs_still_image_frame(UvcStreamingInterface *stream_if,
                                             const uint8_t *block,
                                             size_t size);

/* ======================================================================== */
/* Device open and close                                                    */
/* ======================================================================== */

/**
 * Opens a device: libusb handle, descriptor tree, VideoControl interface
 * claimed (kernel driver detached), status interrupt transfer submitted when
 * the device has a status endpoint, and the event thread started for the
 * first open handle of a context that owns its libusb context.
 * \param devh out: the open handle; it holds a reference to dev
 * \returns 0; libusb's error from libusb_open (UVC_ERROR_ACCESS without
 *   permission), from the claim (UVC_ERROR_BUSY when another program holds
 *   the interface) or from submitting the status transfer; an error of
 *   uvc_get_device_info(); UVC_ERROR_NO_MEM (also when the event thread
 *   cannot be started); UVC_ERROR_INVALID_PARAM. After a failure nothing of
 *   the attempt remains: no claim, no libusb handle, no added reference.
 */
VORLA_API int uvc_open(UvcDevice *dev, UvcDeviceHandle **devh);

/**
 * Closes a handle: closes its streams (releasing their interfaces), ends the
 * status transfer and waits until libusb has retired it, releases the
 * VideoControl interface (kernel driver re-attached), closes the libusb
 * handle, stops and joins the event thread with the last handle of the
 * context, drops the device reference and frees the handle. Must not be
 * called from a callback of the layer. NULL is ignored.
 */
VORLA_API void uvc_close(UvcDeviceHandle *devh);

/**
 * Claims an interface for the layer, detaching its kernel driver first
 * (LIBUSB_ERROR_NOT_FOUND and LIBUSB_ERROR_NOT_SUPPORTED from the detach
 * count as success). Already claimed by this handle: 0 without any request.
 * When the claim fails after a driver was detached, the driver is attached
 * again, so a failed claim leaves the interface as it found it.
 * \returns 0; libusb's error; UVC_ERROR_INVALID_PARAM for a number outside
 *   0 to 31 (the claim mask has 32 bits)
 */
VORLA_API int uvc_claim_if(UvcDeviceHandle *devh, int idx);

/**
 * Releases an interface claimed by uvc_claim_if() and re-attaches the kernel
 * driver. Releasing makes the kernel select alternate setting 0, which ends
 * any isochronous bandwidth reservation; the layer does not select it
 * itself first, since with libusb 1.0.26 that call can abort the process
 * when the device is being unplugged. Not claimed: 0 without any request.
 * \returns 0; libusb's error of the release (the interface stays marked
 *   claimed) or of the re-attach (other than NOT_FOUND / NOT_SUPPORTED);
 *   UVC_ERROR_INVALID_PARAM for a number outside 0 to 31
 */
VORLA_API int uvc_release_if(UvcDeviceHandle *devh, int idx);

/**
 * Frees a handle record with its tree and status transfer; used by open's
 * clean-up and by uvc_close(). Callers use uvc_close() instead.
 */
VORLA_API void uvc_free_devh(UvcDeviceHandle *devh);

/** 1 if an open handle of ctx wraps the libusb device, else 0. */
VORLA_API int uvc_already_open(UvcContext *ctx, libusb_device *usb_dev);

/** Number of open handles of ctx (0 for NULL). */
VORLA_API int uvc_num_devices(UvcContext *ctx);

/** The handle's device, with one added reference that the caller drops with
 *  uvc_unref_device(). */
VORLA_API UvcDevice *uvc_get_device(UvcDeviceHandle *devh);

/** The handle's libusb handle, for the caller's own transfers; the caller
 *  must not close it. */
VORLA_API libusb_device_handle *uvc_get_libusb_handle(UvcDeviceHandle *devh);

/** First camera input terminal of the tree, or NULL. */
VORLA_API const UvcInputTerminal *uvc_get_input_terminals(
    UvcDeviceHandle *devh);
/** First input terminal of type 0x0201 (camera), or NULL. */
VORLA_API const UvcInputTerminal *uvc_get_camera_terminal(
    UvcDeviceHandle *devh);
/** Always NULL: output terminals are not kept. */
VORLA_API const UvcOutputTerminal *uvc_get_output_terminals(
    UvcDeviceHandle *devh);
/** First selector unit of the tree, or NULL. */
VORLA_API const UvcSelectorUnit *uvc_get_selector_units(UvcDeviceHandle *devh);
/** First processing unit of the tree, or NULL. */
VORLA_API const UvcProcessingUnit *uvc_get_processing_units(
    UvcDeviceHandle *devh);
/** First extension unit of the tree, or NULL. */
VORLA_API const UvcExtensionUnit *uvc_get_extension_units(
    UvcDeviceHandle *devh);
/** First format of the first streaming interface, or NULL. */
VORLA_API const UvcFormatDesc *uvc_get_format_descs(UvcDeviceHandle *devh);

/* ======================================================================== */
/* Status interrupts                                                        */
/* ======================================================================== */

/**
 * Sets (or with NULL clears) the status callback and its user data as one
 * pair: the event thread sees either the old pair or the new one, never a
 * mix, and once this returns no call with the old pair starts.
 */
VORLA_API void uvc_set_status_callback(UvcDeviceHandle *devh,
                                       UvcStatusCallback cb, void *user_data);

/** Sets (or clears) the button callback and its user data as one pair, with
 *  the guarantees of uvc_set_status_callback(). */
VORLA_API void uvc_set_button_callback(UvcDeviceHandle *devh,
                                       UvcButtonCallback cb, void *user_data);

/**
 * Completion function of the status transfer (user data: the handle).
 * Completed: decode, then resubmit; timed out, overflowed: resubmit;
 * stalled: clear the endpoint's halt and resubmit, once per packet received
 * (a device that stalls again before sending anything is left idle, since a
 * halted endpoint stalls every resubmission at once); error, cancelled, no
 * device: the transfer stays idle.
 */
VORLA_API void LIBUSB_CALL _uvc_status_callback(struct libusb_transfer *transfer);

/** Decodes one completed status transfer (by bStatusType: 1 VideoControl,
 *  2 VideoStreaming, others ignored). */
VORLA_API void uvc_process_status_xfer(UvcDeviceHandle *devh,
                                       struct libusb_transfer *transfer);

/**
 * Decodes a VideoControl status packet of len bytes: a control change
 * (bEvent 0, at least 5 bytes) of a camera terminal (class 0x11) or a
 * processing unit (class 0x12) reaches the status callback; others are
 * ignored.
 */
VORLA_API void uvc_process_control_status(UvcDeviceHandle *devh,
                                          const uint8_t *data, int len);

/** Decodes a VideoStreaming status packet of len bytes: a button event
 *  (bEvent 0, at least 4 bytes) reaches the button callback. */
VORLA_API void uvc_process_streaming_status(UvcDeviceHandle *devh,
                                            const uint8_t *data, int len);

/* ======================================================================== */
/* Stream negotiation                                                       */
/* ======================================================================== */

/** Row of the frame format table for a code, or NULL (codes 5, 6 and codes
 *  outside 0 to 16). */
VORLA_API const UvcFormatTableEntry *_get_format_entry(UvcFrameFormat format);

/** First frame descriptor (all streaming interfaces in order) of the format
 *  with bFormatIndex format_id and with bFrameIndex frame_id, or NULL. */
VORLA_API UvcFrameDesc *uvc_find_frame_desc(UvcDeviceHandle *devh,
                                            uint16_t format_id,
                                            uint16_t frame_id);

/**
 * Sends (UVC_SET_CUR) or reads (any GET request) the probe (probe non-zero)
 * or commit (probe 0) control of ctrl->bInterfaceNumber: 26 bytes before UVC
 * 1.1, 34 from it. A read dwMaxVideoFrameSize of 0 is replaced by the frame
 * descriptor's dwMaxVideoFrameBufferSize. A read answered with fewer than 26
 * bytes leaves ctrl unchanged; one of 26 to 33 bytes (a UVC 1.1 device
 * sending the UVC 1.0 block) sets the 26 common fields only. Each transfer
 * waits at most one second for the device (as do the still controls).
 * \returns 0; UVC_ERROR_IO (an answer shorter than 26 bytes); or libusb's
 *   error (LIBUSB_ERROR_TIMEOUT for a device that does not answer in time)
 */
VORLA_API int uvc_query_stream_ctrl(UvcDeviceHandle *devh, UvcStreamCtrl *ctrl,
                                    uint8_t probe, int req);

/** One probe exchange: SET_CUR then GET_CUR of the probe control. */
VORLA_API int uvc_probe_stream_ctrl(UvcDeviceHandle *devh,
                                    UvcStreamCtrl *ctrl);

/**
 * Chooses the first format, frame and interval that match the format code,
 * the size and the rate (fps 0 = any), claims the streaming interface and
 * probes it, filling ctrl. Rates match exactly: 10000000 / interval must
 * equal fps for discrete intervals; for a continuous range 10000000 / fps
 * must lie in the range on a step. A continuous range with fps 0 gives its
 * default interval when the range holds it, else its minimum; a step of 0
 * admits only the minimum. A negative fps matches nothing. The record
 * starts from zero for the chosen frame, so fields that a device which
 * stalls GET_MAX does not fill are sent as 0, never as stale values.
 * \returns 0; UVC_ERROR_INVALID_MODE when nothing matches
 */
VORLA_API int uvc_get_stream_ctrl_format_size(UvcDeviceHandle *devh,
                                              UvcStreamCtrl *ctrl,
                                              UvcFrameFormat format,
                                              int width, int height, int fps);

/** Sends or reads the still probe/commit control (11 bytes), waiting at
 *  most one second. A shorter answer leaves ctrl unchanged.
 *  \returns 0; UVC_ERROR_IO (fewer than 11 bytes came); or libusb's error */
VORLA_API int uvc_query_still_ctrl(UvcDeviceHandle *devh, UvcStillCtrl *ctrl,
                                   uint8_t probe, int req);

/** Still probe: SET_CUR and GET_CUR of the still probe control, then
 *  SET_CUR of the still commit control. \returns 0 or the first error */
VORLA_API int uvc_probe_still_ctrl(UvcDeviceHandle *devh,
                                   UvcStillCtrl *still_ctrl);

/** Chooses a still-image size for a negotiated stream and probes it.
 *  \returns 0; UVC_ERROR_NOT_SUPPORTED (no still method 2);
 *  UVC_ERROR_INVALID_MODE (no such size); or the still probe's error */
VORLA_API int uvc_get_still_ctrl_format_size(UvcDeviceHandle *devh,
                                             UvcStreamCtrl *ctrl,
                                             UvcStillCtrl *still_ctrl,
                                             int width, int height);

/** Triggers a still capture on a running stream of the still control's
 *  interface. \returns 0; UVC_ERROR_NOT_SUPPORTED; or libusb's error */
VORLA_API int uvc_trigger_still(UvcDeviceHandle *devh,
                                UvcStillCtrl *still_ctrl);

/* ======================================================================== */
/* Streaming                                                                */
/* ======================================================================== */

/**
 * Opens a stream on the interface of ctrl->bInterfaceNumber: claims it and
 * commits ctrl.
 * \param strmh out: the stream, listed in devh->streams
 * \returns 0; UVC_ERROR_BUSY (a stream already uses the interface);
 *   UVC_ERROR_INVALID_PARAM (no such interface); UVC_ERROR_NO_MEM; or the
 *   claim's or commit's error
 */
VORLA_API int uvc_stream_open_ctrl(UvcDeviceHandle *devh,
                                   UvcStreamHandle **strmh,
                                   UvcStreamCtrl *ctrl);

/** Commits a control block to a stopped stream; a commit that stalls is
 *  sent once more before its error counts. \returns 0;
 *  UVC_ERROR_INVALID_PARAM (another interface); UVC_ERROR_BUSY (running);
 *  or the commit's error */
VORLA_API int uvc_stream_ctrl(UvcStreamHandle *strmh, UvcStreamCtrl *ctrl);

/**
 * Starts a stream: chooses the isochronous alternate setting (scaled by
 * bandwidth_factor) or bulk transfers, submits ten transfers and, with a
 * callback, starts the thread that calls it. flags is not used.
 * Isochronous: the first alternate setting whose bytes per packet are not 0
 * and at least dwMaxPayloadTransferSize x bandwidth_factor (so a factor of 0
 * takes the smallest setting with bandwidth); each transfer carries enough
 * packets for one dwMaxVideoFrameSize frame, at most 32 (32 when the frame
 * size is 0). Bulk: transfers of dwMaxPayloadTransferSize bytes, at most
 * 16 MiB + 255. Each start numbers frames from 1 again and forgets frames of
 * an earlier run. After a failed first submission the stream counts as
 * running, with nothing in flight, until it is stopped.
 * \returns 0; UVC_ERROR_BUSY; UVC_ERROR_INVALID_PARAM; UVC_ERROR_NOT_SUPPORTED;
 *   UVC_ERROR_INVALID_MODE (no alternate setting large enough, or a bulk
 *   payload size of 0); UVC_ERROR_NO_MEM; or libusb's error
 */
VORLA_API int uvc_stream_start(UvcStreamHandle *strmh, UvcFrameCallback cb,
                               void *user_data, uint8_t flags);

/** uvc_stream_start() with flags 0. */
VORLA_API int uvc_stream_start_iso(UvcStreamHandle *strmh, UvcFrameCallback cb,
                                   void *user_data);

/**
 * Polls a stream started without callback for its newest frame.
 * timeout_us: -1 (or any negative value) no wait, 0 one wait without limit,
 * > 0 one wait of that long on the monotonic clock. A wait ends with a new
 * frame or with any other wake-up of the stream (a retired transfer, a
 * stop); it then gives 0 and a NULL frame. When no transfer is left in
 * flight (the device is gone) the call does not wait at all. Frames that
 * complete between two polls are not queued: a poll gets the newest.
 * Damaged frames are handed out too, with (*frame)->damage not 0 (see
 * UvcFrameDamage): check it before trusting the bytes.
 * \param frame out: the frame (owned by the stream, valid until the next
 *   call or close; never freed by the caller) or NULL
 * \returns 0; UVC_ERROR_INVALID_PARAM (not running); UVC_ERROR_CALLBACK_EXISTS;
 *   UVC_ERROR_TIMEOUT
 */
VORLA_API int uvc_stream_get_frame(UvcStreamHandle *strmh, UvcFrame **frame,
                                   int32_t timeout_us);

/** Stops a stream: cancels its transfers, waits until libusb has handed
 *  every one back (a transfer is never freed while libusb may still hold
 *  it) and joins its callback thread. With a caller's libusb context the
 *  wait handles that context's events itself. Must not be called from the
 *  frame callback or from any callback on the event thread.
 *  \returns 0; UVC_ERROR_INVALID_PARAM when it is not running */
VORLA_API int uvc_stream_stop(UvcStreamHandle *strmh);

/** Closes a stream (stopping it first); release_if_flag 0 also releases the
 *  streaming interface. The stream is freed. */
VORLA_API void uvc_stream_close(UvcStreamHandle *strmh, int release_if_flag);

/** Opens and starts a stream in one call; the stream stays in devh->streams.
 *  flags is not used. \returns 0 or the error of the open or start */
VORLA_API int uvc_start_streaming(UvcDeviceHandle *devh, UvcStreamCtrl *ctrl,
                                  UvcFrameCallback cb, void *user_data,
                                  uint8_t flags);

/** uvc_start_streaming() with flags 0. */
VORLA_API int uvc_start_iso_streaming(UvcDeviceHandle *devh,
                                      UvcStreamCtrl *ctrl,
                                      UvcFrameCallback cb, void *user_data);

/** Closes every stream of the handle, in order, with release_if_flag. */
VORLA_API void uvc_stop_streaming(UvcDeviceHandle *devh, int release_if_flag);

/** Frame descriptor of a format and frame index within the stream's own
 *  interface, or NULL. */
VORLA_API UvcFrameDesc *uvc_find_frame_desc_stream(UvcStreamHandle *strmh,
                                                   uint16_t format_id,
                                                   uint16_t frame_id);

/** Completion function of stream transfers (user data: the stream). */
VORLA_API void LIBUSB_CALL _uvc_stream_callback(struct libusb_transfer *transfer);

/** Adds one payload of size bytes to the stream's frame assembly. Runs on
 *  the event thread only. A payload whose header length exceeds it, or with
 *  the error bit, is dropped. A frame that would outgrow the 16 MiB frame
 *  buffer is dropped whole (never delivered, not numbered); metadata beyond
 *  4096 bytes per frame is cut off. */
VORLA_API void _uvc_process_payload(UvcStreamHandle *strmh,
                                    const uint8_t *payload, size_t size);

/** Completes the frame being assembled and wakes the stream's waiters. */
VORLA_API void _uvc_swap_buffers(UvcStreamHandle *strmh);

/** Fills the stream's user frame from the last completed frame; the
 *  stream's lock must be held. A frame without metadata has metadata_size
 *  0. */
VORLA_API void _uvc_populate_frame(UvcStreamHandle *strmh);

/** Body of a stream's callback thread (argument: the stream; result NULL). */
VORLA_API void *_uvc_user_caller(void *strmh);

/* ======================================================================== */
/* Frames and conversions                                                   */
/* ======================================================================== */

/** A new layer-owned frame with a data buffer of data_size bytes (none for
 *  0), or NULL when memory runs out. */
VORLA_API UvcFrame *uvc_allocate_frame(size_t data_size);

/** Frees a frame; its buffers too when the layer owns them. NULL ignored. */
VORLA_API void uvc_free_frame(UvcFrame *frame);

/** Makes a frame's buffer hold need_bytes: a layer-owned buffer is resized to
 *  exactly that; a caller-owned one must already be large enough.
 *  \returns 0 or UVC_ERROR_NO_MEM */
VORLA_API int uvc_ensure_frame_size(UvcFrame *frame, size_t need_bytes);

/** Copies a frame's description, data and metadata into another frame. A
 *  caller-owned target must already hold the data and the metadata (its
 *  buffers are never reallocated); otherwise UVC_ERROR_NO_MEM and nothing
 *  is written. A layer-owned target of a source without metadata gets
 *  metadata_size 0. \returns 0, UVC_ERROR_NO_MEM or UVC_ERROR_INVALID_PARAM */
VORLA_API int uvc_duplicate_frame(const UvcFrame *in, UvcFrame *out);

/** YUYV to RGB. The source must hold width x height pixels (2 bytes each,
 *  in whole 4-byte groups); a shorter one is refused, never read past. The
 *  target is sized to width x height x 3 (a caller-owned one must fit) and
 *  must not be the source. \returns 0; UVC_ERROR_INVALID_PARAM (source not
 *  YUYV, too short, or the target itself); UVC_ERROR_NO_MEM */
VORLA_API int uvc_yuyv2rgb(const UvcFrame *in, UvcFrame *out);
/** YUYV to BGR; results as uvc_yuyv2rgb(). */
VORLA_API int uvc_yuyv2bgr(const UvcFrame *in, UvcFrame *out);
/** UYVY to RGB; results as uvc_yuyv2rgb() (source must be UYVY). */
VORLA_API int uvc_uyvy2rgb(const UvcFrame *in, UvcFrame *out);
/** UYVY to BGR; results as uvc_uyvy2rgb(). */
VORLA_API int uvc_uyvy2bgr(const UvcFrame *in, UvcFrame *out);
/** The luma bytes of a YUYV frame as GRAY8; results as uvc_yuyv2rgb(). */
VORLA_API int uvc_yuyv2y(const UvcFrame *in, UvcFrame *out);
/** The chroma bytes of a YUYV frame as GRAY8; results as uvc_yuyv2rgb(). */
VORLA_API int uvc_yuyv2uv(const UvcFrame *in, UvcFrame *out);
/** Any supported format to RGB (YUYV, UYVY, RGB copied).
 *  \returns the conversion's result or UVC_ERROR_NOT_SUPPORTED */
VORLA_API int uvc_any2rgb(const UvcFrame *in, UvcFrame *out);
/** Any supported format to BGR (YUYV, UYVY, BGR copied).
 *  \returns the conversion's result or UVC_ERROR_NOT_SUPPORTED */
VORLA_API int uvc_any2bgr(const UvcFrame *in, UvcFrame *out);

/* ======================================================================== */
/* Error texts and diagnostics                                              */
/* ======================================================================== */

/** Constant text of a result code ("Unknown error" for codes not listed
 *  above); never NULL, not to be freed. */
VORLA_API const char *uvc_strerror(int err);

/** Writes "msg: " (when msg is neither NULL nor empty), the text of err and
 *  a line break to standard error. */
VORLA_API void uvc_perror(int err, const char *msg);

/** Diagnostic printer; writes nothing. */
VORLA_API void uvc_print_diag(UvcDeviceHandle *devh, FILE *stream);

/** Diagnostic printer; writes nothing. */
VORLA_API void uvc_print_frameformats(UvcDeviceHandle *devh);

/** Diagnostic printer; writes nothing. */
VORLA_API void uvc_print_stream_ctrl(UvcStreamCtrl *ctrl, FILE *stream);

VORLA_END_DECLS

#endif /* VORLA_UVC_H */
