// Internal steps of streaming that more than one file of the stream code
// uses, and the decisions of stream start and transfer completion as plain
// functions, so that they can be tested without a device.
#pragma once

#include <libusb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "stream_private.h"
#include "vorla_uvc.h"

namespace vorla::uvc {

inline constexpr unsigned kStreamTransferTimeoutMs = 5000;
// An isochronous transfer carries at most this many packets.
inline constexpr std::uint32_t kMaxPacketsPerTransfer = 32;
// A bulk payload is one frame at most, plus the largest possible header;
// a device that asks for more would make the layer reserve memory it can
// never fill (ten transfers of up to 4 GiB each).
inline constexpr std::size_t kMaxBulkTransferBytes = kFrameBufferBytes + 255;

// Allocates the two frame buffers (frame_capacity bytes each; a frame that
// grows past it is dropped) and the two metadata buffers of a stream.
// Returns 0 or UVC_ERROR_NO_MEM.
int allocate_stream_buffers(UvcStreamHandlePrivate &stream,
                            std::size_t frame_capacity = kFrameBufferBytes);

// Starts a run: sequence numbers from 1, nothing assembled, nothing ready,
// nothing delivered. Frames of an earlier run are not handed out again.
void reset_for_start(UvcStreamHandlePrivate &stream);

// A payload was lost where nothing tells which frame it belonged to (an
// isochronous packet with an error status, a failed transfer): the frame in
// progress is marked UVC_FRAME_DAMAGE_DROPPED, and so is the next frame
// when the next readable header begins one. Event thread only.
void note_payload_lost(UvcStreamHandlePrivate &stream);

// The streaming endpoint halted: the frame in progress, if any, is cut
// short and marked UVC_FRAME_DAMAGE_DROPPED. Event thread only.
void note_frame_cut(UvcStreamHandlePrivate &stream);

// ------------------------------------------------- isochronous bandwidth --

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

// ------------------------------------------------------ transfer results --

enum class Completion {
  kProcessAndResubmit,  // data arrived
  kResubmit,            // nothing usable, but the pipe still works
  kRetire,              // error, cancelled, device gone
};

constexpr Completion completion_for(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return Completion::kProcessAndResubmit;
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_STALL:
    case LIBUSB_TRANSFER_OVERFLOW: return Completion::kResubmit;
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_CANCELLED:
    case LIBUSB_TRANSFER_NO_DEVICE: return Completion::kRetire;
  }
  return Completion::kRetire;
}

// Calls `payload(bytes)` for every payload of a completed transfer: the
// received bytes of a bulk transfer, or each isochronous packet of status
// 0, found at packet number x the first packet's length; and `lost(status)`
// in their place for each isochronous packet of another status. Lengths
// reported by the host controller are clamped to the transfer's own buffer.
template <typename OnPayload, typename OnLost>
void for_each_payload(const libusb_transfer &t, OnPayload &&payload, OnLost &&lost) {
  if (t.buffer == nullptr || t.length <= 0) return;
  const std::size_t buffer_bytes = static_cast<std::size_t>(t.length);
  if (t.type != LIBUSB_TRANSFER_TYPE_ISOCHRONOUS) {
    const std::size_t n =
        std::min(static_cast<std::size_t>(std::max(t.actual_length, 0)), buffer_bytes);
    payload(std::span<const std::uint8_t>(t.buffer, n));
    return;
  }
  if (t.num_iso_packets <= 0) return;
  const std::size_t stride = t.iso_packet_desc[0].length;
  for (int i = 0; i < t.num_iso_packets; ++i) {
    const libusb_iso_packet_descriptor &packet = t.iso_packet_desc[i];
    if (packet.status != LIBUSB_TRANSFER_COMPLETED) {
      lost(packet.status);
      continue;
    }
    const std::size_t offset = static_cast<std::size_t>(i) * stride;
    if (offset >= buffer_bytes) break;
    const std::size_t n = std::min<std::size_t>(
        {packet.actual_length, packet.length, buffer_bytes - offset});
    payload(std::span<const std::uint8_t>(t.buffer + offset, n));
  }
}

template <typename OnPayload>
void for_each_payload(const libusb_transfer &t, OnPayload &&payload) {
  for_each_payload(t, payload, [](libusb_transfer_status) {});
}

}  // namespace vorla::uvc
