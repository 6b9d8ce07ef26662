// Transfer completion without USB: which statuses carry data, where each
// isochronous payload lies, and what the completion function does with a
// transfer of a stream that is not running.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "config_builder.h"
#include "stream_internal.h"
#include "transfers.h"

namespace uvc_test {
namespace {

using vorla::uvc::Completion;

// Runs the completion code on hand-built libusb transfers that are never submitted. The first
// tests check plain functions: from status to action, and from transfer to payload spans. The
// fixtures allocate the stream buffers, reset the state, put a transfer in slot 0 and call
// _uvc_stream_callback themselves, so results show in the ready frame, the assembly state and the
// slot. As the stream is not running, a transfer ends up retired there whatever its status. The
// last test checks the fields of the transfers that make_transfers builds.
TEST(TransferCompletion, WhatEachStatusMeans) {
  const std::pair<libusb_transfer_status, Completion> cases[] = {
      {LIBUSB_TRANSFER_COMPLETED, Completion::kProcessAndResubmit},
      {LIBUSB_TRANSFER_TIMED_OUT, Completion::kResubmit},
      {LIBUSB_TRANSFER_STALL, Completion::kResubmit},
      {LIBUSB_TRANSFER_OVERFLOW, Completion::kResubmit},
      {LIBUSB_TRANSFER_ERROR, Completion::kResubmit},  // after a halt clear
      {LIBUSB_TRANSFER_CANCELLED, Completion::kRetire},
      {LIBUSB_TRANSFER_NO_DEVICE, Completion::kRetire},
  };
  for (const auto &[status, expected] : cases)
    EXPECT_EQ(vorla::uvc::completion_for(status), expected) << status;
}

// A payload as an offset into the transfer's buffer and a length, so that expected values do not
// depend on where the buffer was allocated.
struct Seen {
  std::size_t offset;
  std::size_t length;
  bool operator==(const Seen &) const = default;
};

std::vector<Seen> payloads_of(const libusb_transfer &t) {
  std::vector<Seen> seen;
  vorla::uvc::for_each_payload(t, [&](std::span<const std::uint8_t> p) {
    seen.push_back({static_cast<std::size_t>(p.data() - t.buffer), p.size()});
  });
  return seen;
}

// Frees the transfer alone: the tests that use it keep the data in a vector, which must outlive
// the calls that read it.
struct TransferFree {
  void operator()(libusb_transfer *t) const { libusb_free_transfer(t); }
};
using Transfer = std::unique_ptr<libusb_transfer, TransferFree>;

TEST(TransferCompletion, IsochronousPacketsArePayloadsAtTheirSlots) {
  std::vector<std::uint8_t> buffer(4 * 100);
  // The packet descriptors are allocated with the transfer, so this count must cover the four
  // entries written below.
  Transfer t(libusb_alloc_transfer(4));
  libusb_fill_iso_transfer(t.get(), nullptr, 0x82, buffer.data(), 400, 4, nullptr, nullptr, 0);
  libusb_set_iso_packet_lengths(t.get(), 100);
  const struct {
    unsigned actual;
    libusb_transfer_status status;
  } packets[] = {{17, LIBUSB_TRANSFER_COMPLETED},
                 {0, LIBUSB_TRANSFER_COMPLETED},
                 {60, LIBUSB_TRANSFER_ERROR},  // skipped
                 {250, LIBUSB_TRANSFER_COMPLETED}};  // a length beyond the slot is cut
  for (int i = 0; i < 4; ++i) {
    t->iso_packet_desc[i].actual_length = packets[i].actual;
    t->iso_packet_desc[i].status = packets[i].status;
  }
  // Slots start at 0, 100, 200 and 300. The empty packet still counts as a payload of length 0 at
  // 100, the failed one at 200 leaves no entry, and the 250 bytes claimed at 300 are cut to the
  // slot's 100.
  EXPECT_EQ(payloads_of(*t), (std::vector<Seen>{{0, 17}, {100, 0}, {300, 100}}));
}

TEST(TransferCompletion, BulkDataIsOnePayloadWithinTheBuffer) {
  std::vector<std::uint8_t> buffer(512);
  Transfer t(libusb_alloc_transfer(0));
  libusb_fill_bulk_transfer(t.get(), nullptr, 0x82, buffer.data(), 512, nullptr, nullptr, 0);
  // Reported length and expected length: 4096 is cut to the 512-byte buffer and -3 becomes 0. An
  // empty transfer still gives one payload, of length 0.
  const std::pair<int, std::size_t> cases[] = {{300, 300}, {0, 0}, {4096, 512}, {-3, 0}};
  for (const auto &[actual, seen] : cases) {
    t->actual_length = actual;
    EXPECT_EQ(payloads_of(*t), (std::vector<Seen>{{0, seen}})) << actual;
  }
}

// A stream with its buffers and one transfer in slot 0, as after a start,
// but stopped: the completion function must retire whatever comes back.
class StoppedStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vorla::uvc::allocate_stream_buffers(s_), UVC_SUCCESS);
    // Comes after the allocation and puts the numbering back, so the first finished frame has
    // sequence 1.
    vorla::uvc::reset_for_start(s_);
    vorla::uvc::TransferSlot &slot = s_.transfers[0];
    slot.buffer = std::make_unique<std::uint8_t[]>(64);
    slot.transfer.reset(libusb_alloc_transfer(0));
    // The callback receives nothing but the transfer, so user_data has to carry the stream.
    libusb_fill_bulk_transfer(slot.transfer.get(), nullptr, 0x82, slot.buffer.get(), 64,
                              _uvc_stream_callback, &s_.pub, 0);
    // One whole frame in the buffer: a 2-byte header with end of frame.
    const Bytes frame{2, 0x02, 7, 8, 9};
    std::copy(frame.begin(), frame.end(), slot.buffer.get());
    // Set by hand because libusb never completes this transfer: 5 of the 64 bytes count as
    // received.
    slot.transfer->actual_length = static_cast<int>(frame.size());
  }
  UvcStreamHandlePrivate s_;
};

TEST_F(StoppedStream, CompletedDataIsAssembledAndTheTransferRetired) {
  libusb_transfer *t = s_.transfers[0].transfer.get();
  t->status = LIBUSB_TRANSFER_COMPLETED;
  _uvc_stream_callback(t);
  // The end-of-frame bit in the header (0x02) finishes the frame within this one payload, so it is
  // already in the ready buffer. The 2 header bytes are stripped, which leaves 7, 8, 9.
  EXPECT_EQ(s_.ready.buffers.seq, 1u);
  EXPECT_EQ(Bytes(s_.ready.buffers.data.get(), s_.ready.buffers.data.get() + s_.ready.buffers.size), (Bytes{7, 8, 9}));
  EXPECT_TRUE(vorla::uvc::all_transfers_retired(s_));
  // Retiring gives up the slot's buffer as well, so the frame compared above must be a copy and
  // not a view into the transfer.
  EXPECT_EQ(s_.transfers[0].buffer, nullptr);
}

TEST_F(StoppedStream, OtherStatusesCarryNoDataAndRetire) {
  for (libusb_transfer_status status :
       {LIBUSB_TRANSFER_TIMED_OUT, LIBUSB_TRANSFER_STALL, LIBUSB_TRANSFER_OVERFLOW,
        LIBUSB_TRANSFER_ERROR, LIBUSB_TRANSFER_CANCELLED, LIBUSB_TRANSFER_NO_DEVICE}) {
    SCOPED_TRACE(status);
    // The callback has retired the transfer of the previous case, so each status needs a new one
    // and a reset stream.
    SetUp();
    s_.transfers[0].transfer->status = status;
    _uvc_stream_callback(s_.transfers[0].transfer.get());
    // The buffer still holds a whole frame with its length set, so a sequence of 0 shows that the
    // status alone kept the data out.
    EXPECT_EQ(s_.ready.buffers.seq, 0u);
    EXPECT_EQ(s_.assembly.frame.size, 0u);
    EXPECT_TRUE(vorla::uvc::all_transfers_retired(s_));
  }
}

// What a transfer that comes back with data missing means for the frame in
// progress: it is marked, so that it never passes for a whole one even when
// its size comes out right.
class LostData : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vorla::uvc::allocate_stream_buffers(s_), UVC_SUCCESS);
    vorla::uvc::reset_for_start(s_);
  }
  // Passes a payload straight to the assembly, without a transfer, to place data before and after
  // the transfer under test.
  void feed(const Bytes &p) { _uvc_process_payload(&s_.pub, p.data(), p.size()); }
  // Hands `t` to the completion function from slot 0; the stream is not
  // running, so the transfer retires afterwards.
  void complete(libusb_transfer *t, std::unique_ptr<std::uint8_t[]> buffer) {
    // The slot takes over both the transfer and its buffer, and retiring lets go of them. Callers
    // must therefore set status and lengths beforehand and leave `t` alone afterwards.
    s_.transfers[0].transfer.reset(t);
    s_.transfers[0].buffer = std::move(buffer);
    _uvc_stream_callback(t);
    ASSERT_TRUE(vorla::uvc::all_transfers_retired(s_));
  }
  UvcStreamHandlePrivate s_;
};

TEST_F(LostData, IsochronousPacketsWithAnErrorStatusMarkTheFrame) {
  const struct {
    libusb_transfer_status status;
    std::uint8_t damage;
  } cases[] = {
      {LIBUSB_TRANSFER_COMPLETED, 0},
      {LIBUSB_TRANSFER_ERROR, UVC_FRAME_DAMAGE_DROPPED},     // -EXDEV, -EPROTO, ...
      {LIBUSB_TRANSFER_STALL, UVC_FRAME_DAMAGE_DROPPED},     // the frame cut by a halt
      {LIBUSB_TRANSFER_OVERFLOW, UVC_FRAME_DAMAGE_DROPPED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.status);
    // Starts each case with a fresh stream, which is why the sequence below is 1 every time.
    SetUp();
    constexpr int kPackets = 3, kSlot = 16;
    auto buffer = std::make_unique<std::uint8_t[]>(kPackets * kSlot);
    libusb_transfer *t = libusb_alloc_transfer(kPackets);
    libusb_fill_iso_transfer(t, nullptr, 0x82, buffer.get(), kPackets * kSlot, kPackets,
                             _uvc_stream_callback, &s_.pub, 0);
    libusb_set_iso_packet_lengths(t, kSlot);
    const Bytes packets[kPackets] = {{2, 0x00, 1}, {2, 0x00, 2}, {2, 0x02, 3}};
    for (int i = 0; i < kPackets; ++i) {
      // Each packet begins at its own 16-byte slot (0, 16 and 32), although it fills just 3 bytes
      // of it.
      std::copy(packets[i].begin(), packets[i].end(), buffer.get() + i * kSlot);
      t->iso_packet_desc[i].actual_length = static_cast<unsigned>(packets[i].size());
      // The middle packet alone gets the status under test, so the frame still has a good
      // beginning and a good end.
      t->iso_packet_desc[i].status = i == 1 ? c.status : LIBUSB_TRANSFER_COMPLETED;
    }
    // The transfer as a whole reports success; a lost packet can be seen only in its own
    // descriptor.
    t->status = LIBUSB_TRANSFER_COMPLETED;
    complete(t, std::move(buffer));
    EXPECT_EQ(s_.ready.buffers.seq, 1u);
    // Without the middle packet its byte 2 is missing: {1, 3} is still delivered as frame 1, but
    // carries the damage mark.
    EXPECT_EQ(Bytes(s_.ready.buffers.data.get(), s_.ready.buffers.data.get() + s_.ready.buffers.size),
              c.damage ? (Bytes{1, 3}) : (Bytes{1, 2, 3}));
    EXPECT_EQ(s_.ready.buffers.damage, c.damage);
  }
}

TEST_F(LostData, TransfersThatComeBackWithoutTheirDataMarkTheFrame) {
  const struct {
    libusb_transfer_status status;
    int actual_length;
    std::uint8_t damage;
  } cases[] = {
      {LIBUSB_TRANSFER_ERROR, 0, UVC_FRAME_DAMAGE_DROPPED},  // a bulk protocol error
      {LIBUSB_TRANSFER_OVERFLOW, 64, UVC_FRAME_DAMAGE_DROPPED},
      {LIBUSB_TRANSFER_STALL, 0, UVC_FRAME_DAMAGE_DROPPED},
      {LIBUSB_TRANSFER_TIMED_OUT, 10, UVC_FRAME_DAMAGE_DROPPED},
      {LIBUSB_TRANSFER_TIMED_OUT, 0, 0},  // nothing came: nothing lost
      {LIBUSB_TRANSFER_CANCELLED, 0, 0},  // a stop, not a loss
  };
  // The two timed-out cases show that the byte count matters: 10 bytes that arrived and are not
  // used mark the frame, while 0 bytes leave it unmarked.
  for (const auto &c : cases) {
    // The length is part of the trace because two cases share the timed-out status.
    SCOPED_TRACE(::testing::Message() << c.status << ", " << c.actual_length << " bytes");
    SetUp();
    feed({2, 0x00, 1});  // a frame in progress
    auto buffer = std::make_unique<std::uint8_t[]>(64);
    libusb_transfer *t = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(t, nullptr, 0x82, buffer.get(), 64, _uvc_stream_callback, &s_.pub, 0);
    t->status = c.status;
    t->actual_length = c.actual_length;
    complete(t, std::move(buffer));
    // Ends the frame opened before the transfer. The damage becomes visible in the ready buffer
    // only once the frame is finished.
    feed({2, 0x02, 2});
    EXPECT_EQ(s_.ready.buffers.seq, 1u);
    EXPECT_EQ(s_.ready.buffers.damage, c.damage);
  }
}

}  // namespace
}  // namespace uvc_test

namespace uvc_test {
namespace {

// The ten transfers of a start, as libusb will see them.
TEST(TransferShape, TenTransfersOnTheStreamsEndpoint) {
  UvcStreamingInterface sif{};
  sif.bEndpointAddress = 0x82;
  // Nothing is submitted, so the handle does not have to belong to an opened device.
  UvcDeviceHandle devh{};
  UvcStreamHandlePrivate s;
  s.pub.device_handle = &devh;
  s.pub.streaming_interface = &sif;

  const struct {
    vorla::uvc::TransferShape shape;
    libusb_transfer_type type;
  } cases[] = {
      {{true, 32, 3072, 32 * 3072}, LIBUSB_TRANSFER_TYPE_ISOCHRONOUS},
      {{true, 2, 1024, 2 * 1024}, LIBUSB_TRANSFER_TYPE_ISOCHRONOUS},
      {{false, 0, 0, 16384}, LIBUSB_TRANSFER_TYPE_BULK},
  };
  for (const auto &c : cases) {
    // Declared inside the loop, so each shape fills empty slots and the transfers of the previous
    // one are released.
    vorla::uvc::Slots made;
    const vorla::uvc::TransferTarget target{devh.usb_handle, sif.bEndpointAddress,
                                            _uvc_stream_callback, &s.pub};
    ASSERT_EQ(vorla::uvc::make_transfers(target, c.shape, made), UVC_SUCCESS);
    for (const vorla::uvc::TransferSlot &slot : made) {
      const libusb_transfer &t = *slot.transfer;
      EXPECT_EQ(t.type, c.type);
      EXPECT_EQ(t.endpoint, 0x82);
      EXPECT_EQ(t.timeout, 5000u);
      EXPECT_EQ(t.callback, &_uvc_stream_callback);
      EXPECT_EQ(t.user_data, &s.pub);
      EXPECT_EQ(t.buffer, slot.buffer.get());
      // For the isochronous shapes this is packets times packet size, for example 32 * 3072 =
      // 98304 bytes; the bulk shape gives its 16384 directly.
      EXPECT_EQ(static_cast<std::size_t>(t.length), c.shape.transfer_bytes);
      // A bulk transfer has no packet descriptors to look at.
      if (!c.shape.iso) continue;
      // Has to hold before the loop, which uses the transfer's own count to index the descriptors.
      ASSERT_EQ(t.num_iso_packets, static_cast<int>(c.shape.packets));
      for (int i = 0; i < t.num_iso_packets; ++i)
        EXPECT_EQ(t.iso_packet_desc[i].length, c.shape.packet_bytes);
    }
  }
}

}  // namespace
}  // namespace uvc_test
