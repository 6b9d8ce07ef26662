// Flash, camera memory, image-processor and DMA commands, the 8-sector erase
// commands and the pre-update flash check.
#include "command_test_util.h"

using namespace cmdtest;

namespace {

class Flash : public CommandTest {};

TEST_F(Flash, CommandsPutTheirBlockAndDataOnTheWire) {
  const Bytes two = hex("5a a5");
  std::array<uint8_t, 6> buf{};
  // Arguments wider than their field lose the high bits: status 0x1fe goes out as fe and the DMA
  // length 0x1abcd as ab cd. Addresses and lengths travel high byte first, so spi_read at 0x0d1000
  // with length 2 ends in 0d 10 00 00 02.
  const struct {
    const char *name;
    Call call;
    const char *written;
    std::size_t read_len;
  } cases[] = {
      {"spi_read", [&] { return spi_read(0x0d1000, 2, buf.data()); }, "01 82 00 0d 10 00 00 02", 2},
      {"spi_write", [&] { return spi_write(0x7ff000, 2, two.data()); }, "01 c2 00 7f f0 00 00 02  5a a5", 0},
      {"spi_erase_sector 1", [] { return spi_erase_sector(0x786000, 1); }, "01 08 00 78 60 00 00 01", 0},
      {"spi_erase_fw", [] { return spi_erase_fw(); }, "01 07 00 00 00 00 00 00", 0},
      {"spi_write_status", [] { return spi_write_status(1, 0x1fe); }, "01 c6 01 00 00 00 00 01  fe", 0},
      {"spi_read_status", [&] { return spi_read_status(1, buf.data()); }, "01 86 01 00 00 00 00 01", 1},
      {"spi_write_tag", [] { return spi_write_tag(); }, "01 09 00 00 00 00 00 00", 0},
      {"spi_read_id", [&] { return spi_read_id(buf.data()); }, "01 81 00 00 00 00 00 06", 6},
      {"spi_config_save", [] { return spi_config_save(5); }, "01 0b 05 00 00 00 00 00", 0},
      {"spi_config_load", [] { return spi_config_load(4); }, "01 0c 04 00 00 00 00 00", 0},
      {"ddr_read", [&] { return ddr_read(0x26204, 2, buf.data()); }, "03 82 00 02 62 04 00 02", 2},
      {"ddr_write", [&] { return ddr_write(0x26204, 2, two.data()); }, "03 c2 00 02 62 04 00 02  5a a5", 0},
      {"isp_data_read", [&] { return isp_data_read(2, buf.data(), 2); }, "08 81 02 00 00 00 00 02", 2},
      {"isp_data_write", [&] { return isp_data_write(1, two.data(), 2); }, "08 c1 01 00 00 00 00 02  5a a5", 0},
      {"spi_dma_read", [] { return spi_dma_read(0x11223344, 0x55667788, 0x1abcd); },
       "10 81 ab cd 11 22 33 44 55 66 77 88 00 00 00 02", 2},
      {"spi_dma_write", [] { return spi_dma_write(1, 2, 3); }, "10 c1 00 03 00 00 00 01 00 00 00 02 00 00 00 00", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cam.clear();
    EXPECT_EQ(c.call(), 0);
    ASSERT_EQ(cam.commands().size(), 1u);
    // Parsing the expected text and printing it again evens out the double space that sets off the
    // data bytes.
    EXPECT_EQ(hex(cam.commands()[0].written), hex(hex(c.written)));
    EXPECT_EQ(cam.commands()[0].read_len, c.read_len);
  }
}

TEST_F(Flash, LongTransfersAdvanceTheAddressPerChunk) {
  // 600 bytes split into 256, 256 and 88 (0x58), with the address rising by 0x100 each time. The
  // fill repeats every 256 bytes, so the first two chunks look alike and only the block checks can
  // tell their order.
  Bytes data(600);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(spi_write(0x3f000, 600, data.data()), 0);
  const auto c = cam.commands();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(hex(c[0].block(8)), "01 c2 00 03 f0 00 01 00");
  EXPECT_EQ(hex(c[1].block(8)), "01 c2 00 03 f1 00 01 00");
  EXPECT_EQ(hex(c[2].block(8)), "01 c2 00 03 f2 00 00 58");
  Bytes sent;
  for (const auto &cmd : c) {
    const Bytes d = cmd.data_after(8);
    sent.insert(sent.end(), d.begin(), d.end());
  }
  EXPECT_EQ(sent, data);
  // One command carries up to 256 data bytes, yet no single transfer may exceed 64.
  for (const Transfer &t : cam.transfers()) EXPECT_LE(t.bytes.size(), 64u);
}

TEST_F(Flash, EraseGoesOutInCommandsOfAtMostEightSectors) {
  // Twenty sectors become 8, 8 and 4, and the address moves on by 0x8000 per full command, that is
  // 8 times 0x1000.
  ASSERT_EQ(spi_erase_sector(0x100000, 20), 0);
  const auto c = cam.commands();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(hex(c[0].written), "01 08 00 10 00 00 00 08");
  EXPECT_EQ(hex(c[1].written), "01 08 00 10 80 00 00 08");
  EXPECT_EQ(hex(c[2].written), "01 08 00 11 00 00 00 04");

  cam.clear();
  EXPECT_EQ(spi_erase_sector(0, 0), 0);
  EXPECT_TRUE(cam.transfers().empty());

  cam.clear();
  cam.fail_command(1, -16);
  EXPECT_EQ(spi_erase_sector(0, 64), -16);
  EXPECT_EQ(cam.commands().size(), 2u);  // stops at the failing command
}

TEST_F(Flash, ConfigSlotFiveIsRefused) {
  StdoutCapture out;
  // Loading refuses slot 5 although saving to it is accepted in the table above; the refusal comes
  // before any transfer.
  EXPECT_EQ(spi_config_load(5), -1);
  EXPECT_TRUE(printed_errors(out.finish(), {{"spi_config_load", "error parameter"}}));
  EXPECT_TRUE(cam.transfers().empty());
}

// A flash of the given maker whose protection register reads back `status`.
void flash_of(RecordingCamera &cam, uint8_t maker, uint8_t status) {
  // The lambda copies its values because it runs after this function has returned. Id 0x8101 is
  // the block's 01 81 read low byte first, and the maker sits at index 2 of that six-byte reply.
  cam.respond([maker, status](const Command &c, std::size_t) {
    if (c.cmd_id() == 0x8101) return Bytes{0x00, 0x00, maker, 0x40, 0x17, 0x00};
    return Bytes{status};
  });
}

TEST_F(Flash, StatusCheckByManufacturer) {
  // The maker decides both the selector and which status passes: 0xc2 uses selector 0 and fails on
  // 0x02, 0xef uses selector 1 and passes with 0x00 or 0x02, and 0xc8 uses selector 1 but fails on
  // 0x02.
  const struct {
    uint8_t maker;
    uint8_t status;
    int result;
    uint8_t register_selector;
  } cases[] = {
      {0xc2, 0x00, 0, 0},   {0xc2, 0x02, -26, 0}, {0xef, 0x02, 0, 1},  {0xef, 0x00, 0, 1},
      {0xef, 0x03, -26, 1}, {0xef, 0x40, -26, 1}, {0xc8, 0x00, 0, 1},  {0xc8, 0x02, -26, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.maker) << " status " << int(c.status));
    cam.clear();
    flash_of(cam, c.maker, c.status);
    StdoutCapture out;
    EXPECT_EQ(flash_status_check(), c.result);
    // A refused status is reported through the return value alone, with nothing printed.
    EXPECT_TRUE(printed_errors(out.finish(), {}));
    const auto cmds = cam.commands();
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(hex(cmds[0].written), "01 81 00 00 00 00 00 06");
    // The register is written with zero first and read back second, so the result judges what it
    // holds after that write. Byte 2 carries the selector in both commands.
    Bytes write_status = hex("01 c6 00 00 00 00 00 01 00");
    write_status[2] = c.register_selector;
    EXPECT_EQ(cmds[1].written, write_status);
    Bytes read_status = hex("01 86 00 00 00 00 00 01");
    read_status[2] = c.register_selector;
    EXPECT_EQ(cmds[2].written, read_status);
  }
}

TEST_F(Flash, StatusCheckFailsForUnknownMakersAndFailedReads) {
  flash_of(cam, 0x20, 0x00);
  EXPECT_EQ(flash_status_check(), -26);
  // The sequence ends after the id read, as an unknown maker gives no selector to go on with.
  EXPECT_EQ(cam.commands().size(), 1u);

  // A protection register that never arrived is not a clear one.
  for (std::size_t failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE(failing);
    cam.clear();
    flash_of(cam, 0xc2, 0x00);
    cam.fail_command(failing, -16);
    // Whichever of the three commands fails, the caller sees -26 and not the -16 of the transfer.
    EXPECT_EQ(flash_status_check(), -26);
  }
}

}  // namespace
