// VideoStreaming interfaces: the input header, formats, frames and still
// image frames.
#include <cstring>

#include "c_edge.h"
#include "descriptor_walk.h"
#include "device_info_private.h"
#include "vorla_uvc.h"

namespace vorla::uvc {
namespace {

constexpr std::size_t kInputHeaderBytes = 10;         // bStillCaptureMethod at 9
constexpr std::size_t kFormatUncompressedBytes = 27;  // bCopyProtect at 26
constexpr std::size_t kFormatMjpegBytes = 11;         // bCopyProtect at 10
constexpr std::size_t kFormatFrameBasedBytes = 28;    // bVariableSize at 27
// Covers the fixed part only; parse_frame checks the interval data after it once the interval type
// is known.
constexpr std::size_t kFrameBytes = 26;               // interval data from 26
constexpr std::size_t kStillFrameBytes = 5;           // patterns from 5
// Four characters without a terminating zero, to be copied by length and not as a string.
constexpr std::uint8_t kMjpegFourcc[4] = {'M', 'J', 'P', 'G'};

// The format that a frame or still frame descriptor belongs to: the one read
// last in its interface, or none when no format came before it.
UvcFormatDesc *current_format(UvcDeviceInfoPrivate &owner, UvcStreamingInterface &sif) {
  // This relies on new_format appending each format as it is read, so the walk must keep
  // descriptor order.
  return last_node(owner, sif.format_descs);
}

// Creates the entry and links it to the interface at once; the caller fills in the rest through
// the returned reference. The caller must have checked the block's length, since byte 3 is read
// here unchecked.
UvcFormatDesc &new_format(UvcDeviceInfoPrivate &owner, UvcStreamingInterface &sif,
                          UvcVsDescSubtype subtype, Bytes block) {
  UvcFormatDesc &format = owner.formats.emplace_back();
  format.parent = &sif;
  format.bDescriptorSubtype = subtype;
  format.bFormatIndex = block[3];
  append_node(owner, sif.format_descs, &format);
  return format;
}

// Bytes 5 to 26 of an uncompressed or frame-based format descriptor, laid
// out alike in both: the GUID, bits per pixel, default frame, aspect ratio,
// interlace flags and copy protection.
void read_guid_format_fields(UvcFormatDesc &format, Bytes block) {
  // The GUID takes bytes 5 to 20. Callers have checked at least 27 bytes, so the last read, at 26,
  // is inside the block.
  std::memcpy(format.guidFormat, block.subspan(5, 16).data(), 16);
  format.bBitsPerPixel = block[21];
  format.bDefaultFrameIndex = block[22];
  format.bAspectRatioX = block[23];
  format.bAspectRatioY = block[24];
  format.bmInterlaceFlags = block[25];
  format.bCopyProtect = block[26];
}

constexpr std::size_t kIntervalsAt = 26;

// Bytes of interval data that bFrameIntervalType announces: a continuous
// range is three dwords, n discrete intervals are n dwords.
std::size_t interval_bytes(std::uint8_t interval_type) {
  // Type 1 gives 4 bytes and type 2 gives 8. A block is at most 255 bytes long, so with data from
  // 26 no more than 57 intervals can fit; larger counts fail the caller's check.
  return interval_type == 0 ? 12 : 4 * static_cast<std::size_t>(interval_type);
}

// Interval data from byte 26 (checked to lie inside the block): a
// continuous range or n discrete intervals stored with a 0 terminator.
void read_intervals(UvcDeviceInfoPrivate &owner, UvcFrameDesc &frame, Bytes block) {
  constexpr std::size_t kAt = kIntervalsAt;
  // In this case interval_list is not set; the range fields carry the data instead.
  if (frame.bFrameIntervalType == 0) {
    frame.dwMinFrameInterval = u32_at(block, kAt);
    frame.dwMaxFrameInterval = u32_at(block, kAt + 4);
    frame.dwFrameIntervalStep = u32_at(block, kAt + 8);
    return;
  }
  const std::size_t count = frame.bFrameIntervalType;
  // With 2 intervals the list has 3 elements: the dwords at 26 and 30, then the 0. The frame keeps
  // a bare pointer into this vector, so the vector must not be resized or destroyed while the
  // frame is in use.
  std::vector<std::uint32_t> &list = owner.interval_lists.emplace_back(count + 1, 0);
  for (std::size_t i = 0; i < count; ++i) list[i] = u32_at(block, kAt + 4 * i);
  frame.interval_list = list.data();
}

// Shared by both frame readers: `frame_based` selects the frame-based
// layout (no dwMaxVideoFrameBufferSize, dwBytesPerLine after the interval
// type).
int parse_frame(UvcStreamingInterface *stream_if, const std::uint8_t *data,
                std::size_t size, bool frame_based) {
  // The length checks come before the format lookup, so a malformed frame is refused even when no
  // format precedes it, while a well-formed one without a format is skipped with success.
  UvcDeviceInfoPrivate *owner = owner_of(stream_if);
  if (owner == nullptr) return UVC_ERROR_INVALID_PARAM;
  const Bytes block = block_bytes(data, size);
  if (block.size() < kFrameBytes) return UVC_ERROR_INVALID_DEVICE;
  const std::uint8_t interval_type = frame_based ? block[21] : block[25];
  if (!fits(block, kIntervalsAt, interval_bytes(interval_type)))
    return UVC_ERROR_INVALID_DEVICE;
  UvcFormatDesc *format = current_format(*owner, *stream_if);
  if (format == nullptr) return UVC_SUCCESS;  // no format to belong to

  // Built as a local and stored only when complete: if allocating the interval list throws, no
  // partial frame has been added. The copy made later shares the same interval_list pointer, which
  // stays valid because the owner holds the list.
  UvcFrameDesc frame{};
  // Later additions to the owner's formats must not move existing ones, or this pointer would
  // dangle.
  frame.parent = format;
  // Taken from the block because uncompressed and MJPEG frames share this reader and differ only
  // here.
  frame.bDescriptorSubtype = static_cast<UvcVsDescSubtype>(block[2]);
  frame.bFrameIndex = block[3];
  frame.bmCapabilities = block[4];
  frame.wWidth = u16_at(block, 5);
  frame.wHeight = u16_at(block, 7);
  frame.dwMinBitRate = u32_at(block, 9);
  frame.dwMaxBitRate = u32_at(block, 13);
  // The two layouts part at byte 17. The default interval is at 17 or 21 and the interval type at
  // 21 or 25, but both place the interval data at 26.
  if (frame_based) {
    frame.dwDefaultFrameInterval = u32_at(block, 17);
    frame.bFrameIntervalType = block[21];
    frame.dwBytesPerLine = u32_at(block, 22);
  } else {
    frame.dwMaxVideoFrameBufferSize = u32_at(block, 17);
    frame.dwDefaultFrameInterval = u32_at(block, 21);
    frame.bFrameIntervalType = block[25];
  }
  read_intervals(*owner, frame, block);
  UvcFrameDesc &stored = owner->frames.emplace_back(frame);
  // Links the stored copy; the address of the local would be invalid after the return.
  append_node(*owner, format->frames, &stored);
  return UVC_SUCCESS;
}

}  // namespace
}  // namespace vorla::uvc

using vorla::uvc::Bytes;

extern "C" {

// Called by uvc_parse_vc_header for each entry in the header. It adds one streaming interface to
// `info` and fills it from the class-specific bytes of alternate setting 0. A position that does
// not exist, or one with no alternate settings, is skipped with success, but an existing one
// without class-specific bytes is an error that ends the caller's loop.
int uvc_scan_streaming(UvcDeviceInfo *info, int interface_idx) {
  if (info == nullptr || info->priv == nullptr || info->config_descriptor == nullptr)
    return UVC_ERROR_INVALID_PARAM;
  UvcDeviceInfoPrivate &owner = *info->priv;
  const libusb_config_descriptor &config = *info->config_descriptor;
  // A header may name any byte; only positions that exist are followed.
  if (interface_idx < 0 || interface_idx >= config.bNumInterfaces) return UVC_SUCCESS;
  const libusb_interface &iface = config.interface[interface_idx];
  if (iface.num_altsetting < 1 || iface.altsetting == nullptr) return UVC_SUCCESS;
  const libusb_interface_descriptor &alt = iface.altsetting[0];
  const Bytes extra = vorla::uvc::extra_bytes(alt);
  if (extra.empty()) return UVC_ERROR_OTHER;

  return vorla::uvc::guarded([&] {
    UvcStreamingInterface &sif = owner.streaming_interfaces.emplace_back();
    sif.parent = info;
    sif.bInterfaceNumber = alt.bInterfaceNumber;
    // Linked before its blocks are read, so after a parse error the interface stays in the list
    // with whatever was read up to then.
    vorla::uvc::append_node(owner, info->streaming_interfaces, &sif);
    // Order matters in this walk: frames and still frames attach to the format read last before
    // them.
    return vorla::uvc::walk_blocks(extra, [&](Bytes block) {
      return uvc_parse_vs(info, &sif, block.data(), block.size());
    });
  });
}

// Dispatches one streaming block. The interface must have the same owner as `info`, which keeps
// entries of one device out of another's lists. Unknown subtypes succeed without effect, so the
// walk goes on past them.
int uvc_parse_vs(UvcDeviceInfo *info, UvcStreamingInterface *stream_if,
                 const uint8_t *data, size_t size) {
  if (info == nullptr || vorla::uvc::owner_of(stream_if) != info->priv)
    return UVC_ERROR_INVALID_PARAM;
  const Bytes block = vorla::uvc::block_bytes(data, size);
  if (block.size() < 3) return UVC_SUCCESS;  // no subtype to dispatch on
  switch (block[2]) {
    case UVC_VS_INPUT_HEADER:
      return uvc_parse_vs_input_header(stream_if, block.data(), block.size());
    case UVC_VS_STILL_IMAGE_FRAME:
      return uvc_parse_vs_still_image_frame(stream_if, block.data(), block.size());
    case UVC_VS_FORMAT_UNCOMPRESSED:
      return uvc_parse_vs_format_uncompressed(stream_if, block.data(), block.size());
    case UVC_VS_FRAME_UNCOMPRESSED:
    // MJPEG frame blocks have the same layout as uncompressed ones, so one reader serves both.
    case UVC_VS_FRAME_MJPEG:
      return uvc_parse_vs_frame_uncompressed(stream_if, block.data(), block.size());
    case UVC_VS_FORMAT_MJPEG:
      return uvc_parse_vs_format_mjpeg(stream_if, block.data(), block.size());
    case UVC_VS_FORMAT_FRAME_BASED:
      return uvc_parse_vs_frame_format(stream_if, block.data(), block.size());
    case UVC_VS_FRAME_FRAME_BASED:
      return uvc_parse_vs_frame_frame(stream_if, block.data(), block.size());
    default:
      return UVC_SUCCESS;
  }
}

int uvc_parse_vs_input_header(UvcStreamingInterface *stream_if, const uint8_t *data,
                              size_t size) {
  if (vorla::uvc::owner_of(stream_if) == nullptr) return UVC_ERROR_INVALID_PARAM;
  const Bytes block = vorla::uvc::block_bytes(data, size);
  if (block.size() < vorla::uvc::kInputHeaderBytes) return UVC_ERROR_INVALID_DEVICE;
  // Keeps the direction bit and the four-bit endpoint number and clears bits 4 to 6: 0x81 stays
  // 0x81, and 0xF2 becomes 0x82.
  stream_if->bEndpointAddress = block[6] & 0x8F;
  stream_if->bTerminalLink = block[8];
  stream_if->bStillCaptureMethod = block[9];
  return UVC_SUCCESS;
}

int uvc_parse_vs_format_uncompressed(UvcStreamingInterface *stream_if,
                                     const uint8_t *data, size_t size) {
  UvcDeviceInfoPrivate *owner = vorla::uvc::owner_of(stream_if);
  if (owner == nullptr) return UVC_ERROR_INVALID_PARAM;
  const Bytes block = vorla::uvc::block_bytes(data, size);
  if (block.size() < vorla::uvc::kFormatUncompressedBytes) return UVC_ERROR_INVALID_DEVICE;
  // The entry is created only after the length check, so a block that is too short cannot become
  // the current format for later frames.
  return vorla::uvc::guarded([&] {
    UvcFormatDesc &format =
        vorla::uvc::new_format(*owner, *stream_if, UVC_VS_FORMAT_UNCOMPRESSED, block);
    vorla::uvc::read_guid_format_fields(format, block);
    return static_cast<int>(UVC_SUCCESS);
  });
}

// An MJPEG format block carries no GUID or bit depth, so both are supplied here, and the fields
// shared with the other formats sit at 6 to 10 instead of 22 to 26.
int uvc_parse_vs_format_mjpeg(UvcStreamingInterface *stream_if, const uint8_t *data,
                              size_t size) {
  UvcDeviceInfoPrivate *owner = vorla::uvc::owner_of(stream_if);
  if (owner == nullptr) return UVC_ERROR_INVALID_PARAM;
  const Bytes block = vorla::uvc::block_bytes(data, size);
  if (block.size() < vorla::uvc::kFormatMjpegBytes) return UVC_ERROR_INVALID_DEVICE;
  return vorla::uvc::guarded([&] {
    UvcFormatDesc &format =
        vorla::uvc::new_format(*owner, *stream_if, UVC_VS_FORMAT_MJPEG, block);
    // Fills only the first 4 of the GUID's 16 bytes; the others keep the values the new entry
    // started with.
    std::memcpy(format.guidFormat, vorla::uvc::kMjpegFourcc, 4);
    format.bBitsPerPixel = 0;
    format.bDefaultFrameIndex = block[6];
    format.bAspectRatioX = block[7];
    format.bAspectRatioY = block[8];
    format.bmInterlaceFlags = block[9];
    format.bCopyProtect = block[10];
    return static_cast<int>(UVC_SUCCESS);
  });
}

// Shares bytes 5 to 26 with the uncompressed format and adds bVariableSize at 27, hence the
// minimum of 28 bytes.
int uvc_parse_vs_frame_format(UvcStreamingInterface *stream_if, const uint8_t *data,
                              size_t size) {
  UvcDeviceInfoPrivate *owner = vorla::uvc::owner_of(stream_if);
  if (owner == nullptr) return UVC_ERROR_INVALID_PARAM;
  const Bytes block = vorla::uvc::block_bytes(data, size);
  if (block.size() < vorla::uvc::kFormatFrameBasedBytes) return UVC_ERROR_INVALID_DEVICE;
  return vorla::uvc::guarded([&] {
    UvcFormatDesc &format =
        vorla::uvc::new_format(*owner, *stream_if, UVC_VS_FORMAT_FRAME_BASED, block);
    format.bNumFrameDescriptors = block[4];
    vorla::uvc::read_guid_format_fields(format, block);
    format.bVariableSize = block[27];
    return static_cast<int>(UVC_SUCCESS);
  });
}

int uvc_parse_vs_frame_uncompressed(UvcStreamingInterface *stream_if,
                                    const uint8_t *data, size_t size) {
  // parse_frame allocates for the interval list and the stored frame, so it runs inside guarded
  // like the other parsers.
  return vorla::uvc::guarded(
      [&] { return vorla::uvc::parse_frame(stream_if, data, size, false); });
}

int uvc_parse_vs_frame_frame(UvcStreamingInterface *stream_if, const uint8_t *data,
                             size_t size) {
  return vorla::uvc::guarded(
      [&] { return vorla::uvc::parse_frame(stream_if, data, size, true); });
}

// Two variable lists follow each other: image sizes of 4 bytes each from byte 5, then a count byte
// and that many compression values. With 2 sizes the count is at 13 and the values start at 14, so
// 3 values need at least 17 bytes. Everything is checked before anything is stored.
int uvc_parse_vs_still_image_frame(UvcStreamingInterface *stream_if,
                                   const uint8_t *data, size_t size) {
  UvcDeviceInfoPrivate *owner = vorla::uvc::owner_of(stream_if);
  if (owner == nullptr) return UVC_ERROR_INVALID_PARAM;
  const Bytes block = vorla::uvc::block_bytes(data, size);
  if (block.size() < vorla::uvc::kStillFrameBytes) return UVC_ERROR_INVALID_DEVICE;
  const size_t patterns = block[4];
  // Computed as size_t, so even 255 patterns give 1025 without wrapping, and the check below
  // refuses it.
  const size_t compression_at = 5 + 4 * patterns;
  if (!vorla::uvc::fits(block, compression_at, 1)) return UVC_ERROR_INVALID_DEVICE;
  const size_t compressions = block[compression_at];
  if (!vorla::uvc::fits(block, compression_at + 1, compressions))
    return UVC_ERROR_INVALID_DEVICE;
  UvcFormatDesc *format = vorla::uvc::current_format(*owner, *stream_if);
  if (format == nullptr) return UVC_SUCCESS;  // no format to belong to

  return vorla::uvc::guarded([&] {
    UvcStillFrameDesc &still = owner->still_frames.emplace_back();
    still.parent = format;
    still.bDescriptorSubtype = UVC_VS_STILL_IMAGE_FRAME;
    still.bEndpointAddress = block[3];
    for (size_t i = 0; i < patterns; ++i) {
      UvcStillFrameRes &res = owner->still_sizes.emplace_back();
      // Indexes count from 1 in descriptor order; `patterns` comes from one byte, so i + 1 is at
      // most 255 and fits.
      res.bResolutionIndex = static_cast<uint8_t>(i + 1);
      res.wWidth = vorla::uvc::u16_at(block, 5 + 4 * i);
      res.wHeight = vorla::uvc::u16_at(block, 7 + 4 * i);
      vorla::uvc::append_node(*owner, still.image_sizes, &res);
    }
    still.bNumCompressionPattern = static_cast<uint8_t>(compressions);
    // Without compression values no list is allocated and `compression` is left unset;
    // bNumCompressionPattern is 0 then.
    if (compressions > 0) {
      const Bytes values = block.subspan(compression_at + 1, compressions);
      std::vector<uint8_t> &stored =
          owner->compression_lists.emplace_back(values.begin(), values.end());
      still.compression = stored.data();
    }
    // Linked last, so if an allocation above throws, the format never points to an incomplete
    // still frame.
    vorla::uvc::append_node(*owner, format->still_frames, &still);
    return static_cast<int>(UVC_SUCCESS);
  });
}

}  // extern "C"
