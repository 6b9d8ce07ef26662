// The timed dead-pixel detection: its six commands, the bytes it keeps as
// read, and where it stops when a step fails.
#include "command_test_util.h"

using namespace cmdtest;

namespace {

// The two replies match the read lengths checked below, 5 and 14 bytes, and none of their bytes is
// 0 or 1, so a changed enable byte stands out from a kept one.
const Bytes kSdpc = hex("a0 a1 a2 a3 a4");
const Bytes kDdpc = hex("b0 b1 b2 b3 b4 b5 b6 b7 b8 b9 ba bb bc bd");

class DpcCalibration : public CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    cam.respond([](const Command &c, std::size_t) {
      // Byte 2 of the command block tells the two reads apart: 0x02 gets the short block, any
      // other value, 0x0a here, the long one.
      return c.written[2] == 0x02 ? kSdpc : kDdpc;
    });
  }
};

// The block comes in by value, so the shared constants keep their bytes between expectations.
Bytes with(Bytes block, std::size_t at, uint8_t value) {
  block[at] = value;
  return block;
}

TEST_F(DpcCalibration, SwitchesBothEnablesOnWaitsAndOffAgain) {
  StdoutCapture out;
  ASSERT_EQ(dpc_auto_calibration(0), 0);
  EXPECT_EQ(out.finish(), "");
  const auto c = cam.commands();
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(hex(c[0].written), "09 81 02 00 00 00 00 05");
  EXPECT_EQ(c[0].read_len, 5u);
  EXPECT_EQ(hex(c[1].block(8)), "09 c1 02 00 00 00 00 05");
  EXPECT_EQ(c[1].data_after(8), with(kSdpc, 1, 1));
  EXPECT_EQ(hex(c[2].written), "09 81 0a 00 00 00 00 0e");
  EXPECT_EQ(c[2].read_len, 14u);
  EXPECT_EQ(hex(c[3].block(8)), "09 c1 0a 00 00 00 00 0e");
  EXPECT_EQ(c[3].data_after(8), with(kDdpc, 0, 1));
  EXPECT_EQ(hex(c[4].block(8)), "09 c1 02 00 00 00 00 05");
  // Switching off reuses the bytes read at the start: no further read goes out, and only the
  // enable byte changes, index 1 here and index 0 in the 14-byte block.
  EXPECT_EQ(c[4].data_after(8), with(kSdpc, 1, 0));
  EXPECT_EQ(hex(c[5].block(8)), "09 c1 0a 00 00 00 00 0e");
  EXPECT_EQ(c[5].data_after(8), with(kDdpc, 0, 0));
}

TEST_F(DpcCalibration, StopsAtTheFirstFailingStep) {
  const struct {
    std::size_t failing_command;
    const char *message;
  } cases[] = {
      {0, "read sdpc param failed:-16"},  {1, "write sdpc param failed:-16"},
      {2, "read ddpc param failed:-16"},  {3, "write ddpc param failed:-16"},
      {4, "write sdpc param failed:-16"}, {5, "write ddpc param failed:-16"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.failing_command);
    cam.clear();
    cam.fail_command(c.failing_command, -16);
    StdoutCapture out;
    EXPECT_EQ(dpc_auto_calibration(0), -16);
    EXPECT_TRUE(printed_errors(out.finish(), {{"dpc_auto_calibration", c.message}}));
    // The failing command is itself recorded, so index 3 leaves four commands.
    EXPECT_EQ(cam.commands().size(), c.failing_command + 1);
  }
}

TEST_F(DpcCalibration, AFailedFirstReadWritesNothing) {
  // Writes succeed and reads fail, so the command block still goes out; the loop below then looks
  // for 0xc1, the second byte of the block writes.
  cam.fault([](const Transfer &t, std::size_t) { return t.write ? 0 : -15; });
  StdoutCapture out;
  EXPECT_EQ(dpc_auto_calibration(0), -15);
  EXPECT_TRUE(printed_errors(out.finish(), {{"dpc_auto_calibration", "read sdpc param failed:-15"}}));
  for (const auto &c : cam.commands()) EXPECT_NE(c.written[1], 0xc1);
}

}  // namespace
