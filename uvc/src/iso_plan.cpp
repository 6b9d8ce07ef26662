// Choosing the isochronous alternate setting and the shape of the
// transfers for a negotiated stream.
#include <algorithm>
#include <limits>
#include <optional>

#include "byte_reader.h"
#include "iso_plan.h"
#include "vorla_uvc.h"

namespace vorla::uvc {
namespace {

constexpr std::uint8_t kSsEndpointCompanion = 0x30;  // LIBUSB_DT_SS_ENDPOINT_COMPANION
constexpr std::size_t kSsCompanionBytes = 6;         // wBytesPerInterval at 4

// wBytesPerInterval of the SuperSpeed endpoint companion among an
// endpoint's extra descriptors; none when there is no well-formed one.
std::optional<std::uint32_t> companion_bytes_per_interval(const libusb_endpoint_descriptor &ep) {
  if (ep.extra == nullptr || ep.extra_length <= 0) return std::nullopt;
  const Bytes extra(ep.extra, static_cast<std::size_t>(ep.extra_length));
  std::size_t pos = 0;
  while (fits(extra, pos, 2)) {
    const std::size_t length = extra[pos];
    if (length < 2 || !fits(extra, pos, length)) break;
    if (extra[pos + 1] == kSsEndpointCompanion && length >= kSsCompanionBytes)
      return u16_at(extra, pos + 4);
    pos += length;
  }
  return std::nullopt;
}

}  // namespace

std::uint32_t required_bytes_per_packet(std::uint32_t max_payload_transfer_size,
                                        float factor) {
  const float scaled = static_cast<float>(max_payload_transfer_size) * factor;
  // Converting a negative, NaN or too large float to an integer is
  // undefined; the factor is a process-wide variable anyone can write.
  if (!(scaled > 0.0f)) return 0;
  if (scaled >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(scaled);
}

std::uint32_t altsetting_capacity(const libusb_interface_descriptor &alt,
                                  std::uint8_t endpoint) {
  if (alt.endpoint == nullptr) return 0;
  for (int i = 0; i < alt.bNumEndpoints; ++i) {
    const libusb_endpoint_descriptor &ep = alt.endpoint[i];
    if (const auto bytes = companion_bytes_per_interval(ep)) return *bytes;
    if (ep.bEndpointAddress == endpoint) {
      const std::uint32_t size = ep.wMaxPacketSize & 0x7FFu;
      const std::uint32_t transactions = ((ep.wMaxPacketSize >> 11) & 3u) + 1u;
      return size * transactions;
    }
  }
  return 0;
}

int choose_iso_plan(const libusb_interface &iface, std::uint8_t endpoint,
                    std::uint32_t max_payload_transfer_size, float factor,
                    std::uint32_t max_video_frame_size, IsoPlan &plan) {
  const std::uint32_t required = required_bytes_per_packet(max_payload_transfer_size, factor);
  if (iface.altsetting == nullptr) return UVC_ERROR_INVALID_MODE;
  for (int i = 0; i < iface.num_altsetting; ++i) {
    const libusb_interface_descriptor &alt = iface.altsetting[i];
    const std::uint32_t capacity = altsetting_capacity(alt, endpoint);
    // A setting without bandwidth (alternate setting 0, typically) cannot
    // carry a stream, even when a factor of 0 asks for nothing.
    if (capacity == 0 || capacity < required) continue;
    std::uint32_t packets = kMaxPacketsPerTransfer;
    if (max_video_frame_size != 0) {
      const std::uint64_t needed =
          (static_cast<std::uint64_t>(max_video_frame_size) + capacity - 1) / capacity;
      packets = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(needed, kMaxPacketsPerTransfer));
    }
    plan.interface_number = alt.bInterfaceNumber;
    plan.alternate_setting = alt.bAlternateSetting;
    plan.capacity = capacity;
    plan.packets = packets;
    return UVC_SUCCESS;
  }
  return UVC_ERROR_INVALID_MODE;
}

}  // namespace vorla::uvc
