// The stream's side of its transfers on the event thread: what a completed
// transfer means for the stream (its payloads to the frame assembly, a
// resubmission, a halt to clear, or the transfer's retirement), and stop's
// wait until every transfer has come back. The stream decides here; the
// transfer slots, the assembly and the hand-over only do what they are told.
#include <mutex>

#include "context_private.h"
#include "stream_internal.h"

namespace vorla::uvc {
namespace {

// Clears of a halted streaming endpoint (a stall or a transfer error), with
// no data arriving in between, after which the stream gives up on the
// device: a firmware that stalls again after every clear would otherwise
// keep the event thread clearing and resubmitting for as long as the stream
// runs.
constexpr unsigned kMaxHaltClears = 8;

// Libusb rounds driven from the caller's thread while stop waits on a
// context whose libusb events nobody else may be handling.
constexpr long kDriveRoundMicroseconds = 100000;

// Frees a retired transfer and its buffer and wakes every waiter (stop
// counts the empty slots, pollers stop waiting). `lock` is held.
void retire_locked(UvcStreamHandlePrivate &s, const libusb_transfer *transfer) {
  free_transfer(s.transfers, transfer);
  s.frame_ready.notify_all();
}

// Clears the halt once for every stall that follows a clear (the transfers
// that were in flight at the time stall too, but the one clear covers
// them). False when the stream has given up on the endpoint. `guard` holds
// `lock`; it is released while the clear, a control request, goes out.
bool recover_from_halt(UvcStreamHandlePrivate &s, const libusb_transfer *transfer,
                       std::unique_lock<std::mutex> &guard) {
  TransferSlot *slot = slot_of(s.transfers, transfer);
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
void note_unprocessed(FrameAssembly &assembly, const libusb_transfer &t) {
  switch (t.status) {
    case LIBUSB_TRANSFER_STALL:
      note_frame_cut(assembly);
      return;
    case LIBUSB_TRANSFER_OVERFLOW:
    case LIBUSB_TRANSFER_ERROR:
      note_payload_lost(assembly);
      return;
    case LIBUSB_TRANSFER_TIMED_OUT:
      if (received_before_timeout(t)) note_payload_lost(assembly);
      return;
    default:
      return;
  }
}

}  // namespace

void cancel_and_wait(UvcStreamHandlePrivate &s) {
  std::unique_lock lock(s.lock);
  cancel_transfers(s.transfers);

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
    const HandOver completed = s.hand_over();
    for_each_payload(
        *transfer,
        [&](std::span<const std::uint8_t> payload) {
          received = received || !payload.empty();
          process_payload(s.assembly, payload, completed);
        },
        [&](libusb_transfer_status packet) {
          if (packet == LIBUSB_TRANSFER_STALL)
            note_frame_cut(s.assembly);
          else
            note_payload_lost(s.assembly);
        });
  } else {
    note_unprocessed(s.assembly, *transfer);
  }
  const bool halted = what != Completion::kRetire && needs_halt_clear(*transfer);

  std::unique_lock guard(s.lock);
  if (what != Completion::kRetire && s.is_running.load()) {
    if (halted && !s.halt_given_up) s.halt_by_error = transfer->status == LIBUSB_TRANSFER_ERROR;
    if (halted && !recover_from_halt(s, transfer, guard)) {
      retire_locked(s, transfer);
      return;
    }
    if (!halted && received) s.halt_clears = 0;
    // Deciding under the lock orders this against stop: either stop sees
    // the resubmitted transfer in flight and cancels it, or this sees the
    // stream stopped and retires the transfer.
    if (s.is_running.load()) {
      // The transfer goes out after every clear made so far: a stall or an
      // error of it later is a new halt, with a clear of its own.
      if (TransferSlot *slot = slot_of(s.transfers, transfer); slot != nullptr) slot->halt_epoch = s.halt_epoch;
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
