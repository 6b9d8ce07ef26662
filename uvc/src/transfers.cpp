// A stream's transfer slots: building the transfers of a start, submitting
// and cancelling them, and freeing them once libusb has handed them back.
#include "transfers.h"

#include <new>
#include <utility>

#include "vorla_uvc.h"

namespace vorla::uvc {

bool all_transfers_retired(const Slots &slots) {
  for (const TransferSlot &slot : slots)
    if (slot.transfer) return false;
  return true;
}

TransferSlot *slot_of(Slots &slots, const libusb_transfer *transfer) {
  for (TransferSlot &slot : slots)
    if (slot.transfer.get() == transfer) return &slot;
  return nullptr;
}

void free_transfer(Slots &slots, const libusb_transfer *transfer) {
  TransferSlot *slot = slot_of(slots, transfer);
  if (slot == nullptr) return;
  slot->transfer.reset();
  slot->buffer.reset();
}

bool stalled(const libusb_transfer &t) {
  if (t.status == LIBUSB_TRANSFER_STALL) return true;
  if (t.type != LIBUSB_TRANSFER_TYPE_ISOCHRONOUS || t.status != LIBUSB_TRANSFER_COMPLETED)
    return false;
  for (int i = 0; i < t.num_iso_packets; ++i)
    if (t.iso_packet_desc[i].status == LIBUSB_TRANSFER_STALL) return true;
  return false;
}

bool needs_halt_clear(const libusb_transfer &t) {
  return stalled(t) || t.status == LIBUSB_TRANSFER_ERROR;
}

bool received_before_timeout(const libusb_transfer &t) {
  if (t.status != LIBUSB_TRANSFER_TIMED_OUT) return false;
  bool data = t.actual_length > 0;
  if (t.type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS)
    for (int i = 0; i < t.num_iso_packets; ++i) data = data || t.iso_packet_desc[i].actual_length > 0;
  return data;
}

int make_transfers(const TransferTarget &target, const TransferShape &shape, Slots &out) {
  try {
    for (TransferSlot &slot : out) {
      slot.transfer.reset(libusb_alloc_transfer(shape.iso ? static_cast<int>(shape.packets) : 0));
      if (!slot.transfer) return UVC_ERROR_NO_MEM;
      slot.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(shape.transfer_bytes);
      libusb_transfer *t = slot.transfer.get();
      const int length = static_cast<int>(shape.transfer_bytes);
      if (shape.iso) {
        libusb_fill_iso_transfer(t, target.usb_handle, target.endpoint, slot.buffer.get(), length,
                                 static_cast<int>(shape.packets), target.on_complete,
                                 target.user_data, kStreamTransferTimeoutMs);
        libusb_set_iso_packet_lengths(t, shape.packet_bytes);
      } else {
        libusb_fill_bulk_transfer(t, target.usb_handle, target.endpoint, slot.buffer.get(),
                                  length, target.on_complete, target.user_data,
                                  kStreamTransferTimeoutMs);
      }
    }
  } catch (const std::bad_alloc &) {
    return UVC_ERROR_NO_MEM;
  }
  return UVC_SUCCESS;
}

int submit_transfers(Slots &in_flight, Slots &made) {
  in_flight = std::move(made);
  for (std::size_t i = 0; i < in_flight.size(); ++i) {
    const int r = libusb_submit_transfer(in_flight[i].transfer.get());
    if (r == LIBUSB_SUCCESS) continue;
    // This and every later transfer never reach libusb: free them here.
    for (std::size_t j = i; j < in_flight.size(); ++j) {
      in_flight[j].transfer.reset();
      in_flight[j].buffer.reset();
    }
    return i == 0 ? r : static_cast<int>(UVC_SUCCESS);
  }
  return UVC_SUCCESS;
}

void cancel_transfers(Slots &slots) {
  // A transfer whose cancel fails is still libusb's (NOT_FOUND: it is
  // completing now; NO_DEVICE: it ends with the device). Freeing it here
  // would leave libusb a dangling transfer; its completion retires it.
  for (TransferSlot &slot : slots)
    if (slot.transfer) (void)libusb_cancel_transfer(slot.transfer.get());
}

}  // namespace vorla::uvc
