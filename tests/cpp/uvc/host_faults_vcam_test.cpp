// Faults the host meets in its own operations, through the real libusb: the
// camera vanishes while the layer claims its interface, sets an alternate
// setting, clears a halt or cancels a transfer; an alternate-setting request
// stalls or is never answered; a halt outlives an alternate-setting change;
// the streaming endpoint babbles; the camera falls silent; the host suspends
// and resumes the camera. Each time the layer answers with a result a caller
// can act on, every wait ends within its bound, and nothing is left behind.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "device_handle_private.h"
#include "stream_fixture.h"
#include "stream_private.h"
#include "vcam_fixture.h"

namespace uvc_test {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kStreamingInterface = 1;
constexpr std::uint8_t kStreamEndpoint = 0x82;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Control requests on the wire with this setup packet.
int on_wire(const Bytes &setup_bytes) {
  int n = 0;
  for (int i = 0; i < vcam_wire_count(); ++i) {
    vcam_wire_entry e{};
    if (vcam_wire_get(i, &e, nullptr, 0) >= 0 && std::equal(setup_bytes.begin(), setup_bytes.end(), e.setup))
      ++n;
  }
  return n;
}

int wire_result_of(const Bytes &setup_bytes) {
  for (int i = vcam_wire_count() - 1; i >= 0; --i) {
    vcam_wire_entry e{};
    if (vcam_wire_get(i, &e, nullptr, 0) >= 0 && std::equal(setup_bytes.begin(), setup_bytes.end(), e.setup))
      return e.result;
  }
  return -1;
}

const Bytes kClearHalt{0x02, 0x01, 0x00, 0x00, kStreamEndpoint, 0x00, 0x00, 0x00};

class HostFaults : public StreamTest {
 protected:
  void SetUp() override {
    negotiate();
    baseline_threads = thread_count();
  }

  void open_and_start() { open_stream(); }

  // Polls frames until one stamped `stamp` or later has arrived whole.
  std::vector<Captured> poll_past(std::uint32_t stamp) { return StreamTest::poll_past(stamp, 400); }

  // A stream that has ended: no transfer left in flight, and a poll without
  // time limit says so at once with no frame.
  void expect_stream_ended() {
    ASSERT_TRUE(eventually([&] {
      const std::lock_guard lock(strmh->priv->lock);
      return std::none_of(strmh->priv->transfers.begin(), strmh->priv->transfers.end(),
                          [](const auto &slot) { return static_cast<bool>(slot.transfer); });
    }));
    // Frames handed off before the end are taken first; then a wait
    // without time limit returns at once with no frame.
    const auto t0 = Clock::now();
    bool empty = false;
    for (int i = 0; i < 4 && !empty; ++i) {
      UvcFrame *frame = nullptr;
      EXPECT_EQ(uvc_stream_get_frame(strmh, &frame, 0), UVC_SUCCESS);
      empty = frame == nullptr;
    }
    EXPECT_TRUE(empty);
    EXPECT_LT(seconds_since(t0), 1.0) << "a wait on an ended stream returns at once";
  }

  // Claiming or setting the alternate setting meets an unplug: the start
  // fails with LIBUSB_ERROR_NO_DEVICE, no stream is left on the handle, no
  // thread of it is left running, and closing the handle returns at once.
  void expect_start_fails_with_the_unplug_at(vcam_host_op op) {
    ASSERT_EQ(vcam_fault_host_op(0, op, kStreamingInterface, VCAM_FAULT_UNPLUG, 0, 1), VCAM_OK);
    const auto t0 = Clock::now();
    EXPECT_EQ(uvc_start_streaming(devh, &ctrl, nullptr, nullptr, 0), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_LT(seconds_since(t0), 3.0);
    EXPECT_TRUE(devh->priv->streams.empty()) << "nothing of the attempt is left";
    EXPECT_TRUE(threads_settle_at(baseline_threads));
    const auto t1 = Clock::now();
    uvc_close(devh);
    devh = nullptr;
    EXPECT_LT(seconds_since(t1), 2.0);
  }

  std::size_t baseline_threads = 0;
};

class IsoHostFaults : public HostFaults {};

// --- The camera vanishes during a host operation -------------------------

class DropDuringHostOp : public HostFaults {};

// The claim of the streaming interface comes with the negotiation: the
// camera drops off there. The negotiation checks neither the claim nor the
// probe's answers (a camera that stalls them still streams), so it returns
// 0; the start that follows says the device is gone, at once.
TEST_P(DropDuringHostOp, AnUnplugDuringTheStreamingInterfaceClaimFailsNegotiationAndStart) {
  ASSERT_EQ(vcam_fault_host_op(0, VCAM_HOST_CLAIM_INTERFACE, kStreamingInterface, VCAM_FAULT_UNPLUG, 0, 1), VCAM_OK);
  // A fresh handle: the fixture's has claimed the interface already.
  uvc_close(devh);
  devh = nullptr;
  ASSERT_EQ(uvc_open(dev, &devh), UVC_SUCCESS);
  UvcStreamCtrl fresh{};
  const auto t0 = Clock::now();
  EXPECT_EQ(uvc_get_stream_ctrl_format_size(devh, &fresh, UVC_FRAME_FORMAT_YUYV, 256, 384, 25), UVC_SUCCESS);
  EXPECT_EQ(uvc_start_streaming(devh, &ctrl, nullptr, nullptr, 0), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_LT(seconds_since(t0), 3.0);
  EXPECT_TRUE(devh->priv->streams.empty()) << "nothing of the attempt is left";
  EXPECT_TRUE(threads_settle_at(baseline_threads));
  uvc_close(devh);
  devh = nullptr;
}

// The claim of the VideoControl interface as the handle opens: the open
// fails with the device gone and leaves no handle, no thread and no libusb
// reference behind.
TEST_P(DropDuringHostOp, AnUnplugDuringTheControlInterfaceClaimFailsTheOpen) {
  uvc_close(devh);
  devh = nullptr;
  ASSERT_TRUE(threads_settle_at(baseline_threads - 1));
  ASSERT_EQ(vcam_fault_host_op(0, VCAM_HOST_CLAIM_INTERFACE, 0, VCAM_FAULT_UNPLUG, 0, 1), VCAM_OK);
  EXPECT_EQ(uvc_open(dev, &devh), LIBUSB_ERROR_NO_DEVICE);
  EXPECT_EQ(devh, nullptr);
  EXPECT_TRUE(threads_settle_at(baseline_threads - 1)) << "no event thread without an open handle";
  uvc_unref_device(dev);
  dev = nullptr;
  uvc_exit(ctx);
  ctx = nullptr;
  EXPECT_EQ(vcam_libusb_leak_warnings(), 0);
}

TEST_P(IsoHostFaults, AnUnplugDuringTheAlternateSettingFailsTheStart) {
  expect_start_fails_with_the_unplug_at(VCAM_HOST_SET_INTERFACE);
}

// The camera drops off as the layer clears a halt of the streaming endpoint:
// the stream ends (every transfer retires with the device gone), a poll
// says so at once, and stop and close return.
TEST_P(DropDuringHostOp, AHaltClearThatMeetsTheUnplugEndsTheStream) {
  open_and_start();
  ASSERT_FALSE(poll_past(upcoming()).empty());
  vcam_wire_clear();
  ASSERT_EQ(vcam_fault_host_op(0, VCAM_HOST_CLEAR_HALT, kStreamEndpoint, VCAM_FAULT_UNPLUG, 0, 1), VCAM_OK);
  ASSERT_EQ(vcam_fault_stream(0, VCAM_FAULT_ENDPOINT_STALL, upcoming(), 1, 5, 0), VCAM_OK);
  expect_stream_ended();
  EXPECT_EQ(wire_result_of(kClearHalt), VCAM_WIRE_NO_DEVICE);
  EXPECT_EQ(strmh->priv->ended_by, LIBUSB_TRANSFER_NO_DEVICE);
  const auto t0 = Clock::now();
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
  close_stream();
  uvc_close(devh);
  devh = nullptr;
  EXPECT_LT(seconds_since(t0), 2.0);
  EXPECT_TRUE(threads_settle_at(baseline_threads - 1)) << "the event thread ends with the last handle";
}

// The camera drops off as stop cancels the transfers: each cancel fails with
// the device gone, the transfers still come back (killed by the unplug), and
// stop returns with every thread of the stream ended.
TEST_P(DropDuringHostOp, AStopWhoseCancelMeetsTheUnplugStillReturns) {
  Collector collector;
  ASSERT_EQ(uvc_stream_open_ctrl(devh, &strmh, &ctrl), UVC_SUCCESS);
  ASSERT_EQ(uvc_stream_start(strmh, Collector::callback, &collector, 0), UVC_SUCCESS);
  ASSERT_TRUE(collector.wait_for(2));
  ASSERT_EQ(vcam_fault_host_op(0, VCAM_HOST_DISCARD_URB, kStreamEndpoint, VCAM_FAULT_UNPLUG, 0, 1), VCAM_OK);
  const auto t0 = Clock::now();
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
  EXPECT_LT(seconds_since(t0), 3.0);
  {
    const std::lock_guard lock(strmh->priv->lock);
    EXPECT_TRUE(std::none_of(strmh->priv->transfers.begin(), strmh->priv->transfers.end(),
                             [](const auto &slot) { return static_cast<bool>(slot.transfer); }));
  }
  EXPECT_TRUE(threads_settle_at(baseline_threads));
  vcam_device_info info{};
  ASSERT_EQ(vcam_get_device_info(0, &info), VCAM_OK);
  EXPECT_EQ(info.unplugged, 1);
}

// --- An alternate-setting request the camera refuses or never answers -----

struct AltFault {
  const char *name;
  vcam_control_fault fault;
  int wire_result;
  double bound_s;  // how long the start may take
};

class AltSettingRefused : public CameraTest, public ::testing::WithParamInterface<AltFault> {};

// SET_INTERFACE stalled, lost to a bus error, or never answered (the kernel
// gives up after its 5 s): the start fails with LIBUSB_ERROR_OTHER within
// that bound, the interface is released and nothing of the attempt is left;
// the next start streams whole frames.
TEST_P(AltSettingRefused, TheStartFailsAndTheNextOneStreams) {
  open_camera(VCAM_PROFILE_THERMAL);
  UvcStreamCtrl ctrl{};
  ASSERT_EQ(uvc_get_stream_ctrl_format_size(devh, &ctrl, UVC_FRAME_FORMAT_YUYV, 256, 384, 25), UVC_SUCCESS);
  const std::size_t threads = thread_count();
  vcam_wire_clear();
  ASSERT_EQ(vcam_fault_host_op(0, VCAM_HOST_SET_INTERFACE, kStreamingInterface, GetParam().fault, 0, 1), VCAM_OK);
  const auto t0 = Clock::now();
  EXPECT_EQ(uvc_start_streaming(devh, &ctrl, nullptr, nullptr, 0), LIBUSB_ERROR_OTHER);
  const double took = seconds_since(t0);
  EXPECT_LT(took, GetParam().bound_s);
  if (GetParam().fault == VCAM_FAULT_TIMEOUT) {
    EXPECT_GE(took, 4.5) << "the kernel's wait";
  }
  // The request the kernel sent: SET_INTERFACE(alt 3, interface 1).
  EXPECT_EQ(wire_result_of({0x01, 0x0b, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00}), GetParam().wire_result);
  EXPECT_TRUE(devh->priv->streams.empty());
  EXPECT_EQ(stream_state().alt_setting, 0);
  EXPECT_EQ(stream_state().streaming, 0);
  EXPECT_TRUE(threads_settle_at(threads));

  Collector collector;
  ASSERT_EQ(uvc_start_streaming(devh, &ctrl, Collector::callback, &collector, 0), UVC_SUCCESS);
  ASSERT_TRUE(collector.wait_for(3));
  uvc_stop_streaming(devh, 0);
  const auto frames = collector.frames();
  std::vector<Captured> whole(frames.begin() + 1, frames.end());  // the first may be any
  expect_whole_frames(whole, kThermalFrame);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AltSettingRefused,
    ::testing::Values(AltFault{"stall", VCAM_FAULT_STALL, VCAM_WIRE_STALL, 3.0},
                      AltFault{"bus_error", VCAM_FAULT_IO_ERROR, VCAM_WIRE_ERROR, 3.0},
                      AltFault{"never_answered", VCAM_FAULT_TIMEOUT, VCAM_WIRE_TIMEOUT, 9.0}),
    [](const auto &info) { return std::string(info.param.name); });

// --- A halt that outlives an alternate-setting change ----------------------

// The stream gives up on an endpoint that ignored all its clears; the next
// start passes through alternate setting 0. A camera that resets its
// endpoints there streams at once, without a clear; one whose halt outlives
// the change stalls the new transfers, and the layer clears it and streams.
TEST_P(IsoHostFaults, AHaltThatOutlivesTheAlternateSettingIsClearedOnRestart) {
  for (const int survives : {0, 1}) {
    SCOPED_TRACE(survives ? "halt survives SET_INTERFACE" : "SET_INTERFACE ends the halt");
    close_stream();
    ASSERT_EQ(vcam_fault_clear(0), VCAM_OK);
    ASSERT_EQ(vcam_fault_halt_survives_alt_setting(0, survives), VCAM_OK);
    open_and_start();
    ASSERT_FALSE(poll_past(upcoming()).empty());
    vcam_wire_clear();
    // Eight clears ignored: exactly the layer's patience.
    ASSERT_EQ(vcam_fault_stream(0, VCAM_FAULT_ENDPOINT_STALL, upcoming(), 1, 5, 8), VCAM_OK);
    expect_stream_ended();
    EXPECT_EQ(on_wire(kClearHalt), 8);
    ASSERT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);

    vcam_wire_clear();
    ASSERT_EQ(uvc_stream_start(strmh, nullptr, nullptr, 0), UVC_SUCCESS);
    const std::uint32_t first = stream_state().last_sequence + 3;
    const std::vector<Captured> frames = poll_past(first);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(on_wire(kClearHalt), survives ? 1 : 0);
    const Captured &last = frames.back();
    ASSERT_EQ(last.data.size(), kThermalFrame);
    EXPECT_TRUE(last.data == scene_frame(last.stamp(), kThermalFrame));
    EXPECT_EQ(last.damage, 0);
    EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
  }
}

// --- Babble on the streaming endpoint --------------------------------------

// A packet (iso) or transfer (bulk) that ends with an overflow: its data is
// lost, the frame it belonged to is delivered without it and marked
// dropped, the frames after it are whole, and the stream goes on.
TEST_P(HostFaults, BabbleLosesOnePayloadAndTheStreamGoesOn) {
  open_and_start();
  ASSERT_FALSE(poll_past(upcoming()).empty());
  const std::uint32_t first = upcoming();
  ASSERT_EQ(vcam_fault_stream(0, VCAM_FAULT_BABBLE, first, 1, 7, 0), VCAM_OK);
  const std::vector<Captured> frames = poll_past(first + 3);
  ASSERT_FALSE(frames.empty());
  bool saw_spoiled = false;
  for (const Captured &f : frames) {
    if (f.data.size() == kThermalFrame) {
      EXPECT_TRUE(f.data == scene_frame(f.stamp(), kThermalFrame)) << "frame stamped " << f.stamp();
      EXPECT_EQ(f.damage, 0) << "frame stamped " << f.stamp();
      continue;
    }
    // The spoiled frame: the scene less the seventh payload's data.
    saw_spoiled = true;
    Bytes scene = scene_frame(f.stamp(), kThermalFrame);
    scene.erase(scene.begin() + static_cast<std::ptrdiff_t>(7 * payload_data),
                scene.begin() + static_cast<std::ptrdiff_t>(8 * payload_data));
    EXPECT_EQ(f.stamp(), first);
    EXPECT_TRUE(f.data == scene) << f.data.size() << " bytes";
    EXPECT_EQ(f.damage, UVC_FRAME_DAMAGE_DROPPED);
  }
  EXPECT_TRUE(saw_spoiled);
  EXPECT_GT(frames.back().stamp(), first);
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
}

// --- A camera that falls silent --------------------------------------------

// No halt and no error: the transfers just wait. A poll with a time limit
// ends at its limit with UVC_ERROR_TIMEOUT, each time; when the camera
// speaks again, whole frames follow (the silent ones are missing from the
// stamps); and a camera silent for good still lets stop end every thread.
TEST_P(HostFaults, ASilentCameraTimesOutEachWaitAndRecovers) {
  open_and_start();
  ASSERT_FALSE(poll_past(upcoming()).empty());
  const std::uint32_t first = upcoming();
  ASSERT_EQ(vcam_fault_stream(0, VCAM_FAULT_SILENT, first, 25, 0, 0), VCAM_OK);  // one second
  // Drain the frames before the silence.
  UvcFrame *frame = nullptr;
  int timeouts = 0;
  for (int i = 0; i < 100 && timeouts == 0; ++i) {
    const auto t0 = Clock::now();
    const int r = uvc_stream_get_frame(strmh, &frame, 150000);
    if (r == UVC_ERROR_TIMEOUT) {
      ++timeouts;
      EXPECT_GE(seconds_since(t0), 0.14);
      EXPECT_LT(seconds_since(t0), 2.0);
    } else {
      ASSERT_EQ(r, UVC_SUCCESS);
    }
  }
  EXPECT_EQ(timeouts, 1);
  const std::vector<Captured> frames = poll_past(first + 27);
  ASSERT_FALSE(frames.empty());
  const Captured &last = frames.back();
  EXPECT_GE(last.stamp(), first + 25) << "no frame of the silence was sent";
  EXPECT_TRUE(last.data == scene_frame(last.stamp(), kThermalFrame));
  EXPECT_EQ(last.damage, 0);

  // Silent for good: frames on their way are taken, then every wait ends
  // at its limit.
  ASSERT_EQ(vcam_fault_stream(0, VCAM_FAULT_SILENT, 0, 0xffffffffu, 0, 0), VCAM_OK);
  int r = UVC_SUCCESS;
  for (int i = 0; i < 100 && r == UVC_SUCCESS; ++i) r = uvc_stream_get_frame(strmh, &frame, 200000);
  EXPECT_EQ(r, UVC_ERROR_TIMEOUT);
  const auto t0 = Clock::now();
  EXPECT_EQ(uvc_stream_get_frame(strmh, &frame, 200000), UVC_ERROR_TIMEOUT);
  EXPECT_LT(seconds_since(t0), 2.0);
  const auto t1 = Clock::now();
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
  EXPECT_LT(seconds_since(t1), 3.0);
  EXPECT_TRUE(threads_settle_at(baseline_threads));
}

// --- Suspend and resume ----------------------------------------------------

// The host suspends the camera while it streams: the kernel ends every
// transfer in flight, which libusb reports as a vanished device, so the
// stream ends and a poll says so at once. The handle survives: after the
// resume, the stream is committed and started again on the same handle and
// delivers whole frames, whether the camera kept its state or lost power.
TEST_P(HostFaults, AfterSuspendAndResumeTheSameHandleStreamsAgain) {
  for (const int lost_power : {0, 1}) {
    SCOPED_TRACE(lost_power ? "lost power while suspended" : "kept its state");
    close_stream();
    open_and_start();
    ASSERT_FALSE(poll_past(upcoming()).empty());
    ASSERT_EQ(vcam_suspend(0), VCAM_OK);
    expect_stream_ended();
    EXPECT_EQ(strmh->priv->ended_by, LIBUSB_TRANSFER_NO_DEVICE);
    // While suspended, a new start fails at once with an error, not a hang.
    ASSERT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
    const auto t0 = Clock::now();
    EXPECT_NE(uvc_stream_start(strmh, nullptr, nullptr, 0), UVC_SUCCESS);
    EXPECT_LT(seconds_since(t0), 2.0);
    (void)uvc_stream_stop(strmh);
    close_stream();

    ASSERT_EQ(vcam_resume(0, lost_power), VCAM_OK);
    open_and_start();
    const std::vector<Captured> frames = poll_past(stream_state().last_sequence + 3);
    ASSERT_FALSE(frames.empty());
    const Captured &last = frames.back();
    ASSERT_EQ(last.data.size(), kThermalFrame);
    EXPECT_TRUE(last.data == scene_frame(last.stamp(), kThermalFrame));
    EXPECT_EQ(last.damage, 0);
    EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
  }
  close_stream();
  EXPECT_TRUE(threads_settle_at(baseline_threads));
}

const auto kTransports = ::testing::Values(Transport{"iso", VCAM_PROFILE_THERMAL},
                                           Transport{"bulk", VCAM_PROFILE_THERMAL_BULK});
const auto kName = [](const auto &info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Transports, HostFaults, kTransports, kName);
INSTANTIATE_TEST_SUITE_P(Transports, DropDuringHostOp, kTransports, kName);
INSTANTIATE_TEST_SUITE_P(Transports, IsoHostFaults,
                         ::testing::Values(Transport{"iso", VCAM_PROFILE_THERMAL}), kName);

}  // namespace
}  // namespace uvc_test
