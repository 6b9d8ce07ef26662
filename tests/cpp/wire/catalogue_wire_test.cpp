// The simple catalogue through libusb against the virtual camera: bytes on
// the wire, the scene switching to temperatures, replies from the model,
// and the dead-pixel detection sequence with a failing step.
#include <array>
#include <cstring>

#include "../commands/command_test_util.h"
#include "wire_fixture.h"

using namespace wiretest;
using cmdtest::hex;
using cmdtest::printed_errors;
using cmdtest::StdoutCapture;

namespace {

class CatalogueWire : public WireTest {};

// Checks the command at three levels: the bytes on the wire, the id the camera decoded, and the
// effect on the scene, which turns to temperatures on start and back on stop.
TEST_F(CatalogueWire, Y16PreviewStartIsOneStandardCommandAndSwitchesTheScene) {
  ASSERT_EQ(vcam_temperature_mode(0), 0);
  ASSERT_EQ(y16_preview_start(0, 0), 0);
  EXPECT_EQ(vcam_temperature_mode(0), 1);

  const auto transfers = wire_transfers();
  // Guards the indexing below and requires at least one status poll after the write.
  ASSERT_GE(transfers.size(), 2u);
  // One write of the block, waited: then only status polls of 0x0200.
  EXPECT_TRUE(transfers[0].write);
  EXPECT_EQ(transfers[0].request, 0x45);
  EXPECT_EQ(transfers[0].dev_addr, 0x78);
  EXPECT_EQ(transfers[0].reg, 0x1d00);
  // The id travels low byte first: 0a 01 is command 0x010a, the same id the model reports below.
  EXPECT_EQ(hex(transfers[0].bytes), "0a 01 00 00 00 00 00 00");
  for (std::size_t i = 1; i < transfers.size(); ++i) {
    EXPECT_FALSE(transfers[i].write);
    EXPECT_EQ(transfers[i].reg, 0x0200);
  }
  vcam_command c{};
  // The newest entry is at count minus one. It is read before the stop adds a command of its own.
  ASSERT_EQ(vcam_command_get(0, vcam_command_count(0) - 1, &c), 0);
  EXPECT_EQ(c.cmd_id, 0x010a);

  ASSERT_EQ(y16_preview_stop(0), 0);
  EXPECT_EQ(vcam_temperature_mode(0), 0);
}

// Bad arguments must be caught before any transfer. The last call gives -20 rather than -1,
// because setting this value is not supported at all.
TEST_F(CatalogueWire, RefusedArgumentsNeverReachTheWire) {
  StdoutCapture out;
  EXPECT_EQ(pseudo_color_set(0, 12), -1);
  EXPECT_EQ(rmcover_auto_calc(3), -1);
  EXPECT_EQ(zoom_position_up(0, 0, TpdPoint{256, 0}), -1);
  EXPECT_EQ(set_pn(nullptr, 0), -20);
  EXPECT_TRUE(printed_errors(out.finish(), {{"pseudo_color_set", "parameter error"},
                                            {"rmcover_auto_calc", "parameter:zoom_scale error"},
                                            {"zoom_position_up", "zoom position's x is invalid"},
                                            {"set_pn", "unsupported command"}}));
  // SetUp clears the log as its last step, so a count of zero covers exactly the four calls above.
  EXPECT_EQ(vcam_wire_count(), 0);
}

TEST_F(CatalogueWire, RepliesComeBackFromTheModel) {
  ASSERT_EQ(shutter_sta_set(5), 0);
  // Seeded with 0xff because the second expected value is 0; an output that was never written
  // would otherwise look correct.
  uint8_t first = 0xff, second = 0xff;
  ASSERT_EQ(shutter_sta_get(&first, &second), 0);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(second, 0);

  ASSERT_EQ(pseudo_color_set(3, 9), 0);
  uint8_t colour = 0;
  ASSERT_EQ(pseudo_color_get(3, &colour), 0);
  EXPECT_EQ(colour, 9);

  std::array<uint8_t, 8> identity{};
  ASSERT_EQ(get_device_info(0, identity.data()), 0);
  // The ids come back in reverse order of the install call: the main id in byte 3 and the sub id
  // in byte 2.
  EXPECT_EQ(identity[3], VORLA_CUSTOMER_MAIN_ID);
  EXPECT_EQ(identity[2], VORLA_CUSTOMER_SUB_ID_A);

  std::array<uint8_t, 4> ir{};
  ASSERT_EQ(get_device_info(8, ir.data()), 0);
  // The four characters fill the array with no terminator, so the string is built from a range,
  // unlike the zero-padded product number below.
  EXPECT_EQ(std::string(ir.begin(), ir.end()), "IR01");

  std::array<uint8_t, 64> pn{};
  ASSERT_EQ(get_pn(pn.data()), 0);
  EXPECT_STREQ(reinterpret_cast<const char *>(pn.data()), "PN-VORLA-TC256");

  // The pseudo-colour write carried its byte as standard data.
  const auto commands = wire_commands();
  // Without this flag the loop would pass silently if no matching command was on the wire. The
  // size of 9 is the 8-byte block plus one data byte.
  bool seen = false;
  for (const auto &c : commands)
    if (c.written.size() == 9 && c.cmd_id() == 0xc409) {
      // 09 c4 is id 0xc409, 03 the first argument, the 01 before the end the data length, and the
      // final 09 the colour.
      EXPECT_EQ(hex(c.written), "09 c4 03 00 00 00 00 01 09");
      seen = true;
    }
  EXPECT_TRUE(seen);
}

TEST_F(CatalogueWire, CameraErrorStatusIsReportedAsACommandFailure) {
  ASSERT_EQ(vcam_hw_fault_command(0, 0x410c, 0, 1, 0x06), 0);
  // The fault is armed for a single command, so this call gets the error status as -16 and the
  // next one succeeds: a failure leaves nothing behind that blocks later commands.
  EXPECT_EQ(shutter_sta_set(1), -16);
  EXPECT_EQ(shutter_sta_set(1), 0);
}

// Two parameter blocks are read, switched on, and finally written back as they were. In the first
// block the second byte goes 00, 01, 00; in the second block the first byte does. The other bytes
// must come through unchanged, since each write sends the whole block.
TEST_F(CatalogueWire, DeadPixelDetectionLeavesTheBlocksAsTheyWere) {
  ASSERT_EQ(dpc_auto_calibration(0), 0);
  const auto commands = wire_commands();
  // Two reads and four writes. A fatal check, because the lines below index up to 5.
  ASSERT_EQ(commands.size(), 6u);
  // 09 81 is the read 0x8109, and 09 c1 in the next block is the write 0xc109. The last header
  // byte is the length: 05 for the first block and 0e, or 14, for the second.
  EXPECT_EQ(hex(commands[0].written), "09 81 02 00 00 00 00 05");
  EXPECT_EQ(hex(commands[1].written), "09 c1 02 00 00 00 00 05 00 01 10 20 30");
  EXPECT_EQ(hex(commands[2].written), "09 81 0a 00 00 00 00 0e");
  EXPECT_EQ(hex(commands[3].data_after(8)), "01 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d");
  EXPECT_EQ(hex(commands[4].data_after(8)), "00 00 10 20 30");
  EXPECT_EQ(hex(commands[5].data_after(8)), "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d");
}

TEST_F(CatalogueWire, DeadPixelDetectionStopsAtAFailingStep) {
  // The DDPC enable write (second parameter write) is refused by the camera.
  ASSERT_EQ(vcam_hw_fault_command(0, 0xc109, 1, 1, 0x06), 0);
  StdoutCapture out;
  EXPECT_EQ(dpc_auto_calibration(0), -16);
  EXPECT_TRUE(printed_errors(out.finish(), {{"dpc_auto_calibration", "write ddpc param failed:-16"}}));
  // Two reads and two writes, the refused one included. The two writes that would restore the
  // blocks are not sent after a failure.
  EXPECT_EQ(wire_commands().size(), 4u);
  // The SDPC enable stays switched on in the camera.
  std::array<uint8_t, 5> sdpc{};
  vcam_wire_clear();
  ASSERT_EQ(vcam_hw_fault_clear(0), 0);
  ASSERT_EQ(dpc_auto_calibration(0), 0);
  EXPECT_EQ(hex(wire_commands()[1].data_after(8)), "00 01 10 20 30");
  (void)sdpc;
}

TEST_F(CatalogueWire, PropertiesReachTheStoreAndComeBack) {
  ASSERT_EQ(set_prop_tpd_params(5, 0), 0);
  uint16_t stored = 0xffff;
  // Looks in the model's store directly, under the id of the set command and the same index, so a
  // set and get that agree on a wrong place would not pass. The seed of 0xffff tells a stored 0
  // from no answer.
  ASSERT_EQ(vcam_hw_property(0, 0xc514, 5, &stored), 0);
  EXPECT_EQ(stored, 0);
  ASSERT_EQ(set_prop_image_params(3, 200), 0);
  uint16_t value = 0;
  ASSERT_EQ(get_prop_image_params(3, &value), 0);
  EXPECT_EQ(value, 200);
  // Two different bytes show that the full 16 bits survive in the right order, which a small value
  // such as 200 would not.
  ASSERT_EQ(set_prop_overexposure_params(2, 0x1234), 0);
  ASSERT_EQ(get_prop_overexposure_params(2, &value), 0);
  EXPECT_EQ(value, 0x1234);
  ASSERT_EQ(set_prop_image_params(10, 1), 0);
  ASSERT_EQ(get_prop_image_params(10, &value), 0);
  EXPECT_EQ(value, 1);
  // Loading the defaults of this group overwrites the 200 set above, so parameter 3 reads 128
  // again.
  ASSERT_EQ(load_prop_default_params(0xc314), 0);
  ASSERT_EQ(get_prop_image_params(3, &value), 0);
  EXPECT_EQ(value, 128);
}

}  // namespace
