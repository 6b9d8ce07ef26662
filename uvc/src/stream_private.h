// The layer's own state of a stream, owned by the stream code (stream.cpp
// and its stream_*.cpp companions), which decides its lifetime: the
// transfer slots, the frame assembly, the ready frame and the frame handed
// out, the user thread, and how a run ended. The parts below it
// (transfers.h, payload.h, delivery.h) get only the pieces they work on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include <libusb.h>

#include "delivery.h"
#include "payload.h"
#include "transfers.h"
#include "vorla_uvc.h"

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
  vorla::uvc::FrameAssembly assembly;

  // Ready side and delivery: guarded by `lock`.
  std::mutex lock;
  std::condition_variable frame_ready;
  vorla::uvc::ReadyFrame ready;
  std::uint32_t delivered_seq = 0;
  vorla::uvc::Slots transfers{};
  // A halted streaming endpoint (a stall, or a transfer that ended in a bus
  // error): the halt is cleared and the transfers go on;
  // halt_clears counts clears since data last arrived, and after too many the
  // stream gives up (every transfer retires). Guarded by `lock`.
  std::uint32_t halt_epoch = 0;
  unsigned halt_clears = 0;
  bool halt_given_up = false;
  // Whether the last halt to clear came from a transfer error, not a stall.
  bool halt_by_error = false;
  // libusb status of the last transfer retired while the stream ran (a
  // refused resubmission counts as NO_DEVICE or ERROR). Guarded by `lock`.
  int ended_by = LIBUSB_TRANSFER_COMPLETED;

  // Delivery to the caller: a callback thread, or polling when null.
  UvcFrameCallback user_callback = nullptr;
  void *user_data = nullptr;
  std::thread user_thread;
  // The frame handed to the callback and to pollers.
  vorla::uvc::UserFrame user_frame;

  UvcStreamHandlePrivate() { pub.priv = this; }
  UvcStreamHandlePrivate(const UvcStreamHandlePrivate &) = delete;
  UvcStreamHandlePrivate &operator=(const UvcStreamHandlePrivate &) = delete;

  // Where this stream's completed frames go.
  vorla::uvc::HandOver hand_over() { return {lock, frame_ready, ready}; }
};
