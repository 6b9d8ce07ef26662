// Streaming: stream start and close on the open camera, the frame callback
// that fills the hand-off frame, the bounded frame wait, frame buffers and
// the bandwidth factor.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "liboskel.h"
#include "liboskel_state.h"
#include "oskel_frame_discard.h"
#include "oskel_log.h"
#include "vorla_uvc_stream_end.h"

namespace oskel {
namespace {

// How often a waiting uvc_frame_get looks whether its stream has ended; the
// frames themselves wake it at once.
constexpr std::chrono::milliseconds kEndCheckInterval{20};

// Exact, case-sensitive names; "MJPG" (the name the geometry query reports)
// therefore asks for any format.
UvcFrameFormat format_code(const char *name) {
  if (name == nullptr) return UVC_FRAME_FORMAT_ANY;
  const std::string_view text(name);
  if (text == "YUY2") return UVC_FRAME_FORMAT_YUYV;
  if (text == "MJPEG") return UVC_FRAME_FORMAT_MJPEG;
  return UVC_FRAME_FORMAT_ANY;
}

// Set when the last stream start failed because the camera was gone (the
// negotiation or the start itself found no device): no stream runs and none
// can, so a frame wait has nothing to wait for. The next start and every
// stream close clear it.
std::atomic<bool> start_found_camera_gone{false};

// Why the UVC layer marked a frame as damaged.
const char *damage_reason(std::uint8_t damage) {
  const bool dropped = (damage & UVC_FRAME_DAMAGE_DROPPED) != 0;
  const bool repeated = (damage & UVC_FRAME_DAMAGE_REPEATED) != 0;
  if (dropped && repeated) return "a payload was dropped and one repeated";
  if (repeated) return "a payload was repeated";
  return "a payload was dropped";
}

UvcDeviceHandle *open_handle() {
  std::shared_lock lock(camera_lock);
  return devh;
}

// A stream that can deliver no frame any more ends the wait at once, with
// what the camera did: waiting out the budget would only hold the caller.
bool stream_ended() {
  if (start_found_camera_gone.load()) {
    OSKEL_LOG_ERROR("stream not started: the camera is gone\n");
    return true;
  }
  const vorla::uvc::StreamEndReport report = vorla::uvc::stream_end(open_handle());
  switch (report.end) {
    case vorla::uvc::StreamEnd::kFlowing:
      return false;
    case vorla::uvc::StreamEnd::kHaltedForGood:
      OSKEL_LOG_ERROR("stream endpoint 0x%02x stalled and stayed halted after %u clears\n",
                      report.endpoint, report.clears);
      return true;
    case vorla::uvc::StreamEnd::kDeviceGone:
      OSKEL_LOG_ERROR("stream ended: the camera is gone\n");
      return true;
    case vorla::uvc::StreamEnd::kTransfersFailed:
      OSKEL_LOG_ERROR("stream ended: every transfer on endpoint 0x%02x failed\n", report.endpoint);
      return true;
  }
  return false;
}

}  // namespace
}  // namespace oskel

using namespace oskel;

extern "C" {

int uvc_camera_stream_start(FrameCallback *user, StreamParams params) {
  max_delay_ms.store(params.timeout_ms);
  start_found_camera_gone.store(false);
  const UvcFrameFormat format = format_code(params.format);
  handoff.prepare(params.frame_size);

  UvcDeviceHandle *handle = open_handle();
  const int negotiated = uvc_get_stream_ctrl_format_size(handle, &ctrl, format, params.width,
                                                         params.height, params.fps);
  if (negotiated < 0) {
    start_found_camera_gone.store(negotiated == UVC_ERROR_NO_DEVICE);
    OSKEL_LOG_ERROR("get stream format failed (uvc_error_code:%d)\n", negotiated);
    return OSKEL_ERR_NO_STREAM_FORMAT;
  }
  int started;
  if (user != nullptr) {
    if (user->callback == nullptr) {
      OSKEL_LOG_ERROR("user's callback fucntion is empty! (uvc_error_code:%d)\n", negotiated);
      return OSKEL_ERR_NO_CALLBACK;
    }
    started = uvc_start_streaming(handle, &ctrl, cb, user, 0);
  } else {
    started = uvc_start_streaming(handle, &ctrl, cb, nullptr, 0);
    OSKEL_LOG_DEBUG("uvc_start_streaming without usr callback (uvc_error_code:%d)\n", started);
  }
  if (started < 0) {
    start_found_camera_gone.store(started == UVC_ERROR_NO_DEVICE);
    OSKEL_LOG_ERROR("start streaming failed (uvc_error_code:%d)\n", started);
    return OSKEL_ERR_STREAM_START;
  }
  OSKEL_LOG_DEBUG("streaming...(uvc_error_code:%d)\n", started);
  return OSKEL_SUCCESS;
}

void cb(UvcFrame *frame, void *user) {
  if (frame == nullptr) return;
  const FrameHandoff::Offer offer = user != nullptr
                                        ? handoff.deliver(*frame, *static_cast<FrameCallback *>(user))
                                        : handoff.store(*frame);
  if (offer == FrameHandoff::Offer::kWrongSize)
    OSKEL_LOG_ERROR("frame size error:%d\n", static_cast<int>(frame->data_size));
  else if (offer == FrameHandoff::Offer::kDamaged)
    OSKEL_LOG_ERROR("frame damaged: %s\n", damage_reason(frame->damage));
}

int uvc_frame_get(void *buffer) {
  if (buffer == nullptr) {
    OSKEL_LOG_ERROR("raw_data is empty!\n");
    return OSKEL_ERR_PARAM;
  }
  // The budget counts milliseconds. The wait sleeps on the hand-off, which
  // wakes it as soon as a frame is counted; every kEndCheckInterval it also
  // looks whether the stream can deliver anything at all any more. A budget
  // of 0 or less gives up at once, even with a frame waiting.
  const int budget = max_delay_ms.load();
  if (budget > 0) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(budget);
    for (;;) {
      if (handoff.take(buffer)) return OSKEL_SUCCESS;
      if (stream_ended()) return OSKEL_ERR_FRAME_TIMEOUT;
      const Clock::time_point now = Clock::now();
      if (now >= deadline) break;
      if (handoff.wait_and_take(buffer, std::min(deadline, now + kEndCheckInterval)))
        return OSKEL_SUCCESS;
    }
  }
  OSKEL_LOG_DEBUG("overtime!\n");
  return OSKEL_ERR_FRAME_TIMEOUT;
}

void *uvc_frame_buf_create(StreamParams params) {
  if (params.frame_size <= 0) return nullptr;
  return std::malloc(static_cast<std::size_t>(params.frame_size));
}

void uvc_frame_buf_release(void *buffer) { std::free(buffer); }

int uvc_camera_stream_close(int release_if_flag) {
  // Stopping joins the stream's callback thread, so no frame arrives after
  // it; the hand-off lock still keeps the free apart from any copy.
  if (UvcDeviceHandle *handle = open_handle(); handle != nullptr)
    uvc_stop_streaming(handle, release_if_flag);
  handoff.release();
  start_found_camera_gone.store(false);
  OSKEL_LOG_DEBUG("streaming done\n");
  return OSKEL_SUCCESS;
}

int uvc_camera_set_bandwidth_factor(float factor) {
  // Written so that a NaN, which fails every comparison, is refused too.
  if (!(factor >= 0.0f && factor <= 1.0f)) {
    OSKEL_LOG_ERROR("factor must range from 0 to 1\n");
    return OSKEL_ERR_PARAM;
  }
  bandwidth_factor = factor;
  return OSKEL_SUCCESS;
}

int uvc_camera_get_bandwidth_factor(float *factor) {
  if (factor == nullptr) {
    OSKEL_LOG_ERROR("factor is null\n");
    return OSKEL_ERR_PARAM;
  }
  *factor = bandwidth_factor;
  return OSKEL_SUCCESS;
}

}  // extern "C"

namespace oskel {

void discard_frames_before(const timespec &confirmed) { handoff.discard_before(confirmed); }

StreamCondition stream_condition() {
  if (start_found_camera_gone.load()) return StreamCondition::kCameraGone;
  switch (vorla::uvc::stream_end(open_handle()).end) {
    case vorla::uvc::StreamEnd::kFlowing:
      return StreamCondition::kFlowing;
    case vorla::uvc::StreamEnd::kHaltedForGood:
      return StreamCondition::kHaltedForGood;
    case vorla::uvc::StreamEnd::kDeviceGone:
      return StreamCondition::kCameraGone;
    case vorla::uvc::StreamEnd::kTransfersFailed:
      return StreamCondition::kTransfersFailed;
  }
  return StreamCondition::kFlowing;
}

void set_frame_wait_ms(int budget_ms) { max_delay_ms.store(budget_ms); }

TakenFrame last_taken_frame() {
  const FrameHandoff::Taken taken = handoff.last_taken();
  return {taken.finish, taken.sequence};
}

}  // namespace oskel
