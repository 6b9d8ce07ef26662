// Temperature measurement: settings, result reads with their checks and
// conversions, overlays with the selector word, the threshold command and
// the widened completion budget of the two-point recalibration.
#include "command_test_util.h"
#include "data_rw_wait.h"

using namespace cmdtest;

namespace {

class Tpd : public CommandTest {};

TEST_F(Tpd, SettingsPutTheirBlockAndDataOnTheWire) {
  const Bytes distance = hex("ab cd");
  // In the point and rect overlays the lowest bit of the first argument picks the high byte of the
  // selector word: 1 and 3 give ff, 0 and 2 give 7f. The low byte is the index, so 0x1ff becomes
  // ff. The frame overlay sends the three low bytes of 0x44332211, lowest first, as 11 22 33. Of
  // the four rect thresholds the last, 0xffff, does not appear in the block.
  const struct {
    const char *name;
    Call call;
    const char *written;
  } cases[] = {
      {"distance set", [&] { return tpd_distance_set(distance.data()); }, "0e 02 00 00 00 00 00 02  ab cd"},
      {"ems set low byte", [] { return tpd_ems_set(0x1a5); }, "0e 01 00 00 00 00 00 01  a5"},
      {"recal 1 point", [] { return tpd_ktbt_recal_1point(0x11234); }, "0e c4 00 00 00 00 00 02  12 34"},
      {"recal 2 point 1", [] { return tpd_ktbt_recal_2point(1, 0x0bb8); }, "0e c5 01 00 00 00 00 02  0b b8"},
      {"recal 2 point 0", [] { return tpd_ktbt_recal_2point(0, 1); }, "0e c5 00 00 00 00 00 02  00 01"},
      {"show point", [] { return tpd_show_point_temp(1, 3, TpdPoint{10, 20}); },
       "11 0f ff 03 00 0a 00 14 00 00 00 00 00 00 00 00"},
      {"show point index 11", [] { return tpd_show_point_temp(0, 11, TpdPoint{255, 191}); },
       "11 0f 7f 0b 00 ff 00 bf 00 00 00 00 00 00 00 00"},
      {"hide point", [] { return tpd_hide_point_temp(0, 3); }, "11 10 7f 03 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"show rect", [] { return tpd_show_rect_temp(3, 0x1ff, TpdRect{{1, 2}, {3, 4}}); },
       "11 13 ff ff 00 01 00 02 00 03 00 04 00 00 00 00"},
      {"hide rect", [] { return tpd_hide_rect_temp(2, 5); }, "11 14 7f 05 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"show frame", [] { return tpd_show_frame_temp(0x10002, 0x44332211); },
       "11 15 00 02 7f 7f 7f 00 11 22 33 00 00 00 00 00"},
      {"hide frame", [] { return tpd_hide_frame_temp(7); }, "11 16 00 07 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"rect thresholds in the block", [] { return tpd_set_rect_temp_thd(TpdRectTempThd{{0x0102, 0x0304, 0x0506, 0xffff}}); },
       "11 0d 00 00 01 02 03 04 05 06 00 00 00 00 00 00"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cam.clear();
    StdoutCapture out;
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(out.finish(), "");
    ASSERT_EQ(cam.commands().size(), 1u);
    EXPECT_EQ(hex(cam.commands()[0].written), hex(hex(c.written)));
  }
}

TEST_F(Tpd, TwoPointRecalibrationWaitsLongerThenSetsTheDefaultBudget) {
  // Starting from 10000 keeps the three states apart: 20000 while the command waits, then 2000 and
  // not the caller's 10000. A caller that wants its own budget back must set it again.
  vdcmd_set_polling_wait_time(10000);
  ASSERT_EQ(tpd_ktbt_recal_2point(1, 300), 0);
  EXPECT_EQ(cam.budgets_at_waited_writes().back(), 20000);
  EXPECT_EQ(oskel::polling_wait_time.load(), 2000);

  // Also when the command fails.
  vdcmd_set_polling_wait_time(10000);
  cam.fail_command(0, -16);
  EXPECT_EQ(tpd_ktbt_recal_2point(0, 300), -16);
  EXPECT_EQ(oskel::polling_wait_time.load(), 2000);

  // A refused point leaves the budget alone and sends nothing.
  vdcmd_set_polling_wait_time(10000);
  // The two earlier calls left transfers behind, so they are cleared for the empty check at the
  // end.
  cam.clear();
  StdoutCapture out;
  EXPECT_EQ(tpd_ktbt_recal_2point(2, 300), -1);
  EXPECT_TRUE(printed_errors(out.finish(), {{"tpd_ktbt_recal_2point", "error parameter"}}));
  EXPECT_EQ(oskel::polling_wait_time.load(), 10000);
  EXPECT_TRUE(cam.transfers().empty());
}

TEST_F(Tpd, OnePointRecalibrationKeepsTheCurrentBudget) {
  vdcmd_set_polling_wait_time(10000);
  ASSERT_EQ(tpd_ktbt_recal_1point(300), 0);
  // Unlike the two-point call, this one waits with the caller's budget and leaves it in place
  // afterwards.
  EXPECT_EQ(cam.budgets_at_waited_writes().back(), 10000);
  EXPECT_EQ(oskel::polling_wait_time.load(), 10000);
}

TEST_F(Tpd, ResultsAreConvertedInArrivalOrder) {
  // Fourteen bytes make seven 16-bit values, high byte first: 00 01 becomes 0x0001 and 0c 0d
  // becomes 0x0c0d. Shorter reads take the front of the same reply.
  cam.respond_with(hex("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d"));
  uint16_t one = 0;
  ASSERT_EQ(tpd_get_max_temp(&one), 0);
  EXPECT_EQ(one, 0x0001);
  ASSERT_EQ(tpd_get_min_temp(&one), 0);
  ASSERT_EQ(tpd_get_point_temp_info(TpdPoint{10, 20}, &one), 0);
  // There are eight slots for six or seven results, and the trailing zeros show that nothing is
  // written past the last value.
  std::array<uint16_t, 8> six{};
  ASSERT_EQ(tpd_get_max_min_temp_info(six.data()), 0);
  EXPECT_EQ(six, (std::array<uint16_t, 8>{0x0001, 0x0203, 0x0405, 0x0607, 0x0809, 0x0a0b, 0, 0}));
  std::array<uint16_t, 8> seven{};
  ASSERT_EQ(tpd_get_line_temp_info(TpdLine{{1, 2}, {3, 4}}, seven.data()), 0);
  EXPECT_EQ(seven, (std::array<uint16_t, 8>{0x0001, 0x0203, 0x0405, 0x0607, 0x0809, 0x0a0b, 0x0c0d, 0}));
  // The end y of 50 lies before the start y of 100 and is still accepted, whereas an end x before
  // the start x is refused, as the failed checks below show.
  ASSERT_EQ(tpd_get_rect_temp_info(TpdRect{{5, 100}, {5, 50}}, seven.data()), 0);

  const auto c = cam.commands();
  ASSERT_EQ(c.size(), 6u);
  // In these blocks the coordinates start at byte 4 as 16-bit numbers, high byte first, so y 100
  // is 00 64. Bytes 14 and 15 give the reply length: 2 for one value, 0x0c for six, 0x0e for
  // seven.
  EXPECT_EQ(hex(c[0].written), "11 81 00 00 00 00 00 00 00 00 00 00 00 00 00 02");
  EXPECT_EQ(hex(c[1].written), "11 82 00 00 00 00 00 00 00 00 00 00 00 00 00 02");
  EXPECT_EQ(hex(c[2].written), "11 86 00 00 00 0a 00 14 00 00 00 00 00 00 00 02");
  EXPECT_EQ(hex(c[3].written), "11 83 00 00 00 00 00 00 00 00 00 00 00 00 00 0c");
  EXPECT_EQ(hex(c[4].written), "11 89 00 00 00 01 00 02 00 03 00 04 00 00 00 0e");
  EXPECT_EQ(hex(c[5].written), "11 8c 00 00 00 05 00 64 00 05 00 32 00 00 00 0e");
  EXPECT_EQ(c[4].read_len, 14u);
}

TEST_F(Tpd, FailedResultReadsLeaveZeros) {
  // Neither ff from the reply nor the 0xbeef put in beforehand may remain, so the zeros must come
  // from the call itself and cover the whole result.
  cam.respond_with(hex("ff ff ff ff ff ff ff ff ff ff ff ff ff ff"));
  cam.fault([](const Transfer &t, std::size_t) { return t.write ? 0 : -15; });
  std::array<uint16_t, 7> seven;
  seven.fill(0xbeef);
  EXPECT_EQ(tpd_get_line_temp_info(TpdLine{{1, 2}, {3, 4}}, seven.data()), -15);
  EXPECT_EQ(seven, (std::array<uint16_t, 7>{}));
  uint16_t one = 0xbeef;
  EXPECT_EQ(tpd_get_max_temp(&one), -15);
  EXPECT_EQ(one, 0);
}

TEST_F(Tpd, SettingReadsHandBytesOverAsReceived) {
  // These getters fill byte buffers without forming a 16-bit value, so a caller has to combine the
  // two distance bytes itself. The ems setting is a single byte and takes just the ab.
  cam.respond_with(hex("ab cd"));
  std::array<uint8_t, 2> distance{};
  ASSERT_EQ(tpd_distance_get(distance.data()), 0);
  EXPECT_EQ(distance, (std::array<uint8_t, 2>{0xab, 0xcd}));
  uint8_t ems = 0;
  ASSERT_EQ(tpd_ems_get(&ems), 0);
  EXPECT_EQ(ems, 0xab);
  const auto c = cam.commands();
  EXPECT_EQ(hex(c[0].written), "0e 82 00 00 00 00 00 02");
  EXPECT_EQ(hex(c[1].written), "0e 81 00 00 00 00 00 01");
}

TEST_F(Tpd, FailedChecksPrintTheirMessageAndSendNothing) {
  // Room for the seven values of the largest result. It can stay unset because no case looks at
  // what a refused call leaves here.
  uint16_t out[7];
  // x may reach 255 and y 191, so 256 and 192 are the first values refused, and point indexes end
  // at 11. An end x must not lie before the start x: 10 to 9 fails. Index 0x10c is out of range as
  // given and also by its low byte, 12. Message texts are matched per function; the line and rect
  // checks word their end y message differently.
  const struct {
    const char *name;
    Call call;
    const char *function;
    const char *message;
  } cases[] = {
      {"point x", [&] { return tpd_get_point_temp_info(TpdPoint{256, 0}, out); }, "tpd_get_point_temp_info",
       "position's x is invalid"},
      {"point y", [&] { return tpd_get_point_temp_info(TpdPoint{0, 192}, out); }, "tpd_get_point_temp_info",
       "position's y is invalid"},
      {"line start x", [&] { return tpd_get_line_temp_info(TpdLine{{256, 0}, {0, 0}}, out); },
       "tpd_get_line_temp_info", "start position's x is invalid"},
      {"line start y", [&] { return tpd_get_line_temp_info(TpdLine{{0, 192}, {0, 0}}, out); },
       "tpd_get_line_temp_info", "start position's y is invalid"},
      {"line end x before start", [&] { return tpd_get_line_temp_info(TpdLine{{10, 0}, {9, 0}}, out); },
       "tpd_get_line_temp_info", "end position's x is invalid"},
      {"line end x 256", [&] { return tpd_get_line_temp_info(TpdLine{{10, 0}, {256, 0}}, out); },
       "tpd_get_line_temp_info", "end position's x is invalid"},
      {"line end y", [&] { return tpd_get_line_temp_info(TpdLine{{10, 0}, {10, 192}}, out); },
       "tpd_get_line_temp_info", "position's y is invalid"},
      {"rect end x", [&] { return tpd_get_rect_temp_info(TpdRect{{10, 0}, {9, 0}}, out); },
       "tpd_get_rect_temp_info", "end position's x is invalid"},
      {"rect end y", [&] { return tpd_get_rect_temp_info(TpdRect{{10, 0}, {10, 192}}, out); },
       "tpd_get_rect_temp_info", "end position's y is invalid"},
      {"point index 12", [] { return tpd_show_point_temp(0, 12, TpdPoint{0, 0}); }, "tpd_show_point_temp",
       "point_idx out of the range"},
      {"hide index 12", [] { return tpd_hide_point_temp(0, 0x10c); }, "tpd_hide_point_temp",
       "point_idx out of the range"},
      {"distance NULL", [] { return tpd_distance_get(nullptr); }, "tpd_distance_get", "parameter error"},
      {"ems NULL", [] { return tpd_ems_get(nullptr); }, "tpd_ems_get", "parameter error"},
      {"max NULL", [] { return tpd_get_max_temp(nullptr); }, "tpd_get_max_temp", "parameter error"},
      {"info NULL", [] { return tpd_get_max_min_temp_info(nullptr); }, "tpd_get_max_min_temp_info",
       "parameter error"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    StdoutCapture printed;
    EXPECT_EQ(c.call(), -1);
    EXPECT_TRUE(printed_errors(printed.finish(), {{c.function, c.message}}));
  }
  // Checking once after the loop is enough: the camera is not cleared between cases, so a stray
  // transfer from any of them would still be on record.
  EXPECT_TRUE(cam.transfers().empty());
}

}  // namespace
