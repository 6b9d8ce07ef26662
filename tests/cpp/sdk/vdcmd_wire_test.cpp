// vdcmd commands on the wire of the virtual camera over USB: the transfers of
// each command byte for byte, the write and read limits, bit-15 addressing,
// the completion wait with scripted status sequences, the switch to the
// Linux I2C transport and back, and commands from several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "liboskel.h"
#include "support/camera_fixture.h"
#include "support/log_lines.h"
#include "support/stdout_capture.h"
#include "support/test_bytes.h"

namespace sdk_test {
namespace {

using Lines = std::vector<std::string>;

// Copies the camera's record of commands it has run, in index order, so a test can check what
// arrived as well as what went over the wire. It is separate from the wire log: vcam_wire_clear
// leaves it alone, which is why a test that clears the wire between two commands still counts
// both.
std::vector<vcam_command> commands(int device = 0) {
  // The count is clamped at zero because a negative int cast to size_t would ask the vector for an
  // enormous size.
  std::vector<vcam_command> all(static_cast<std::size_t>(std::max(0, vcam_command_count(device))));
  for (std::size_t i = 0; i < all.size(); ++i) vcam_command_get(device, static_cast<int>(i), &all[i]);
  return all;
}

// Fixture for the tests that need an open camera. They compare the wire log from its first entry,
// so SetUp has to leave that log empty and the USB transports registered; a transfer added to the
// start-up path and left in the log would break nearly all of them.
class VdcmdWire : public CameraTest {
 protected:
  // Replaces the base SetUp without calling it, so start_open_thermal has to do the whole
  // preparation.
  void SetUp() override { start_open_thermal(); }
};

// Pins how a standard write is split. Data goes in chunks of at most 256 bytes, and each chunk
// gets its own block with the address advanced and the chunk's length, both big-endian. Here 300
// bytes become 256 at 0x1000 and 44 at 0x1100.
TEST_F(VdcmdWire, StandardWriteOf300Bytes) {
  const Bytes data = counting(300, 7);
  StandardCmd block{{0x01, 0x81}, {0x00, 0x00, 0x10, 0x00}, {0, 0}};
  ASSERT_EQ(standard_cmd_write(&block, 300, data.data()), 0);
  // Data starts at 0x1d08, right behind the 8-byte block. All but the last 8 bytes of a chunk are
  // placed with bit 15 set in pieces of up to 64, and the last 8 go to the plain register, which
  // starts the command and the wait. For 256 bytes that is 64 + 64 + 64 + 56 = 248 placed, then 8
  // at 0x1d08 + 248 = 0x1e00. For 44 bytes it is 36 placed, then 8 at 0x1d08 + 36 = 0x1d2c.
  EXPECT_EQ(describe(wire_log()), (Lines{
                                      out(0x9d00, {0x01, 0x81, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00}),
                                      out(0x9d08, slice(data, 0, 64)),
                                      out(0x9d48, slice(data, 64, 64)),
                                      out(0x9d88, slice(data, 128, 64)),
                                      out(0x9dc8, slice(data, 192, 56)),
                                      out(0x1e00, slice(data, 248, 8)),
                                      kPoll,
                                      out(0x9d00, {0x01, 0x81, 0x00, 0x00, 0x11, 0x00, 0x00, 0x2c}),
                                      out(0x9d08, slice(data, 256, 36)),
                                      out(0x1d2c, slice(data, 292, 8)),
                                      kPoll,
                                  }));
  // The camera ran two commands, each with its whole chunk.
  const auto ran = commands();
  // This has to be an ASSERT, since the lines below index both entries.
  ASSERT_EQ(ran.size(), 2u);
  EXPECT_EQ(ran[0].addr, 0x1000u);
  EXPECT_EQ(Bytes(ran[0].payload, ran[0].payload + ran[0].payload_len), slice(data, 0, 256));
  EXPECT_EQ(ran[1].addr, 0x1100u);
  EXPECT_EQ(Bytes(ran[1].payload, ran[1].payload + ran[1].payload_len), slice(data, 256, 44));
}

// Checks the raw setup fields that describe() condenses elsewhere. With no data the block itself
// is the waited write, so it goes to 0x1d00 without bit 15 and one status read of 0x0200 follows.
// The plain read afterwards adds a single transfer and no poll.
TEST_F(VdcmdWire, UsbSetupPacketsOfWriteReadAndPoll) {
  const Bytes data{1, 2, 3};
  StandardCmd block{{0x0a, 0x01}, {0, 0, 0, 0}, {0, 0}};
  ASSERT_EQ(standard_cmd_write(&block, 0, nullptr), 0);
  Bytes reply(4);
  ASSERT_EQ(i2c_usb_data_read(0x44, 0x78, 0x1d10, 4, reply.data()), 0);
  const auto wire = wire_log();
  ASSERT_EQ(wire.size(), 3u);
  struct Setup {
    std::uint8_t type, request;
    std::uint16_t value, index, length;
  };
  // Writes use request type 0x41 and reads 0xc1, whose top bit marks device-to-host in USB. The
  // register travels in the index and 0x78 in the value.
  const Setup expected[] = {{0x41, 0x45, 0x78, 0x1d00, 8}, {0xc1, 0x44, 0x78, 0x0200, 1},
                            {0xc1, 0x44, 0x78, 0x1d10, 4}};
  for (std::size_t i = 0; i < wire.size(); ++i) {
    EXPECT_EQ(wire[i].request_type, expected[i].type) << i;
    EXPECT_EQ(wire[i].request, expected[i].request) << i;
    EXPECT_EQ(wire[i].value, expected[i].value) << i;
    EXPECT_EQ(wire[i].index, expected[i].index) << i;
    EXPECT_EQ(wire[i].length, expected[i].length) << i;
  }
  EXPECT_EQ(wire[0].data, (Bytes{0x0a, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(vcam_temperature_mode(0), 1);  // the camera understood y16_preview_start
}

// A long command has a 16-byte block, so its data starts at 0x1d10 instead of 0x1d08. The split is
// otherwise that of a standard chunk: 100 bytes are 64 + 28 placed and 8 waited at 0x1d10 + 92 =
// 0x1d6c.
TEST_F(VdcmdWire, LongWriteOf100BytesAndOfOneByte) {
  const Bytes data = counting(100, 0x80);
  LongCmd block{};
  block.cmd_id[0] = 0x01;
  block.cmd_id[1] = 0x10;
  ASSERT_EQ(long_cmd_write(&block, 0x0001, 0x00020003, 0x00040005, 100, data.data()), 0);
  // The two id bytes go as stored, then a 16-bit parameter, two 32-bit parameters and a 32-bit
  // length, all big-endian: 2 + 2 + 4 + 4 + 4 = 16 bytes, with 100 ending up as 00 00 00 64.
  const Bytes head{0x01, 0x10, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03,
                   0x00, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00, 0x64};
  EXPECT_EQ(describe(wire_log()), (Lines{out(0x9d00, head), out(0x9d10, slice(data, 0, 64)),
                                         out(0x9d50, slice(data, 64, 28)),
                                         out(0x1d6c, slice(data, 92, 8)), kPoll}));
  vcam_wire_clear();
  LongCmd one{};
  const std::uint8_t byte = 0xa5;
  // With 8 bytes or fewer nothing is left to place ahead, so the single byte is itself the waited
  // write. The block still goes first with bit 15 set, because sending it to the plain register
  // would start the wait before the data is there.
  ASSERT_EQ(long_cmd_write(&one, 0, 0, 0, 1, &byte), 0);
  EXPECT_EQ(describe(wire_log()),
            (Lines{out(0x9d00, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), out(0x1d10, {0xa5}), kPoll}));
}

// A short read fetches at most 63 bytes at a time from 0x1d04, behind its 4-byte block, so 100
// bytes take 63 + 37. The block is sent again unchanged before the second piece, with the full
// length 0x64 and the same address; the comparison of the whole buffer shows that the second piece
// carries on at byte 63.
TEST_F(VdcmdWire, ShortReadOf100BytesTakesTwoPieces) {
  const Bytes memory = counting(100, 0x30);
  ASSERT_EQ(vcam_data_write(0, 0x1234, memory.data(), memory.size()), 0);
  ShortCmd block{0x80, 100, {0x12, 0x34}};
  Bytes buffer(100);
  ASSERT_EQ(short_cmd_read(&block, 100, buffer.data()), 0);
  EXPECT_EQ(describe(wire_log()), (Lines{out(0x1d00, {0x80, 0x64, 0x12, 0x34}), kPoll, in(0x1d04, 63),
                                         out(0x1d00, {0x80, 0x64, 0x12, 0x34}), kPoll, in(0x1d04, 37)}));
  EXPECT_EQ(buffer, memory);
}

// Unlike the standard and long writes, the short write sends its block as a waited write with a
// poll of its own before any data. The data then keeps only its last 4 bytes for the waited write:
// 2 are placed at 0x1d04 and 4 go to 0x1d06, followed by a second poll.
TEST_F(VdcmdWire, ShortWriteOf6Bytes) {
  const Bytes data{0xde, 0xad, 0xbe, 0xef, 0x01, 0x02};
  ShortCmd block{0x81, 6, {0x00, 0x40}};
  ASSERT_EQ(short_cmd_write(&block, 6, data.data()), 0);
  EXPECT_EQ(describe(wire_log()), (Lines{out(0x1d00, {0x81, 0x06, 0x00, 0x40}), kPoll,
                                         out(0x9d04, {0xde, 0xad}), out(0x1d06, {0xbe, 0xef, 0x01, 0x02}),
                                         kPoll}));
  // Reading the camera's memory directly, past the SDK, proves that the bytes landed at the
  // address in the block and in order.
  Bytes memory(6);
  ASSERT_EQ(vcam_data_read(0, 0x0040, memory.data(), memory.size()), 0);
  EXPECT_EQ(memory, data);
}

// Tests both sides of each length limit. An accepted call must produce the exact number of
// transfers, and a refused one must send nothing and print its reason. The two long commands
// differ in limit and in error code: reads stop at 248 with -17, writes at 255 with -1.
TEST_F(VdcmdWire, LimitsOfTheTransportsAndLongCommands) {
  oskel_log_register(0);
  const Bytes data = counting(300);
  Bytes buffer(300);
  LongCmd block{};
  struct Case {
    const char *what;
    std::function<int()> call;
    int result;
    std::size_t transfers;  // 0: nothing reaches the wire
    const char *message;    // printed when refused
  };
  const Case cases[] = {
      {"write 64", [&] { return i2c_usb_data_write(0x45, 0x78, 0x9d10, 64, const_cast<std::uint8_t *>(data.data())); },
       0, 1, ""},
      {"write 65", [&] { return i2c_usb_data_write(0x45, 0x78, 0x9d10, 65, const_cast<std::uint8_t *>(data.data())); },
       -1, 0, "parameter error\n"},
      {"read 256", [&] { return i2c_usb_data_read(0x44, 0x78, 0x1d10, 256, buffer.data()); }, 0, 1, ""},
      {"read 257", [&] { return i2c_usb_data_read(0x44, 0x78, 0x1d10, 257, buffer.data()); }, -1, 0,
       "usb in transfer length out of limitation:256\n"},
      {"long read 248", [&] { return long_cmd_read(&block, 0, 0, 0, 248, buffer.data()); }, 0, 4, ""},
      {"long read 249", [&] { return long_cmd_read(&block, 0, 0, 0, 249, buffer.data()); }, -17, 0,
       "data length out of the limitation\n"},
      // block, 64, 64, 64, 55 placed, 8 waited, poll
      {"long write 255", [&] { return long_cmd_write(&block, 0, 0, 0, 255, data.data()); }, 0, 7, ""},
      {"long write 256", [&] { return long_cmd_write(&block, 0, 0, 0, 256, data.data()); }, -1, 0,
       "data length out of the limitation\n"},
  };
  // The wire is cleared for each case so that the transfer count belongs to that call alone, and
  // the output is captured afresh so that a message from an earlier case cannot satisfy the
  // search.
  for (const Case &c : cases) {
    vcam_wire_clear();
    StdoutCapture capture;
    EXPECT_EQ(c.call(), c.result) << c.what;
    const std::string printed = capture.finish();
    const auto wire = wire_log();
    EXPECT_EQ(wire.size(), c.transfers) << c.what;
    if (c.transfers == 0) {
      // The log prefix ends in "] ", so searching for it together with the message makes sure the
      // message starts the text and is not found in the middle of another one.
      EXPECT_NE(printed.find(std::string("] ") + c.message), std::string::npos) << c.what << ": " << printed;
    }
  }
  // The table only counts transfers, so the longest read is run once more to show that its 248
  // bytes arrive in one transfer from 0x1d10.
  vcam_wire_clear();
  ASSERT_EQ(long_cmd_read(&block, 0, 0, 0, 248, buffer.data()), 0);
  EXPECT_EQ(describe(wire_log()).back(), in(0x1d10, 248));
}

// The same register and bytes are written twice, and only bit 15 differs: 0x9d00 is 0x1d00 with
// that bit set. The first write returns with no status read, the second polls.
TEST_F(VdcmdWire, Bit15WritesDoNotWaitForTheCamera) {
  Bytes eight(8, 0);
  ASSERT_EQ(i2c_usb_data_write(0x45, 0x78, 0x9d00, 8, eight.data()), 0);
  EXPECT_EQ(describe(wire_log()), (Lines{out(0x9d00, eight)}));
  vcam_wire_clear();
  ASSERT_EQ(i2c_usb_data_write(0x45, 0x78, 0x1d00, 8, eight.data()), 0);
  EXPECT_EQ(describe(wire_log()), (Lines{out(0x1d00, eight), kPoll}));
}

// Scripts the status bytes the camera returns and counts the polls. Status 0 ends the wait with
// success, 1 and 2 keep it going, and a value with higher bits set ends it at once with -16, even
// if bit 1 is set too: 0x0a is 8 + 2 and is reported as error 10. Running out of budget also gives
// -16, so only the message tells the two apart.
TEST_F(VdcmdWire, CompletionWaitFollowsTheStatusByte) {
  oskel_log_register(0);
  struct Case {
    const char *what;
    Bytes statuses;
    bool repeat_last;
    int budget;
    int result;
    std::size_t polls;
    const char *message;  // "" when none
  };
  // The last budget is cut to 16 bits: 0x10003 & 0xffff = 3, hence three polls. The cases with
  // repeat_last set keep answering with their final status, so it is the budget that ends them.
  const Case cases[] = {
      {"busy, busy, busy, pending, done", {1, 1, 1, 2, 0}, false, 2000, 0, 5, ""},
      {"done at once", {0}, false, 2000, 0, 1, ""},
      {"error 6", {1, 6}, false, 2000, -16, 2, "vdcmd status error:6\n"},
      {"error bits with pending", {0x0a}, false, 2000, -16, 1, "vdcmd status error:10\n"},
      {"never done, budget 5", {1}, true, 5, -16, 5, "check done fail!\n"},
      {"pending forever, budget 3", {2}, true, 3, -16, 3, "check done fail!\n"},
      // The budget is a 16-bit count.
      {"never done, budget 0x10003", {1}, true, 0x10003, -16, 3, "check done fail!\n"},
  };
  for (const Case &c : cases) {
    vcam_wire_clear();
    // The budget counts polls, not transfers. Budget 5 against a camera that stays busy gives one
    // block write and five status reads, six entries on the wire.
    set_polling_wait_time(c.budget);
    ASSERT_EQ(vcam_fault_status_sequence(0, c.statuses.data(), c.statuses.size(), c.repeat_last), 0);
    StandardCmd block{{0x0a, 0x01}, {0, 0, 0, 0}, {0, 0}};
    StdoutCapture capture;
    EXPECT_EQ(standard_cmd_write(&block, 0, nullptr), c.result) << c.what;
    const std::string printed = capture.finish();
    const Lines wire = describe(wire_log());
    EXPECT_EQ(wire.size(), 1 + c.polls) << c.what;
    EXPECT_EQ(std::count(wire.begin(), wire.end(), kPoll), static_cast<long>(c.polls)) << c.what;
    if (*c.message == '\0') {
      EXPECT_EQ(printed, "") << c.what;
      continue;
    }
    // A failed wait is logged twice: first by the transport's wait function with the cause, and
    // last by the command that gave up because of it. The order matters, as the checks take the
    // first and the last line.
    const auto lines = parse_log(printed);
    ASSERT_GE(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0].function, "i2c_usb_check_access_done") << c.what;
    EXPECT_EQ(lines[0].text, c.message) << c.what;
    // Only the first 12 characters are used, here "vdcmd status" or "check done f", which leaves
    // out the status number that is formatted in at run time.
    EXPECT_TRUE(points_at_source(lines[0], std::string(c.message).substr(0, 12))) << c.what;
    EXPECT_EQ(lines.back().text, "standard command write:send write cmd failed\n") << c.what;
    ASSERT_EQ(vcam_fault_clear(0), 0);
  }
}

// A status read that fails does not abort the command; the wait goes on to the next poll. The wire
// therefore holds the block, two stalled reads and the good one, four entries, and the command
// still returns 0.
TEST_F(VdcmdWire, FailedStatusReadsCountAsBusyPolls) {
  // The first two status reads stall; the third finds the command done.
  ASSERT_EQ(vcam_fault_control(0, 0xc1, 0x44, 0x78, 0x0200, VCAM_FAULT_STALL, 0, 2), 0);
  StandardCmd block{{0x0a, 0x01}, {0, 0, 0, 0}, {0, 0}};
  EXPECT_EQ(standard_cmd_write(&block, 0, nullptr), 0);
  const auto wire = wire_log();
  ASSERT_EQ(wire.size(), 4u);
  EXPECT_EQ(wire[1].result, VCAM_WIRE_STALL);
  EXPECT_EQ(wire[2].result, VCAM_WIRE_STALL);
  EXPECT_EQ(wire[3].result, VCAM_WIRE_OK);
}

// A failed data transfer, in contrast to a failed status read, ends the command at once with -15.
TEST_F(VdcmdWire, FailedTransferEndsTheCommand) {
  oskel_log_register(1);
  // The third placed piece of the first chunk stalls: nothing after it is sent.
  ASSERT_EQ(vcam_fault_control(0, 0x41, 0x45, 0x78, 0x9d88, VCAM_FAULT_STALL, 0, 1), 0);
  const Bytes data = counting(300);
  StandardCmd block{{0x01, 0x81}, {0, 0, 0, 0}, {0, 0}};
  StdoutCapture capture;
  EXPECT_EQ(standard_cmd_write(&block, 300, data.data()), -15);
  EXPECT_EQ(log_texts(capture.finish()),
            (Lines{"uvc_control_cmd filed (uvc_error_code:-15)\n", "standard command write:write buffer failed\n"}));
  // The four entries are the block, the pieces at 0x9d08 and 0x9d48, and the stalled one at
  // 0x9d88. The waited write was never reached, so the camera has no command to run.
  EXPECT_EQ(wire_log().size(), 4u);
  EXPECT_EQ(vcam_command_count(0), 0);
}

// Firmware that does not know a command refuses the vendor request that
// would run it with a STALL, as opposed to running it and reporting an
// error in its status word. The command ends at once with the transfer's
// failure (-15) and says where; nothing runs and no status poll follows; a
// command the camera knows goes through right after, unchanged.
TEST_F(VdcmdWire, ACommandTheFirmwareDoesNotKnowIsStalled) {
  oskel_log_register(1);
  ASSERT_EQ(vcam_fault_unknown_command_stalls(0, 1), 0);
  struct Case {
    const char *name;
    StandardCmd block;
    std::uint16_t length;
    Lines log;
  };
  const Bytes data = counting(6);
  const Case cases[] = {
      {"without data", {{0x77, 0x01}, {0, 0, 0, 0}, {0, 0}}, 0,
       {"uvc_control_cmd filed (uvc_error_code:-15)\n", "standard command write:send write cmd failed\n"}},
      // The data goes first, placed without a wait; the waited write that
      // would run the command is the one refused.
      {"with data", {{0x77, 0x81}, {0, 0, 0, 0}, {0, 0}}, 6,
       {"uvc_control_cmd filed (uvc_error_code:-15)\n", "standard command write:send write cmd failed\n"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vcam_wire_clear();
    // The table is const, so each run passes the SDK a copy of its own.
    StandardCmd block = c.block;
    StdoutCapture capture;
    EXPECT_EQ(standard_cmd_write(&block, c.length, c.length ? data.data() : nullptr), -15);
    EXPECT_EQ(log_texts(capture.finish()), c.log);
    const auto wire = wire_log();
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire.back().result, VCAM_WIRE_STALL) << "the last request is the refused one";
    EXPECT_TRUE(std::none_of(wire.begin(), wire.end(), [](const auto &w) { return w.index == 0x0200; }))
        << "no status poll after a refused command";
    EXPECT_EQ(vcam_command_count(0), 0);
  }
  StandardCmd known{{0x0a, 0x01}, {0, 0, 0, 0}, {0, 0}};
  EXPECT_EQ(standard_cmd_write(&known, 0, nullptr), 0);
  ASSERT_EQ(vcam_command_count(0), 1);
  // The camera reports the id as a number with the first id byte lowest: {0x0a, 0x01} becomes
  // 0x010a. The address and length in the same block are big-endian.
  EXPECT_EQ(commands()[0].cmd_id, 0x010a);
}

// Emptied handles stand for the state before registration: a command then returns -13 without
// touching the wire. An unknown type returns -14 and changes nothing, which is checked both ways:
// it registers nothing when the handles are empty and does not displace the USB transports once
// they are set.
TEST_F(VdcmdWire, NothingIsSentBeforeRegistrationOrAfterAnUnknownType) {
  vdcmd_read_hanle = {};
  vdcmd_write_hanle = {};
  StandardCmd block{{0x0a, 0x01}, {0, 0, 0, 0}, {0, 0}};
  EXPECT_EQ(standard_cmd_write(&block, 0, nullptr), -13);
  EXPECT_EQ(vdcmd_init_by_type(3), -14);
  EXPECT_EQ(standard_cmd_write(&block, 0, nullptr), -13);
  EXPECT_TRUE(wire_log().empty());
  ASSERT_EQ(vdcmd_init(), 0);
  EXPECT_EQ(vdcmd_init_by_type(3), -14);  // keeps the USB transports
  EXPECT_EQ(standard_cmd_write(&block, 0, nullptr), 0);
  EXPECT_EQ(describe(wire_log()), (Lines{out(0x1d00, {0x0a, 0x01, 0, 0, 0, 0, 0, 0}), kPoll}));
}

// The transports are chosen through the global handles, so the same block and call take another
// path after vdcmd_init_by_type(2), and vdcmd_init brings USB back. On I2C the device appears as
// 0x3c, which is 0x78 shifted right by one.
TEST_F(VdcmdWire, SwitchingToLinuxI2cAndBack) {
  StandardCmd block{{0x0a, 0x01}, {0, 0, 0, 0}, {0, 0}};
  ASSERT_EQ(vdcmd_init_by_type(2), 0);
  ASSERT_EQ(standard_cmd_write(&block, 0, nullptr), 0);
  // The block with its register in front, then the status poll as a
  // register-pointer write and a one-byte read.
  EXPECT_EQ(describe(wire_log()),
            (Lines{"i2c 3c w 1d 00 0a 01 00 00 00 00 00 00", "i2c 3c w 02 00", "i2c 3c r 1"}));
  vcam_wire_clear();
  ASSERT_EQ(vdcmd_init(), 0);
  ASSERT_EQ(standard_cmd_write(&block, 0, nullptr), 0);
  EXPECT_EQ(describe(wire_log()), (Lines{out(0x1d00, {0x0a, 0x01, 0, 0, 0, 0, 0, 0}), kPoll}));
  // Two, because the commands sent over either transport reach the same camera, and clearing the
  // wire did not clear its record.
  EXPECT_EQ(vcam_command_count(0), 2);
}

TEST_F(VdcmdWire, StandardReadOverLinuxI2c) {
  // A read command (sub-command bit 7 set) whose reply the camera leaves in
  // the standard data window.
  ASSERT_EQ(vcam_command_register(
                0, 0x8405, VCAM_BLOCK_STANDARD,
                [](void *, const vcam_command *, uint8_t *reply, size_t cap, size_t *len) -> uint8_t {
                  // The handler fills the whole reply space rather than 4 bytes, so the length of
                  // the read is decided by the caller's request and not by the camera. The id
                  // 0x8405 it is registered under matches the block bytes {0x05, 0x84}.
                  for (size_t i = 0; i < cap; ++i) reply[i] = static_cast<uint8_t>(0xf0 + i);
                  *len = cap;
                  return 0;
                },
                nullptr),
            0);
  ASSERT_EQ(vdcmd_init_by_type(2), 0);
  StandardCmd block{{0x05, 0x84}, {0x03, 0, 0, 0}, {0, 0}};
  Bytes reply(4);
  ASSERT_EQ(standard_cmd_read(&block, 4, reply.data()), 0);
  EXPECT_EQ(reply, (Bytes{0xf0, 0xf1, 0xf2, 0xf3}));
  // The requested length is written into the last two block bytes as 00 04. The reply is fetched
  // only after the status poll, by pointing at 0x1d08 and reading 4 bytes.
  EXPECT_EQ(describe(wire_log()),
            (Lines{"i2c 3c w 1d 00 05 84 03 00 00 00 00 04", "i2c 3c w 02 00", "i2c 3c r 1", "i2c 3c w 1d 08",
                   "i2c 3c r 4"}));
}

// Each thread marks its traffic with one byte, 0xa0 plus its number, used both as the top address
// byte and as all of its data. Any transfer can then be traced to its sender from the bytes alone.
TEST_F(VdcmdWire, CommandsFromSeveralThreadsNeverInterleaveOnTheWire) {
  constexpr int kThreads = 3;
  constexpr int kCommands = 6;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const Bytes data(300, static_cast<std::uint8_t>(0xa0 + t));
      for (int i = 0; i < kCommands; ++i) {
        StandardCmd block{{0x01, 0x81}, {static_cast<std::uint8_t>(0xa0 + t), 0, 0, 0}, {0, 0}};
        EXPECT_EQ(standard_cmd_write(&block, 300, data.data()), 0);
      }
    });
  }
  for (auto &th : threads) th.join();

  // Every chunk runs from its block to its status poll without a foreign
  // transfer in between, and the camera saw every chunk whole.
  const auto wire = wire_log();
  // A 300-byte write takes 7 transfers for its first chunk and 4 for its second, so 3 threads with
  // 6 commands each give 3 * 6 * 11 = 198.
  ASSERT_EQ(wire.size(), static_cast<std::size_t>(kThreads * kCommands * 11));
  // The marker of the thread whose chunk is under way, or -1 between chunks. Because it resets at
  // each poll, the loop demands that chunks stay whole, not that the two chunks of one command are
  // adjacent.
  int owner = -1;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    const Transfer &t = wire[i];
    if (t.request_type == 0x41 && t.index == 0x9d00) {
      EXPECT_EQ(owner, -1) << "block inside another chunk at " << i;
      // Byte 2 of the block is the top address byte. The second chunk adds only 0x100 to the
      // address, so the marker is the same in both.
      owner = t.data.at(2);
    } else if (t.request_type == 0x41) {
      EXPECT_EQ(t.data, Bytes(t.data.size(), static_cast<std::uint8_t>(owner))) << "transfer " << i;
    } else {
      owner = -1;  // the poll ends the chunk
    }
  }
  const auto ran = commands();
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kThreads * kCommands * 2));
  for (const vcam_command &c : ran) {
    const auto owner_byte = static_cast<std::uint8_t>(c.addr >> 24);
    EXPECT_EQ(Bytes(c.payload, c.payload + c.payload_len), Bytes(c.payload_len, owner_byte));
  }
}

// Both probes read one byte at 0x000c and need no command or completion wait; they differ in
// transport and in the log text. The log prints the status in decimal, 0x5a as 90.
TEST_F(VdcmdWire, DeviceStatusProbes) {
  oskel_log_register(0);
  ASSERT_EQ(vcam_set_device_status(0, 0x5a), 0);
  std::uint8_t status = 0;
  StdoutCapture capture;
  ASSERT_EQ(i2c_usb_detect_device_status(&status), 0);
  EXPECT_EQ(status, 0x5a);
  EXPECT_EQ(log_texts(capture.finish()), (Lines{"data = 90\n"}));
  EXPECT_EQ(describe(wire_log()), (Lines{in(0x000c, 1)}));

  vcam_wire_clear();
  // Reset so that the second check cannot pass on the value the first probe left behind.
  status = 0;
  StdoutCapture capture_i2c;
  ASSERT_EQ(i2c_detect_device_status(&status), 0);
  EXPECT_EQ(status, 0x5a);
  EXPECT_EQ(log_texts(capture_i2c.finish()), (Lines{"status = 90\n"}));
  EXPECT_EQ(describe(wire_log()), (Lines{"i2c 3c w 00 0c", "i2c 3c r 1"}));
}

// A length of zero is sent as a one-byte stage holding 0, whether or not a buffer is given. A null
// buffer with a length of 3 keeps the length and sends three zero bytes.
TEST_F(VdcmdWire, ControlTransferWithoutDataHasAOneByteStage) {
  ASSERT_EQ(uvc_control_cmd(0x41, 0x45, 0x78, 0x9d00, nullptr, 0, 1000), 0);
  Bytes four{1, 2, 3, 4};
  ASSERT_EQ(uvc_control_cmd(0x41, 0x45, 0x78, 0x9d00, four.data(), 0, 1000), 0);
  ASSERT_EQ(uvc_control_cmd(0x41, 0x45, 0x78, 0x9d00, nullptr, 3, 1000), 0);
  const auto wire = wire_log();
  ASSERT_EQ(wire.size(), 3u);
  EXPECT_EQ(wire[0].length, 1);
  EXPECT_EQ(wire[0].data, Bytes{0});
  EXPECT_EQ(wire[1].length, 1);
  EXPECT_EQ(wire[1].data, Bytes{0});  // a zero length never reads the caller's buffer
  EXPECT_EQ(wire[2].data, (Bytes{0, 0, 0}));
  // A stalled request, or one that moves less than asked, is a failure.
  Bytes reply(8);
  EXPECT_EQ(uvc_control_cmd(0xc1, 0x44, 0x79, 0x1d00, reply.data(), 8, 1000), -15);
}

// These transports put the register in the value field and 0x78 in the index, the reverse of the
// i2c_usb ones. The camera stalls both requests, but the attempts are still logged, which is what
// lets the test see the field order.
TEST_F(VdcmdWire, StdTransportsSwapValueAndIndex) {
  oskel_log_register(1);
  Bytes data{9, 8};
  StdoutCapture capture;
  // The window answers wValue 0x78 only, so a register in wValue stalls.
  EXPECT_EQ(std_usb_data_write(0x45, 0x78, 0x1d00, 2, data.data()), -15);
  EXPECT_EQ(std_usb_data_read(0x44, 0x78, 0x1d00, 2, data.data()), -15);
  EXPECT_EQ(log_texts(capture.finish()), (Lines{"uvc_control_cmd filed (uvc_error_code:-15)\n",
                                                "uvc_control_cmd filed (uvc_error_code:-15)\n"}));
  EXPECT_EQ(describe(wire_log()), (Lines{"ctrl 41 45 1d00 0078 2", "ctrl c1 44 1d00 0078 2"}));
}

// Uses plain TEST because the fixture would open the camera. The layers are initialized but no
// device is opened, so each call has to fail with -15 before anything reaches the wire.
TEST(VdcmdNoCamera, UsbTransportsTouchNothingWithoutAnOpenCamera) {
  ASSERT_EQ(vcam_start_thermal(), 0) << vcam_last_error();
  ASSERT_EQ(uvc_camera_init(), 0);
  ASSERT_EQ(vdcmd_init(), 0);
  vcam_wire_clear();
  Bytes buffer(8);
  std::uint8_t status = 0;
  StandardCmd block{{0x0a, 0x01}, {0, 0, 0, 0}, {0, 0}};
  EXPECT_EQ(uvc_control_cmd(0x41, 0x45, 0x78, 0x1d00, buffer.data(), 8, 1000), -15);
  EXPECT_EQ(i2c_usb_data_write(0x45, 0x78, 0x1d00, 8, buffer.data()), -15);
  EXPECT_EQ(i2c_usb_data_read(0x44, 0x78, 0x1d00, 8, buffer.data()), -15);
  EXPECT_EQ(i2c_usb_detect_device_status(&status), -15);
  EXPECT_EQ(std_usb_data_write(0x45, 0x78, 0x1d00, 8, buffer.data()), -15);
  EXPECT_EQ(standard_cmd_write(&block, 0, nullptr), -15);
  EXPECT_TRUE(wire_log().empty());
  EXPECT_EQ(vcam_command_count(0), 0);
  // Without the fixture, the test undoes its own set-up. The global handles are emptied so that
  // later tests do not inherit them, and the camera layer is released before the leak count is
  // read, since what it still held would otherwise be counted as its own set-up rather than a
  // leak.
  vdcmd_read_hanle = {};
  vdcmd_write_hanle = {};
  uvc_camera_release();
  EXPECT_EQ(vcam_libusb_leak_warnings(), 0);
  vcam_testbed_stop();
}

}  // namespace
}  // namespace sdk_test
