// Cameras whose status endpoint misbehaves, through the real libusb:
// malformed packets (too short, from an unknown originator, of unknown
// types), a flood of packets while the video streams, and an endpoint that
// stalls. The callbacks see exactly the well-formed events, the stream keeps
// going, and close ends.
#include <atomic>
#include <chrono>
#include <mutex>

#include "camera_fixture.h"
#include "frame_collector.h"
#include "vcam_fixture.h"

namespace uvc_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kThermalFrame = 256u * 384u * 2u;

// Every status and button event, as the callbacks were given it.
struct Events {
  struct Event {
    int kind;  // 0 control change, 1 button
    int a, b, c;
    Bytes value;
    bool operator==(const Event &) const = default;
  };
  static void on_status(int status_class, int event, int selector, int attribute,
                        const void *data, std::size_t len, void *self) {
    auto *e = static_cast<Events *>(self);
    const auto *p = static_cast<const std::uint8_t *>(data);
    const std::lock_guard lock(e->mu);
    e->list.push_back({0, status_class, selector, attribute + event * 1000, Bytes(p, p + len)});
  }
  static void on_button(int originator, int state, void *self) {
    auto *e = static_cast<Events *>(self);
    const std::lock_guard lock(e->mu);
    e->list.push_back({1, originator, state, 0, {}});
  }
  std::size_t size() {
    const std::lock_guard lock(mu);
    return list.size();
  }
  std::vector<Event> all() {
    const std::lock_guard lock(mu);
    return list;
  }
  std::mutex mu;
  std::vector<Event> list;
};

class StatusGallery : public CameraTest {
 protected:
  void SetUp() override {
    open_camera(VCAM_PROFILE_THERMAL);
    uvc_set_status_callback(devh, Events::on_status, &events);
    uvc_set_button_callback(devh, Events::on_button, &events);
  }
  static bool submissions_reach(int n) {
    return eventually([n] { return vcam_status_urb_count(0) >= n; }) && vcam_status_urb_count(0) == n;
  }
  void push(const Bytes &packet) {
    ASSERT_EQ(vcam_status_push(0, packet.data(), packet.size()), 0) << vcam_last_error();
  }
  Events events;
  UvcStreamCtrl ctrl{};
};

// The thermal camera: camera terminal 1, processing unit 2, extension unit 3.
const Bytes kProcessingUnitChange = {0x01, 0x02, 0x00, 0x02, 0x00, 0x07, 0x08};
const Bytes kButtonPress = {0x02, 0x01, 0x00, 0x01};

TEST_F(StatusGallery, MalformedPacketsAreDroppedAndTheNextOneArrives) {
  const Bytes malformed[] = {
      {0x01, 0x02, 0x00, 0x02},              // control change of 4 bytes
      {0x01},                                // type only
      {0x01, 0x03, 0x00, 0x01, 0x00, 0x09},  // from the extension unit
      {0x01, 0x63, 0x00, 0x01, 0x00, 0x09},  // from an entity the camera lacks
      {0x01, 0x00, 0x00, 0x01, 0x00, 0x09},  // originator 0
      {0x01, 0x02, 0x01, 0x02, 0x00, 0x07},  // another event than a change
      {0x02, 0x01, 0x00},                    // button event of 3 bytes
      {0x02, 0x01, 0x01, 0x01},              // another streaming event
      {0x05, 0x01, 0x00, 0x01, 0x00},        // unknown status type
      {0x00, 0x02, 0x00, 0x02, 0x00, 0x07},  // status type 0
      Bytes(32, 0xFF),                       // a full buffer of junk
  };
  for (const Bytes &packet : malformed) push(packet);
  push(kProcessingUnitChange);
  push(kButtonPress);
  ASSERT_TRUE(eventually([&] { return events.size() >= 2; }));
  const std::vector<Events::Event> want = {
      {0, UVC_STATUS_CLASS_CONTROL_PROCESSING, 0x02, 0x00, {0x07, 0x08}},
      {1, 1, 1, 0, {}},
  };
  EXPECT_EQ(events.all(), want);
  // The transfer went on after each of them: one submission per packet,
  // and one waiting for the next.
  EXPECT_TRUE(submissions_reach(static_cast<int>(std::size(malformed)) + 3));
}

TEST_F(StatusGallery, FloodOfPacketsWhileStreaming) {
  ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 256, 384, 25),
            UVC_SUCCESS);
  Collector collector;
  ASSERT_EQ(uvc_start_streaming(devh, &ctrl, Collector::callback, &collector, 0), UVC_SUCCESS);
  ASSERT_TRUE(collector.wait_for(2));

  // A burst the host must take in full, in order.
  constexpr int kBurst = 3000;
  ASSERT_EQ(vcam_fault_status_flood(0, kProcessingUnitChange.data(), kProcessingUnitChange.size(),
                                    kBurst),
            0);
  ASSERT_TRUE(eventually([&] { return events.size() >= kBurst; }));
  EXPECT_EQ(events.size(), static_cast<std::size_t>(kBurst));
  for (const auto &e : events.all())
    ASSERT_EQ(e, (Events::Event{0, UVC_STATUS_CLASS_CONTROL_PROCESSING, 2, 0, {7, 8}}));

  // Then a flood without end: the video keeps coming through it.
  ASSERT_EQ(vcam_fault_status_flood(0, kButtonPress.data(), kButtonPress.size(), -1), 0);
  const std::size_t before = collector.frames().size();
  ASSERT_TRUE(collector.wait_for(before + 5, std::chrono::seconds(20)));
  EXPECT_GT(events.size(), static_cast<std::size_t>(kBurst));

  // Close ends the status transfer in the middle of the flood.
  const Clock::time_point start = Clock::now();
  uvc_close(devh);
  devh = nullptr;
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0);
  const std::size_t after_close = events.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events.size(), after_close) << "no event after close";
  expect_whole_frames(collector.frames(), kThermalFrame);
}

TEST_F(StatusGallery, StalledEndpointIsClearedOnceAndNeverHammered) {
  // A halted endpoint answers every submission with a stall at once, so
  // resubmitting as it is would spin the event thread. The layer clears the
  // halt and submits again; a device that stalls again before sending
  // anything is left alone.
  struct Case {
    int stall;             // 1: halted until cleared; 2: stalls even after a clear
    bool events_resume;
  };
  for (const Case c : {Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.stall);
    if (devh == nullptr) SetUp();
    push(kProcessingUnitChange);
    ASSERT_TRUE(eventually([&] { return events.size() == 1; }));
    ASSERT_TRUE(submissions_reach(2));  // at open, and again after the packet
    ASSERT_EQ(vcam_fault_status_stall(0, c.stall), 0);
    ASSERT_TRUE(eventually([] { return vcam_status_halt_clears(0) >= 1; }));
    ASSERT_TRUE(submissions_reach(3)) << "one submission after the clear";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(vcam_status_urb_count(0), 3) << "and none after that";
    EXPECT_EQ(vcam_status_halt_clears(0), 1);
    push(kButtonPress);
    if (c.events_resume) {
      ASSERT_TRUE(eventually([&] { return events.size() == 2; }));
      EXPECT_EQ(events.all().back(), (Events::Event{1, 1, 1, 0, {}}));
      // A later halt gets its own clear: a packet came in between.
      ASSERT_EQ(vcam_fault_status_stall(0, 1), 0);
      ASSERT_TRUE(eventually([] { return vcam_status_halt_clears(0) == 2; }));
      push(kButtonPress);
      ASSERT_TRUE(eventually([&] { return events.size() == 3; }));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(events.size(), 1u) << "nothing is read from the stalled endpoint";
    }
    if (c.events_resume) {
      TearDown();
      devh = nullptr, dev = nullptr, ctx = nullptr;
      events.list.clear();
    }
  }

  // Video is untouched.
  ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 256, 384, 25),
            UVC_SUCCESS);
  Collector collector;
  ASSERT_EQ(uvc_start_streaming(devh, &ctrl, Collector::callback, &collector, 0), UVC_SUCCESS);
  EXPECT_TRUE(collector.wait_for(3));
  uvc_stop_streaming(devh, 0);
  expect_whole_frames(collector.frames(), kThermalFrame);
}

}  // namespace
}  // namespace uvc_test
