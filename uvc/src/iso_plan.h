// Choosing the isochronous alternate setting and the shape of the transfers
// for a negotiated stream: plain functions of the descriptors and the
// negotiated values.
#pragma once

#include <libusb.h>

#include <cstddef>
#include <cstdint>

namespace vorla::uvc {

// An isochronous transfer carries at most this many packets.
inline constexpr std::uint32_t kMaxPacketsPerTransfer = 32;

// Bytes per packet a stream needs: dwMaxPayloadTransferSize scaled by the
// bandwidth factor in single precision, truncated toward zero. A factor
// that is not a number or makes the product negative gives 0; products
// beyond 32 bits give the largest value.
std::uint32_t required_bytes_per_packet(std::uint32_t max_payload_transfer_size,
                                        float factor);

// Bytes per service interval of one alternate setting: the first endpoint
// that decides, in order. One with a SuperSpeed endpoint companion decides
// with its wBytesPerInterval; otherwise one whose address is `endpoint`
// decides with (wMaxPacketSize & 0x7FF) x (((wMaxPacketSize >> 11) & 3) + 1).
// 0 when none decides.
std::uint32_t altsetting_capacity(const libusb_interface_descriptor &alt,
                                  std::uint8_t endpoint);

struct IsoPlan {
  std::uint8_t interface_number = 0;
  std::uint8_t alternate_setting = 0;
  std::uint32_t capacity = 0;  // bytes per packet
  std::uint32_t packets = 0;   // packets per transfer, 1 to 32
  std::size_t transfer_bytes() const {
    return static_cast<std::size_t>(capacity) * packets;
  }
};

// The first alternate setting whose capacity is not 0 and at least the
// required bytes per packet; packets per transfer cover one frame of
// `max_video_frame_size` bytes, at most 32 (32 as well when the frame size
// is unknown, 0). Returns 0 or UVC_ERROR_INVALID_MODE.
int choose_iso_plan(const libusb_interface &iface, std::uint8_t endpoint,
                    std::uint32_t max_payload_transfer_size, float factor,
                    std::uint32_t max_video_frame_size, IsoPlan &plan);

}  // namespace vorla::uvc
