// Payload processing and frame completion on byte buffers, without USB:
// header lengths, the error bit, frame IDs, end of frame, PTS/SCR skipping,
// metadata, and the bounds of the assembly buffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_builder.h"
#include "stream_internal.h"

namespace uvc_test {
namespace {

// Feeds hand-built payloads to _uvc_process_payload and checks the two sides it works on: the
// frame being assembled and the ready frame, the last one completed. Assembly owns the stream
// state and prepares its buffers before the first payload. payload builds headers with
// recognisable filler bytes, while clocked builds headers with a chosen clock reference, on which
// the detection of repeated payloads rests. The tables run each case on a fresh Assembly, because
// frame ID, sequence number and damage marks carry over from one payload to the next.
constexpr std::uint8_t FID = 0x01, EOF_ = 0x02, PTS = 0x04, SCR = 0x08, ERR = 0x40, EOH = 0x80;

// One payload: header of `header_length` bytes (flags, then PTS/SCR/extra
// bytes numbered 0xA0, 0xA1, ... so that metadata can be recognised) and the
// data bytes.
Bytes payload(std::uint8_t flags, const Bytes &data, std::size_t header_length = 2) {
  // The length byte and the flags are written whatever header_length says, so 2 is the smallest
  // length that matches the bytes. Cases with length 0 or 1, or with a false length, spell out
  // their bytes instead.
  Bytes p{static_cast<std::uint8_t>(header_length), flags};
  for (std::size_t i = 2; i < header_length; ++i) p.push_back(static_cast<std::uint8_t>(0xA0 + i - 2));
  return cat({p, data});
}

// A stream's assembly side, with the buffers a stream gets at open.
class Assembly {
 public:
  // The buffers must exist before the reset and the first payload. EXPECT is used because gtest's
  // ASSERT macros return from the function, which a constructor does not allow.
  Assembly() {
    EXPECT_EQ(vorla::uvc::allocate_stream_buffers(s_), UVC_SUCCESS);
    vorla::uvc::reset_for_start(s_);
  }
  void feed(const Bytes &p) { _uvc_process_payload(&s_.pub, p.data(), p.size()); }
  std::uint32_t ready_seq() const { return s_.ready.buffers.seq; }
  // Copies the bytes out, so the result stays valid when a later completion exchanges the buffers.
  Bytes ready() const { return Bytes(s_.ready.buffers.data.get(), s_.ready.buffers.data.get() + s_.ready.buffers.size); }
  Bytes ready_meta() const {
    return Bytes(s_.ready.buffers.metadata.get(), s_.ready.buffers.metadata.get() + s_.ready.buffers.metadata_size);
  }
  Bytes assembling() const {
    return Bytes(s_.assembly.frame.data.get(), s_.assembly.frame.data.get() + s_.assembly.frame.size);
  }
  UvcStreamHandlePrivate &state() { return s_; }

 private:
  UvcStreamHandlePrivate s_;
};

// The expected values describe the state after the last payload of the case, not after each one.
struct Case {
  std::string name;
  std::vector<Bytes> payloads;
  std::uint32_t ready_seq;  // 0: no frame completed
  Bytes ready;
  Bytes ready_meta;
  Bytes assembling;
};

TEST(PayloadProcessing, HeaderFlagAndFrameCases) {
  // Metadata is what the header holds after its 2 fixed bytes, 4 for PTS and 6 for SCR. With both
  // flags, length 16 leaves 16 - 12 = 4 bytes; the filler starts at 0xA0 in byte 2, so byte 12 is
  // 0xAA. PTS alone with length 8 leaves bytes 6 and 7, 0xA4 and 0xA5. In the FID case, the
  // payload with 4 first completes {1, 2, 3} as frame 1 and then starts the next frame.
  const std::vector<Case> cases = {
      {"end of frame completes the frame",
       {payload(EOH, {1, 2}), payload(EOH | EOF_, {3})}, 1, {1, 2, 3}, {}, {}},
      {"FID change completes the frame before its own data",
       {payload(0, {1}), payload(0, {2}), payload(0, {3}), payload(FID, {4})}, 1, {1, 2, 3}, {}, {4}},
      {"FID change with nothing assembled completes nothing",
       {payload(FID, {}), payload(FID, {7})}, 0, {}, {}, {7}},
      {"end of frame without data completes nothing",
       {payload(EOH | EOF_, {})}, 0, {}, {}, {}},
      {"end of frame without data leaves the assembled bytes",
       {payload(0, {5, 6}), payload(EOF_, {})}, 0, {}, {}, {5, 6}},
      {"error bit drops the whole payload",
       {payload(0, {1}), payload(ERR | EOF_, {2}), payload(EOF_, {3})}, 1, {1, 3}, {}, {}},
      {"error bit hides the frame ID change too",
       {payload(0, {1}), payload(ERR | FID, {2}), payload(0, {3})}, 0, {}, {}, {1, 3}},
      {"header longer than the payload is dropped",
       {payload(0, {1}), Bytes{9, EOF_, 0, 0}, payload(EOF_, {2})}, 1, {1, 2}, {}, {}},
      {"header length 0: every byte is data", {Bytes{0, 0x42, 0x43}}, 0, {}, {}, {0, 0x42, 0x43}},
      {"header length 1: no flags, the rest is data", {Bytes{1, EOF_, 0x43}}, 0, {}, {}, {EOF_, 0x43}},
      {"header length 12 with PTS and SCR: no metadata",
       {payload(PTS | SCR | EOF_, {1}, 12)}, 1, {1}, {}, {}},
      {"header length 16 with PTS and SCR: 4 metadata bytes",
       {payload(PTS | SCR | EOF_, {1}, 16)}, 1, {1}, {0xAA, 0xAB, 0xAC, 0xAD}, {}},
      {"PTS only: the header after its 4 bytes is metadata",
       {payload(PTS | EOF_, {1}, 8)}, 1, {1}, {0xA4, 0xA5}, {}},
      {"flags that need more header than there is: no metadata",
       {payload(PTS | SCR | EOF_, {1}, 4)}, 1, {1}, {}, {}},
      {"metadata of every payload of a frame is kept in order",
       {payload(0, {1}, 3), payload(EOF_, {2}, 4)}, 1, {1, 2}, {0xA0, 0xA0, 0xA1}, {}},
      {"an empty payload is ignored", {Bytes{}, payload(EOF_, {1})}, 1, {1}, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Assembly a;
    for (const Bytes &p : c.payloads) a.feed(p);
    EXPECT_EQ(a.ready_seq(), c.ready_seq);
    EXPECT_EQ(a.ready(), c.ready);
    EXPECT_EQ(a.ready_meta(), c.ready_meta);
    EXPECT_EQ(a.assembling(), c.assembling);
  }
}

TEST(PayloadProcessing, SequenceNumbersCountCompletedFrames) {
  Assembly a;
  for (std::uint8_t frame = 0; frame < 5; ++frame) {
    // The frame ID toggles between frames. The end-of-frame bit has already completed the frame by
    // then, so the toggle finds nothing assembled and must not count a second one.
    const std::uint8_t fid = frame & 1;
    a.feed(payload(fid, {frame}));
    a.feed(payload(fid | EOF_, {static_cast<std::uint8_t>(frame + 100)}));
    EXPECT_EQ(a.ready_seq(), frame + 1u);
    EXPECT_EQ(a.ready(), (Bytes{frame, static_cast<std::uint8_t>(frame + 100)}));
  }
}

TEST(PayloadProcessing, CompletionExchangesBuffersWithoutCopying) {
  Assembly a;
  const std::uint8_t *assembling = a.state().assembly.frame.data.get();
  const std::uint8_t *ready = a.state().ready.buffers.data.get();
  // With neither PTS nor SCR flagged, 12 of the 14 header bytes are metadata, so the check for an
  // emptied metadata size below has something to clear.
  a.feed(payload(EOF_, {1, 2, 3}, 14));
  // The two pointers have changed places, which a copy of the bytes would not do.
  EXPECT_EQ(a.state().ready.buffers.data.get(), assembling);
  EXPECT_EQ(a.state().assembly.frame.data.get(), ready);
  EXPECT_EQ(a.state().assembly.frame.size, 0u);
  EXPECT_EQ(a.state().assembly.frame.metadata_size, 0u);
  // The assembly side already carries the number of the frame to come, one ahead of the ready
  // frame's 1.
  EXPECT_EQ(a.state().assembly.frame.seq, 2u);
  EXPECT_NE(a.state().ready.time.tv_sec + a.state().ready.time.tv_nsec, 0);
}

TEST(PayloadProcessing, AFrameLargerThanTheBufferIsDroppedWhole) {
  Assembly a;
  const Bytes chunk(1u << 20, 0x5A);  // 16 chunks fill the buffer exactly
  for (int i = 0; i < 16; ++i) a.feed(payload(0, chunk));
  // A frame that fills the buffer to the last byte is still whole; the limit is passed by the next
  // byte.
  EXPECT_EQ(a.state().assembly.frame.size, vorla::uvc::kFrameBufferBytes);
  a.feed(payload(0, {1}));  // one byte too many
  // Once a frame has overflowed, its remaining payloads must neither be appended nor start a new
  // frame before the end-of-frame bit arrives.
  for (int i = 0; i < 3; ++i) a.feed(payload(0, chunk));
  a.feed(payload(EOF_, chunk));
  EXPECT_EQ(a.ready_seq(), 0u) << "a truncated frame must not pass for a whole one";
  EXPECT_EQ(a.state().assembly.frame.size, 0u);

  // The next frame is whole and is the first to complete.
  a.feed(payload(FID, {1, 2}));
  a.feed(payload(FID | EOF_, {3}));
  // The dropped frame used up no sequence number.
  EXPECT_EQ(a.ready_seq(), 1u);
  EXPECT_EQ(a.ready(), (Bytes{1, 2, 3}));
}

TEST(PayloadProcessing, AnOverflowingFrameEndedByAFrameIdChangeIsDroppedToo) {
  Assembly a;
  const Bytes chunk(4u << 20, 0x11);
  // Five chunks of 4 MiB make 20 MiB against a buffer of 16 MiB, so the fifth one overflows. No
  // end-of-frame bit follows, which leaves the frame ID change to end the frame.
  for (int i = 0; i < 5; ++i) a.feed(payload(0, chunk));
  a.feed(payload(FID, {9}));  // next frame starts: the oversized one is dropped
  a.feed(payload(FID | EOF_, {8}));
  EXPECT_EQ(a.ready_seq(), 1u);
  EXPECT_EQ(a.ready(), (Bytes{9, 8}));
}

TEST(PayloadProcessing, MetadataBeyondItsBufferIsCutOffAndTheImageKept) {
  Assembly a;
  Bytes expected_meta;
  for (int i = 0; i < 20; ++i) {  // 20 x 253 bytes > 4096
    // 255 is the largest length the header's one-byte field can hold.
    const Bytes p = payload(i == 19 ? EOF_ : 0, {static_cast<std::uint8_t>(i)}, 255);
    expected_meta.insert(expected_meta.end(), p.begin() + 2, p.begin() + 255);
    a.feed(p);
  }
  // The cut falls inside a payload: 16 x 253 = 4048 bytes fit whole, and the 17th header still
  // gives its first 48 bytes. The 20 image bytes are unaffected.
  expected_meta.resize(vorla::uvc::kMetadataBufferBytes);
  EXPECT_EQ(a.ready_seq(), 1u);
  EXPECT_EQ(a.ready().size(), 20u);
  EXPECT_EQ(a.ready_meta(), expected_meta);
}

// A payload as cameras send them: a 12-byte header with PTS and SCR, the
// source clock `stc` standing for the moment it went out.
Bytes clocked(std::uint8_t flags, const Bytes &data, std::uint32_t stc) {
  // The 12 bytes are length, flags, 4 of PTS, 4 of source clock and 2 more of SCR. All but the
  // flags and the clock are fixed, so two calls with equal arguments give identical payloads.
  return cat({Bytes{12, static_cast<std::uint8_t>(EOH | PTS | SCR | flags), 0x10, 0x20, 0x30, 0x40},
              le32(stc), Bytes{0x05, 0x00}, data});
}

// A frame that suffered both carries the two marks combined with a bitwise or.
constexpr std::uint8_t kDropped = UVC_FRAME_DAMAGE_DROPPED;
constexpr std::uint8_t kRepeated = UVC_FRAME_DAMAGE_REPEATED;

struct DamageCase {
  std::string name;
  std::vector<Bytes> payloads;
  Bytes ready;          // the frame completed last
  std::uint8_t damage;  // its marks
};

TEST(PayloadProcessing, LostAndRepeatedPayloadsMarkTheirFrame) {
  // A payload counts as a copy when header and data both equal those of the payload directly
  // before it and the header has a clock reference. An empty payload in between is enough to break
  // the match. In the case with a copy and a loss, keeping the second {2} while losing {3} would
  // give four bytes, the size of the whole frame 1, 2, 3, 4, so size alone could not reveal the
  // damage.
  const std::vector<DamageCase> cases = {
      {"a whole frame carries no mark",
       {clocked(0, {1}, 1), clocked(0, {2}, 2), clocked(EOF_, {3}, 3)}, {1, 2, 3}, 0},
      {"a payload sent twice inside a frame: the copy taken out, the frame marked",
       {clocked(0, {1}, 1), clocked(0, {2}, 2), clocked(0, {2}, 2), clocked(EOF_, {3}, 3)},
       {1, 2, 3}, kRepeated},
      {"the first payload sent twice",
       {clocked(0, {1}, 1), clocked(0, {1}, 1), clocked(EOF_, {2}, 2)}, {1, 2}, kRepeated},
      {"a payload sent three times",
       {clocked(0, {1}, 1), clocked(0, {2}, 2), clocked(0, {2}, 2), clocked(0, {2}, 2),
        clocked(EOF_, {3}, 3)},
       {1, 2, 3}, kRepeated},
      {"the same data at another clock reference is data",
       {clocked(0, {5}, 1), clocked(0, {5}, 2), clocked(EOF_, {5}, 3)}, {5, 5, 5}, 0},
      {"the same header over other data is data",
       {clocked(0, {1}, 1), clocked(0, {2}, 1), clocked(EOF_, {3}, 2)}, {1, 2, 3}, 0},
      {"a copy with a payload between is data",
       {clocked(0, {1}, 1), clocked(0, {}, 2), clocked(0, {1}, 1), clocked(EOF_, {3}, 3)},
       {1, 1, 3}, 0},
      {"without a clock reference equal payloads are data",
       {payload(PTS, {5}, 6), payload(PTS, {5}, 6), payload(PTS | EOF_, {6}, 6)}, {5, 5, 6}, 0},
      {"error bit: the payload dropped, the frame marked",
       {clocked(0, {1}, 1), clocked(ERR, {2}, 2), clocked(EOF_, {3}, 3)}, {1, 3}, kDropped},
      {"header longer than its payload: dropped and marked",
       {clocked(0, {1}, 1), Bytes{40, EOH, 0, 0}, clocked(EOF_, {3}, 3)}, {1, 3}, kDropped},
      {"a copy and a loss that cancel out in size: both marked",
       {clocked(0, {1}, 1), clocked(0, {2}, 2), clocked(0, {2}, 2), clocked(ERR, {3}, 3),
        clocked(EOF_, {4}, 4)},
       {1, 2, 4}, kDropped | kRepeated},
      {"a copy of the last payload after its frame ended marks nothing",
       {clocked(0, {1}, 1), clocked(EOF_, {2}, 2), clocked(EOF_, {2}, 2)}, {1, 2}, 0},
  };
  for (const DamageCase &c : cases) {
    SCOPED_TRACE(c.name);
    Assembly a;
    for (const Bytes &p : c.payloads) a.feed(p);
    // Each case completes exactly one frame. In the last case this also shows that the late copy
    // with its end-of-frame bit does not complete a second one.
    EXPECT_EQ(a.ready_seq(), 1u);
    EXPECT_EQ(a.ready(), c.ready);
    EXPECT_EQ(a.state().ready.buffers.damage, c.damage);
    EXPECT_EQ(a.state().assembly.frame.damage, 0) << "nothing carried into the next frame";
  }
}

// Marks belong to one frame: the next frame is whole again, unless a loss
// at the boundary may have been its first payload.
TEST(PayloadProcessing, MarksStayWithTheFrameTheyBelongTo) {
  // Expectations are checked after each payload, so a mark that shows up too early or too late is
  // caught. The damage stays that of the last completed frame until another one completes.
  struct Step {
    Bytes payload;
    std::uint32_t ready_seq;
    std::uint8_t damage;  // of the ready frame after this payload
  };
  // An error payload still has a readable frame ID, but the payload after it decides: if that one
  // carries the new ID, the loss belongs to the new frame, otherwise to the frame in progress. A
  // header of length 40 on 3 bytes cannot be read at all, so when a new frame follows, both
  // neighbours are marked, and the frame after those is clean again.
  const std::vector<std::pair<std::string, std::vector<Step>>> cases = {
      {"the frame after a marked frame is whole",
       {{clocked(0, {1}, 1), 0, 0},
        {clocked(ERR, {2}, 2), 0, 0},
        {clocked(EOF_, {3}, 3), 1, kDropped},
        {clocked(FID, {4}, 4), 1, kDropped},
        {clocked(FID | EOF_, {5}, 5), 2, 0}}},
      {"an error payload of the next frame marks that frame only",
       {{clocked(0, {1}, 1), 0, 0},
        {clocked(ERR | FID, {2}, 2), 0, 0},
        {clocked(FID, {3}, 3), 1, 0},
        {clocked(FID | EOF_, {4}, 4), 2, kDropped}}},
      {"an error payload with a frame ID that goes nowhere marks the frame in progress",
       {{clocked(0, {1}, 1), 0, 0},
        {clocked(ERR | FID, {2}, 2), 0, 0},
        {clocked(EOF_, {3}, 3), 1, kDropped}}},
      {"an unreadable payload just before a new frame marks both",
       {{clocked(0, {1}, 1), 0, 0},
        {Bytes{40, EOH, 0}, 0, 0},
        {clocked(FID, {2}, 2), 1, kDropped},
        {clocked(FID | EOF_, {3}, 3), 2, kDropped},
        {clocked(0, {4}, 4), 2, kDropped},
        {clocked(EOF_, {5}, 5), 3, 0}}},
      {"an unreadable payload between frames marks the next",
       {{clocked(EOF_, {1}, 1), 1, 0},
        {Bytes{40, EOH, 0}, 1, 0},
        {clocked(FID | EOF_, {2}, 2), 2, kDropped}}},
  };
  for (const auto &[name, steps] : cases) {
    SCOPED_TRACE(name);
    Assembly a;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      a.feed(steps[i].payload);
      EXPECT_EQ(a.ready_seq(), steps[i].ready_seq) << "after payload " << i;
      EXPECT_EQ(a.state().ready.buffers.damage, steps[i].damage) << "after payload " << i;
    }
  }
}

// The losses the transfer completion reports: a halt cuts the frame in
// progress only; a loss that nothing places marks the frame in progress
// and, when the next header begins a frame, that one too.
TEST(PayloadProcessing, LossesReportedByTheTransfers) {
  {
    SCOPED_TRACE("a halt cuts the frame in progress");
    Assembly a;
    a.feed(clocked(0, {1}, 1));
    // Called while frame {1} is being assembled, so the mark goes to that frame, which the frame
    // ID change below then completes.
    vorla::uvc::note_frame_cut(a.state().assembly);
    a.feed(clocked(FID, {2}, 2));
    EXPECT_EQ(a.ready_seq(), 1u);
    EXPECT_EQ(a.state().ready.buffers.damage, kDropped);
    a.feed(clocked(FID | EOF_, {3}, 3));
    EXPECT_EQ(a.ready_seq(), 2u);
    EXPECT_EQ(a.state().ready.buffers.damage, 0) << "the frame after the halt is whole";
  }
  {
    SCOPED_TRACE("a halt between frames cuts nothing");
    Assembly a;
    a.feed(clocked(EOF_, {1}, 1));
    // The end-of-frame bit has just completed the frame, so nothing is in progress to be marked
    // and the next frame stays clean.
    vorla::uvc::note_frame_cut(a.state().assembly);
    a.feed(clocked(FID | EOF_, {2}, 2));
    EXPECT_EQ(a.ready_seq(), 2u);
    EXPECT_EQ(a.state().ready.buffers.damage, 0);
  }
  {
    SCOPED_TRACE("a lost packet inside a frame");
    Assembly a;
    a.feed(clocked(0, {1}, 1));
    vorla::uvc::note_payload_lost(a.state().assembly);
    a.feed(clocked(0, {2}, 2));
    a.feed(clocked(EOF_, {3}, 3));
    // The note adds no bytes; the image holds just what arrived, and the mark alone tells of the
    // gap.
    EXPECT_EQ(a.ready(), (Bytes{1, 2, 3}));
    EXPECT_EQ(a.state().ready.buffers.damage, kDropped);
    // The payload after the loss went on with the same frame, so the loss is settled there and
    // does not reach this one.
    a.feed(clocked(FID | EOF_, {4}, 4));
    EXPECT_EQ(a.state().ready.buffers.damage, 0);
  }
  {
    SCOPED_TRACE("a lost packet breaks a repeat: the payload after it is data");
    Assembly a;
    a.feed(clocked(0, {1}, 1));
    vorla::uvc::note_payload_lost(a.state().assembly);
    // Identical to the payload before the loss, yet kept: with a packet missing in between, it no
    // longer directly follows its twin.
    a.feed(clocked(0, {1}, 1));
    a.feed(clocked(EOF_, {3}, 3));
    EXPECT_EQ(a.ready(), (Bytes{1, 1, 3}));
    EXPECT_EQ(a.state().ready.buffers.damage, kDropped);
  }
}

// A run forgets the marks and the learned clock habit of the run before.
TEST(PayloadProcessing, AStartForgetsMarksAndHabits) {
  Assembly a;
  a.feed(clocked(0, {1}, 1));
  // Different data under the same clock value teaches the stream that this clock does not advance
  // with every payload.
  a.feed(clocked(0, {2}, 1));  // the clock stands still
  a.feed(clocked(ERR, {3}, 2));
  EXPECT_TRUE(a.state().assembly.clock_stands_still);
  vorla::uvc::reset_for_start(a.state());
  EXPECT_FALSE(a.state().assembly.clock_stands_still);
  a.feed(clocked(0, {1}, 1));
  // The repeat is recognised and taken out, as on a new stream, which leaves {1, 3}.
  a.feed(clocked(0, {1}, 1));
  a.feed(clocked(EOF_, {3}, 3));
  EXPECT_EQ(a.ready(), (Bytes{1, 3}));
  // An exact match: the dropped mark from before the reset must not be mixed in.
  EXPECT_EQ(a.state().ready.buffers.damage, kRepeated);
}

TEST(PayloadProcessing, NullAndUnopenedStreamsAreIgnored) {
  const Bytes p = payload(EOF_, {1});
  _uvc_process_payload(nullptr, p.data(), p.size());
  // Has had no allocate_stream_buffers call, so the payload must be turned away before anything is
  // written to a buffer.
  UvcStreamHandlePrivate unopened;  // no buffers
  _uvc_process_payload(&unopened.pub, p.data(), p.size());
  EXPECT_EQ(unopened.ready.buffers.seq, 0u);
  Assembly a;
  // A null pointer with a length of 5: the length alone must not lead to a read.
  _uvc_process_payload(&a.state().pub, nullptr, 5);
  EXPECT_EQ(a.ready_seq(), 0u);
}

}  // namespace
}  // namespace uvc_test
