// The layer's own state of a stream: transfer slots, frame assembly with its
// double buffer, and the delivery side guarded by one lock and one condition
// variable.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include <libusb.h>

#include "usb_ptr.h"
#include "vorla_uvc.h"

namespace vorla::uvc {

inline constexpr std::size_t kStreamTransferSlots = 10;
inline constexpr std::size_t kFrameBufferBytes = 16u * 1024u * 1024u;
inline constexpr std::size_t kMetadataBufferBytes = 4096;

// One transfer in flight and the buffer it fills; both are released together
// when the transfer retires.
struct TransferSlot {
  TransferPtr transfer;
  std::unique_ptr<std::uint8_t[]> buffer;
  // The stream's halt_epoch when this transfer was last submitted: a stall
  // of a transfer submitted before the last clear needs no clear of its own.
  std::uint32_t halt_epoch = 0;
};

}  // namespace vorla::uvc

struct UvcStreamHandlePrivate {
  UvcStreamHandle pub{};

  // Set by a successful start, cleared by stop; read by the completion
  // function on the event thread.
  std::atomic<bool> is_running{false};
  UvcStreamCtrl ctrl{};
  UvcFrameFormat stream_format = UVC_FRAME_FORMAT_ANY;
  // Isochronous alternate setting selected by the last start (0 before any,
  // and for bulk streams); the interface stays there until it is released.
  std::uint8_t alternate_setting = 0;

  // Assembly side: touched only on the event thread.
  std::uint8_t last_fid = 0;
  std::uint32_t assembly_seq = 0;
  std::unique_ptr<std::uint8_t[]> assembly_buf;       // frame_capacity bytes
  std::size_t assembly_size = 0;
  // Bytes each frame buffer holds: kFrameBufferBytes for a device's stream;
  // a test or fuzz harness may ask allocate_stream_buffers for less.
  std::size_t frame_capacity = 0;
  std::unique_ptr<std::uint8_t[]> meta_assembly_buf;  // kMetadataBufferBytes
  std::size_t meta_assembly_size = 0;
  // Set when the frame being assembled ran past frame_capacity: its
  // remaining payloads are dropped and the frame is never delivered.
  bool assembly_discard = false;
  // UVC_FRAME_DAMAGE_* bits of the frame being assembled: a payload of it
  // was lost, or a copy of one was taken out. Handed on with the frame.
  std::uint8_t assembly_damage = 0;
  // A payload was lost while a frame was in progress, and nothing placed it
  // (no header to read, or one with the other frame ID): it may have been
  // the first payload of the next frame. The next payload with a readable
  // header marks the frame it belongs to, the one in progress or a new one.
  bool loss_unplaced = false;
  // The last payload that carried data: its header and size, and where its
  // data lies in assembly_buf while `last_kept` (set only until the next
  // payload of any kind, and never across a frame's end). A copy of it that
  // follows at once is a repeat. `frame_closed`: that payload ended its
  // frame with end-of-frame; a device that sends that packet twice would
  // otherwise start a frame of its own with the copy. `fid_seen` and
  // `fid_toggles`: a header was seen in this run, the device toggles its
  // frame ID. `clock_stands_still`: two payloads in a row carried the same
  // header, clock reference included, but different data, so the device's
  // headers do not tell its payloads apart and repeats are not judged.
  bool fid_seen = false;
  bool fid_toggles = false;
  bool frame_closed = false;
  bool last_kept = false;
  bool clock_stands_still = false;
  std::uint8_t last_header_size = 0;
  std::size_t last_payload_size = 0;
  std::size_t last_data_offset = 0;
  std::array<std::uint8_t, 255> last_header{};

  // Ready side and delivery: guarded by `lock`.
  std::mutex lock;
  std::condition_variable frame_ready;
  std::unique_ptr<std::uint8_t[]> ready_buf;          // frame_capacity bytes
  std::size_t ready_size = 0;
  std::unique_ptr<std::uint8_t[]> meta_ready_buf;     // kMetadataBufferBytes
  std::size_t meta_ready_size = 0;
  std::uint32_t ready_seq = 0;
  std::uint8_t ready_damage = 0;  // UVC_FRAME_DAMAGE_* bits of the ready frame
  std::timespec ready_time{};
  std::uint32_t delivered_seq = 0;
  std::array<vorla::uvc::TransferSlot, vorla::uvc::kStreamTransferSlots>
      transfers{};
  // A halted streaming endpoint: the halt is cleared and the transfers go on;
  // halt_clears counts clears since data last arrived, and after too many the
  // stream gives up (every transfer retires). Guarded by `lock`.
  std::uint32_t halt_epoch = 0;
  unsigned halt_clears = 0;
  bool halt_given_up = false;
  // libusb status of the last transfer retired while the stream ran (a
  // refused resubmission counts as NO_DEVICE or ERROR). Guarded by `lock`.
  int ended_by = LIBUSB_TRANSFER_COMPLETED;

  // Delivery to the caller: a callback thread, or polling when null.
  UvcFrameCallback user_callback = nullptr;
  void *user_data = nullptr;
  std::thread user_thread;
  // The frame handed to the callback and to pollers; its buffers belong to
  // the stream (user_frame.owns_buffers is set) and live in these two.
  UvcFrame user_frame{};
  std::unique_ptr<std::uint8_t[]> user_frame_data;
  std::size_t user_frame_capacity = 0;
  std::unique_ptr<std::uint8_t[]> user_frame_metadata;
  std::size_t user_frame_metadata_capacity = 0;

  UvcStreamHandlePrivate() { pub.priv = this; }
  UvcStreamHandlePrivate(const UvcStreamHandlePrivate &) = delete;
  UvcStreamHandlePrivate &operator=(const UvcStreamHandlePrivate &) = delete;
};

// True when the code's format-table row is concrete with this GUID, or one
// of its children matches (recursively). Internal: the only function of the
// layer that is not exported.
bool _uvc_frame_format_matches_guid(UvcFrameFormat format,
                                    const uint8_t guid[16]);
