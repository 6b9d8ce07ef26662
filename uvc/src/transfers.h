// A stream's transfer slots: building the transfers of a start, submitting
// them, cancelling them, freeing the ones that retired, and reading a
// completed transfer's payloads. Everything here works on the slots and
// values it is given; whether a transfer is resubmitted or retired is the
// stream's decision, not this file's.
#pragma once

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "frame_buffers.h"
#include "usb_ptr.h"

namespace vorla::uvc {

inline constexpr std::size_t kStreamTransferSlots = 10;
inline constexpr unsigned kStreamTransferTimeoutMs = 5000;
// A bulk payload is one frame at most, plus the largest possible header;
// a device that asks for more would make the layer reserve memory it can
// never fill (ten transfers of up to 4 GiB each).
inline constexpr std::size_t kMaxBulkTransferBytes = kFrameBufferBytes + 255;

// One transfer in flight and the buffer it fills; both are released together
// when the transfer retires.
struct TransferSlot {
  TransferPtr transfer;
  std::unique_ptr<std::uint8_t[]> buffer;
  // The stream's halt_epoch when this transfer was last submitted: a stall
  // of a transfer submitted before the last clear needs no clear of its own.
  std::uint32_t halt_epoch = 0;
};

using Slots = std::array<TransferSlot, kStreamTransferSlots>;

struct TransferShape {
  bool iso = false;
  std::uint32_t packets = 0;       // isochronous only
  std::uint32_t packet_bytes = 0;  // isochronous only
  std::size_t transfer_bytes = 0;  // buffer of each transfer, never 0
};

// Where the transfers go and who hears of their completion.
struct TransferTarget {
  libusb_device_handle *usb_handle = nullptr;
  std::uint8_t endpoint = 0;
  libusb_transfer_cb_fn on_complete = nullptr;
  void *user_data = nullptr;
};

// Creates ten transfers of `shape` for `target` into `out`.
// Returns 0 or UVC_ERROR_NO_MEM (what was made is freed with `out`).
int make_transfers(const TransferTarget &target, const TransferShape &shape, Slots &out);

// Moves `made` into `in_flight` and submits them in slot order. A failed
// submission frees that transfer and every later one; at the first slot its
// error is returned, later 0 (fewer transfers go on). The caller holds the
// lock that guards `in_flight`.
int submit_transfers(Slots &in_flight, Slots &made);

// Asks libusb to cancel every transfer still in its slot; each one retires
// through its completion. The caller holds the lock that guards `slots`.
void cancel_transfers(Slots &slots);

// The slot of `transfer`, or null.
TransferSlot *slot_of(Slots &slots, const libusb_transfer *transfer);

// Frees a retired transfer and its buffer and clears its slot.
void free_transfer(Slots &slots, const libusb_transfer *transfer);

bool all_transfers_retired(const Slots &slots);

// A transfer that ended in a stall (bulk), or an isochronous transfer with a
// stalled packet: the endpoint is halted and stays so until the host clears
// the halt; resubmitting alone would stall again at once, for ever.
bool stalled(const libusb_transfer &transfer);

// A transfer after which the endpoint's halt is cleared before it goes out
// again: a stall, or a bulk transfer that ended in a protocol error (CRC,
// bit stuffing, a lost handshake; LIBUSB_TRANSFER_ERROR). After such an
// error the host controller has stopped the endpoint's queue and the data
// toggle may be out of step; the clear resets both, and the stream counts
// it with the stalls, so an endpoint that fails every transfer still ends.
bool needs_halt_clear(const libusb_transfer &transfer);

// A transfer that came back with a time-out but had received bytes before.
bool received_before_timeout(const libusb_transfer &transfer);

// ------------------------------------------------------ transfer results --

enum class Completion {
  kProcessAndResubmit,  // data arrived
  kResubmit,            // nothing usable, but the pipe still works
  kRetire,              // cancelled, device gone
};

constexpr Completion completion_for(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return Completion::kProcessAndResubmit;
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_STALL:
    case LIBUSB_TRANSFER_OVERFLOW:
    // A transient bus error: retiring the transfer would leave the stream
    // one transfer short for good, and after ten of them with none left
    // while it still counts as running.
    case LIBUSB_TRANSFER_ERROR: return Completion::kResubmit;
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
