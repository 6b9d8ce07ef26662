// The frame format table. Abstract rows stand for groups of concrete rows;
// concrete rows carry the GUID that a format descriptor must hold.
#include "format_table.h"

#include <algorithm>
#include <array>
#include <cstring>


namespace vorla::uvc {
namespace {

// Four-character code in the first four bytes followed by the suffix that
// makes it the media GUID xxxxxxxx-0000-0010-8000-00AA00389B71.
constexpr UvcFormatTableEntry fourcc_row(UvcFrameFormat format, char a, char b, char c,
                                         char d) {
  return UvcFormatTableEntry{
      format,
      false,
      {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b),
       static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d), 0x00, 0x00, 0x10, 0x00,
       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71},
      nullptr,
      0};
}

constexpr UvcFrameFormat kAnyChildren[] = {UVC_FRAME_FORMAT_UNCOMPRESSED,
                                           UVC_FRAME_FORMAT_COMPRESSED};
// The Bayer codes are deliberately missing: they are reached only by asking
// for them by name.
constexpr UvcFrameFormat kUncompressedChildren[] = {
    UVC_FRAME_FORMAT_YUYV, UVC_FRAME_FORMAT_UYVY, UVC_FRAME_FORMAT_GRAY8,
    UVC_FRAME_FORMAT_GRAY16, UVC_FRAME_FORMAT_NV12};
constexpr UvcFrameFormat kCompressedChildren[] = {UVC_FRAME_FORMAT_MJPEG};

template <std::size_t N>
constexpr UvcFormatTableEntry abstract_row(UvcFrameFormat format,
                                           const UvcFrameFormat (&children)[N]) {
  return UvcFormatTableEntry{format, true, {}, children, N};
}

// One row per code that has one, indexed by code; RGB and BGR (produced by
// conversions only) are placeholders that _get_format_entry() never returns.
constexpr std::array<UvcFormatTableEntry, UVC_FRAME_FORMAT_COUNT> kTable{{
    abstract_row(UVC_FRAME_FORMAT_ANY, kAnyChildren),
    abstract_row(UVC_FRAME_FORMAT_UNCOMPRESSED, kUncompressedChildren),
    abstract_row(UVC_FRAME_FORMAT_COMPRESSED, kCompressedChildren),
    fourcc_row(UVC_FRAME_FORMAT_YUYV, 'Y', 'U', 'Y', '2'),
    fourcc_row(UVC_FRAME_FORMAT_UYVY, 'U', 'Y', 'V', 'Y'),
    UvcFormatTableEntry{UVC_FRAME_FORMAT_RGB, false, {}, nullptr, 0},
    UvcFormatTableEntry{UVC_FRAME_FORMAT_BGR, false, {}, nullptr, 0},
    // The MJPEG GUID is what descriptor parsing builds for MJPEG formats.
    UvcFormatTableEntry{UVC_FRAME_FORMAT_MJPEG, false, {'M', 'J', 'P', 'G'}, nullptr, 0},
    fourcc_row(UVC_FRAME_FORMAT_GRAY8, 'Y', '8', '0', '0'),
    fourcc_row(UVC_FRAME_FORMAT_GRAY16, 'Y', '1', '6', ' '),
    fourcc_row(UVC_FRAME_FORMAT_BY8, 'B', 'Y', '8', ' '),
    fourcc_row(UVC_FRAME_FORMAT_BA81, 'B', 'A', '8', '1'),
    fourcc_row(UVC_FRAME_FORMAT_SGRBG8, 'G', 'R', 'B', 'G'),
    fourcc_row(UVC_FRAME_FORMAT_SGBRG8, 'G', 'B', 'R', 'G'),
    fourcc_row(UVC_FRAME_FORMAT_SRGGB8, 'R', 'G', 'G', 'B'),
    fourcc_row(UVC_FRAME_FORMAT_SBGGR8, 'B', 'G', 'G', 'R'),
    fourcc_row(UVC_FRAME_FORMAT_NV12, 'N', 'V', '1', '2'),
}};

constexpr bool has_row(int code) {
  return code >= 0 && code < UVC_FRAME_FORMAT_COUNT && code != UVC_FRAME_FORMAT_RGB &&
         code != UVC_FRAME_FORMAT_BGR;
}

bool row_matches(const UvcFormatTableEntry &row, Guid guid) {
  if (!row.is_abstract) return std::memcmp(row.guid, guid.data(), guid.size()) == 0;
  // The table is a shallow tree (ANY -> UNCOMPRESSED -> YUYV), so the
  // recursion ends after two steps.
  return std::any_of(row.children, row.children + row.num_children,
                     [&](UvcFrameFormat child) {
                       return has_row(child) && row_matches(kTable[child], guid);
                     });
}

}  // namespace

std::optional<UvcFrameFormat> concrete_format_of(Guid guid) {
  for (const UvcFormatTableEntry &row : kTable) {
    if (!has_row(row.format) || row.is_abstract) continue;
    if (std::memcmp(row.guid, guid.data(), guid.size()) == 0) return row.format;
  }
  return std::nullopt;
}

}  // namespace vorla::uvc

bool _uvc_frame_format_matches_guid(UvcFrameFormat format, const uint8_t guid[16]) {
  if (guid == nullptr || !vorla::uvc::has_row(format)) return false;
  return vorla::uvc::row_matches(vorla::uvc::kTable[format], vorla::uvc::Guid(guid, 16));
}

extern "C" {

const UvcFormatTableEntry *_get_format_entry(UvcFrameFormat format) {
  return vorla::uvc::has_row(format) ? &vorla::uvc::kTable[format] : nullptr;
}

}  // extern "C"
