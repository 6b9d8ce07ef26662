// Property blocks: range checks in order with their messages, the long
// blocks of setters and getters, reply positions and zero-on-failure.
#include <map>

#include "command_test_util.h"

using namespace cmdtest;

namespace {

class Props : public CommandTest {};

using Setter = int (*)(int, int);

struct RangeCase {
  const char *group;
  Setter set;
  int id;
  int value;
  const char *message;  // nullptr: accepted
};

// Builds the 16-byte block a setter should send: the command id goes low byte first, the property
// id and the value high byte first, and the rest stays zero. For 0xc314, id 3 and value 128 that
// is 14 c3 00 03 00 00 00 80 and eight zeros.
std::string long_block(uint16_t cmd_id, int id, uint16_t value) {
  Bytes b(16, 0);
  b[0] = static_cast<uint8_t>(cmd_id);
  b[1] = static_cast<uint8_t>(cmd_id >> 8);
  b[2] = static_cast<uint8_t>(id >> 8);
  b[3] = static_cast<uint8_t>(id);
  b[6] = static_cast<uint8_t>(value >> 8);
  b[7] = static_cast<uint8_t>(value);
  return hex(b);
}

TEST_F(Props, SettersCheckRangesThenSendOneBlock) {
  // Limits are tried on both sides: shutter id 1 takes 5 to 655, so 4 and 656 are refused, while
  // id 6 also takes 0. Some ids take even 0xffff, such as shutter 13 and image 8. The value is cut
  // to 16 bits before the check, so 0x10005 counts as 5 and passes.
  const RangeCase cases[] = {
      {"shutter", set_prop_auto_shutter_params, 1, 4, "parameter MIN_INTERVAL out of range"},
      {"shutter", set_prop_auto_shutter_params, 1, 5, nullptr},
      {"shutter", set_prop_auto_shutter_params, 1, 655, nullptr},
      {"shutter", set_prop_auto_shutter_params, 1, 656, "parameter MIN_INTERVAL out of range"},
      {"shutter", set_prop_auto_shutter_params, 2, 4, "parameter MAX_INTERVAL out of range"},
      {"shutter", set_prop_auto_shutter_params, 6, 0, nullptr},
      {"shutter", set_prop_auto_shutter_params, 6, 656, "parameter ANY_INTERVAL out of range"},
      {"shutter", set_prop_auto_shutter_params, 9, 656, "parameter PREVIEW_START_1ST_DELAY out of range"},
      {"shutter", set_prop_auto_shutter_params, 10, 656, "parameter PREVIEW_START_2ND_DELAY out of range"},
      {"shutter", set_prop_auto_shutter_params, 11, 656, "parameter CHANGE_GAIN_1ST_DELAY out of range"},
      {"shutter", set_prop_auto_shutter_params, 12, 656, "parameter CHANGE_GAIN_2ND_DELAY out of range"},
      {"shutter", set_prop_auto_shutter_params, 13, 0xffff, nullptr},
      {"shutter", set_prop_auto_shutter_params, 0, 0xffff, nullptr},
      {"shutter low 16 bits", set_prop_auto_shutter_params, 1, 0x10005, nullptr},
      {"image", set_prop_image_params, 0, 4, "parameter TNR out of range"},
      {"image", set_prop_image_params, 1, 4, "parameter SNR out of range"},
      {"image", set_prop_image_params, 2, 5, "parameter DDE out of range"},
      {"image", set_prop_image_params, 2, 4, nullptr},
      {"image", set_prop_image_params, 3, 256, "parameter BRIGHTNESS out of range"},
      {"image", set_prop_image_params, 3, 128, nullptr},
      {"image", set_prop_image_params, 4, 256, "parameter CONTRAST out of range"},
      {"image", set_prop_image_params, 5, 6, "parameter AGC out of range"},
      {"image", set_prop_image_params, 6, 256, "parameter MAX_GAIN out of range"},
      {"image", set_prop_image_params, 7, 256, "parameter BOS out of range"},
      {"image", set_prop_image_params, 8, 0xffff, nullptr},
      {"image", set_prop_image_params, 9, 4, "parameter MIRROR_FLIP out of range"},
      {"image", set_prop_image_params, 9, 3, nullptr},
      {"image", set_prop_image_params, 11, 0xffff, nullptr},
      {"overexposure", set_prop_overexposure_params, 99, 0xffff, nullptr},
      {"tpd", set_prop_tpd_params, 0, 0x8000, "parameter DISTANCE out of range"},
      {"tpd", set_prop_tpd_params, 0, 0x7fff, nullptr},
      {"tpd", set_prop_tpd_params, 1, 229, "parameter TU out of range"},
      {"tpd", set_prop_tpd_params, 1, 230, nullptr},
      {"tpd", set_prop_tpd_params, 1, 900, nullptr},
      {"tpd", set_prop_tpd_params, 1, 901, "parameter TU out of range"},
      {"tpd", set_prop_tpd_params, 2, 901, "parameter TA out of range"},
      {"tpd", set_prop_tpd_params, 3, 0, "parameter EMS out of range"},
      {"tpd", set_prop_tpd_params, 3, 1, nullptr},
      {"tpd", set_prop_tpd_params, 3, 128, nullptr},
      {"tpd", set_prop_tpd_params, 3, 129, "parameter EMS out of range"},
      {"tpd", set_prop_tpd_params, 4, 129, "parameter TAU out of range"},
      {"tpd", set_prop_tpd_params, 5, 1, nullptr},
      {"tpd", set_prop_tpd_params, 6, 1, "error parameter"},
      {"tpd", set_prop_tpd_params, 7, 300, "error parameter"},
      {"tpd", set_prop_tpd_params, 9, 0, "error parameter"},
      {"tpd", set_prop_tpd_params, 10, 0xffff, nullptr},
  };
  const std::map<Setter, std::pair<uint16_t, const char *>> groups = {
      {set_prop_auto_shutter_params, {0xc214, "set_prop_auto_shutter_params"}},
      {set_prop_image_params, {0xc314, "set_prop_image_params"}},
      {set_prop_overexposure_params, {0xc414, "set_prop_overexposure_params"}},
      {set_prop_tpd_params, {0xc514, "set_prop_tpd_params"}},
  };
  for (const RangeCase &c : cases) {
    SCOPED_TRACE(std::string(c.group) + " id " + std::to_string(c.id) + " value " + std::to_string(c.value));
    cam.clear();
    // The map is const, so at() is needed; it throws for a setter without an entry, which means a
    // new group has to be added to both tables.
    const auto &[cmd_id, function] = groups.at(c.set);
    StdoutCapture out;
    const int result = c.set(c.id, c.value);
    const std::string printed = out.finish();
    if (c.message == nullptr) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(printed, "");
      const auto commands = cam.commands();
      ASSERT_EQ(commands.size(), 1u);
      // The expected value is narrowed the same way, so 0x10005 must appear as 00 05.
      EXPECT_EQ(hex(commands[0].written), long_block(cmd_id, c.id, static_cast<uint16_t>(c.value)));
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_TRUE(printed_errors(printed, {{function, c.message}}));
      EXPECT_TRUE(cam.transfers().empty());
    }
  }
}

TEST_F(Props, ImageBrightnessBlockIsExact) {
  ASSERT_EQ(set_prop_image_params(3, 128), 0);
  // One 16-byte block travels as two 8-byte transfers, the first half to 0x9d00 and the second to
  // 0x1d08. The second half is sent even when it is all zeros, as here.
  ASSERT_EQ(cam.transfers().size(), 2u);
  EXPECT_EQ(cam.transfers()[0].reg, 0x9d00);
  EXPECT_EQ(hex(cam.transfers()[0].bytes), "14 c3 00 03 00 00 00 80");
  EXPECT_EQ(cam.transfers()[1].reg, 0x1d08);
  EXPECT_EQ(hex(cam.transfers()[1].bytes), "00 00 00 00 00 00 00 00");
}

TEST_F(Props, FlyerModeTravelsAsOneDataByte) {
  // Id 10 leaves the image group's c3 command for c8, so both calls produce the same kind of
  // block. The value moves out of bytes 6 and 7 into one byte after the block, with length 1 in
  // bytes 14 and 15; 0x1234 keeps 0x34 and 0x101 keeps 0x01.
  ASSERT_EQ(set_prop_image_params(10, 0x1234), 0);
  ASSERT_EQ(set_prop_flyer_mode_status(0x101), 0);
  const auto c = cam.commands();
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(hex(c[0].written), "14 c8 00 00 00 00 00 00 00 00 00 00 00 00 00 01 34");
  EXPECT_EQ(hex(c[1].written), "14 c8 00 00 00 00 00 00 00 00 00 00 00 00 00 01 01");
}

TEST_F(Props, GettersReadTheirGroupsReplyAtItsPosition) {
  // One reply serves all the groups, and the expected value shows which bytes a getter uses: the
  // first two as 0x1234, the last two of four for overexposure, giving 0x5678, and a single byte,
  // 0x12, for flyer mode.
  cam.respond_with(hex("12 34 56 78"));
  struct {
    const char *name;
    int (*get)(int, uint16_t *);
    int id;
    const char *block;
    uint16_t value;
  } cases[] = {
      {"shutter", get_prop_auto_shutter_params, 1, "14 82 00 01 00 00 00 00 00 00 00 00 00 00 00 02", 0x1234},
      {"image", get_prop_image_params, 3, "14 83 00 03 00 00 00 00 00 00 00 00 00 00 00 02", 0x1234},
      {"overexposure", get_prop_overexposure_params, 2, "14 84 00 02 00 00 00 00 00 00 00 00 00 00 00 04", 0x5678},
      {"tpd", get_prop_tpd_params, 5, "14 85 00 05 00 00 00 00 00 00 00 00 00 00 00 02", 0x1234},
      {"image flyer", get_prop_image_params, 10, "14 88 00 00 00 00 00 00 00 00 00 00 00 00 00 01", 0x0012},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cam.clear();
    uint16_t value = 0;
    ASSERT_EQ(c.get(c.id, &value), 0);
    EXPECT_EQ(value, c.value);
    ASSERT_EQ(cam.commands().size(), 1u);
    EXPECT_EQ(hex(cam.commands()[0].written), c.block);
    // The reply is read at 0x1d10, 8 past the register that took the second half of the block.
    EXPECT_EQ(cam.transfers().back().reg, 0x1d10);
  }
  uint16_t flyer = 0;
  ASSERT_EQ(get_prop_flyer_mode_status(&flyer), 0);
  EXPECT_EQ(flyer, 0x12);
}

TEST_F(Props, GettersStoreZeroWhenTheReadFails) {
  cam.respond_with(hex("12 34 56 78"));
  // The command gets through and just the reply fails, the case in which an old value could be
  // mistaken for a result.
  cam.fault([](const Transfer &t, std::size_t) { return t.write ? 0 : -15; });
  for (auto get : {get_prop_auto_shutter_params, get_prop_image_params, get_prop_overexposure_params,
                   get_prop_tpd_params}) {
    // The odd starting value proves that the getter stores the zero itself.
    uint16_t value = 0xbeef;
    EXPECT_EQ(get(1, &value), -15);
    EXPECT_EQ(value, 0);
  }
  // This getter has no id parameter, so its signature keeps it out of the list above.
  uint16_t value = 0xbeef;
  EXPECT_EQ(get_prop_flyer_mode_status(&value), -15);
  EXPECT_EQ(value, 0);
}

TEST_F(Props, RefusedTpdIdsSetTheirOutputAndSendNothing) {
  // Id 6 gives -1 and stores 0, while ids 7 to 9 give -26 and store 1, so a caller must look at
  // the result before the value: nothing was read in these cases. The message is the same for all
  // four.
  struct {
    int id;
    int result;
    uint16_t value;
  } cases[] = {{6, -1, 0}, {7, -26, 1}, {8, -26, 1}, {9, -26, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    uint16_t value = 0xbeef;
    StdoutCapture out;
    EXPECT_EQ(get_prop_tpd_params(c.id, &value), c.result);
    EXPECT_TRUE(printed_errors(out.finish(), {{"get_prop_tpd_params", "error parameter"}}));
    EXPECT_EQ(value, c.value);
  }
  StdoutCapture out;
  EXPECT_EQ(get_prop_flyer_mode_status(nullptr), -1);
  EXPECT_TRUE(printed_errors(out.finish(), {{"get_prop_flyer_mode_status", "handle is empty"}}));
  // The camera is not cleared in between, so this covers the four ids and the null call together.
  EXPECT_TRUE(cam.transfers().empty());
}

TEST_F(Props, LoadDefaultsNamesTheGroup) {
  // The group keeps its low 16 bits, so 0x10003 is sent as 00 03, and the length field stays zero
  // because no data is read or appended.
  ASSERT_EQ(load_prop_default_params(0x10003), 0);
  ASSERT_EQ(cam.commands().size(), 1u);
  EXPECT_EQ(hex(cam.commands()[0].written), "14 01 00 03 00 00 00 00 00 00 00 00 00 00 00 00");
}

}  // namespace
