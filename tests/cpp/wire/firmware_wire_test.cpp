// update_fw end to end on the model: the image lands in flash, the tag is
// written, the device runs again; and every way it stops.
#include <random>
#include <regex>

#include "../commands/command_test_util.h"
#include "wire_fixture.h"

using namespace wiretest;
using cmdtest::StdoutCapture;

namespace {

// 262144 bytes, which is 64 sectors of 4096, numbered 0 to 63 in the progress lines. update_fw
// accepts this size and no other.
constexpr uint32_t kImageSize = 0x40000;

// The standard fixes the output of mt19937 for a given seed, so a failing run can be repeated
// exactly. Each test takes its own seed, and each byte is the low eight bits of one draw.
std::vector<uint8_t> random_image(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> image(kImageSize);
  for (auto &b : image) b = static_cast<uint8_t>(rng());
  return image;
}

std::vector<uint8_t> model_flash(uint32_t addr, std::size_t len) {
  std::vector<uint8_t> out(len);
  EXPECT_EQ(vcam_hw_flash_read(0, addr, out.data(), len), 0);
  return out;
}

// Read as a host reads it, over USB (the register view of the model keeps
// the device status apart from the register array).
uint8_t device_status() {
  uint8_t status = 0;
  EXPECT_EQ(i2c_usb_detect_device_status(&status), 0);
  return status;
}

// Adds a bool per command. Status probes are skipped first, so their cmd_id() is never compared.
std::size_t count_of(const std::vector<Command> &commands, uint16_t cmd_id) {
  std::size_t n = 0;
  for (const auto &c : commands) n += !c.status_probe && c.cmd_id() == cmd_id;
  return n;
}

// The plain find rules out missing lines before a regex is built. The text goes into the pattern
// unescaped, so a dot in it matches any character, and the closing newline keeps "cur sector:1"
// from matching "cur sector:17".
bool has_line(const std::string &out, const std::string &kind, const std::string &text) {
  return out.find("liboskel " + kind + " [thermal_cam_cmd_firmware.cpp:") != std::string::npos &&
         std::regex_search(out, std::regex("liboskel " + kind + " \\[thermal_cam_cmd_firmware\\.cpp:[0-9]+/update_fw\\] " +
                                           text + "\n"));
}

class FirmwareWire : public WireTest {};

TEST_F(FirmwareWire, UpdateWritesVerifiesTagsAndRestarts) {
  const auto image = random_image(1);
  // Status 2 is the running state. The test needs it at the start so that the update has to go
  // through the reset into update mode.
  ASSERT_EQ(device_status(), 2);
  StdoutCapture out;
  ASSERT_EQ(update_fw(image.data(), kImageSize), 0);
  const std::string printed = out.finish();
  EXPECT_EQ(model_flash(0, kImageSize), image);
  // Exactly one tag, so it is neither missing nor written again for each sector.
  EXPECT_EQ(vcam_hw_tag_count(0), 1);
  EXPECT_EQ(device_status(), 2);
  EXPECT_TRUE(has_line(printed, "debug", "update started"));
  EXPECT_TRUE(has_line(printed, "debug", "current device status:2"));
  EXPECT_TRUE(has_line(printed, "debug", "cur sector:63"));
  EXPECT_TRUE(has_line(printed, "debug", "update finished"));
  EXPECT_EQ(printed.find("liboskel error"), std::string::npos);

  // The commands it takes: reset into update mode, flash check (id, status
  // write, status read), 8 erase commands of 8 sectors, two blank checks of
  // 16 reads, 64 sectors of 16 write and 16 read chunks, tag, reset from ROM.
  const auto commands = wire_commands();
  EXPECT_EQ(count_of(commands, 0x0705), 1u);
  EXPECT_EQ(count_of(commands, 0x8101), 1u);
  EXPECT_EQ(count_of(commands, 0xc601), 1u);
  EXPECT_EQ(count_of(commands, 0x8601), 1u);
  // 8 commands of 8 sectors make up the 64 sectors of the image.
  EXPECT_EQ(count_of(commands, 0x0801), 8u);
  // 32 blank-check reads plus 1024 read-backs, 1056 in all. Each chunk is 4096 / 16 = 256 bytes,
  // so the 1024 writes below carry the image exactly once.
  EXPECT_EQ(count_of(commands, 0x8201), 2u * 16 + 64u * 16);
  EXPECT_EQ(count_of(commands, 0xc201), 64u * 16);
  EXPECT_EQ(count_of(commands, 0x0901), 1u);
  EXPECT_EQ(count_of(commands, 0x0805), 1u);
  std::size_t probes = 0;
  for (const auto &c : commands) probes += c.status_probe;
  EXPECT_GE(probes, 3u);  // start, update mode, running again

  const WireStats stats = wire_stats();
  // A control write carries at most 64 bytes, so a 256-byte flash chunk spans several transfers
  // that wire_commands() joins into one command. Reads may take the whole chunk at once.
  EXPECT_LE(stats.largest_write, 64u);
  EXPECT_LE(stats.largest_read, 256u);
}

// Status 1 is update mode. The reset 0x0705 is left out, but the rest of the update runs and ends
// with the device running.
TEST_F(FirmwareWire, UpdateModeAtStartSkipsTheReset) {
  ASSERT_EQ(vcam_set_device_status(0, 1), 0);
  const auto image = random_image(2);
  ASSERT_EQ(update_fw(image.data(), kImageSize), 0);
  EXPECT_EQ(count_of(wire_commands(), 0x0705), 0u);
  EXPECT_EQ(model_flash(0, kImageSize), image);
  EXPECT_EQ(device_status(), 2);
}

TEST_F(FirmwareWire, RefusedArgumentsAndUnknownStatusSendNoCommand) {
  const auto image = random_image(3);
  const struct {
    const char *name;
    const uint8_t *image;
    uint32_t size;
    int result;
    const char *message;
  } cases[] = {
      {"NULL", nullptr, kImageSize, -1, "data is empty"},
      {"one byte short", image.data(), kImageSize - 1, -1, "error data size"},
      {"one byte long", image.data(), kImageSize + 1, -1, "error data size"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    StdoutCapture out;
    EXPECT_EQ(update_fw(c.image, c.size), c.result);
    EXPECT_TRUE(has_line(out.finish(), "error", c.message));
  }
  // Arguments are checked before anything is sent, so not even a status read is in the log.
  EXPECT_EQ(vcam_wire_count(), 0);

  // Status 3 is neither running nor update mode. It can only be learned by asking, so probes are
  // allowed here, but no command may follow them.
  ASSERT_EQ(vcam_set_device_status(0, 3), 0);
  StdoutCapture out;
  EXPECT_EQ(update_fw(image.data(), kImageSize), -26);
  EXPECT_TRUE(has_line(out.finish(), "error", "error status:3"));
  for (const auto &c : wire_commands()) EXPECT_TRUE(c.status_probe) << "no command, no reset";
}

struct StopCase {
  const char *name;
  // Run after the model has been installed again, so the fault applies to this case's model.
  std::function<void()> arrange;
  int result;
  const char *message;
  bool firmware_written;  // any firmware byte reached the flash
};

TEST_F(FirmwareWire, StopsWithItsMessage) {
  const auto image = random_image(4);
  // Refused erase, read and tag commands give -16, while failed checks give -26. A refused reset
  // is the exception and also gives -26. The erase fault lets three commands through and stops the
  // fourth. Only the tag case has written firmware, because the tag comes after the last sector.
  const StopCase cases[] = {
      {"unknown flash maker", [] { vcam_hw_set_flash_maker(0, 0x20); }, -26, "flash status check failed", false},
      {"protected flash", [] { vcam_hw_set_status_stuck_bits(0, 1, 0x1c); }, -26, "flash status check failed", false},
      {"erase refused", [] { vcam_hw_fault_command(0, 0x0801, 3, 1, 0x06); }, -16, "spi_erase_sector failed", false},
      {"first sector not blank", [] { vcam_hw_fault_not_blank(0, 0); }, -26, "flash first 4k check failed", false},
      {"last sector not blank", [] { vcam_hw_fault_not_blank(0, 63); }, -26, "flash last 4k check failed", false},
      {"blank read fails", [] { vcam_hw_fault_command(0, 0x8201, 0, 1, 0x06); }, -16, "spi_read first 4k failed", false},
      {"tag refused", [] { vcam_hw_fault_command(0, 0x0901, 0, 1, 0x06); }, -16, "spi_write_tag failed", true},
      {"reset refused", [] { vcam_hw_fault_command(0, 0x0705, 0, 1, 0x06); }, -26, "sys_reset_to_update_fw failed", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(vcam_hw_install(0, VORLA_CUSTOMER_MAIN_ID, VORLA_CUSTOMER_SUB_ID_A), 0);
    // Each case counts commands, so the log must not hold those of the case before.
    vcam_wire_clear();
    c.arrange();
    StdoutCapture out;
    EXPECT_EQ(update_fw(image.data(), kImageSize), c.result);
    EXPECT_TRUE(has_line(out.finish(), "error", c.message));
    // Any 0xc201 command counts as written firmware. A blank check that fails has to stop the
    // update before the first of them.
    EXPECT_EQ(count_of(wire_commands(), 0xc201) > 0, c.firmware_written);
    EXPECT_EQ(count_of(wire_commands(), 0x0805), 0u) << "no restart after a failure";
  }
}

TEST_F(FirmwareWire, MismatchInSector17StopsBeforeSector18) {
  const auto image = random_image(5);
  ASSERT_EQ(vcam_hw_fault_corrupt_sector(0, 17), 0);
  StdoutCapture out;
  EXPECT_EQ(update_fw(image.data(), kImageSize), -26);
  const std::string printed = out.finish();
  EXPECT_TRUE(has_line(printed, "debug", "cur sector:17"));
  EXPECT_FALSE(has_line(printed, "debug", "cur sector:18"));
  EXPECT_TRUE(has_line(printed, "error", "data compare failed"));
  // Sectors 0 to 17 hold the right bytes, sector 17 included: the fault spoils what is read back,
  // not what is stored.
  EXPECT_EQ(model_flash(0, 18 * 4096), std::vector<uint8_t>(image.begin(), image.begin() + 18 * 4096));
  // The whole range was erased before the first write, so the 46 sectors from 18 on are still
  // blank.
  EXPECT_EQ(model_flash(18 * 4096, kImageSize - 18 * 4096), std::vector<uint8_t>(kImageSize - 18 * 4096, 0xff));
  EXPECT_EQ(vcam_hw_tag_count(0), 0);
  EXPECT_EQ(device_status(), 1) << "left in update mode";

  // A new call resumes from update mode and completes.
  ASSERT_EQ(vcam_hw_fault_clear(0), 0);
  vcam_wire_clear();
  ASSERT_EQ(update_fw(image.data(), kImageSize), 0);
  // The device is already in update mode, so the second call sends no reset and starts again from
  // the erase.
  EXPECT_EQ(count_of(wire_commands(), 0x0705), 0u);
  EXPECT_EQ(model_flash(0, kImageSize), image);
}

TEST_F(FirmwareWire, AFailedReadBackIsAMismatchNotAPass) {
  // All-0xff padding sectors compare equal to a stale buffer; a read-back
  // that fails must still stop the update.
  std::vector<uint8_t> image(kImageSize, 0xff);
  // Reads: 16 + 16 blank checks, then sector 0's write / read-back.
  ASSERT_EQ(vcam_hw_fault_command(0, 0x8201, 32 + 16 * 3, 1, 0x06), 0);
  StdoutCapture out;
  // The fault lets 32 + 48 = 80 reads pass, so it hits the first read-back chunk of sector 3. The
  // result is -26, as for a mismatch, and not the -16 of a failed read.
  EXPECT_EQ(update_fw(image.data(), kImageSize), -26);
  const std::string printed = out.finish();
  EXPECT_TRUE(has_line(printed, "debug", "cur sector:3"));
  EXPECT_FALSE(has_line(printed, "debug", "cur sector:4"));
  EXPECT_TRUE(has_line(printed, "error", "data compare failed"));
  EXPECT_EQ(vcam_hw_tag_count(0), 0);
}

TEST_F(FirmwareWire, NoRestartAfterTheFinalResetFails) {
  const auto image = random_image(6);
  ASSERT_EQ(vcam_hw_fault_no_restart(0), 0);
  StdoutCapture out;
  EXPECT_EQ(update_fw(image.data(), kImageSize), -26);
  EXPECT_TRUE(has_line(out.finish(), "error", "update failed.status = 1"));
  // The image and its tag are complete by then; the failure concerns only the restart that
  // follows.
  EXPECT_EQ(vcam_hw_tag_count(0), 1);
  std::size_t probes_after_reset = 0;
  bool after = false;
  for (const auto &c : wire_commands()) {
    // Probes count only once the final reset 0x0805 has been seen, which leaves out those made at
    // the start and on entering update mode.
    if (!c.status_probe && c.cmd_id() == 0x0805) after = true;
    probes_after_reset += after && c.status_probe;
  }
  // The wait is bounded: after 1000 status reads without the running state, update_fw gives up and
  // reports the last status.
  EXPECT_EQ(probes_after_reset, 1000u);
}

}  // namespace
