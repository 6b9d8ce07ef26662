// Misbehaving stream payloads from the gallery of the virtual camera, on an
// isochronous and on a bulk camera: every frame the layer delivers is checked
// byte for byte against the camera's ground truth. A frame the device sent
// whole arrives whole and unmarked; a frame the device spoiled arrives
// exactly as the layer could make it out (a lost payload missing, a repeated
// one taken out) and marked with what happened to it wherever the layer can
// know, never merged with another and never split in two; the frames around
// it keep their sequence and carry no mark.
#include <algorithm>
#include <thread>
#include <functional>
#include <string>

#include "damaged_frames.h"
#include "stream_fixture.h"
#include "stream_private.h"
#include "vcam_fixture.h"

namespace uvc_test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes without(Bytes frame, std::size_t at, std::size_t n) {
  frame.erase(frame.begin() + static_cast<std::ptrdiff_t>(at),
              frame.begin() + static_cast<std::ptrdiff_t>(at + n));
  return frame;
}

// `got` is the scene frame with `inserted` bytes of the camera's payload
// header spliced in at `at`: the header-length byte, the flags, then the
// time stamps (which this test cannot know).
::testing::AssertionResult header_spliced_in(const Bytes &got, const Bytes &scene, std::size_t at,
                                             std::size_t inserted, std::uint8_t first,
                                             std::uint8_t mask = 0xff) {
  if (got.size() != scene.size() + inserted)
    return ::testing::AssertionFailure() << "size " << got.size();
  if (!std::equal(scene.begin(), scene.begin() + static_cast<std::ptrdiff_t>(at), got.begin()))
    return ::testing::AssertionFailure() << "bytes before the payload differ";
  if ((got[at] & mask) != first) return ::testing::AssertionFailure() << "first spliced byte " << int(got[at]);
  if (!std::equal(scene.begin() + static_cast<std::ptrdiff_t>(at), scene.end(),
                  got.begin() + static_cast<std::ptrdiff_t>(at + inserted)))
    return ::testing::AssertionFailure() << "bytes after the payload differ";
  return ::testing::AssertionSuccess();
}

// `got` is the scene frame less some whole payloads of `chunk` data bytes
// (the last one may be shorter): what a frame looks like after the layer
// dropped payloads that carried the error bit.
bool scene_less_whole_payloads(const Bytes &got, const Bytes &scene, std::size_t chunk) {
  std::size_t g = 0;
  for (std::size_t s = 0; s < scene.size(); s += chunk) {
    const std::size_t n = std::min(chunk, scene.size() - s);
    if (g + n <= got.size() && std::equal(scene.begin() + static_cast<std::ptrdiff_t>(s),
                                          scene.begin() + static_cast<std::ptrdiff_t>(s + n),
                                          got.begin() + static_cast<std::ptrdiff_t>(g)))
      g += n;
  }
  return g == got.size();
}

class StreamGallery : public StreamTest {
 protected:
  void SetUp() override {
    negotiate();
    open_stream();
  }

  // Stops and closes the stream and starts a new one, committed again (a
  // bulk camera otherwise goes on with the frame it was sending).
  void restart() { restart_with(nullptr, nullptr); }
  void restart_with(UvcFrameCallback callback, void *user_data) {
    close_stream();
    open_stream(callback, user_data);
  }
};

// What a frame the device spoiled must look like: nullptr means it arrives
// whole, like every other frame.
using Spoiled = std::function<::testing::AssertionResult(const Bytes &got, const Bytes &scene)>;

struct Entry {
  const char *name;
  vcam_stream_fault fault;
  unsigned payload;
  std::int32_t param;
  Spoiled spoiled;
  std::uint8_t damage = 0;  // the marks of a spoiled frame
};

TEST_P(StreamGallery, EachFrameArrivesAsTheDeviceSentIt) {
  const std::size_t d = payload_data;
  const auto exactly = [](std::function<Bytes(const Bytes &)> make) -> Spoiled {
    return [make](const Bytes &got, const Bytes &scene) {
      const Bytes want = make(scene);
      if (got == want) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size();
    };
  };
  const auto resized = [](std::ptrdiff_t delta) -> Spoiled {
    return [delta](const Bytes &got, const Bytes &) {
      const std::size_t size = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kThermalFrame) + delta);
      // The camera renders the scene into a frame of the new size (zeros
      // past the scene); only the size differs from a whole frame.
      Bytes want(size);
      std::uint32_t stamp = 0;
      std::memcpy(&stamp, got.data(), std::min<std::size_t>(4, got.size()));
      EXPECT_EQ(vcam_scene_render(0, stamp, 0, want.data(), want.size()), 0);
      if (got == want) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << size;
    };
  };
  const Entry entries[] = {
      {"frame ID never toggles, end-of-frame only", VCAM_FAULT_FID_CONSTANT, 0, 0, nullptr},
      {"end-of-frame never set", VCAM_FAULT_MISSING_EOF, 0, 0, nullptr},
      {"zero-length packets between data", VCAM_FAULT_ZERO_LENGTH_PACKETS, 10, 5, nullptr},
      {"header-only payload between data", VCAM_FAULT_EMPTY_PAYLOAD, 10, 0, nullptr},
      {"last payload sent twice", VCAM_FAULT_DUPLICATE_PAYLOAD, VCAM_PAYLOAD_LAST, 0, nullptr},
      {"a middle payload sent twice: the copy taken out, the frame marked",
       VCAM_FAULT_DUPLICATE_PAYLOAD, 3, 0, exactly([](const Bytes &s) { return s; }),
       UVC_FRAME_DAMAGE_REPEATED},
      {"header length 0: the whole packet taken as data", VCAM_FAULT_HEADER_LENGTH, 3, 0,
       [d](const Bytes &got, const Bytes &s) { return header_spliced_in(got, s, 3 * d, kHeader, 0x00); }},
      {"header length 1: all but its first byte taken as data", VCAM_FAULT_HEADER_LENGTH, 3, 1,
       [d](const Bytes &got, const Bytes &s) {
         // Byte 1 of the packet, the flags: EOH | SCR | PTS, either frame ID.
         return header_spliced_in(got, s, 3 * d, kHeader - 1, 0x8c, 0xfe);
       }},
      {"header length beyond the packet: the packet dropped", VCAM_FAULT_HEADER_LENGTH, 3, 40,
       exactly([d](const Bytes &s) { return without(s, 3 * d, d); }), UVC_FRAME_DAMAGE_DROPPED},
      {"frame 3 bytes longer", VCAM_FAULT_FRAME_SIZE, 0, 3, resized(3)},
      {"frame 3 bytes shorter", VCAM_FAULT_FRAME_SIZE, 0, -3, resized(-3)},
      {"frame 100000 bytes longer", VCAM_FAULT_FRAME_SIZE, 0, 100000, resized(100000)},
      {"frame 150000 bytes shorter", VCAM_FAULT_FRAME_SIZE, 0, -150000, resized(-150000)},
  };
  for (const Entry &e : entries) {
    SCOPED_TRACE(std::string(GetParam().name) + ": " + e.name);
    const std::uint32_t first = upcoming();
    constexpr unsigned kSpoiled = 3;
    ASSERT_EQ(vcam_fault_stream(0, e.fault, first, kSpoiled, e.payload, e.param), 0) << vcam_last_error();
    const std::vector<Captured> frames = poll_past(first + kSpoiled + 1);
    ASSERT_EQ(vcam_fault_clear(0), 0);
    ASSERT_GE(frames.size(), 2u);
    std::size_t spoiled_seen = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Captured &f = frames[i];
      const Bytes scene = scene_frame(f.stamp(), kThermalFrame);
      const bool spoiled = f.stamp() >= first && f.stamp() < first + kSpoiled;
      if (spoiled && e.spoiled) {
        ++spoiled_seen;
        EXPECT_TRUE(e.spoiled(f.data, scene)) << "frame stamped " << f.stamp();
        EXPECT_EQ(f.damage, e.damage) << "frame stamped " << f.stamp();
      } else {
        spoiled_seen += spoiled ? 1 : 0;
        EXPECT_EQ(f.data.size(), kThermalFrame) << "frame stamped " << f.stamp();
        EXPECT_TRUE(f.data == scene) << "frame stamped " << f.stamp();
        EXPECT_EQ(f.damage, 0) << "frame stamped " << f.stamp();
      }
      // One delivered frame per frame the camera sent: none merged, none split.
      if (i > 0) expect_no_frame_lost(frames[i - 1], f);
    }
    EXPECT_GE(spoiled_seen, 1u) << "the faulty frames were delivered";
  }
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
}

// Damage that a frame's size cannot show: a payload repeated and another
// lost in the same frame (to the error bit, an isochronous packet error, a
// header longer than its packet), two of each, or the first payload sent
// twice; on every frame and on every other frame. Every frame the camera
// damaged is delivered marked, with the repeat taken out and the lost
// payloads missing; every other frame is whole and unmarked; and the marked
// frames are exactly the damaged ones.
TEST_P(StreamGallery, DamageThatTheSizeCannotShowIsMarked) {
  ASSERT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
  for (const damaged_frames::Case &c : damaged_frames::cases()) {
    if (c.iso_only && bulk) continue;
    for (const damaged_frames::Schedule &schedule : damaged_frames::schedules()) {
      SCOPED_TRACE(std::string(GetParam().name) + ": " + c.name + ", " + schedule.name);
      // A fresh start each time, so that every case and schedule begins with
      // a stream of its own.
      Collector collector;
      // The callback thread ends before the collector, whatever happens.
      const struct StopFirst {
        UvcStreamHandle *&stream;
        ~StopFirst() { (void)uvc_stream_stop(stream); }
      } stop_first{strmh};
      restart_with(Collector::callback, &collector);
      ASSERT_TRUE(collector.wait_for(1));
      const std::vector<std::uint32_t> damaged = damaged_frames::damaged_stamps(schedule, upcoming());
      ASSERT_EQ(damaged_frames::script(c, damaged), 0) << vcam_last_error();
      const std::uint32_t after = damaged.back() + 2;
      ASSERT_TRUE(collector.wait_until([&](const Captured &f) {
        return f.damage == 0 && f.data.size() == kThermalFrame && f.stamp() >= after;
      })) << "whole frames again after the damaged ones";
      ASSERT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
      ASSERT_EQ(vcam_fault_clear(0), 0);

      const std::vector<Captured> frames = collector.frames();
      std::size_t marked = 0;
      for (std::size_t i = 0; i < frames.size(); ++i) {
        const Captured &f = frames[i];
        const Bytes scene = scene_frame(f.stamp(), kThermalFrame);
        const bool was_damaged = std::find(damaged.begin(), damaged.end(), f.stamp()) != damaged.end();
        if (was_damaged) {
          EXPECT_EQ(f.damage, c.damage) << "frame stamped " << f.stamp();
          EXPECT_TRUE(f.data == damaged_frames::without_lost_payloads(c, scene, payload_data))
              << "frame stamped " << f.stamp() << ", " << f.data.size() << " bytes";
        } else {
          EXPECT_EQ(f.damage, 0) << "frame stamped " << f.stamp();
          EXPECT_TRUE(f.data == scene) << "frame stamped " << f.stamp();
        }
        marked += f.damage != 0 ? 1 : 0;
        // Every frame reached the callback: none skipped, so none unseen.
        if (i > 0) {
          EXPECT_EQ(f.sequence, frames[i - 1].sequence + 1);
          expect_no_frame_lost(frames[i - 1], f);
        }
      }
      EXPECT_EQ(marked, damaged.size());
    }
  }
}

// Devices that never toggle the frame ID, or never set end-of-frame, do so
// from the first frame on: the layer cannot learn the device's habits first.
TEST_P(StreamGallery, DevicesThatNeverMarkFramesOneWayStreamFromTheStart) {
  for (const vcam_stream_fault fault : {VCAM_FAULT_FID_CONSTANT, VCAM_FAULT_MISSING_EOF}) {
    SCOPED_TRACE(fault == VCAM_FAULT_FID_CONSTANT ? "FID constant" : "no end-of-frame");
    ASSERT_EQ(vcam_fault_stream(0, fault, 1, 0xffffffffu, 0, 0), 0);
    restart();
    expect_whole_frames(poll_frames(strmh, 8), kThermalFrame);
    ASSERT_EQ(vcam_fault_clear(0), 0);
  }
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
}

// The error bit on payloads chosen at random (1 in 100): a frame that lost
// payloads arrives short by exactly those payloads; every frame of full size
// is the camera's frame, byte for byte.
TEST_P(StreamGallery, ErrorBitOnRandomPayloads) {
  const std::uint32_t first = upcoming();
  // Per mille: about half of the 65 iso payloads of a frame, three in four
  // of its 13 bulk payloads.
  ASSERT_EQ(vcam_fault_stream(0, VCAM_FAULT_RANDOM_ERROR_BIT, first, 12, 0, bulk ? 100 : 10), 0);
  const std::vector<Captured> frames = poll_past(first + 13);
  // A frame that lost its first payload lost its stamp too: frames are
  // numbered like the camera's stamps, so a whole frame anchors the rest.
  const auto anchor = std::find_if(frames.begin(), frames.end(),
                                   [](const Captured &f) { return f.data.size() == kThermalFrame; });
  ASSERT_NE(anchor, frames.end());
  std::size_t short_frames = 0, whole = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Captured &f = frames[i];
    const std::uint32_t stamp = anchor->stamp() + (f.sequence - anchor->sequence);
    const Bytes scene = scene_frame(stamp, kThermalFrame);
    if (f.data.size() == kThermalFrame) {
      ++whole;
      EXPECT_EQ(f.stamp(), stamp);
      EXPECT_TRUE(f.data == scene) << "frame stamped " << stamp;
      EXPECT_EQ(f.damage, 0) << "frame stamped " << stamp;
    } else {
      ++short_frames;
      EXPECT_LT(f.data.size(), kThermalFrame);
      EXPECT_TRUE(scene_less_whole_payloads(f.data, scene, payload_data)) << "frame stamped " << stamp;
      EXPECT_EQ(f.damage, UVC_FRAME_DAMAGE_DROPPED) << "frame stamped " << stamp;
    }
    if (i > 0) {
      EXPECT_GT(f.sequence, frames[i - 1].sequence);
    }
  }
  EXPECT_GE(short_frames, 1u);
  EXPECT_GE(whole, 1u);
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
}

// Real high-speed timing: payloads of uneven size in every 125 us
// microframe (zero-length packets, header-only payloads, partly and fully
// used transactions), header-only payloads between frames.
TEST_P(StreamGallery, UnevenlyFilledMicroframes) {
  ASSERT_EQ(vcam_set_pacing(0, VCAM_PACING_MICROFRAME), 0);
  restart();
  const std::vector<Captured> frames = poll_frames(strmh, 12);
  expect_whole_frames(frames, kThermalFrame);
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
}

// CLEAR_FEATURE(ENDPOINT_HALT) requests for the streaming endpoint 0x82.
int halt_clears() {
  const std::vector<std::uint8_t> clear{0x02, 0x01, 0x00, 0x00, 0x82, 0x00, 0x00, 0x00};
  int n = 0;
  for (int i = 0; i < vcam_wire_count(); ++i) {
    vcam_wire_entry e{};
    if (vcam_wire_get(i, &e, nullptr, 0) >= 0 && std::equal(clear.begin(), clear.end(), e.setup)) ++n;
  }
  return n;
}

// The streaming endpoint halts in the middle of a frame. The layer clears
// the halt and goes on; a device that ignores the first clears recovers at
// the one it accepts. The frame cut short at the halt arrives as far as it
// came (its size tells); every later frame is whole.
TEST_P(StreamGallery, AHaltedEndpointIsClearedAndTheStreamRecovers) {
  for (const int ignored : {0, 2}) {
    SCOPED_TRACE(std::to_string(ignored) + " clears ignored");
    vcam_wire_clear();
    const std::uint32_t first = upcoming();
    ASSERT_EQ(vcam_fault_stream(0, VCAM_FAULT_ENDPOINT_STALL, first, 1, 5, ignored), 0);
    const std::vector<Captured> frames = poll_past(first + 3);
    ASSERT_EQ(vcam_fault_clear(0), 0);
    EXPECT_EQ(halt_clears(), ignored + 1);
    ASSERT_FALSE(frames.empty());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Captured &f = frames[i];
      Bytes scene = scene_frame(f.stamp(), kThermalFrame);
      if (f.stamp() == first) scene.resize(5 * payload_data);
      EXPECT_TRUE(f.data == scene) << "frame stamped " << f.stamp() << ", " << f.data.size() << " bytes";
      // The frame the halt cut short is marked; the frames after it are whole.
      EXPECT_EQ(f.damage, f.stamp() == first ? UVC_FRAME_DAMAGE_DROPPED : 0) << "frame stamped " << f.stamp();
      if (i > 0) {
        EXPECT_GT(f.stamp(), frames[i - 1].stamp());
      }
    }
    EXPECT_GT(frames.back().stamp(), first);
  }
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
}

// A halt that no clear lifts: after a bounded number of clears the layer
// gives up, every transfer retires, a poll without time limit returns at
// once with no frame, and stop ends every thread.
TEST_P(StreamGallery, APermanentHaltEndsTheStream) {
  const std::size_t threads = thread_count();
  ASSERT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
  Collector collector;
  ASSERT_EQ(uvc_stream_start(strmh, Collector::callback, &collector, 0), UVC_SUCCESS);
  ASSERT_TRUE(collector.wait_for(2));
  vcam_wire_clear();
  ASSERT_EQ(vcam_fault_stream(0, VCAM_FAULT_ENDPOINT_STALL, upcoming(), 1, 5, -1), 0);
  // No transfer left in flight: the stream has given up.
  ASSERT_TRUE(eventually([&] {
    const std::lock_guard lock(strmh->priv->lock);
    for (const auto &slot : strmh->priv->transfers)
      if (slot.transfer) return false;
    return true;
  }));
  const int clears = halt_clears();
  EXPECT_GE(clears, 1);
  EXPECT_LE(clears, 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(halt_clears(), clears) << "no clearing after giving up";
  const std::size_t delivered = collector.frames().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(collector.frames().size(), delivered);
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
  EXPECT_TRUE(threads_settle_at(threads)) << thread_count() << " threads, " << threads << " expected";

  // Polling: no frame can come, and a wait without limit says so at once.
  ASSERT_EQ(vcam_fault_clear(0), 0);
  ASSERT_EQ(vcam_fault_stream(0, VCAM_FAULT_ENDPOINT_STALL, 0, 1, 0, -1), 0);
  ASSERT_EQ(uvc_stream_start(strmh, nullptr, nullptr, 0), UVC_SUCCESS);
  int empty = 0;
  for (int i = 0; i < 200 && empty == 0; ++i) {
    UvcFrame *frame = nullptr;
    ASSERT_EQ(uvc_stream_get_frame(strmh, &frame, 0), UVC_SUCCESS);
    if (frame == nullptr) ++empty;
  }
  EXPECT_TRUE(eventually([&] {
    UvcFrame *frame = nullptr;
    return uvc_stream_get_frame(strmh, &frame, 0) == UVC_SUCCESS && frame == nullptr &&
           halt_clears() > clears;
  }));
  EXPECT_EQ(uvc_stream_stop(strmh), UVC_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Transports, StreamGallery,
                         ::testing::Values(Transport{"iso", VCAM_PROFILE_THERMAL},
                                           Transport{"bulk", VCAM_PROFILE_THERMAL_BULK}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace uvc_test
