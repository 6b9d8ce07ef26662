// The virtual camera's faults, each answered as a UVC host should: payloads
// with the error bit, short payloads, isochronous packet errors and bulk
// transfer errors leave a hole in their frame and nothing else; a missing
// end of frame is caught by the frame ID; transfers that time out or fail
// are submitted again; an unplugged camera retires every transfer and stop
// still completes.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <mutex>
#include <thread>

#include "camera_fixture.h"
#include "frame_collector.h"
#include "stream_private.h"

namespace uvc_test {
namespace {

constexpr std::size_t kThermalFrame = 256u * 384u * 2u;
constexpr std::size_t kPayloadData = 3072 - 12;  // a full packet less its header

class Faults : public CameraTest {
 protected:
  void SetUp() override {
    open_camera(VCAM_PROFILE_THERMAL);
    ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 256, 384, 25),
              UVC_SUCCESS);
    ASSERT_EQ(uvc_stream_open_ctrl(devh, &strmh, &ctrl), UVC_SUCCESS);
  }
  std::vector<Captured> poll(std::size_t n) {
    return poll_frames(strmh, n);
  }
  bool wait_unplugged() {
    for (int i = 0; i < 500; ++i) {
      vcam_device_info info{};
      if (vcam_get_device_info(0, &info) == 0 && info.unplugged == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  UvcStreamCtrl ctrl{};
  UvcStreamHandle *strmh = nullptr;
};

TEST_F(Faults, DamagedPayloadsLeaveAHoleInTheirFrameOnly) {
  const struct {
    const char *name;
    vcam_stream_fault fault;
    unsigned payload;
    std::int32_t param;
    std::size_t hole_at, hole_bytes;  // what the faulty frames lack
  } cases[] = {
      {"error bit", VCAM_FAULT_UVC_ERROR_BIT, 10, 0, 10 * kPayloadData, kPayloadData},
      {"short payload", VCAM_FAULT_SHORT_PAYLOAD, 5, 1000, 5 * kPayloadData + kPayloadData - 1000, 1000},
      {"iso packet error", VCAM_FAULT_PACKET_ERROR, 7, 0, 7 * kPayloadData, kPayloadData},
      {"header-only payload inserted", VCAM_FAULT_EMPTY_PAYLOAD, 3, 0, 0, 0},
      {"missing end of frame", VCAM_FAULT_MISSING_EOF, 0, 0, 0, 0},
  };
  ASSERT_EQ(uvc_stream_start(strmh, nullptr, nullptr, 0), UVC_SUCCESS);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    poll(2);
    // Three frames in a row, starting with the next one.
    ASSERT_EQ(vcam_fault_stream(0, c.fault, 0, 3, c.payload, c.param), 0) << vcam_last_error();
    const std::vector<Captured> frames = poll(10);
    ASSERT_EQ(vcam_fault_clear(0), 0);

    std::size_t damaged = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Captured &f = frames[i];
      std::vector<std::uint8_t> expected = scene_frame(f.stamp(), kThermalFrame);
      if (f.data.size() != kThermalFrame) {
        ++damaged;
        expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(c.hole_at),
                       expected.begin() + static_cast<std::ptrdiff_t>(c.hole_at + c.hole_bytes));
      }
      EXPECT_TRUE(f.data == expected) << "frame " << f.sequence << " of " << f.data.size() << " bytes";
      if (i > 0) expect_no_frame_lost(frames[i - 1], f);
    }
    if (c.hole_bytes == 0) {
      EXPECT_EQ(damaged, 0u);
    } else {
      EXPECT_GE(damaged, 1u);
      EXPECT_LE(damaged, 3u);
    }
  }
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
}

// A bulk transfer that ends in a protocol error loses its payload; the
// endpoint's halt is cleared and the transfer goes out again, so the stream
// lives through any number of such errors (retired transfers would leave
// none after ten, with the stream still counted as running).
class BulkFaults : public CameraTest {
 protected:
  // The bulk camera streaming 256x384 at 25 fps, polled by the test.
  void start_bulk_stream() {
    open_camera(VCAM_PROFILE_THERMAL_BULK);
    ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 256, 384, 25),
              UVC_SUCCESS);
    ASSERT_EQ(uvc_stream_open_ctrl(devh, &strmh, &ctrl), UVC_SUCCESS);
    ASSERT_EQ(uvc_stream_start(strmh, nullptr, nullptr, 0), UVC_SUCCESS);
  }

  UvcStreamCtrl ctrl{};
  UvcStreamHandle *strmh = nullptr;
};

int endpoint_halt_clears() {
  const std::uint8_t clear[8] = {0x02, 0x01, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00};
  int n = 0;
  for (int i = 0; i < vcam_wire_count(); ++i) {
    vcam_wire_entry e{};
    if (vcam_wire_get(i, &e, nullptr, 0) >= 0 && std::equal(std::begin(clear), std::end(clear), e.setup)) ++n;
  }
  return n;
}

TEST_F(BulkFaults, FailedTransfersAreSubmittedAgainAndTheStreamLivesOn) {
  start_bulk_stream();
  if (HasFatalFailure()) return;
  const std::size_t payload_data = ctrl.dwMaxPayloadTransferSize - 12;
  constexpr unsigned kFailedFrames = 14;  // more transfer errors than transfers in flight
  std::vector<Captured> frames;
  bool injected = false;
  // Bounded: a stream whose transfers are all gone returns at once with no
  // frame, for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (frames.size() < kFailedFrames + 8) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "frames stopped after " << frames.size();
    UvcFrame *frame = nullptr;
    const int got = uvc_stream_get_frame(strmh, &frame, 2000000);
    ASSERT_EQ(got, UVC_SUCCESS) << "no frame within 2 s after " << frames.size() << " frames";
    if (frame == nullptr) continue;
    frames.push_back(capture(*frame));
    if (frames.size() == 2 && !injected) {
      vcam_wire_clear();
      ASSERT_EQ(vcam_fault_stream(0, VCAM_FAULT_PACKET_ERROR, 0, kFailedFrames, 2, 0), 0);
      injected = true;
    }
  }
  std::size_t damaged = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::vector<std::uint8_t> expected = scene_frame(frames[i].stamp(), kThermalFrame);
    if (frames[i].data.size() != kThermalFrame) {
      ++damaged;
      EXPECT_EQ(frames[i].damage, UVC_FRAME_DAMAGE_DROPPED) << "frame " << frames[i].sequence;
      const auto hole = expected.begin() + static_cast<std::ptrdiff_t>(2 * payload_data);
      expected.erase(hole, hole + static_cast<std::ptrdiff_t>(payload_data));
    }
    EXPECT_TRUE(frames[i].data == expected) << "frame " << frames[i].sequence;
    if (i > 0) expect_no_frame_lost(frames[i - 1], frames[i]);
  }
  EXPECT_GE(damaged, kFailedFrames - 2);
  EXPECT_LE(damaged, kFailedFrames);
  // One clear per error: each came after data had arrived again.
  EXPECT_GE(endpoint_halt_clears(), static_cast<int>(kFailedFrames) - 2);
  EXPECT_EQ(frames.back().data.size(), kThermalFrame) << "the stream carries on";
  {
    const std::lock_guard lock(strmh->priv->lock);
    std::size_t in_flight = 0;
    for (const auto &slot : strmh->priv->transfers) in_flight += slot.transfer != nullptr;
    EXPECT_EQ(in_flight, vorla::uvc::kStreamTransferSlots) << "no transfer was lost";
  }
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
}

// An endpoint on which every transfer fails is not retried for ever: the
// clears are counted with the stalls', and once the bound is reached with no
// data in between the stream ends where a caller sees it (no transfer left,
// a poll returns at once with no frame) instead of clearing and resubmitting
// for as long as it runs.
TEST_F(BulkFaults, AnEndpointThatFailsEveryTransferEndsTheStream) {
  start_bulk_stream();
  if (HasFatalFailure()) return;
  UvcFrame *frame = nullptr;
  ASSERT_EQ(uvc_stream_get_frame(strmh, &frame, 2000000), UVC_SUCCESS);
  ASSERT_NE(frame, nullptr);

  const std::size_t payload_data = ctrl.dwMaxPayloadTransferSize - 12;
  const unsigned payloads = static_cast<unsigned>((kThermalFrame + payload_data - 1) / payload_data);
  vcam_wire_clear();
  for (unsigned p = 0; p < payloads; ++p)
    ASSERT_EQ(vcam_fault_stream(0, VCAM_FAULT_PACKET_ERROR, 0, 1000, p, 0), 0);

  const auto all_retired = [&] {
    const std::lock_guard lock(strmh->priv->lock);
    for (const auto &slot : strmh->priv->transfers)
      if (slot.transfer != nullptr) return false;
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!all_retired()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stream still retries after "
                                                          << endpoint_halt_clears() << " clears";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int clears = endpoint_halt_clears();
  EXPECT_GE(clears, 1);
  EXPECT_LE(clears, 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(endpoint_halt_clears(), clears) << "no clearing after giving up";
  // Whatever was complete before the end may still be handed out once; then
  // a poll answers at once that nothing more comes.
  const auto poll_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  do {
    ASSERT_LT(std::chrono::steady_clock::now(), poll_deadline);
    frame = nullptr;
    ASSERT_EQ(uvc_stream_get_frame(strmh, &frame, 0), UVC_SUCCESS);
  } while (frame != nullptr);
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
}

TEST_F(Faults, UnplugWhilePollingRetiresTransfersAndStopCompletes) {
  const std::size_t threads_before = thread_count();
  ASSERT_EQ(uvc_stream_start(strmh, nullptr, nullptr, 0), UVC_SUCCESS);
  expect_whole_frames(poll(3), kThermalFrame);
  ASSERT_EQ(vcam_unplug(0), 0);
  // Polls without a time limit keep returning: once every transfer has
  // retired there is nothing left to wait for.
  int empty = 0;
  for (int i = 0; i < 50 && empty < 3; ++i) {
    UvcFrame *frame = nullptr;
    ASSERT_EQ(uvc_stream_get_frame(strmh, &frame, 0), UVC_SUCCESS);
    if (frame == nullptr) ++empty;
  }
  EXPECT_EQ(empty, 3);
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
  EXPECT_TRUE(threads_settle_at(threads_before)) << thread_count() << " threads, " << threads_before << " expected";
}

TEST_F(Faults, UnplugMidFrameWithACallbackStopsEveryThread) {
  Collector collector;
  const std::size_t threads_before = thread_count();
  ASSERT_EQ(uvc_stream_start(strmh, Collector::callback, &collector, 0), UVC_SUCCESS);
  ASSERT_TRUE(collector.wait_for(3));
  ASSERT_EQ(vcam_fault_stream(0, VCAM_FAULT_UNPLUG_MID_FRAME, 0, 1, 20, 0), 0);
  ASSERT_TRUE(wait_unplugged());
  const std::size_t delivered = collector.frames().size();
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
  EXPECT_TRUE(threads_settle_at(threads_before)) << thread_count() << " threads, " << threads_before << " expected";
  // The partial frame of the unplug is never delivered.
  const std::vector<Captured> frames = collector.frames();
  EXPECT_EQ(frames.size(), delivered);
  expect_whole_frames(frames, kThermalFrame);
  // Starting again on a camera that is gone fails cleanly.
  EXPECT_LT(uvc_stream_start(strmh, nullptr, nullptr, 0), 0);
  EXPECT_TRUE(threads_settle_at(threads_before)) << thread_count() << " threads, " << threads_before << " expected";
}

// The camera model streams one interface at a time: while interface 1 is
// on, the transfers of interface 2 see nothing and time out after five
// seconds. They must be submitted again, so that interface 2 streams as soon
// as interface 1 is released.
class TimedOutTransfers : public CameraTest {};

TEST_F(TimedOutTransfers, AreSubmittedAgain) {
  open_camera(VCAM_PROFILE_MULTI_STREAM);
  UvcStreamCtrl yuyv{}, gray{};
  ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &yuyv, UVC_FRAME_FORMAT_YUYV, 256, 192, 25),
            UVC_SUCCESS);
  ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &gray, UVC_FRAME_FORMAT_GRAY16, 256, 192, 25),
            UVC_SUCCESS);
  UvcStreamHandle *first = nullptr, *second = nullptr;
  ASSERT_EQ(uvc_stream_open_ctrl(devh, &first, &yuyv), UVC_SUCCESS);
  ASSERT_EQ(uvc_stream_open_ctrl(devh, &second, &gray), UVC_SUCCESS);
  ASSERT_EQ(uvc_stream_start(first, nullptr, nullptr, 0), UVC_SUCCESS);
  Collector collector;
  ASSERT_EQ(uvc_stream_start(second, Collector::callback, &collector, 0), UVC_SUCCESS);

  UvcFrame *frame = nullptr;
  ASSERT_EQ(uvc_stream_get_frame(first, &frame, 0), UVC_SUCCESS);
  // Past the five-second transfer time-out of the second stream.
  std::this_thread::sleep_for(std::chrono::milliseconds(6000));
  EXPECT_TRUE(collector.frames().empty());
  uvc_stream_close(first, 0);  // alternate setting 0: interface 2 takes over

  ASSERT_TRUE(collector.wait_for(5));
  const std::vector<Captured> frames = collector.frames();
  for (const Captured &f : frames) {
    EXPECT_EQ(f.format, UVC_FRAME_FORMAT_GRAY16);
    EXPECT_EQ(f.step, 0u);
    EXPECT_EQ(f.width, 256u);
  }
  expect_whole_frames(frames, 256u * 192u * 2u);
  uvc_stream_close(second, 0);
}

}  // namespace
}  // namespace uvc_test
