// Calibration tables, the raw nuc-t read, pseudo dead pixels, the flash
// check and the OEM area against the model's flash, memory and tables.
#include <numeric>

#include "../commands/command_test_util.h"
#include "wire_fixture.h"

using namespace wiretest;
using cmdtest::hex;
using cmdtest::printed_errors;
using cmdtest::StdoutCapture;

namespace {

// Builds the layout the tests expect both in flash and in the image processor: high byte first.
// 0x1234 gives 12 then 34, because the second cast keeps just the low eight bits.
std::vector<uint8_t> big_endian(const std::vector<uint16_t> &values) {
  std::vector<uint8_t> out;
  for (uint16_t v : values) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
  return out;
}

// Reads through the model's own interface, not the SDK, so a set is judged without relying on the
// matching get. EXPECT is used because an ASSERT needs a function that returns void.
std::vector<uint8_t> model_flash(uint32_t addr, std::size_t len) {
  std::vector<uint8_t> out(len);
  EXPECT_EQ(vcam_hw_flash_read(0, addr, out.data(), len), 0);
  return out;
}

class CalibrationWire : public WireTest {};

// One table kind with its setter, getter and storage places. The values field counts 16-bit
// entries, so the stored size is twice that: 1201 entries take 2402 bytes and 8192 take 16384.
struct TableCase {
  const char *name;
  int (*set)(const uint16_t *);
  int (*get)(uint16_t *);
  std::size_t values;
  int isp_table;
  // Address used when the gain property is 0; a gain of 1 goes to flash_other.
  uint32_t flash_gain0;
  uint32_t flash_other;
};

const TableCase kTables[] = {
    {"kt", set_tpd_kt_array, get_tpd_kt_array, 1201, VCAM_HW_ISP_KT, 0x0d1000, 0x0d8000},
    {"bt", set_tpd_bt_array, get_tpd_bt_array, 1201, VCAM_HW_ISP_BT, 0x0d2000, 0x0d9000},
    {"nuc-t", set_tpd_nuc_t_array, get_tpd_nuc_t_array, 8192, VCAM_HW_ISP_NUC_T, 0x0d3000, 0x0da000},
};

TEST_F(CalibrationWire, TablesRoundTripForEachGain) {
  for (const TableCase &t : kTables) {
    for (uint16_t gain : {0, 1}) {
      SCOPED_TRACE(std::string(t.name) + " gain " + std::to_string(gain));
      // The gain must be set before the table, since the set asks the camera for the current gain
      // to pick its flash address.
      ASSERT_EQ(set_prop_tpd_params(5, gain), 0);
      // Program the flash with something else first: the set must erase.
      const std::vector<uint8_t> old(2 * t.values, 0x00);
      const uint32_t address = gain == 0 ? t.flash_gain0 : t.flash_other;
      // Zero is the hardest old content to overwrite: programming flash only clears bits, so
      // without an erase these bytes would stay 0x00 and the comparison below would fail.
      ASSERT_EQ(vcam_hw_flash_fill(0, address, old.data(), old.size()), 0);

      std::vector<uint16_t> values(t.values);
      // Consecutive values make a swapped byte, a lost chunk or a shifted offset visible. The
      // longest table ends at 0x1234 + 8191 = 0x3233, so nothing wraps and no value repeats.
      std::iota(values.begin(), values.end(), uint16_t{0x1234});
      // Kept to prove that the set leaves the caller's array as it was, although it sends the
      // bytes in swapped order.
      const auto original = values;
      // Drops the gain command from the log, so that the order check below sees the commands of
      // the set alone.
      vcam_wire_clear();
      ASSERT_EQ(t.set(values.data()), 0);
      EXPECT_EQ(values, original);

      const auto expected = big_endian(values);
      std::vector<uint8_t> isp(expected.size());
      ASSERT_EQ(vcam_hw_isp_read(0, t.isp_table, isp.data(), isp.size()), 0);
      EXPECT_EQ(isp, expected);
      // Pins the byte order with a literal, independent of the big_endian helper that built the
      // expected bytes.
      EXPECT_EQ(hex(std::vector<uint8_t>(isp.begin(), isp.begin() + 2)), "12 34");
      EXPECT_EQ(model_flash(address, expected.size()), expected);

      // Write order on the wire: image processor, then erase, then flash.
      const auto commands = wire_commands();
      // SIZE_MAX means not seen. If no erase was sent, first_erase stays at SIZE_MAX and cannot be
      // less than first_flash, so the order check fails.
      std::size_t first_isp = SIZE_MAX, first_erase = SIZE_MAX, first_flash = SIZE_MAX, last_isp = 0;
      for (std::size_t i = 0; i < commands.size(); ++i) {
        const uint16_t id = commands[i].cmd_id();
        // The comma keeps both assignments under the if. The minimum holds on to the first index,
        // while last_isp moves on to the final chunk of the table.
        if (id == 0xc108) first_isp = std::min(first_isp, i), last_isp = i;
        if (id == 0x0801) first_erase = std::min(first_erase, i);
        if (id == 0xc201) first_flash = std::min(first_flash, i);
      }
      // The last image-processor chunk, not just the first, has to come before the erase: the
      // whole table is in use before flash is touched.
      EXPECT_LT(last_isp, first_erase);
      EXPECT_LT(first_erase, first_flash);
      EXPECT_LT(first_isp, first_flash);
      // The first data bytes on the wire after the image-processor block.
      EXPECT_EQ(hex(commands[first_isp].data_after(8)).substr(0, 5), "12 34");

      // Starts from zeros, so a get that returns 0 without filling the array is caught.
      std::vector<uint16_t> back(t.values, 0);
      ASSERT_EQ(t.get(back.data()), 0);
      EXPECT_EQ(back, values);
    }
  }
}

// Refuses one command of the table write at a time, in the order the set sends them, and checks
// what was already changed. Nothing is rolled back: from the gain step onwards the image processor
// holds the new table while flash still has the old one, or is blank if only the final write
// failed.
TEST_F(CalibrationWire, TableWriteFailuresAtEachStep) {
  std::vector<uint16_t> values(1201, 0x0102);
  const struct {
    const char *name;
    uint16_t cmd_id;
    int result;
    // A nullptr means that no printed message is checked; the flash write case is judged by its
    // result of -16 and by the flash content.
    const char *message;
    bool isp_written;
    bool flash_erased;
  } cases[] = {
      {"image processor", 0xc108, -1, "isp_data_write kt failed", false, false},
      {"gain", 0x8514, -1, "get current gain failed", true, false},
      {"erase", 0x0801, -1, "spi_erase_sector failed", true, false},
      {"flash write", 0xc201, -16, nullptr, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(vcam_hw_install(0, VORLA_CUSTOMER_MAIN_ID, VORLA_CUSTOMER_SUB_ID_A), 0);
    // Gain 0 directs the kt table to 0x0d1000, the sector that is filled and read back here.
    ASSERT_EQ(set_prop_tpd_params(5, 0), 0);
    const std::vector<uint8_t> old(2402, 0x55);
    ASSERT_EQ(vcam_hw_flash_fill(0, 0x0d1000, old.data(), old.size()), 0);
    ASSERT_EQ(vcam_hw_fault_command(0, c.cmd_id, 0, -1, 0x06), 0);
    StdoutCapture out;
    EXPECT_EQ(set_tpd_kt_array(values.data()), c.result);
    if (c.message) {
      EXPECT_TRUE(printed_errors(out.finish(), {{"set_tpd_kt_array", c.message}}));
    }
    std::vector<uint8_t> isp(2402);
    ASSERT_EQ(vcam_hw_isp_read(0, VCAM_HW_ISP_KT, isp.data(), isp.size()), 0);
    // Compares two booleans: whether the table matches in full, and whether this case expects it
    // to.
    EXPECT_EQ(isp == big_endian(values), c.isp_written);
    const auto flash = model_flash(0x0d1000, 2402);
    // In the flash write case the erase has gone through and the refused write adds nothing, so
    // all 2402 bytes read 0xff. The old 0x55 differs from both blank flash and the new table.
    EXPECT_EQ(flash == std::vector<uint8_t>(2402, 0xff), c.flash_erased);
    if (!c.flash_erased) {
      EXPECT_EQ(flash, old) << "flash keeps the old table";
    }
  }
}

// Each area holds three big-endian words, so 00 11 becomes 0x0011. The two areas differ in their
// high bytes, which shows which one was read.
TEST_F(CalibrationWire, CalibrationParametersFollowTheGain) {
  const auto gain0 = cmdtest::hex("00 11 00 22 00 33 ff ff");
  const auto gain1 = cmdtest::hex("01 11 01 22 01 33 ff ff");
  ASSERT_EQ(vcam_hw_flash_fill(0, 0x0d7000, gain0.data(), gain0.size()), 0);
  ASSERT_EQ(vcam_hw_flash_fill(0, 0x0de000, gain1.data(), gain1.size()), 0);
  std::array<uint16_t, 3> out{};
  ASSERT_EQ(set_prop_tpd_params(5, 0), 0);
  ASSERT_EQ(get_tpd_calib_param(out.data()), 0);
  EXPECT_EQ(out, (std::array<uint16_t, 3>{0x0011, 0x0022, 0x0033}));
  // A gain of 7 reads the second area, so the choice is between zero and anything else, not
  // between 0 and 1.
  ASSERT_EQ(set_prop_tpd_params(5, 7), 0);
  ASSERT_EQ(get_tpd_calib_param(out.data()), 0);
  EXPECT_EQ(out, (std::array<uint16_t, 3>{0x0111, 0x0122, 0x0133}));
}

TEST_F(CalibrationWire, RawNucTIsReadForAnAcceptedCustomerWhateverTheGain) {
  std::vector<uint8_t> raw(16384);
  // Neighbouring bytes differ, and the value wraps at 256 (index 37 gives 259, stored as 3), so
  // swapped byte pairs would show: the raw read must return bytes in flash order.
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(vcam_hw_flash_fill(0, 0x0da000, raw.data(), raw.size()), 0);
  // With gain 0 the nuc-t array lives at 0x0d3000, yet the raw read must still return what was
  // filled at 0x0da000.
  ASSERT_EQ(set_prop_tpd_params(5, 0), 0);
  std::vector<uint8_t> out(16384, 0);
  ASSERT_EQ(get_tpd_nuc_t(out.data()), 0);
  EXPECT_EQ(out, raw);
}

// The fixture's SetUp calls sub_id() when it installs the model, so this override changes the
// identity before the camera is opened. One above the larger accepted id matches neither of them.
class RawNucTWrongSub : public WireTest {
  uint8_t sub_id() const override {
    return static_cast<uint8_t>(std::max(VORLA_CUSTOMER_SUB_ID_A, VORLA_CUSTOMER_SUB_ID_B) + 1);
  }
};

TEST_F(RawNucTWrongSub, IsRefused) {
  std::vector<uint8_t> out(16384, 0);
  StdoutCapture printed;
  EXPECT_EQ(get_tpd_nuc_t(out.data()), -26);
  EXPECT_TRUE(printed_errors(printed.finish(), {{"get_tpd_nuc_t", "CUSTOMER_SUB_ID is wrong"}}));
  // The refusal has to come before the flash is read, so no 0x8201 command may appear.
  for (const auto &c : wire_commands()) EXPECT_NE(c.cmd_id(), 0x8201);
}

TEST_F(CalibrationWire, PseudoDeadPixelLandsInCameraMemory) {
  ASSERT_EQ(add_pseudo_dead_pixel(2, 1), 0);
  std::array<uint8_t, 4> around{};
  // The window starts two bytes before the pixel: 0x26202 and 0x26203 stay zero while 0x26204 and
  // 0x26205 turn 0xff, so the neighbour is not marked.
  ASSERT_EQ(vcam_hw_ddr_read(0, 0x26202, around.data(), around.size()), 0);
  EXPECT_EQ(around, (std::array<uint8_t, 4>{0x00, 0x00, 0xff, 0xff}));
}

// The accepted bits depend on the maker: 0x02 stuck in register 1 passes for 0xef but fails for
// 0xc8. Maker 0x20 is refused even with no bit stuck.
TEST_F(CalibrationWire, FlashCheckByMaker) {
  const struct {
    uint8_t maker;
    int reg;
    uint8_t stuck;
    int result;
  } cases[] = {
      {0xc2, 0, 0x00, 0}, {0xc2, 0, 0x04, -26}, {0xef, 1, 0x02, 0},
      {0xef, 1, 0x03, -26}, {0xc8, 1, 0x00, 0}, {0xc8, 1, 0x02, -26}, {0x20, 0, 0x00, -26},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.maker) << " stuck " << int(c.stuck));
    ASSERT_EQ(vcam_hw_set_flash_maker(0, c.maker), 0);
    ASSERT_EQ(vcam_hw_set_status_stuck_bits(0, c.reg, c.stuck), 0);
    EXPECT_EQ(flash_status_check(), c.result);
  }
}

// Type 4 alone has its own address; the other four share 0x7ff000. Each round writes, reads and
// erases one 4096-byte sector.
TEST_F(CalibrationWire, OemAreaForEveryProductType) {
  const struct {
    int type;
    uint32_t address;
  } types[] = {{1, 0x7ff000}, {2, 0x7ff000}, {3, 0x7ff000}, {4, 0x786000}, {5, 0x7ff000}};
  for (const auto &t : types) {
    SCOPED_TRACE(t.type);
    std::vector<uint8_t> data(4096);
    // Mixing in the type gives every round other data at the shared address: byte 0 is 1 for type
    // 1 and 2 for type 2, so leftovers cannot pass as a fresh write.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ t.type);
    ASSERT_EQ(oem_write(t.type, 4096, data.data()), 0);
    EXPECT_EQ(model_flash(t.address, 4096), data);
    std::vector<uint8_t> back(4096, 0);
    ASSERT_EQ(oem_read(t.type, 4096, back.data()), 0);
    EXPECT_EQ(back, data);
    ASSERT_EQ(oem_erase(t.type), 0);
    EXPECT_EQ(model_flash(t.address, 4096), std::vector<uint8_t>(4096, 0xff));
  }
}

TEST_F(CalibrationWire, OemWriteAfterAFailedEraseLeavesTheSectorAlone) {
  // 0x0f and the new 0xf0 share no set bit, so programming one over the other would give 0x00, a
  // value found in neither buffer.
  const std::vector<uint8_t> old(4096, 0x0f);
  ASSERT_EQ(vcam_hw_flash_fill(0, 0x7ff000, old.data(), old.size()), 0);
  ASSERT_EQ(vcam_hw_fault_command(0, 0x0801, 0, 1, 0x06), 0);
  const std::vector<uint8_t> data(16, 0xf0);
  StdoutCapture printed;
  EXPECT_EQ(oem_write(1, 16, data.data()), -16);
  EXPECT_TRUE(printed_errors(printed.finish(), {{"oem_write", "oem erase failed:-16"}}));
  // Programming over unerased bytes would have left 0x00 here.
  EXPECT_EQ(model_flash(0x7ff000, 4096), old);
}

}  // namespace
