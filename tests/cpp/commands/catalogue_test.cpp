// The simple command catalogue: the block (and data) each command puts on
// the wire, its argument checks and messages, and its reply conversions.
#include <array>
#include <cstring>

#include "command_test_util.h"

using namespace cmdtest;

namespace {

// Checks the simple commands through tables of calls: each row names a call and the exact bytes,
// or the error line, that it must produce. `WireCase` rows cover calls that succeed and
// `CheckCase` rows cover calls refused before anything is sent. The remaining tests script replies
// or faults on the fixture's camera and look at what lands in the caller's memory, at the recorded
// blocks and at the transfers beneath them. The recording builds up within a test, so the loops
// that inspect single commands clear it before each call.
struct WireCase {
  const char *name;
  Call call;
  const char *written;  // block bytes, then data bytes
};

// Adds nothing to the base and exists to group the tests by name. GoogleTest builds a new fixture
// object for each test, so recordings and scripted faults do not carry over.
class Catalogue : public CommandTest {};

TEST_F(Catalogue, CommandsPutTheirBlockAndDataOnTheWire) {
  // Multi-byte fields go out high byte first, so 0x0100 becomes 01 00. The second field is
  // translated, not copied: 1 is sent as 80 and 2 as 00, which is why there are two parameter
  // sets.
  const PreviewStartParams preview{0x11, 1, 0x0100, 0x00c0, 25, 3};
  const PreviewStartParams preview_other_switch{0x22, 2, 0xabcd, 0x0102, 0, 0xff};
  // Blocks start with the command id, low byte first. Several rows pass oversized arguments to pin
  // the cut to one byte, such as 0x1ff going out as ff. `rmcover_sts_switch` picks between two ids
  // instead of sending its argument. The 16-byte zoom blocks hold coordinates as 16-bit values
  // from byte 4, and the dpc blocks as 32-bit ones, so 300 is 00 00 01 2c. The dpc point 300, 400
  // is sent although zoom would refuse it.
  const WireCase cases[] = {
      {"y16_preview_start(0,0)", [] { return y16_preview_start(0, 0); }, "0a 01 00 00 00 00 00 00"},
      {"y16_preview_start(3,0x1ff)", [] { return y16_preview_start(3, 0x1ff); }, "0a 01 03 00 00 ff 00 00"},
      {"y16_preview_stop", [] { return y16_preview_stop(0x105); }, "0a 02 05 00 00 00 00 00"},
      {"preview_stop", [] { return preview_stop(2); }, "0f 02 02 00 00 00 00 00"},
      {"switch_fps", [] { return switch_fps(7); }, "0f 08 07 00 00 00 00 00"},
      {"start_capture", [] { return start_capture(); }, "06 01 00 00 00 00 00 00"},
      {"get_capture_data", [] { return get_capture_data(); }, "06 02 00 00 00 00 00 00"},
      {"exit_capture", [] { return exit_capture(); }, "06 03 00 00 00 00 00 00"},
      {"ooc_b_update", [] { return ooc_b_update(9); }, "0d c1 09 00 00 00 00 00"},
      {"shutter_sta_set", [] { return shutter_sta_set(1); }, "0c 41 01 00 00 00 00 00"},
      {"shutter_manual_switch", [] { return shutter_manual_switch(2); }, "0c 42 02 00 00 00 00 00"},
      {"rmcover_sts_switch(0)", [] { return rmcover_sts_switch(0); }, "0d 05 00 00 00 00 00 00"},
      {"rmcover_sts_switch(1)", [] { return rmcover_sts_switch(1); }, "0d 0d 00 00 00 00 00 00"},
      {"rmcover_auto_calc(1)", [] { return rmcover_auto_calc(1); }, "0d 0e 01 00 00 00 00 00"},
      {"rmcover_auto_calc(2)", [] { return rmcover_auto_calc(2); }, "0d 0e 02 00 00 00 00 00"},
      {"rmcover_auto_calc(0x104)", [] { return rmcover_auto_calc(0x104); }, "0d 0e 04 00 00 00 00 00"},
      {"lens_k_cal", [] { return lens_k_cal(); }, "0d 0c 00 00 00 00 00 00"},
      {"restore_default_cfg", [] { return restore_default_cfg(3); }, "01 0e 03 00 00 00 00 00"},
      {"sys_reset_to_update_fw", [] { return sys_reset_to_update_fw(); }, "05 07 00 00 00 00 00 00"},
      {"sys_reset_to_rom", [] { return sys_reset_to_rom(); }, "05 08 00 00 00 00 00 00"},
      {"switch_dvp_voltage", [] { return switch_dvp_voltage(); }, "05 0e 00 00 00 00 00 00"},
      {"select_dvp_voltage(0)", [] { return select_dvp_voltage(0); }, "05 0e 00 00 00 00 00 00"},
      {"select_dvp_voltage(1)", [] { return select_dvp_voltage(1); }, "05 0e 01 00 00 00 00 00"},
      {"preview_start", [&] { return preview_start(&preview); },
       "0f c1 00 00 00 00 00 08  11 80 01 00 00 c0 19 03"},
      {"preview_start switch 2", [&] { return preview_start(&preview_other_switch); },
       "0f c1 00 00 00 00 00 08  22 00 ab cd 01 02 00 ff"},
      {"pseudo_color_set(2,1)", [] { return pseudo_color_set(2, 1); }, "09 c4 02 00 00 00 00 01  01"},
      {"pseudo_color_set(0x102,11)", [] { return pseudo_color_set(0x102, 11); }, "09 c4 02 00 00 00 00 01  0b"},
      {"zoom_center_up", [] { return zoom_center_up(1, 2); },
       "12 01 01 02 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"zoom_center_down cut to 16 bits", [] { return zoom_center_down(0x1ff, 3); },
       "12 02 ff 03 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"zoom_position_up edge", [] { return zoom_position_up(1, 2, TpdPoint{255, 191}); },
       "12 03 01 02 00 ff 00 bf 00 00 00 00 00 00 00 00"},
      {"zoom_position_down", [] { return zoom_position_down(0, 4, TpdPoint{10, 20}); },
       "12 04 00 04 00 0a 00 14 00 00 00 00 00 00 00 00"},
      {"dpc_add_point unchecked", [] { return dpc_add_point(TpdPoint{300, 400}); },
       "13 01 00 00 00 00 01 2c 00 00 01 90 00 00 00 00"},
      {"dpc_remove_point", [] { return dpc_remove_point(TpdPoint{1, 2}); },
       "13 02 00 00 00 00 00 01 00 00 00 02 00 00 00 00"},
      {"set_vospi_y8_mode", [] { return set_vospi_y8_mode(0x105); },
       "14 cd 00 05 00 00 00 00 00 00 00 00 00 00 00 00"},
  };
  for (const WireCase &c : cases) {
    SCOPED_TRACE(c.name);
    cam.clear();
    StdoutCapture out;
    EXPECT_EQ(c.call(), 0);
    // Error logging is switched on by the fixture, so empty output shows that a successful call
    // prints nothing at all, from the lower layers either.
    EXPECT_EQ(out.finish(), "");
    const auto commands = cam.commands();
    ASSERT_EQ(commands.size(), 1u);
    // The expected text is parsed to bytes and formatted again, so the double space that separates
    // block and data in the table does not matter.
    EXPECT_EQ(hex(commands[0].written), hex(hex(c.written)));
    EXPECT_EQ(commands[0].read_len, 0u);
    for (const Transfer &t : cam.transfers()) {
      // 0x45 is the request used for writes; replies are fetched with 0x44. Checking every
      // transfer shows that no read is mixed in.
      EXPECT_EQ(t.request, 0x45);
      EXPECT_EQ(t.dev_addr, 0x78);
    }
    // The command acts on its last write, the only one waited for.
    EXPECT_EQ(cam.transfers().back().reg & 0x8000, 0);
  }
}

TEST_F(Catalogue, BareBlockGoesOutAsOneWaitedWriteToTheCommandRegister) {
  ASSERT_EQ(y16_preview_start(0, 0), 0);
  // An 8-byte block with no data is not split, so the single transfer is also the last one and its
  // register has the top bit clear.
  ASSERT_EQ(cam.transfers().size(), 1u);
  EXPECT_EQ(cam.transfers()[0].reg, 0x1d00);
  EXPECT_EQ(hex(cam.transfers()[0].bytes), "0a 01 00 00 00 00 00 00");
}

// One refused call. `result` tells a bad argument, -1, from a command that is not supported, -20,
// and `function` is the name expected inside the printed line.
struct CheckCase {
  const char *name;
  Call call;
  int result;
  const char *function;
  const char *message;
};

TEST_F(Catalogue, FailedChecksPrintTheirMessageAndSendNothing) {
  // Colours 1 to 11 are the accepted range, and the check sees the whole int: 0x101 is refused
  // although its low byte is 1. `rmcover_auto_calc` differs, as the wire table shows 0x104
  // accepted and sent as 04. For zoom points x is checked before y, so 256, 192 reports only x.
  // The unsupported calls return -20 whether or not their pointer is null.
  const CheckCase cases[] = {
      {"colour 0", [] { return pseudo_color_set(0, 0); }, -1, "pseudo_color_set", "parameter error"},
      {"colour 12", [] { return pseudo_color_set(0, 12); }, -1, "pseudo_color_set", "parameter error"},
      {"colour 0x101 (whole int)", [] { return pseudo_color_set(0, 0x101); }, -1, "pseudo_color_set", "parameter error"},
      {"cover 2", [] { return rmcover_sts_switch(2); }, -1, "rmcover_sts_switch", "parameter:en_sts error"},
      {"cover -1", [] { return rmcover_sts_switch(-1); }, -1, "rmcover_sts_switch", "parameter:en_sts error"},
      {"scale 3", [] { return rmcover_auto_calc(3); }, -1, "rmcover_auto_calc", "parameter:zoom_scale error"},
      {"scale 0", [] { return rmcover_auto_calc(0); }, -1, "rmcover_auto_calc", "parameter:zoom_scale error"},
      {"voltage -1", [] { return select_dvp_voltage(-1); }, -1, "select_dvp_voltage", "error voltage type"},
      {"voltage 2", [] { return select_dvp_voltage(2); }, -1, "select_dvp_voltage", "error voltage type"},
      {"zoom x 256 and y 192", [] { return zoom_position_up(0, 0, TpdPoint{256, 192}); }, -1,
       "zoom_position_up", "zoom position's x is invalid"},
      {"zoom y 192", [] { return zoom_position_up(0, 0, TpdPoint{0, 192}); }, -1, "zoom_position_up",
       "zoom position's y is invalid"},
      {"zoom down x", [] { return zoom_position_down(0, 0, TpdPoint{256, 0}); }, -1,
       "zoom_position_down", "zoom position's x is invalid"},
      {"preview_start NULL", [] { return preview_start(nullptr); }, -1, "preview_start", "parameter error"},
      {"set_pn", [] { return set_pn(reinterpret_cast<const uint8_t *>("PN"), 2); }, -20, "set_pn",
       "unsupported command"},
      {"set_sn", [] { return set_sn(nullptr, 0); }, -20, "set_sn", "unsupported command"},
      {"shutter_sta_get NULL", [] { return shutter_sta_get(nullptr, nullptr); }, -1, "shutter_sta_get",
       "parameter error"},
      {"shutter_vtemp_get NULL", [] { return shutter_vtemp_get(nullptr); }, -1, "shutter_vtemp_get",
       "parameter error"},
      {"cur_vtemp_get NULL", [] { return cur_vtemp_get(nullptr); }, -1, "cur_vtemp_get", "parameter error"},
      {"tecless NULL", [] { return tecless_temp_area_get(nullptr); }, -1, "tecless_temp_area_get",
       "parameter error"},
      {"pseudo_color_get NULL", [] { return pseudo_color_get(0, nullptr); }, -1, "pseudo_color_get",
       "parameter error"},
      {"get_device_info NULL", [] { return get_device_info(0, nullptr); }, -1, "get_device_info",
       "parameter error"},
      {"get_pn NULL", [] { return get_pn(nullptr); }, -1, "get_pn", "parameter error"},
      {"get_sn NULL", [] { return get_sn(nullptr); }, -1, "get_sn", "parameter error"},
      {"ir_read_id NULL", [] { return ir_read_id(nullptr); }, -1, "ir_read_id", "parameter error"},
      {"get_vospi_y8_mode NULL", [] { return get_vospi_y8_mode(nullptr); }, -1, "get_vospi_y8_mode",
       "parameter error"},
      {"xdata_read NULL", [] { return xdata_read(0, 4, nullptr); }, -1, "xdata_read", "parameter error"},
      {"xdata_write NULL", [] { return xdata_write(0, 4, nullptr); }, -1, "xdata_write", "parameter error"},
  };
  for (const CheckCase &c : cases) {
    SCOPED_TRACE(c.name);
    cam.clear();
    StdoutCapture out;
    EXPECT_EQ(c.call(), c.result);
    EXPECT_TRUE(printed_errors(out.finish(), {{c.function, c.message}}));
    // The checks must run before any traffic, so even a status probe would fail this.
    EXPECT_TRUE(cam.transfers().empty());
  }
}

TEST_F(Catalogue, LensTemperatureIsUnsupportedAndClearsItsOutput) {
  uint16_t value = 0xbeef;
  StdoutCapture out;
  // The output is set to zero although the call fails, so a caller that ignores -20 reads 0 and
  // not whatever the variable held before.
  EXPECT_EQ(lens_vtemp_get(&value), -20);
  EXPECT_TRUE(printed_errors(out.finish(), {{"lens_vtemp_get", "unsupported command"}}));
  EXPECT_EQ(value, 0);
  EXPECT_TRUE(cam.transfers().empty());
}

TEST_F(Catalogue, RepliesAreConvertedFromBigEndian) {
  cam.respond_with(hex("12 34"));
  uint16_t value = 0;
  ASSERT_EQ(shutter_vtemp_get(&value), 0);
  EXPECT_EQ(value, 0x1234);
  ASSERT_EQ(cur_vtemp_get(&value), 0);
  EXPECT_EQ(value, 0x1234);
  uint8_t first = 0, second = 0;
  ASSERT_EQ(shutter_sta_get(&first, &second), 0);
  // The two status bytes are handed out separately in wire order, so there is no swap here, unlike
  // the 16-bit temperatures above.
  EXPECT_EQ(first, 0x12);
  EXPECT_EQ(second, 0x34);

  const auto commands = cam.commands();
  ASSERT_EQ(commands.size(), 3u);
  // The last byte of a read block is the reply length, here 2, and it must agree with the number
  // of bytes then read.
  EXPECT_EQ(hex(commands[0].written), "0c 89 00 00 00 00 00 02");
  EXPECT_EQ(hex(commands[1].written), "0d 8b 00 00 00 00 00 02");
  EXPECT_EQ(hex(commands[2].written), "0c 83 00 00 00 00 00 02");
  for (const auto &c : commands) EXPECT_EQ(c.read_len, 2u);
  // Replies come from the standard data window.
  EXPECT_EQ(cam.transfers()[1].reg, 0x1d08);
  EXPECT_EQ(cam.transfers()[1].request, 0x44);
}

TEST_F(Catalogue, FailedReadsStoreZeroNotStaleValues) {
  cam.respond_with(hex("12 34"));
  // The block is written without trouble and only the reply fails, although a valid one is
  // scripted. The outputs start non-zero so that clearing them can be seen, and the error code
  // comes back unchanged.
  cam.fault([](const Transfer &t, std::size_t) { return t.write ? 0 : -15; });
  uint16_t value = 0xbeef;
  EXPECT_EQ(shutter_vtemp_get(&value), -15);
  EXPECT_EQ(value, 0);
  value = 0xbeef;
  EXPECT_EQ(cur_vtemp_get(&value), -15);
  EXPECT_EQ(value, 0);
  uint8_t first = 0xaa, second = 0xbb;
  EXPECT_EQ(shutter_sta_get(&first, &second), -15);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
}

TEST_F(Catalogue, SingleByteReadsLandInTheCallersByte) {
  cam.respond_with(hex("5a"));
  uint8_t value = 0;
  ASSERT_EQ(pseudo_color_get(3, &value), 0);
  EXPECT_EQ(value, 0x5a);
  // Reset between calls, because all three replies are 0x5a and a value left by the previous call
  // would otherwise pass.
  value = 0;
  ASSERT_EQ(tecless_temp_area_get(&value), 0);
  EXPECT_EQ(value, 0x5a);
  value = 0;
  ASSERT_EQ(get_vospi_y8_mode(&value), 0);
  EXPECT_EQ(value, 0x5a);
  const auto commands = cam.commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(hex(commands[0].written), "09 84 03 00 00 00 00 01");
  EXPECT_EQ(hex(commands[1].written), "0d 8a 00 00 00 00 00 01");
  // This command uses a 16-byte block, so the length moves to the last byte of the longer block
  // and the reply window moves to 0x1d00 + 16, which is 0x1d10.
  EXPECT_EQ(hex(commands[2].written), "14 8d 00 00 00 00 00 00 00 00 00 00 00 00 00 01");
  EXPECT_EQ(cam.transfers().back().reg, 0x1d10);
}

TEST_F(Catalogue, DeviceInfoReadsTheLengthOfEachItem) {
  const struct {
    int item;
    std::size_t length;
  } items[] = {{0, 8}, {1, 8}, {2, 8}, {3, 26}, {4, 4}, {5, 50}, {6, 48}, {7, 16}};
  Bytes reply(64);
  // The reply bytes run from 0x40 to 0x7f, all different and none zero, so a shifted copy or one
  // byte too many would show up against the zeroed output.
  for (std::size_t i = 0; i < reply.size(); ++i) reply[i] = static_cast<uint8_t>(0x40 + i);
  cam.respond_with(reply);
  for (const auto &c : items) {
    SCOPED_TRACE(c.item);
    cam.clear();
    std::array<uint8_t, 80> out{};
    ASSERT_EQ(get_device_info(c.item, out.data()), 0);
    const auto commands = cam.commands();
    ASSERT_EQ(commands.size(), 1u);
    Bytes block = hex("05 84 00 00 00 00 00 00");
    block[2] = static_cast<uint8_t>(c.item);
    // Byte 2 selects the item and byte 7 holds its length, so item 3 sends 03 and 1a, which is 26.
    block[7] = static_cast<uint8_t>(c.length);
    EXPECT_EQ(hex(commands[0].written), hex(block));
    EXPECT_EQ(commands[0].read_len, c.length);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + c.length), Bytes(reply.begin(), reply.begin() + c.length));
    EXPECT_EQ(out[c.length], 0) << "nothing past the item's length";
  }
}

TEST_F(Catalogue, UnknownDeviceInfoItemsSendNothing) {
  // An unknown item counts as success and leaves the output untouched, so a caller can't tell from
  // the return value that nothing was read. 0x100 shows that the item is not cut to a byte first,
  // which would turn it into item 0.
  for (int item : {9, -1, 0x100}) {
    std::array<uint8_t, 4> out{1, 2, 3, 4};
    EXPECT_EQ(get_device_info(item, out.data()), 0) << item;
    EXPECT_EQ(out, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  }
  EXPECT_TRUE(cam.transfers().empty());
}

TEST_F(Catalogue, IdentificationCopiesReplyBytesSixToNine) {
  cam.respond_with(hex("00 01 02 03 04 05 a6 a7 a8 a9"));
  std::array<uint8_t, 6> out{};
  // Item 8 is a different command from the other items: it reads 10 bytes and keeps the last four.
  // The two spare output bytes staying zero shows that no more than four are written.
  ASSERT_EQ(get_device_info(8, out.data()), 0);
  EXPECT_EQ(out, (std::array<uint8_t, 6>{0xa6, 0xa7, 0xa8, 0xa9, 0, 0}));
  ASSERT_EQ(cam.commands().size(), 1u);
  EXPECT_EQ(hex(cam.commands()[0].written), "0b 82 00 00 00 00 00 0a");
  EXPECT_EQ(cam.commands()[0].read_len, 10u);

  // A failed read leaves the caller's bytes alone.
  cam.fault([](const Transfer &t, std::size_t) { return t.write ? 0 : -16; });
  std::array<uint8_t, 4> kept{9, 9, 9, 9};
  // Compare the temperature and shutter status reads, which store zero when they fail; here the
  // caller has to check the result before using the bytes.
  EXPECT_EQ(ir_read_id(kept.data()), -16);
  EXPECT_EQ(kept, (std::array<uint8_t, 4>{9, 9, 9, 9}));
}

TEST_F(Catalogue, PartAndSerialNumbersRead64Bytes) {
  std::array<uint8_t, 64> out{};
  ASSERT_EQ(get_pn(out.data()), 0);
  ASSERT_EQ(get_sn(out.data()), 0);
  const auto commands = cam.commands();
  ASSERT_EQ(commands.size(), 2u);
  // These ask for items 6 and 7 with a length of 0x40, which is 64, while `get_device_info` uses
  // 48 and 16 for the same items. Callers must provide 64 bytes.
  EXPECT_EQ(hex(commands[0].written), "05 84 06 00 00 00 00 40");
  EXPECT_EQ(hex(commands[1].written), "05 84 07 00 00 00 00 40");
  EXPECT_EQ(commands[0].read_len, 64u);
}

TEST_F(Catalogue, DataWindowReadsRepeatTheBlockPer63Bytes) {
  Bytes memory(256);
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i * 3);
  std::size_t served = 0;
  // Each read takes the next piece of `memory`, so the output matches only if the pieces are
  // stored one after the other without gap or overlap.
  cam.respond([&](const Command &, std::size_t n) {
    Bytes piece(memory.begin() + served, memory.begin() + served + n);
    served += n;
    return piece;
  });
  std::array<uint8_t, 100> out{};
  ASSERT_EQ(xdata_read(0x1234, 100, out.data()), 0);
  EXPECT_EQ(Bytes(out.begin(), out.end()), Bytes(memory.begin(), memory.begin() + 100));
  const auto &t = cam.transfers();
  ASSERT_EQ(t.size(), 4u);
  // The 4-byte block holds the total length 0x64, which is 100, and the address 0x1234. It is sent
  // again unchanged before the second piece, with neither the address moved on nor the length
  // reduced. The 100 bytes arrive as 63 and 37.
  EXPECT_EQ(hex(t[0].bytes), "80 64 12 34");
  EXPECT_EQ(t[1].reg, 0x1d04);
  EXPECT_EQ(t[1].bytes.size(), 63u);
  EXPECT_EQ(hex(t[2].bytes), "80 64 12 34");
  EXPECT_EQ(t[3].bytes.size(), 37u);

  // i2c_slave_read is the very same command.
  const auto xdata_wire = cam.transfers();
  cam.clear();
  // Starts the reply source again from the first byte, so the second call is served the same
  // pieces and the transfers can be compared one by one.
  served = 0;
  ASSERT_EQ(i2c_slave_read(0x1234, 100, out.data()), 0);
  ASSERT_EQ(cam.transfers().size(), xdata_wire.size());
  for (std::size_t i = 0; i < xdata_wire.size(); ++i) {
    EXPECT_EQ(cam.transfers()[i].reg, xdata_wire[i].reg);
    EXPECT_EQ(cam.transfers()[i].bytes, xdata_wire[i].bytes);
  }
}

TEST_F(Catalogue, DataWindowWritePlacesTheBlockThenTheData) {
  const Bytes data = hex("01 02 03 04 05 06");
  ASSERT_EQ(xdata_write(0x0010, 6, data.data()), 0);
  const auto &t = cam.transfers();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].reg, 0x1d00);
  EXPECT_EQ(hex(t[0].bytes), "81 06 00 10");
  // Six data bytes are split in two: the first two go to 0x1d04 with the top bit set, and the last
  // four go to 0x1d06 with it clear, so the write ends on a waited transfer.
  EXPECT_EQ(t[1].reg, 0x9d04);
  EXPECT_EQ(hex(t[1].bytes), "01 02");
  EXPECT_EQ(t[2].reg, 0x1d06);
  EXPECT_EQ(hex(t[2].bytes), "03 04 05 06");
}

TEST_F(Catalogue, FramingFailuresArePassedOnUnchanged) {
  cam.fail_command(0, -16);
  EXPECT_EQ(y16_preview_start(0, 0), -16);
  cam.fail_command(1, -15);
  // The index counts from the `fail_command` call, not from the start of the test. With 1, this
  // command goes through and the next one fails.
  EXPECT_EQ(zoom_center_up(1, 1), 0);
  EXPECT_EQ(start_capture(), -15);
  cam.fail_command(0, -16);
  EXPECT_EQ(zoom_center_down(1, 1), -16);  // the long block's waited half
}

}  // namespace
