// The vdcmd framing functions against a recording transport: the exact
// blocks, registers and pieces of every command, argument checks, transport
// failures, registration, and the command lock.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "liboskel.h"
#include "support/fake_transport.h"
#include "support/stdout_capture.h"
#include "support/test_bytes.h"

namespace sdk_test {
namespace {

class VdcmdFraming : public ::testing::Test {
 protected:
  void TearDown() override { oskel_log_register(2); }
  FakeTransport fake;
};

TEST_F(VdcmdFraming, StandardWriteOf300BytesInTwoChunks) {
  const Bytes data = counting(300);
  StandardCmd block{{0x01, 0x81}, {0x00, 0x00, 0x10, 0x00}, {0, 0}};  // cmd_id 0x8101, addr 0x1000
  ASSERT_EQ(standard_cmd_write(&block, 300, data.data()), 0);
  fake.expect_calls({
      W(0x9d00, {0x01, 0x81, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00}),
      W(0x9d08, slice(data, 0, 64)),
      W(0x9d48, slice(data, 64, 64)),
      W(0x9d88, slice(data, 128, 64)),
      W(0x9dc8, slice(data, 192, 56)),
      W(0x1e00, slice(data, 248, 8)),
      W(0x9d00, {0x01, 0x81, 0x00, 0x00, 0x11, 0x00, 0x00, 0x2c}),
      W(0x9d08, slice(data, 256, 36)),
      W(0x1d2c, slice(data, 292, 8)),
  });
}

TEST_F(VdcmdFraming, StandardWriteChunkEndsAtEightOrFewerBytes) {
  struct Case {
    std::size_t length;
    std::vector<Expected> data_writes;
  };
  const Bytes data = counting(72);
  const Case cases[] = {
      {1, {W(0x1d08, slice(data, 0, 1))}},
      {8, {W(0x1d08, slice(data, 0, 8))}},
      {9, {W(0x9d08, slice(data, 0, 1)), W(0x1d09, slice(data, 1, 8))}},
      {64, {W(0x9d08, slice(data, 0, 56)), W(0x1d40, slice(data, 56, 8))}},
      {65, {W(0x9d08, slice(data, 0, 64)), W(0x1d48, slice(data, 64, 1))}},
      {72, {W(0x9d08, slice(data, 0, 64)), W(0x1d48, slice(data, 64, 8))}},
  };
  for (const Case &c : cases) {
    FakeTransport local;
    StandardCmd block{{0x09, 0xc1}, {0, 0, 0, 0}, {0, 0}};
    ASSERT_EQ(standard_cmd_write(&block, static_cast<std::uint16_t>(c.length), data.data()), 0);
    std::vector<Expected> expected{
        W(0x9d00, {0x09, 0xc1, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(c.length)})};
    expected.insert(expected.end(), c.data_writes.begin(), c.data_writes.end());
    SCOPED_TRACE(c.length);
    local.expect_calls(expected);
  }
}

TEST_F(VdcmdFraming, StandardWriteWithoutDataSendsTheCallersBlockUnchanged) {
  StandardCmd block{{0x0a, 0x01}, {0x03, 0x00, 0x00, 0xff}, {0x12, 0x34}};
  ASSERT_EQ(standard_cmd_write(&block, 0, nullptr), 0);
  const Bytes some = counting(4);
  ASSERT_EQ(standard_cmd_write(&block, 0, some.data()), 0);  // length 0: no data either
  fake.expect_calls({W(0x1d00, {0x0a, 0x01, 0x03, 0x00, 0x00, 0xff, 0x12, 0x34}),
                     W(0x1d00, {0x0a, 0x01, 0x03, 0x00, 0x00, 0xff, 0x12, 0x34})});
}

TEST_F(VdcmdFraming, StandardReadRewritesAddressAndLengthPerChunk) {
  Bytes buffer(300, 0xee);
  StandardCmd block{{0x05, 0x84}, {0x00, 0x01, 0xff, 0x80}, {0, 0}};  // addr 0x1ff80
  ASSERT_EQ(standard_cmd_read(&block, 300, buffer.data()), 0);
  fake.expect_calls({
      W(0x1d00, {0x05, 0x84, 0x00, 0x01, 0xff, 0x80, 0x01, 0x00}),
      R(0x1d08, 256),
      W(0x1d00, {0x05, 0x84, 0x00, 0x02, 0x00, 0x80, 0x00, 0x2c}),
      R(0x1d08, 44),
  });
  EXPECT_EQ(buffer, counting(300));  // both pieces, in order, nothing more
}

TEST_F(VdcmdFraming, LongWriteOf100BytesAndOfOneByte) {
  const Bytes data = counting(100, 0x40);
  LongCmd block{};
  block.cmd_id[0] = 0x01;
  block.cmd_id[1] = 0x10;
  ASSERT_EQ(long_cmd_write(&block, 0x1234, 0x56789abc, 0x0badf00d, 100, data.data()), 0);
  const Bytes block_bytes{0x01, 0x10, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc,
                          0x0b, 0xad, 0xf0, 0x0d, 0x00, 0x00, 0x00, 0x64};
  fake.expect_calls({
      W(0x9d00, block_bytes),
      W(0x9d10, slice(data, 0, 64)),
      W(0x9d50, slice(data, 64, 28)),
      W(0x1d6c, slice(data, 92, 8)),
  });

  FakeTransport one;
  LongCmd small{};
  const std::uint8_t byte = 0x5a;
  ASSERT_EQ(long_cmd_write(&small, 0, 0, 0, 1, &byte), 0);
  one.expect_calls({W(0x9d00, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), W(0x1d10, {0x5a})});
}

TEST_F(VdcmdFraming, LongWriteWithoutDataSendsTheBlockInTwoHalves) {
  LongCmd block{};
  block.cmd_id[0] = 0x12;
  block.cmd_id[1] = 0x03;
  block.data_len[3] = 0x77;  // left as the caller filled it: the length argument is 0
  ASSERT_EQ(long_cmd_write(&block, 0x0102, 0x00ff00bf, 0, 0, nullptr), 0);
  fake.expect_calls({W(0x9d00, {0x12, 0x03, 0x01, 0x02, 0x00, 0xff, 0x00, 0xbf}),
                     W(0x1d08, {0, 0, 0, 0, 0, 0, 0, 0x77})});
}

TEST_F(VdcmdFraming, LongReadSendsTheBlockThenReadsTheLongWindow) {
  LongCmd block{};
  block.cmd_id[0] = 0x14;
  block.cmd_id[1] = 0x8d;
  Bytes buffer(248, 0xee);
  ASSERT_EQ(long_cmd_read(&block, 7, 0x01020304, 0x05060708, 248, buffer.data()), 0);
  fake.expect_calls({W(0x9d00, {0x14, 0x8d, 0x00, 0x07, 0x01, 0x02, 0x03, 0x04}),
                     W(0x1d08, {0x05, 0x06, 0x07, 0x08, 0x00, 0x00, 0x00, 0xf8}),
                     R(0x1d10, 248)});
  EXPECT_EQ(buffer, counting(248));
}

TEST_F(VdcmdFraming, ShortReadOf100BytesRepeatsTheBlockPerPiece) {
  ShortCmd block{0x80, 100, {0x12, 0x34}};
  Bytes buffer(100, 0xee);
  ASSERT_EQ(short_cmd_read(&block, 100, buffer.data()), 0);
  fake.expect_calls({W(0x1d00, {0x80, 100, 0x12, 0x34}), R(0x1d04, 63),
                     W(0x1d00, {0x80, 100, 0x12, 0x34}), R(0x1d04, 37)});
  EXPECT_EQ(buffer, counting(100));
}

TEST_F(VdcmdFraming, ShortWritePlacesAllButTheLastFourBytesFirst) {
  struct Case {
    std::size_t length;
    std::vector<Expected> data_writes;
  };
  const Bytes data = counting(6, 0xa0);
  const Case cases[] = {
      {6, {W(0x9d04, slice(data, 0, 2)), W(0x1d06, slice(data, 2, 4))}},
      {4, {W(0x1d04, slice(data, 0, 4))}},
      {1, {W(0x1d04, slice(data, 0, 1))}},
      {0, {}},
  };
  for (const Case &c : cases) {
    FakeTransport local;
    ShortCmd block{0x81, static_cast<std::uint8_t>(c.length), {0x00, 0x40}};
    ASSERT_EQ(short_cmd_write(&block, static_cast<std::uint8_t>(c.length), data.data()), 0);
    std::vector<Expected> expected{W(0x1d00, {0x81, static_cast<std::uint8_t>(c.length), 0x00, 0x40})};
    expected.insert(expected.end(), c.data_writes.begin(), c.data_writes.end());
    SCOPED_TRACE(c.length);
    local.expect_calls(expected);
  }
}

TEST_F(VdcmdFraming, LengthLimitsAreCheckedBeforeAnythingIsSent) {
  oskel_log_register(0);
  LongCmd block{};
  Bytes buffer(300);
  struct Case {
    const char *what;
    int (*call)(LongCmd *, std::uint8_t *);
    int result;
    const char *message;  // empty: accepted
  };
  const Case cases[] = {
      {"read 249", [](LongCmd *b, std::uint8_t *p) { return long_cmd_read(b, 0, 0, 0, 249, p); }, -17,
       "data length out of the limitation\n"},
      {"read 248", [](LongCmd *b, std::uint8_t *p) { return long_cmd_read(b, 0, 0, 0, 248, p); }, 0, ""},
      {"write 256", [](LongCmd *b, std::uint8_t *p) { return long_cmd_write(b, 0, 0, 0, 256, p); }, -1,
       "data length out of the limitation\n"},
      {"write 255", [](LongCmd *b, std::uint8_t *p) { return long_cmd_write(b, 0, 0, 0, 255, p); }, 0, ""},
      {"write 12 without data",
       [](LongCmd *b, std::uint8_t *) { return long_cmd_write(b, 0, 0, 0, 12, nullptr); }, -1,
       "parameter error\n"},
      {"write data with length 0",
       [](LongCmd *b, std::uint8_t *p) { return long_cmd_write(b, 0, 0, 0, 0, p); }, -1, "parameter error\n"},
  };
  for (const Case &c : cases) {
    FakeTransport local;
    StdoutCapture out;
    EXPECT_EQ(c.call(&block, buffer.data()), c.result) << c.what;
    const std::string printed = out.finish();
    if (*c.message != '\0') {
      EXPECT_NE(printed.find(c.message), std::string::npos) << c.what << ": " << printed;
      EXPECT_TRUE(local.calls().empty()) << c.what;
    } else {
      EXPECT_FALSE(local.calls().empty()) << c.what;
    }
  }
}

TEST_F(VdcmdFraming, NullBlocksAndMissingBuffersAreParameterErrors) {
  Bytes buffer(8);
  ShortCmd s{};
  StandardCmd st{};
  LongCmd l{};
  const int results[] = {
      short_cmd_read(nullptr, 4, buffer.data()),
      short_cmd_write(nullptr, 4, buffer.data()),
      standard_cmd_read(nullptr, 4, buffer.data()),
      standard_cmd_write(nullptr, 4, buffer.data()),
      long_cmd_read(nullptr, 0, 0, 0, 4, buffer.data()),
      long_cmd_write(nullptr, 0, 0, 0, 4, buffer.data()),
      // A read with somewhere to put nothing would run the command and then
      // fail; it is refused before the camera sees it.
      short_cmd_read(&s, 4, nullptr),
      standard_cmd_read(&st, 4, nullptr),
      long_cmd_read(&l, 0, 0, 0, 4, nullptr),
  };
  for (int r : results) EXPECT_EQ(r, -1);
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(VdcmdFraming, ZeroLengthReadsSendNothing) {
  ShortCmd s{0x80, 0, {0, 0}};
  StandardCmd st{};
  EXPECT_EQ(short_cmd_read(&s, 0, nullptr), 0);
  EXPECT_EQ(standard_cmd_read(&st, 0, nullptr), 0);
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(VdcmdFraming, TransportFailuresEndTheCommandWithTheirCodeAndMessage) {
  oskel_log_register(0);
  struct Case {
    const char *what;
    std::size_t failing_call;
    int transport_code;
    int (*run)();
    int result;
    const char *message;
    std::size_t calls;  // calls made, the failing one included
  };
  static const Bytes data = counting(100);
  const Case cases[] = {
      {"short read: block", 0, -15,
       [] { ShortCmd b{0x80, 8, {0, 0}}; std::uint8_t out[8]; return short_cmd_read(&b, 8, out); }, -15,
       "short command read:send write cmd failed\n", 1},
      {"short read: data", 1, -16,
       [] { ShortCmd b{0x80, 8, {0, 0}}; std::uint8_t out[8]; return short_cmd_read(&b, 8, out); }, -16,
       "short command read:read buffer failed!\n", 2},
      {"short write: placed data", 1, -15,
       [] { ShortCmd b{0x81, 6, {0, 0}}; return short_cmd_write(&b, 6, data.data()); }, -15,
       "short command write:write buffer failed\n", 2},
      {"short write: waited data", 2, -16,
       [] { ShortCmd b{0x81, 6, {0, 0}}; return short_cmd_write(&b, 6, data.data()); }, -16,
       "short command write:send write cmd failed\n", 3},
      {"standard read: data", 1, -15,
       [] { StandardCmd b{}; std::uint8_t out[8]; return standard_cmd_read(&b, 8, out); }, -15,
       "standard command read:read buffer failed!\n", 2},
      {"standard write: block", 0, -15,
       [] { StandardCmd b{}; return standard_cmd_write(&b, 100, data.data()); }, -15,
       "standard command write:send write cmd failed\n", 1},
      {"standard write: placed data", 1, -15,
       [] { StandardCmd b{}; return standard_cmd_write(&b, 100, data.data()); }, -15,
       "standard command write:write buffer failed\n", 2},
      {"standard write: waited tail", 3, -16,
       [] { StandardCmd b{}; return standard_cmd_write(&b, 100, data.data()); }, -16,
       "standard command write:send write cmd failed\n", 4},
      {"long read: first half", 0, -15,
       [] { LongCmd b{}; std::uint8_t out[4]; return long_cmd_read(&b, 0, 0, 0, 4, out); }, -15,
       "long command read:write buffer failed!\n", 1},
      {"long read: waited half", 1, -16,
       [] { LongCmd b{}; std::uint8_t out[4]; return long_cmd_read(&b, 0, 0, 0, 4, out); }, -16,
       "long command read:send write cmd failed!\n", 2},
      {"long read: reply", 2, -15,
       [] { LongCmd b{}; std::uint8_t out[4]; return long_cmd_read(&b, 0, 0, 0, 4, out); }, -15,
       "long command read:read buffer failed!\n", 3},
      // A long write with data reports every failure as a failed transfer.
      {"long write: waited tail", 3, -16,
       [] { LongCmd b{}; return long_cmd_write(&b, 0, 0, 0, 100, data.data()); }, -15,
       "long command write failed!\n", 4},
      {"long write without data: first half", 0, -1,
       [] { LongCmd b{}; return long_cmd_write(&b, 0, 0, 0, 0, nullptr); }, -15, "long command write failed!\n", 1},
      {"long write without data: waited half", 1, -16,
       [] { LongCmd b{}; return long_cmd_write(&b, 0, 0, 0, 0, nullptr); }, -16, "long command write failed!\n", 2},
  };
  for (const Case &c : cases) {
    FakeTransport local;
    local.fail_call(c.failing_call, c.transport_code);
    StdoutCapture out;
    EXPECT_EQ(c.run(), c.result) << c.what;
    const std::string printed = out.finish();
    EXPECT_NE(printed.find(std::string("] ") + c.message), std::string::npos) << c.what << ": " << printed;
    EXPECT_EQ(local.calls().size(), c.calls) << c.what;
  }
}

TEST(VdcmdRegistration, EveryCommandNeedsRegisteredTransports) {
  vdcmd_read_hanle = {};
  vdcmd_write_hanle = {};
  Bytes buffer(8);
  ShortCmd s{0x80, 8, {0, 0}};
  StandardCmd st{};
  LongCmd l{};
  EXPECT_EQ(short_cmd_read(&s, 8, buffer.data()), -13);
  EXPECT_EQ(short_cmd_write(&s, 8, buffer.data()), -13);
  EXPECT_EQ(standard_cmd_read(&st, 8, buffer.data()), -13);
  EXPECT_EQ(standard_cmd_write(&st, 8, buffer.data()), -13);
  EXPECT_EQ(standard_cmd_write(&st, 0, nullptr), -13);
  EXPECT_EQ(long_cmd_read(&l, 0, 0, 0, 8, buffer.data()), -13);
  EXPECT_EQ(long_cmd_write(&l, 0, 0, 0, 8, buffer.data()), -13);
  EXPECT_EQ(long_cmd_write(&l, 0, 0, 0, 0, nullptr), -13);
}

TEST_F(VdcmdFraming, UnknownTransportTypeKeepsTheHandles) {
  for (int type : {0, 3, -1}) EXPECT_EQ(vdcmd_init_by_type(type), -14) << type;
  EXPECT_EQ(vdcmd_rw_handle_register(nullptr, 7), -14);
  StandardCmd block{{0x0a, 0x01}, {0, 0, 0, 0}, {0, 0}};
  ASSERT_EQ(standard_cmd_write(&block, 0, nullptr), 0);
  EXPECT_EQ(fake.calls().size(), 1u);  // still the fake
}

TEST_F(VdcmdFraming, CommandsFromSeveralThreadsNeverInterleave) {
  fake.yield_in_calls(true);
  constexpr int kThreads = 4;
  constexpr int kCommands = 25;
  // A 300-byte standard write takes nine transfers; each thread's data bytes
  // carry its number, and its block carries it in the address's top byte.
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const Bytes data(300, static_cast<std::uint8_t>(t + 1));
      for (int i = 0; i < kCommands; ++i) {
        StandardCmd block{{0x01, 0x81}, {static_cast<std::uint8_t>(t + 1), 0, 0, 0}, {0, 0}};
        EXPECT_EQ(standard_cmd_write(&block, 300, data.data()), 0);
      }
    });
  }
  for (auto &th : threads) th.join();
  const std::vector<TransportCall> calls = fake.calls();
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(kThreads * kCommands * 9));
  for (std::size_t start = 0; start < calls.size(); start += 9) {
    const std::uint8_t owner = calls[start].bytes.at(2);
    for (std::size_t i = start; i < start + 9; ++i) {
      EXPECT_EQ(calls[i].thread, calls[start].thread) << "call " << i;
      if (calls[i].reg == 0x9d00) {
        EXPECT_EQ(calls[i].bytes.at(2), owner) << "call " << i;
      } else {
        EXPECT_EQ(calls[i].bytes, Bytes(calls[i].bytes.size(), owner)) << "call " << i;
      }
    }
  }
}

}  // namespace
}  // namespace sdk_test
