// The stream's transfers: creation, submission, and stop's cancel-and-wait.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "stream_private.h"

namespace vorla::uvc {

using Slots = std::array<TransferSlot, kStreamTransferSlots>;

struct TransferShape {
  bool iso = false;
  std::uint32_t packets = 0;       // isochronous only
  std::uint32_t packet_bytes = 0;  // isochronous only
  std::size_t transfer_bytes = 0;  // buffer of each transfer, never 0
};

// Creates ten transfers of `shape` on the stream's endpoint into `out`.
// Returns 0 or UVC_ERROR_NO_MEM (what was made is freed with `out`).
int make_transfers(UvcStreamHandlePrivate &stream, const TransferShape &shape, Slots &out);

// Moves the transfers into the stream's slots and submits them in slot
// order. A failed submission frees that transfer and every later one; at the
// first slot its error is returned, later the stream goes on with fewer.
int submit_transfers(UvcStreamHandlePrivate &stream, Slots &made);

// Cancels every transfer in flight and waits until all have retired.
void cancel_and_wait(UvcStreamHandlePrivate &stream);

bool all_transfers_retired(const UvcStreamHandlePrivate &stream);

}  // namespace vorla::uvc
