// The hand-off frame without a camera: frames are offered through the SDK's
// frame callback `cb` exactly as the UVC layer's stream thread offers them.
// A stream start without a camera fails at negotiation, after it has set the
// wait budget and prepared the hand-off frame, which is all these tests need.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "liboskel.h"
#include "oskel_frame_discard.h"
#include "support/log_lines.h"
#include "support/stdout_capture.h"
#include "vorla_uvc.h"

namespace sdk_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

constexpr int kFrameSize = 64;

// A frame of the stream: its bytes belong to the test.
struct TestFrame {
  explicit TestFrame(Bytes b, std::uint32_t sequence = 0) : bytes(std::move(b)) {
    frame.data = bytes.data();
    frame.data_size = bytes.size();
    frame.sequence = sequence;
    frame.pixel_format = UVC_FRAME_FORMAT_YUYV;
  }
  Bytes bytes;
  UvcFrame frame{};
};

TestFrame uniform(std::uint8_t value, std::size_t size = kFrameSize) {
  return TestFrame(Bytes(size, value), value);
}

// Prepares a hand-off frame of `frame_size` bytes and the wait budget.
void prepare(int frame_size, int timeout_ms) {
  StreamParams params{};
  params.format = const_cast<char *>("YUY2");
  params.frame_size = frame_size;
  params.timeout_ms = timeout_ms;
  ASSERT_EQ(uvc_camera_stream_start(nullptr, params), -9);  // no camera to negotiate with
}

class FrameHandoff : public ::testing::Test {
 protected:
  void TearDown() override {
    oskel_log_register(2);
    uvc_camera_stream_close(1);
  }
};

TEST_F(FrameHandoff, TwoFramesBeforeOneGetGiveTheNewerFrameOnce) {
  prepare(kFrameSize, 3);
  TestFrame first = uniform(0x11);
  TestFrame second = uniform(0x22);
  TestFrame third = uniform(0x33);
  cb(&first.frame, nullptr);
  cb(&second.frame, nullptr);
  Bytes buffer(kFrameSize);
  ASSERT_EQ(uvc_frame_get(buffer.data()), 0);
  EXPECT_EQ(buffer, second.bytes);
  // The first frame was replaced before anyone took it; the second is
  // handed out once, so the next call waits for a new frame.
  std::fill(buffer.begin(), buffer.end(), 0);
  EXPECT_EQ(uvc_frame_get(buffer.data()), -12);
  EXPECT_EQ(buffer, Bytes(kFrameSize, 0));
  cb(&third.frame, nullptr);
  ASSERT_EQ(uvc_frame_get(buffer.data()), 0);
  EXPECT_EQ(buffer, third.bytes);
}

TEST_F(FrameHandoff, CopiesExactlyTheFrameSize) {
  prepare(kFrameSize, 3);
  TestFrame frame = uniform(0x5a);
  cb(&frame.frame, nullptr);
  Bytes buffer(kFrameSize + 8, 0xee);
  ASSERT_EQ(uvc_frame_get(buffer.data()), 0);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + kFrameSize), frame.bytes);
  EXPECT_EQ(Bytes(buffer.begin() + kFrameSize, buffer.end()), Bytes(8, 0xee));
}

TEST_F(FrameHandoff, FramesOfAnotherSizeAreNeverHandedOut) {
  prepare(kFrameSize, 3);
  oskel_log_register(1);
  StdoutCapture capture;
  for (std::size_t size : {std::size_t{kFrameSize - 1}, std::size_t{kFrameSize + 1}, std::size_t{0}}) {
    TestFrame wrong = uniform(0x33, size);
    cb(&wrong.frame, nullptr);
  }
  Bytes buffer(kFrameSize + 1);
  EXPECT_EQ(uvc_frame_get(buffer.data()), -12);
  const auto lines = parse_log(capture.finish());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "frame size error:63\n");
  EXPECT_EQ(lines[1].text, "frame size error:65\n");
  EXPECT_EQ(lines[2].text, "frame size error:0\n");
  EXPECT_EQ(lines[0].function, "cb");
  EXPECT_EQ(lines[0].file, "liboskel_stream.cpp");
  EXPECT_TRUE(points_at_source(lines[0], "frame size error"));
}

TEST_F(FrameHandoff, ZeroBudgetGivesUpAtOnceEvenWithAFrameWaiting) {
  prepare(kFrameSize, 0);
  TestFrame frame = uniform(0x44);
  cb(&frame.frame, nullptr);
  oskel_log_register(0);
  Bytes buffer(kFrameSize);
  StdoutCapture capture;
  EXPECT_EQ(uvc_frame_get(buffer.data()), -12);
  EXPECT_EQ(log_texts(capture.finish()), (Lines{"overtime!\n"}));
  oskel_log_register(2);
  // The frame was waiting: with a budget it is handed out.
  prepare(kFrameSize, 3);
  ASSERT_EQ(uvc_frame_get(buffer.data()), 0);
  EXPECT_EQ(buffer, frame.bytes);
}

TEST_F(FrameHandoff, StreamCloseDropsTheFrameAndItsCounts) {
  prepare(kFrameSize, 3);
  TestFrame frame = uniform(0x55);
  cb(&frame.frame, nullptr);
  cb(&frame.frame, nullptr);
  oskel_log_register(0);
  StdoutCapture capture;
  EXPECT_EQ(uvc_camera_stream_close(1), 0);
  EXPECT_EQ(log_texts(capture.finish()), (Lines{"streaming done\n"}));
  oskel_log_register(2);
  Bytes buffer(kFrameSize);
  EXPECT_EQ(uvc_frame_get(buffer.data()), -12);
  cb(&frame.frame, nullptr);  // no hand-off frame any more: dropped
  EXPECT_EQ(uvc_frame_get(buffer.data()), -12);
}

TEST_F(FrameHandoff, AStartWithAnotherFrameSizeReplacesTheFrame) {
  prepare(kFrameSize, 3);
  TestFrame small = uniform(0x66);
  cb(&small.frame, nullptr);
  // A frame of the old size must never be copied into a buffer sized for
  // the new request.
  prepare(kFrameSize / 2, 3);
  Bytes buffer(kFrameSize / 2);
  EXPECT_EQ(uvc_frame_get(buffer.data()), -12);
  TestFrame half = uniform(0x77, kFrameSize / 2);
  cb(&half.frame, nullptr);
  ASSERT_EQ(uvc_frame_get(buffer.data()), 0);
  EXPECT_EQ(buffer, half.bytes);
}

// A frame completed at `ms` milliseconds of a made-up monotonic clock.
TestFrame finished_at(std::uint8_t value, long ms) {
  TestFrame frame = uniform(value);
  frame.frame.finish_time = timespec{ms / 1000, (ms % 1000) * 1000000};
  return frame;
}

TEST_F(FrameHandoff, ASwitchDropsCountedFramesAndTheFrameOnItsWay) {
  // Frames completed up to the moment the camera confirmed a switch, and
  // the first one completed after it (begun before it), were captured before
  // the switch; the next one is the first handed out.
  prepare(kFrameSize, 3);
  TestFrame counted_a = finished_at(0x01, 1000);
  TestFrame counted_b = finished_at(0x02, 1040);
  cb(&counted_a.frame, nullptr);
  cb(&counted_b.frame, nullptr);
  oskel::discard_frames_before(timespec{1, 50 * 1000000});
  Bytes buffer(kFrameSize);
  EXPECT_EQ(uvc_frame_get(buffer.data()), -12);  // the two counts are gone

  struct Offer {
    std::uint8_t value;
    long finished_ms;
    bool handed_out;
  };
  const Offer offers[] = {
      {0x03, 1045, false},  // completed before the confirmation, delivered late
      {0x04, 1050, false},  // completed at the confirmation itself
      {0x05, 1080, false},  // the frame that was on its way
      {0x06, 1120, true},   // begun after the switch
      {0x07, 1160, true},
  };
  for (const Offer &offer : offers) {
    TestFrame frame = finished_at(offer.value, offer.finished_ms);
    cb(&frame.frame, nullptr);
    std::fill(buffer.begin(), buffer.end(), 0);
    if (offer.handed_out) {
      ASSERT_EQ(uvc_frame_get(buffer.data()), 0) << int{offer.value};
      EXPECT_EQ(buffer, frame.bytes) << int{offer.value};
    } else {
      EXPECT_EQ(uvc_frame_get(buffer.data()), -12) << int{offer.value};
    }
  }
  // Once a frame from after the switch came, an older completion time is
  // no longer taken for a stale frame.
  TestFrame late = finished_at(0x08, 1000);
  cb(&late.frame, nullptr);
  ASSERT_EQ(uvc_frame_get(buffer.data()), 0);
  EXPECT_EQ(buffer, late.bytes);
}

TEST_F(FrameHandoff, ANewStreamEndsAPendingSwitchDiscard) {
  prepare(kFrameSize, 3);
  oskel::discard_frames_before(timespec{5, 0});
  uvc_camera_stream_close(1);
  prepare(kFrameSize, 3);
  TestFrame first = finished_at(0x21, 1000);  // earlier than the switch of the old stream
  cb(&first.frame, nullptr);
  Bytes buffer(kFrameSize);
  ASSERT_EQ(uvc_frame_get(buffer.data()), 0);
  EXPECT_EQ(buffer, first.bytes);
}

TEST_F(FrameHandoff, AWaitingCallerWakesOnTheFrame) {
  prepare(kFrameSize, 10000);
  TestFrame frame = uniform(0x31);
  std::thread stream([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cb(&frame.frame, nullptr);
  });
  Bytes buffer(kFrameSize);
  const int result = uvc_frame_get(buffer.data());
  stream.join();
  ASSERT_EQ(result, 0);
  EXPECT_EQ(buffer, frame.bytes);
}

TEST_F(FrameHandoff, AWaitWithoutAFrameSpendsTheWholeBudget) {
  prepare(kFrameSize, 60);
  oskel_log_register(0);
  Bytes buffer(kFrameSize);
  StdoutCapture capture;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(uvc_frame_get(buffer.data()), -12);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(log_texts(capture.finish()), (Lines{"overtime!\n"}));
  EXPECT_GE(waited, std::chrono::milliseconds(60));
}

struct Collected {
  std::vector<Bytes> frames;
  void *user_data_seen = nullptr;
};

void collect(void *frame_data, void *user_data) {
  auto *c = static_cast<Collected *>(user_data);
  const auto *bytes = static_cast<const std::uint8_t *>(frame_data);
  c->frames.emplace_back(bytes, bytes + kFrameSize);
  c->user_data_seen = user_data;
}

TEST_F(FrameHandoff, UserCallbackReceivesEveryFrameOfTheRightSize) {
  prepare(kFrameSize, 3);
  Collected collected;
  FrameCallback user{collect, &collected};
  TestFrame a = uniform(0x01);
  TestFrame wrong = uniform(0x02, kFrameSize * 2);
  TestFrame b = uniform(0x03);
  oskel_log_register(1);
  StdoutCapture capture;
  cb(&a.frame, &user);
  cb(&wrong.frame, &user);
  cb(&b.frame, &user);
  EXPECT_EQ(log_texts(capture.finish()), (Lines{"frame size error:128\n"}));
  ASSERT_EQ(collected.frames.size(), 2u);
  EXPECT_EQ(collected.frames[0], a.bytes);
  EXPECT_EQ(collected.frames[1], b.bytes);
  EXPECT_EQ(collected.user_data_seen, &collected);
  // This path does not count frames for uvc_frame_get.
  Bytes buffer(kFrameSize);
  EXPECT_EQ(uvc_frame_get(buffer.data()), -12);
  // A record without a function drops frames silently.
  FrameCallback empty{nullptr, &collected};
  cb(&a.frame, &empty);
  EXPECT_EQ(collected.frames.size(), 2u);
}

// A frame the UVC layer marked as damaged is refused whatever its size, on
// both paths, and the line says why; the frames around it pass.
TEST_F(FrameHandoff, DamagedFramesAreNeverHandedOut) {
  const struct {
    std::uint8_t damage;
    std::size_t size;
    const char *text;
  } cases[] = {
      {UVC_FRAME_DAMAGE_DROPPED, kFrameSize, "frame damaged: a payload was dropped\n"},
      {UVC_FRAME_DAMAGE_REPEATED, kFrameSize, "frame damaged: a payload was repeated\n"},
      {UVC_FRAME_DAMAGE_DROPPED | UVC_FRAME_DAMAGE_REPEATED, kFrameSize,
       "frame damaged: a payload was dropped and one repeated\n"},
      // Damaged and of the wrong size: the damage is what the line names.
      {UVC_FRAME_DAMAGE_DROPPED, kFrameSize - 8, "frame damaged: a payload was dropped\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    prepare(kFrameSize, 3);
    Collected collected;
    FrameCallback user{collect, &collected};
    TestFrame whole = uniform(0x01);
    TestFrame damaged = uniform(0x02, c.size);
    damaged.frame.damage = c.damage;
    oskel_log_register(1);
    StdoutCapture capture;
    cb(&damaged.frame, nullptr);  // uvc_frame_get's path
    Bytes buffer(kFrameSize);
    const int first = uvc_frame_get(buffer.data());
    cb(&whole.frame, nullptr);
    const int second = uvc_frame_get(buffer.data());
    cb(&damaged.frame, &user);  // the user callback's path
    cb(&whole.frame, &user);
    const auto lines = parse_log(capture.finish());
    oskel_log_register(2);
    EXPECT_EQ(first, -12);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(buffer, whole.bytes);
    ASSERT_EQ(collected.frames.size(), 1u);
    EXPECT_EQ(collected.frames[0], whole.bytes);
    ASSERT_EQ(lines.size(), 2u);
    for (const LogLine &line : lines) {
      EXPECT_EQ(line.level, "error");
      EXPECT_EQ(line.text, c.text);
      EXPECT_EQ(line.function, "cb");
      EXPECT_TRUE(points_at_source(line, "frame damaged: "));
    }
    uvc_camera_stream_close(1);
  }
}

TEST_F(FrameHandoff, ConcurrentFramesAreNeverTornNorHandedOutTwice) {
  // Large frames keep both copies long enough to overlap if nothing kept
  // them apart. Every 32-bit word of frame i holds i.
  constexpr std::uint32_t kFrames = 3000;
  constexpr std::size_t kLarge = 64 * 1024;
  prepare(static_cast<int>(kLarge), 20);
  std::atomic<bool> done{false};
  std::thread stream([&] {
    TestFrame frame{Bytes(kLarge)};
    for (std::uint32_t i = 1; i <= kFrames; ++i) {
      for (std::size_t at = 0; at < kLarge; at += sizeof i) std::memcpy(frame.bytes.data() + at, &i, sizeof i);
      cb(&frame.frame, nullptr);
    }
    done = true;
  });
  int torn = 0;
  int repeated = 0;
  std::uint32_t previous = 0;
  Bytes buffer(kLarge);
  for (;;) {
    const bool finished = done.load();
    const int r = uvc_frame_get(buffer.data());
    if (r == 0) {
      std::uint32_t first = 0;
      std::memcpy(&first, buffer.data(), sizeof first);
      for (std::size_t at = 0; at < kLarge; at += sizeof first)
        if (std::memcmp(buffer.data() + at, &first, sizeof first) != 0) ++torn;
      if (first <= previous) ++repeated;
      previous = first;
    } else if (finished) {
      break;  // the stream had ended before this wait found nothing
    }
  }
  stream.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(repeated, 0);
  EXPECT_EQ(previous, kFrames);  // the last frame was handed out
}

TEST_F(FrameHandoff, CloseNeverRacesACopy) {
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> unexpected{0};
  prepare(kFrameSize, 1);
  std::thread reader([&] {
    Bytes buffer(kFrameSize);
    while (!done.load()) {
      const int r = uvc_frame_get(buffer.data());
      if (r == 0 && buffer != Bytes(kFrameSize, buffer[0])) ++torn;
      if (r != 0 && r != -12) ++unexpected;
    }
  });
  for (int round = 0; round < 300; ++round) {
    prepare(kFrameSize, 1);
    for (int i = 0; i < 5; ++i) {
      TestFrame frame = uniform(static_cast<std::uint8_t>(round + i));
      cb(&frame.frame, nullptr);
    }
    uvc_camera_stream_close(1);
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(unexpected.load(), 0);
}

TEST(FrameGet, NullBufferIsAParameterError) {
  oskel_log_register(0);
  StdoutCapture capture;
  EXPECT_EQ(uvc_frame_get(nullptr), -1);
  const auto lines = parse_log(capture.finish());
  oskel_log_register(2);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, "error");
  EXPECT_EQ(lines[0].function, "uvc_frame_get");
  EXPECT_EQ(lines[0].text, "raw_data is empty!\n");
  EXPECT_TRUE(points_at_source(lines[0], "raw_data is empty!"));
}

TEST(FrameBuffers, CreatedWithTheFrameSize) {
  StreamParams params{};
  params.frame_size = 256 * 384 * 2;
  void *buffer = uvc_frame_buf_create(params);
  ASSERT_NE(buffer, nullptr);
  std::memset(buffer, 0xab, static_cast<std::size_t>(params.frame_size));  // all of it is usable
  uvc_frame_buf_release(buffer);
  uvc_frame_buf_release(nullptr);
  for (int size : {0, -1}) {
    params.frame_size = size;
    EXPECT_EQ(uvc_frame_buf_create(params), nullptr) << size;
  }
}

TEST(BandwidthFactor, KeptBetweenZeroAndOne) {
  oskel_log_register(1);
  ASSERT_EQ(uvc_camera_set_bandwidth_factor(0.5f), 0);
  StdoutCapture capture;
  for (float refused : {1.5f, -0.1f, 1.0001f, std::nanf("")}) EXPECT_EQ(uvc_camera_set_bandwidth_factor(refused), -1);
  EXPECT_EQ(uvc_camera_get_bandwidth_factor(nullptr), -1);
  EXPECT_EQ(log_texts(capture.finish()),
            (Lines{"factor must range from 0 to 1\n", "factor must range from 0 to 1\n", "factor must range from 0 to 1\n",
                   "factor must range from 0 to 1\n", "factor is null\n"}));
  float factor = -1;
  ASSERT_EQ(uvc_camera_get_bandwidth_factor(&factor), 0);
  EXPECT_EQ(factor, 0.5f);
  for (float accepted : {0.0f, 1.0f, 0.25f}) {
    ASSERT_EQ(uvc_camera_set_bandwidth_factor(accepted), 0);
    ASSERT_EQ(uvc_camera_get_bandwidth_factor(&factor), 0);
    EXPECT_EQ(factor, accepted);
    EXPECT_EQ(bandwidth_factor, accepted);  // the setting the UVC layer's stream start reads
  }
  uvc_camera_set_bandwidth_factor(1.0f);
  oskel_log_register(2);
}

}  // namespace
}  // namespace sdk_test
