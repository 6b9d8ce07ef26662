// The stream's USB transfers: creating them for a start, their completion
// on the event thread, and waiting for them to retire at stop.
#include <utility>

#include "context_private.h"
#include "stream_internal.h"
#include "transfers.h"

namespace vorla::uvc {
namespace {

// Frees a retired transfer and its buffer and wakes every waiter (stop
// counts the empty slots, pollers stop waiting). `lock` is held.
void retire_locked(UvcStreamHandlePrivate &s, const libusb_transfer *transfer) {
  for (TransferSlot &slot : s.transfers) {
    if (slot.transfer.get() != transfer) continue;
    slot.transfer.reset();
    slot.buffer.reset();
    break;
  }
  s.frame_ready.notify_all();
}

// Clears of a halted streaming endpoint, with no data arriving in between,
// after which the stream gives up on the device: a firmware that stalls
// again after every clear would otherwise keep the event thread clearing
// and resubmitting for as long as the stream runs.
constexpr unsigned kMaxHaltClears = 8;

TransferSlot *slot_of(UvcStreamHandlePrivate &s, const libusb_transfer *transfer) {
  for (TransferSlot &slot : s.transfers)
    if (slot.transfer.get() == transfer) return &slot;
  return nullptr;
}

// A transfer that ended in a stall (bulk), or an isochronous transfer with a
// stalled packet: the endpoint is halted and stays so until the host clears
// the halt; resubmitting alone would stall again at once, for ever.
bool stalled(const libusb_transfer &t) {
  if (t.status == LIBUSB_TRANSFER_STALL) return true;
  if (t.type != LIBUSB_TRANSFER_TYPE_ISOCHRONOUS || t.status != LIBUSB_TRANSFER_COMPLETED)
    return false;
  for (int i = 0; i < t.num_iso_packets; ++i)
    if (t.iso_packet_desc[i].status == LIBUSB_TRANSFER_STALL) return true;
  return false;
}

// Clears the halt once for every stall that follows a clear (the transfers
// that were in flight at the time stall too, but the one clear covers
// them). False when the stream has given up on the endpoint. `guard` holds
// `lock`; it is released while the clear, a control request, goes out.
bool recover_from_halt(UvcStreamHandlePrivate &s, const libusb_transfer *transfer,
                       std::unique_lock<std::mutex> &guard) {
  TransferSlot *slot = slot_of(s, transfer);
  if (slot == nullptr || s.halt_given_up) return false;
  if (slot->halt_epoch == s.halt_epoch) {
    if (s.halt_clears >= kMaxHaltClears) {
      s.halt_given_up = true;
      return false;
    }
    ++s.halt_clears;
    ++s.halt_epoch;
    // The slot stays put meanwhile: the transfers are only remade or freed
    // once every one of them has retired, and this one has not.
    guard.unlock();
    (void)libusb_clear_halt(s.pub.device_handle->usb_handle, transfer->endpoint);
    guard.lock();
  }
  slot->halt_epoch = s.halt_epoch;
  return true;
}

// A transfer that came back without being processed: what it means for
// the frame in progress. A halt cuts it short; an overflow, a bus error or
// a time-out after data had arrived lost data that belonged somewhere.
// Cancelled and vanished transfers end the stream, and its frame with it.
void note_unprocessed(UvcStreamHandlePrivate &s, const libusb_transfer &t) {
  switch (t.status) {
    case LIBUSB_TRANSFER_STALL:
      note_frame_cut(s);
      return;
    case LIBUSB_TRANSFER_OVERFLOW:
    case LIBUSB_TRANSFER_ERROR:
      note_payload_lost(s);
      return;
    case LIBUSB_TRANSFER_TIMED_OUT: {
      bool data = t.actual_length > 0;
      if (t.type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS)
        for (int i = 0; i < t.num_iso_packets; ++i) data = data || t.iso_packet_desc[i].actual_length > 0;
      if (data) note_payload_lost(s);
      return;
    }
    default:
      return;
  }
}

// Libusb rounds driven from the caller's thread while stop waits on a
// context whose libusb events nobody else may be handling.
constexpr long kDriveRoundMicroseconds = 100000;

}  // namespace

bool all_transfers_retired(const UvcStreamHandlePrivate &s) {
  for (const TransferSlot &slot : s.transfers)
    if (slot.transfer) return false;
  return true;
}

int make_transfers(UvcStreamHandlePrivate &s, const TransferShape &shape, Slots &out) {
  UvcDeviceHandle *devh = s.pub.device_handle;
  const std::uint8_t endpoint = s.pub.streaming_interface->bEndpointAddress;
  try {
    for (TransferSlot &slot : out) {
      slot.transfer.reset(libusb_alloc_transfer(shape.iso ? static_cast<int>(shape.packets) : 0));
      if (!slot.transfer) return UVC_ERROR_NO_MEM;
      slot.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(shape.transfer_bytes);
      libusb_transfer *t = slot.transfer.get();
      const int length = static_cast<int>(shape.transfer_bytes);
      if (shape.iso) {
        libusb_fill_iso_transfer(t, devh->usb_handle, endpoint, slot.buffer.get(), length,
                                 static_cast<int>(shape.packets), _uvc_stream_callback,
                                 &s.pub, kStreamTransferTimeoutMs);
        libusb_set_iso_packet_lengths(t, shape.packet_bytes);
      } else {
        libusb_fill_bulk_transfer(t, devh->usb_handle, endpoint, slot.buffer.get(), length,
                                  _uvc_stream_callback, &s.pub, kStreamTransferTimeoutMs);
      }
    }
  } catch (const std::bad_alloc &) {
    return UVC_ERROR_NO_MEM;
  }
  return UVC_SUCCESS;
}

int submit_transfers(UvcStreamHandlePrivate &s, Slots &made) {
  const std::lock_guard guard(s.lock);
  s.transfers = std::move(made);
  for (std::size_t i = 0; i < s.transfers.size(); ++i) {
    const int r = libusb_submit_transfer(s.transfers[i].transfer.get());
    if (r == LIBUSB_SUCCESS) continue;
    // This and every later transfer never reach libusb: free them here.
    for (std::size_t j = i; j < s.transfers.size(); ++j) {
      s.transfers[j].transfer.reset();
      s.transfers[j].buffer.reset();
    }
    return i == 0 ? r : static_cast<int>(UVC_SUCCESS);
  }
  return UVC_SUCCESS;
}

void cancel_and_wait(UvcStreamHandlePrivate &s) {
  std::unique_lock lock(s.lock);
  // A transfer whose cancel fails is still libusb's (NOT_FOUND: it is
  // completing now; NO_DEVICE: it ends with the device). Freeing it here
  // would leave libusb a dangling transfer; its completion retires it.
  for (TransferSlot &slot : s.transfers)
    if (slot.transfer) (void)libusb_cancel_transfer(slot.transfer.get());

  const UvcContext *ctx = s.pub.device_handle->device->context;
  if (ctx->owns_usb_context) {
    // The layer's event thread runs while the handle is open.
    s.frame_ready.wait(lock, [&] { return all_transfers_retired(s); });
  } else {
    // The caller's libusb context: its events may be handled by nobody else,
    // so drive them here, without the lock that completions take.
    while (!all_transfers_retired(s)) {
      lock.unlock();
      timeval tv{0, kDriveRoundMicroseconds};
      libusb_handle_events_timeout_completed(ctx->usb_context, &tv, nullptr);
      lock.lock();
    }
  }
  s.frame_ready.notify_all();
}

}  // namespace vorla::uvc

extern "C" {

void LIBUSB_CALL _uvc_stream_callback(libusb_transfer *transfer) {
  using namespace vorla::uvc;
  if (transfer == nullptr || transfer->user_data == nullptr) return;
  auto *strmh = static_cast<UvcStreamHandle *>(transfer->user_data);
  UvcStreamHandlePrivate &s = *strmh->priv;

  const Completion what = completion_for(transfer->status);
  bool received = false;
  if (what == Completion::kProcessAndResubmit) {
    for_each_payload(
        *transfer,
        [&](std::span<const std::uint8_t> payload) {
          received = received || !payload.empty();
          _uvc_process_payload(strmh, payload.data(), payload.size());
        },
        [&](libusb_transfer_status packet) {
          if (packet == LIBUSB_TRANSFER_STALL)
            note_frame_cut(s);
          else
            note_payload_lost(s);
        });
  } else {
    note_unprocessed(s, *transfer);
  }
  const bool halted = what != Completion::kRetire && stalled(*transfer);

  std::unique_lock guard(s.lock);
  if (what != Completion::kRetire && s.is_running.load()) {
    if (halted && !recover_from_halt(s, transfer, guard)) {
      retire_locked(s, transfer);
      return;
    }
    if (!halted && received) s.halt_clears = 0;
    // Deciding under the lock orders this against stop: either stop sees
    // the resubmitted transfer in flight and cancels it, or this sees the
    // stream stopped and retires the transfer.
    if (s.is_running.load()) {
      const int submitted = libusb_submit_transfer(transfer);
      if (submitted == LIBUSB_SUCCESS) return;
      s.ended_by = submitted == LIBUSB_ERROR_NO_DEVICE ? LIBUSB_TRANSFER_NO_DEVICE : LIBUSB_TRANSFER_ERROR;
    }
  } else if (what == Completion::kRetire) {
    s.ended_by = transfer->status;
  }
  retire_locked(s, transfer);
}

}  // extern "C"
