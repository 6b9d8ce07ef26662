// Linux I2C register access on the virtual camera's emulated /dev/i2c-1:
// the messages on the bus, the node path, a device that does not answer,
// and the direct preview start and stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "liboskel.h"
#include "support/camera_fixture.h"
#include "support/log_lines.h"
#include "support/stdout_capture.h"

namespace sdk_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// These tests reach the camera through the emulated bus node alone, so the fixture starts the
// virtual camera without opening it as a USB device. The node path is state inside the SDK, which
// is why tests that register another path put /dev/i2c-1 back.
class LinuxI2c : public CameraTest {
 protected:
  void SetUp() override {
    // The node answers for the first thermal camera; the SDK needs no USB here.
    ASSERT_EQ(vcam_start_thermal(), 0) << vcam_last_error();
    vcam_wire_clear();
  }
};

TEST_F(LinuxI2c, RegisterReadIsAddressWriteThenRead) {
  const Bytes window{0x11, 0x22, 0x33, 0x44};
  // Fills the registers behind the bus, so the wire log below holds the SDK's own two messages and
  // no setup traffic.
  ASSERT_EQ(vcam_reg_write(0, 0x1d08, window.data(), window.size()), 0);
  Bytes buffer(4);
  ASSERT_EQ(ql_get_i2c_register(0x3c, 0x1d08, buffer.data(), 4), 0);
  EXPECT_EQ(buffer, window);
  const auto wire = wire_log();
  ASSERT_EQ(wire.size(), 2u);
  EXPECT_TRUE(wire[0].i2c && !wire[0].i2c_read);
  EXPECT_EQ(wire[0].i2c_addr, 0x3c);
  // The register address travels high byte first: 0x1d08 becomes 1d 08.
  EXPECT_EQ(wire[0].data, (Bytes{0x1d, 0x08}));
  EXPECT_TRUE(wire[1].i2c && wire[1].i2c_read);
  EXPECT_EQ(wire[1].i2c_addr, 0x3c);
  EXPECT_EQ(wire[1].data, window);
}

TEST_F(LinuxI2c, RegisterWriteIsOneMessageWithTheAddressFirst) {
  const Bytes data{0x0f, 0x02, 0x00};
  ASSERT_EQ(ql_set_i2c_register(0x3c, 0x1d00, data.data(), 3), 0);
  // Two address bytes and three data bytes share one message; splitting them would show here as a
  // second entry.
  EXPECT_EQ(describe(wire_log()), (Lines{"i2c 3c w 1d 00 0f 02 00"}));
}

TEST_F(LinuxI2c, DescriptorFunctionsOnACallersNode) {
  const int fd = ::open("/dev/i2c-1", O_RDWR);
  ASSERT_GE(fd, 0);
  const Bytes data{0xab, 0xcd};
  EXPECT_EQ(set_i2c_register(fd, 0x3c, 0x9d40, data.data(), 2), 0);
  Bytes back(2);
  // The write went to 0x9d40 and the read uses 0x1d40, which differs in the top bit; on this
  // camera both reach the same bytes.
  EXPECT_EQ(get_i2c_register(fd, 0x3c, 0x1d40, back.data(), 2), 0);
  EXPECT_EQ(back, data);
  EXPECT_EQ(describe(wire_log()), (Lines{"i2c 3c w 9d 40 ab cd", "i2c 3c w 1d 40", "i2c 3c r 2"}));
  ::close(fd);
}

TEST_F(LinuxI2c, WriteLengthsThatDoNotFitTheMessageAreRefused) {
  oskel_log_register(1);
  const int fd = ::open("/dev/i2c-1", O_RDWR);
  ASSERT_GE(fd, 0);
  const Bytes big(65535, 0x5a);
  StdoutCapture capture;
  // Register bytes plus data must fit the 16-bit message length.
  EXPECT_EQ(set_i2c_register(fd, 0x3c, 0x9d00, big.data(), 65534), -1);
  EXPECT_EQ(set_i2c_register(fd, 0x3c, 0x9d00, big.data(), -1), -1);
  EXPECT_EQ(set_i2c_register(fd, 0x3c, 0x9d00, nullptr, 4), -1);
  EXPECT_EQ(ql_set_i2c_register(0x3c, 0x9d00, big.data(), 65535), -1);
  EXPECT_EQ(ql_get_i2c_register(0x3c, 0x1d00, nullptr, 4), -1);
  EXPECT_EQ(log_texts(capture.finish()), Lines(5, "parameter error\n"));
  EXPECT_TRUE(wire_log().empty());
  // The largest length that fits: 65533 data bytes plus 2 address bytes make 65535, while the
  // refused 65534 would make 65536 and wrap to 0 in 16 bits.
  ASSERT_EQ(set_i2c_register(fd, 0x3c, 0x9d00, big.data(), 65533), 0);
  const auto wire = wire_log();
  ASSERT_EQ(wire.size(), 1u);
  EXPECT_EQ(wire[0].data.size(), 65535u);
  ::close(fd);
}

TEST_F(LinuxI2c, MissingNodeFailsToOpen) {
  oskel_log_register(1);
  // Registering stores the path without checking that the node exists; the failure appears when an
  // access tries to open it.
  ASSERT_EQ(register_i2c_device_node("/dev/i2c-7"), 0);
  Bytes buffer(4);
  StdoutCapture capture;
  EXPECT_EQ(ql_get_i2c_register(0x3c, 0x1d08, buffer.data(), 4), -22);
  EXPECT_EQ(ql_set_i2c_register(0x3c, 0x1d00, buffer.data(), 4), -22);
  EXPECT_EQ(i2c_stop_stream(), -22);
  // Three calls give four lines, because i2c_stop_stream adds its own after the failed open and
  // passes -22 on.
  EXPECT_EQ(log_texts(capture.finish()),
            (Lines{"Unable to open i2c control file\n", "Unable to open i2c control file\n",
                   "Unable to open i2c control file\n", "i2c stop stream failed\n"}));
  EXPECT_TRUE(wire_log().empty());
  // The next access after registering the node again opens it.
  ASSERT_EQ(register_i2c_device_node("/dev/i2c-1"), 0);
  EXPECT_EQ(ql_get_i2c_register(0x3c, 0x1d08, buffer.data(), 4), 0);
  EXPECT_EQ(wire_log().size(), 2u);
}

TEST_F(LinuxI2c, NodePathIsBoundedToItsField) {
  oskel_log_register(1);
  // 19 characters fit with the terminator; the node does not exist.
  ASSERT_EQ(register_i2c_device_node("/dev/i2c-1234567890"), 0);
  Bytes buffer(1);
  // This failure is logged before the capture begins, so it adds nothing to the three lines
  // expected below.
  EXPECT_EQ(ql_get_i2c_register(0x3c, 0x0200, buffer.data(), 1), -22);
  // 20 characters, and a field without a terminator, are refused whole: a
  // shortened path would name another node. The registered path stays.
  std::array<char, 20> unterminated;
  // Twenty characters with no zero byte: the check has to stop at the field's size, as reading on
  // would leave the array.
  unterminated.fill('x');
  StdoutCapture capture;
  EXPECT_EQ(register_i2c_device_node("/dev/i2c-12345678901"), -1);
  EXPECT_EQ(register_i2c_device_node(unterminated.data()), -1);
  EXPECT_EQ(register_i2c_device_node(nullptr), -1);
  EXPECT_EQ(log_texts(capture.finish()), Lines(3, "parameter error\n"));
  // Still -22, which shows that the missing node is still registered; a fallback to /dev/i2c-1
  // would return 0.
  EXPECT_EQ(ql_get_i2c_register(0x3c, 0x0200, buffer.data(), 1), -22);
  ASSERT_EQ(register_i2c_device_node("/dev/i2c-1"), 0);
  EXPECT_EQ(ql_get_i2c_register(0x3c, 0x0200, buffer.data(), 1), 0);
}

TEST_F(LinuxI2c, DeviceThatDoesNotAcknowledge) {
  oskel_log_register(0);
  Bytes buffer(4, 0);
  StdoutCapture capture;
  // Nothing answers at 0x3d. A failed read returns -23 and a failed write -24, and both log twice:
  // first in the descriptor function, then in its ql_ wrapper.
  EXPECT_EQ(ql_get_i2c_register(0x3d, 0x1d08, buffer.data(), 4), -23);
  const std::string read_output = capture.finish();
  const auto lines = parse_log(read_output);
  ASSERT_EQ(lines.size(), 2u) << read_output;
  EXPECT_EQ(lines[0].text, "Unable to send data\n");
  EXPECT_EQ(lines[0].function, "get_i2c_register");
  EXPECT_EQ(lines[1].text, "get i2c register failed\n\n");
  EXPECT_EQ(lines[1].function, "ql_get_i2c_register");
  EXPECT_EQ(lines[1].file, "i2c.cpp");
  EXPECT_TRUE(points_at_source(lines[1], "get i2c register failed"));

  StdoutCapture write_capture;
  EXPECT_EQ(ql_set_i2c_register(0x3d, 0x1d00, buffer.data(), 4), -24);
  EXPECT_EQ(log_texts(write_capture.finish()), (Lines{"Unable to send data\n", "set i2c register failed\n\n"}));

  const auto wire = wire_log();
  ASSERT_EQ(wire.size(), 2u);  // the first message of each transaction, not acknowledged
  for (const Transfer &t : wire) {
    EXPECT_EQ(t.i2c_addr, 0x3d);
    EXPECT_EQ(t.result, VCAM_WIRE_ERROR);
  }
}

TEST_F(LinuxI2c, TransportsOverTheNode) {
  oskel_log_register(1);
  // One byte more than the 64 a write accepts. The 257-byte read is likewise one over its limit of
  // 256, and has to be refused before it fills this smaller buffer.
  Bytes data(65, 0x42);
  StdoutCapture capture;
  EXPECT_EQ(i2c_data_write(0x45, 0x3c, 0x9d10, 65, data.data()), -1);
  EXPECT_EQ(i2c_data_read(0x44, 0x3c, 0x1d10, 257, data.data()), -1);
  EXPECT_EQ(i2c_data_read(0x44, 0x3c, 0x1d10, 0, data.data()), -1);
  EXPECT_EQ(log_texts(capture.finish()), (Lines{"parameter error\n", "usb in transfer length out of limitation:256\n",
                                                "parameter error\n"}));
  EXPECT_TRUE(wire_log().empty());

  EXPECT_EQ(i2c_data_write(0x45, 0x3c, 0x9d10, 64, data.data()), 0);
  // The write to 0x9d10 is not followed by status reads, unlike the one to 0x1d00 below.
  EXPECT_EQ(describe(wire_log()), (Lines{"i2c 3c w 9d 10 " + hex(Bytes(64, 0x42))}));
  vcam_wire_clear();
  // A waited write polls the status register over the bus.
  const Bytes statuses{1, 2, 0};
  // Statuses 1 and 2 keep the poll going and 0 ends it. Three polls of two messages each, after
  // the write itself, make the seven entries expected below.
  ASSERT_EQ(vcam_fault_status_sequence(0, statuses.data(), statuses.size(), 0), 0);
  EXPECT_EQ(i2c_data_write(0x45, 0x3c, 0x1d00, 8, data.data()), 0);
  EXPECT_EQ(describe(wire_log()),
            (Lines{"i2c 3c w 1d 00 42 42 42 42 42 42 42 42", "i2c 3c w 02 00", "i2c 3c r 1", "i2c 3c w 02 00",
                   "i2c 3c r 1", "i2c 3c w 02 00", "i2c 3c r 1"}));
}

TEST_F(LinuxI2c, CompletionErrorOverTheNode) {
  oskel_log_register(1);
  const Bytes statuses{6};
  ASSERT_EQ(vcam_fault_status_sequence(0, statuses.data(), statuses.size(), 0), 0);
  Bytes block(8, 0);
  StdoutCapture capture;
  // Status 6 ends the wait with an error instead of another poll: the call returns -16 and logs
  // the status.
  EXPECT_EQ(i2c_data_write(0x45, 0x3c, 0x1d00, 8, block.data()), -16);
  const auto lines = parse_log(capture.finish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].function, "i2c_check_access_done");
  EXPECT_EQ(lines[0].text, "vdcmd status error:6\n");
}

TEST_F(LinuxI2c, DirectPreviewStartAndStop) {
  ASSERT_EQ(i2c_start_stream(1, 0, 256, 192, 25, 0), 0);
  ASSERT_EQ(i2c_stop_stream(), 0);
  // The arguments close the start block in call order: 256 is 01 00 and 192 is 00 c0, high byte
  // first, and 25 is 19.
  EXPECT_EQ(describe(wire_log()),
            (Lines{"i2c 3c w 1d 00 0f c1 00 00 00 00 00 08 01 00 01 00 00 c0 19 00", "i2c 3c w 1d 00 0f 02 00"}));
  // No completion status is polled, and the camera ran both blocks.
  EXPECT_EQ(vcam_command_count(0), 2);
}

}  // namespace
}  // namespace sdk_test
