// Copies of delivered frames, and the checks against the virtual camera's
// ground truth.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "vcam.h"
#include "vorla_uvc.h"

namespace uvc_test {

struct Captured {
  std::uint32_t sequence = 0;
  std::uint32_t width = 0, height = 0;
  UvcFrameFormat format = UVC_FRAME_FORMAT_ANY;
  std::size_t step = 0;
  std::uint8_t damage = 0;  // UVC_FRAME_DAMAGE_* bits
  std::vector<std::uint8_t> data;

  // The camera stamps every frame with its own frame number.
  std::uint32_t stamp() const {
    std::uint32_t s = 0;
    if (data.size() >= 4) std::memcpy(&s, data.data(), 4);
    return s;
  }
};

inline Captured capture(const UvcFrame &f) {
  const auto *p = static_cast<const std::uint8_t *>(f.data);
  return {f.sequence, f.width, f.height, f.pixel_format, f.step, f.damage,
          std::vector<std::uint8_t>(p, p + f.data_size)};
}

// Polls `n` frames from `strmh`, waiting without limit for each; stops early
// (with a failed expectation) if polling fails.
inline std::vector<Captured> poll_frames(UvcStreamHandle *strmh, std::size_t n) {
  std::vector<Captured> frames;
  while (frames.size() < n) {
    UvcFrame *frame = nullptr;
    const int r = uvc_stream_get_frame(strmh, &frame, 0);
    EXPECT_EQ(r, UVC_SUCCESS);
    if (r != UVC_SUCCESS) break;
    if (frame != nullptr) frames.push_back(capture(*frame));
  }
  return frames;
}

// A frame callback that keeps a copy of every frame it is given.
class Collector {
 public:
  static void callback(UvcFrame *frame, void *self) {
    auto *c = static_cast<Collector *>(self);
    const std::lock_guard lock(c->mu_);
    c->frames_.push_back(capture(*frame));
    c->cv_.notify_all();
  }
  bool wait_for(std::size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return frames_.size() >= n; });
  }
  // Waits until the newest frame satisfies `pred`; false if none does
  // within `limit`.
  template <typename Pred>
  bool wait_until(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return !frames_.empty() && pred(frames_.back()); });
  }
  std::vector<Captured> frames() {
    const std::lock_guard lock(mu_);
    return frames_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Captured> frames_;
};

// The bytes the camera sent for the frame stamped `stamp` (image mode).
inline std::vector<std::uint8_t> scene_frame(std::uint32_t stamp, std::size_t size) {
  std::vector<std::uint8_t> expected(size);
  EXPECT_EQ(vcam_scene_render(0, stamp, 0, expected.data(), expected.size()), 0)
      << vcam_last_error();
  return expected;
}

// The layer numbers every frame the camera completes, none skipped and none
// twice: between two delivered frames its sequence number advances exactly
// as the camera's own stamp. (A consumer slower than the camera is handed
// the newest frame and misses those in between; that is delivery, not loss.)
inline void expect_no_frame_lost(const Captured &before, const Captured &after) {
  EXPECT_GT(after.sequence, before.sequence);
  EXPECT_EQ(after.sequence - before.sequence, after.stamp() - before.stamp())
      << "frames " << before.sequence << " and " << after.sequence;
}

// Every frame whole and equal to the scene, and no frame lost on the way.
inline void expect_whole_frames(const std::vector<Captured> &frames, std::size_t frame_size) {
  ASSERT_FALSE(frames.empty());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Captured &f = frames[i];
    ASSERT_EQ(f.data.size(), frame_size) << "frame " << f.sequence;
    EXPECT_TRUE(f.data == scene_frame(f.stamp(), frame_size)) << "frame " << f.sequence;
    EXPECT_EQ(f.damage, 0) << "frame " << f.sequence;
    if (i > 0) expect_no_frame_lost(frames[i - 1], f);
  }
}

}  // namespace uvc_test
