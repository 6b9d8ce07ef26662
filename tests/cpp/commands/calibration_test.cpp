// Calibration tables, the raw nuc-t read behind the identification check,
// pseudo dead pixels and the OEM area, on the wire.
#include <numeric>

#include "command_test_util.h"

using namespace cmdtest;

namespace {

// Drives the calibration and OEM-area calls against a recording camera and checks the bytes they
// put on the wire. A test scripts the replies or faults, makes the call, then picks the recorded
// commands apart by id, address and payload with the fixture's helpers. The recording and the
// scripted behaviour live in the shared `cam`, so loops that look at one case's traffic clear it
// before the call. Faults are scripted after the replies they interrupt. Refused arguments must
// leave the recording empty.
class Calibration : public CommandTest {
 protected:
  // Answers the gain property read with `gain` and every other read with
  // `flash_byte` repeated.
  void camera_with_gain(uint16_t gain, Bytes flash = {}) {
    // Both arguments are captured by value because the responder runs long after this helper has
    // returned. The gain goes out high byte first, so gain 3 is answered as 00 03. A non-empty
    // `flash` is returned whole for each other read, whatever length was asked for, so every chunk
    // of a long read starts again at its first byte.
    cam.respond([gain, flash](const Command &c, std::size_t n) {
      if (c.cmd_id() == 0x8514) return Bytes{static_cast<uint8_t>(gain >> 8), static_cast<uint8_t>(gain)};
      return flash.empty() ? Bytes(n, 0) : flash;
    });
  }
  // Status probes are dropped so that counts such as "one erase" mean real commands only. Send
  // order is kept, which lets callers treat element 0 as the first chunk.
  static std::vector<Command> of(const std::vector<Command> &all, uint16_t cmd_id) {
    std::vector<Command> out;
    for (const auto &c : all)
      if (!c.status_probe && c.cmd_id() == cmd_id) out.push_back(c);
    return out;
  }
  // Skips the 8 block bytes at the front of each command and joins what is left in send order,
  // which rebuilds the table as the camera receives it across its chunks.
  static Bytes data_of(const std::vector<Command> &chunks) {
    Bytes out;
    for (const auto &c : chunks) {
      const Bytes d = c.data_after(8);
      out.insert(out.end(), d.begin(), d.end());
    }
    return out;
  }
  // The address sits high byte first in block bytes 2 to 5, so 00 0d 70 00 gives 0x0d7000. The top
  // byte is widened to uint32_t first because shifting a promoted int by 24 could reach its sign
  // bit.
  static uint32_t addr_of(const Command &c) {
    return (uint32_t{c.written[2]} << 24) | (c.written[3] << 16) | (c.written[4] << 8) | c.written[5];
  }
};

TEST_F(Calibration, TableWritesGoToTheImageProcessorFirstThenFlash) {
  const struct {
    const char *name;
    int (*set)(const uint16_t *);
    std::size_t values;
    uint8_t isp_table;
    uint32_t gain0_address;
    uint32_t other_address;
    // Follows from the table size: 1201 values are 2402 bytes and fit one 4096-byte sector, while
    // 8192 values are 16384 bytes and need four.
    int sectors;
  } cases[] = {
      {"kt", set_tpd_kt_array, 1201, 1, 0x0d1000, 0x0d8000, 1},
      {"bt", set_tpd_bt_array, 1201, 0, 0x0d2000, 0x0d9000, 1},
      {"nuc-t", set_tpd_nuc_t_array, 8192, 2, 0x0d3000, 0x0da000, 4},
  };
  for (const auto &c : cases) {
    for (uint16_t gain : {0, 1}) {
      SCOPED_TRACE(std::string(c.name) + " gain " + std::to_string(gain));
      cam.clear();
      camera_with_gain(gain);
      std::vector<uint16_t> values(c.values);
      // Counting up from 0x1234 makes neighbouring values differ, so a lost or repeated chunk
      // changes the stream. The longest table ends at 0x3233, so nothing wraps round.
      std::iota(values.begin(), values.end(), uint16_t{0x1234});
      const std::vector<uint16_t> original = values;
      ASSERT_EQ(c.set(values.data()), 0);
      // The wire wants the high byte first, so an implementation that swapped the words in place
      // would send the right bytes and still spoil the caller's table. The copy taken before the
      // call catches that.
      EXPECT_EQ(values, original) << "the caller's array is not touched";

      const auto all = cam.commands();
      const auto isp = of(all, 0xc108);
      ASSERT_FALSE(isp.empty());
      EXPECT_EQ(isp[0].written[2], c.isp_table);
      const Bytes isp_bytes = data_of(isp);
      ASSERT_EQ(isp_bytes.size(), 2 * c.values);
      EXPECT_EQ(hex(Bytes(isp_bytes.begin(), isp_bytes.begin() + 4)), "12 34 12 35");

      const uint32_t address = gain == 0 ? c.gain0_address : c.other_address;
      const auto erase = of(all, 0x0801);
      ASSERT_EQ(erase.size(), 1u);
      EXPECT_EQ(addr_of(erase[0]), address);
      EXPECT_EQ(erase[0].written[7], c.sectors);
      const auto flash = of(all, 0xc201);
      ASSERT_FALSE(flash.empty());
      EXPECT_EQ(addr_of(flash[0]), address);
      // Flash must hold the same byte stream as the image processor received, so the swap to
      // big-endian has to apply to both destinations.
      EXPECT_EQ(data_of(flash), isp_bytes);

      // Order: image processor, gain, erase, flash.
      std::vector<uint16_t> order;
      // Collapses each run of chunks with the same id into one entry, so the comparison is about
      // the order of the steps and not the number of chunks. A step that came back later would
      // show up as an extra entry.
      for (const auto &cmd : all)
        if (order.empty() || order.back() != cmd.cmd_id()) order.push_back(cmd.cmd_id());
      EXPECT_EQ(order, (std::vector<uint16_t>{0xc108, 0x8514, 0x0801, 0xc201}));
    }
  }
}

TEST_F(Calibration, NucTToDdrWritesTheImageProcessorOnly) {
  std::vector<uint16_t> values(8192, 0x0102);
  ASSERT_EQ(set_tpd_nuc_t_array_to_ddr(values.data()), 0);
  // Checking each command's id rules out a gain query, an erase and a flash write in one go. It
  // also lets the next line pass the unfiltered list to `data_of`.
  for (const auto &c : cam.commands()) EXPECT_EQ(c.cmd_id(), 0xc108);
  EXPECT_EQ(data_of(cam.commands()).size(), 16384u);
}

TEST_F(Calibration, TableWriteFailuresAtEachStep) {
  std::vector<uint16_t> values(1201, 7);
  const struct {
    const char *name;
    std::function<void()> arrange;
    int result;
    const char *message;
  } cases[] = {
      {"image processor", [&] { cam.fail_command(0, -16); }, -1, "isp_data_write kt failed"},
      {"gain", [&] { cam.fail_command(10, -16); }, -1, "get current gain failed"},
      {"erase", [&] { cam.fail_command(11, -16); }, -1, "spi_erase_sector failed"},
      {"flash write", [&] { cam.fail_command(12, -16); }, -16, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cam.clear();
    camera_with_gain(0);
    c.arrange();  // kt: 10 image-processor chunks, gain, erase, then flash
    StdoutCapture out;
    EXPECT_EQ(set_tpd_kt_array(values.data()), c.result);
    if (c.message != nullptr) {
      EXPECT_TRUE(printed_errors(out.finish(), {{"set_tpd_kt_array", c.message}}));
    } else {
      EXPECT_TRUE(printed_errors(out.finish(), {}));
    }
  }
}

TEST_F(Calibration, TableReadsSwapToHostOrder) {
  Bytes flash(256);
  // Fills 256 bytes, one read chunk, with big-endian words 0x1200, 0x1201 and so on. The low byte
  // carries the word's index, so a missing swap would give 0x0012 in the first value.
  for (std::size_t i = 0; i < flash.size(); i += 2) {
    flash[i] = 0x12;
    flash[i + 1] = static_cast<uint8_t>(i / 2);
  }
  // Gain 3 stands for the non-zero gains: the read must go to 0x0d8000, the same kt address that
  // the write test expects for gain 1.
  camera_with_gain(3, flash);
  std::vector<uint16_t> out(1201, 0);
  ASSERT_EQ(get_tpd_kt_array(out.data()), 0);
  EXPECT_EQ(out[0], 0x1200);
  EXPECT_EQ(out[1], 0x1201);
  const auto reads = of(cam.commands(), 0x8201);
  ASSERT_EQ(reads.size(), 10u);  // 2402 bytes in chunks of 256
  EXPECT_EQ(addr_of(reads[0]), 0x0d8000u);
}

TEST_F(Calibration, ArgumentAndGainFailures) {
  const struct {
    const char *name;
    Call call;
    const char *function;
    const char *message;
  } null_cases[] = {
      {"kt get", [] { return get_tpd_kt_array(nullptr); }, "get_tpd_kt_array", "data is null"},
      {"bt get", [] { return get_tpd_bt_array(nullptr); }, "get_tpd_bt_array", "data is null"},
      {"nuc get", [] { return get_tpd_nuc_t_array(nullptr); }, "get_tpd_nuc_t_array", "data is null"},
      {"kt set", [] { return set_tpd_kt_array(nullptr); }, "set_tpd_kt_array", "data is null"},
      {"nuc ddr", [] { return set_tpd_nuc_t_array_to_ddr(nullptr); }, "set_tpd_nuc_t_array_to_ddr", "data is null"},
      {"calib", [] { return get_tpd_calib_param(nullptr); }, "get_tpd_calib_param", "data is null"},
      {"raw nuc", [] { return get_tpd_nuc_t(nullptr); }, "get_tpd_nuc_t", "nuc_t_table is NULL"},
  };
  for (const auto &c : null_cases) {
    SCOPED_TRACE(c.name);
    StdoutCapture out;
    EXPECT_EQ(c.call(), -1);
    EXPECT_TRUE(printed_errors(out.finish(), {{c.function, c.message}}));
  }
  EXPECT_TRUE(cam.transfers().empty());

  // Writes go through and replies fail, so the gain query reaches the camera but its answer does
  // not. The getter reports -1, not the transport's -15, and must not go on to flash, because
  // without the gain it has no basis for choosing an address.
  cam.fault([](const Transfer &t, std::size_t) { return t.write ? 0 : -15; });
  std::vector<uint16_t> out(8192);
  StdoutCapture printed;
  EXPECT_EQ(get_tpd_nuc_t_array(out.data()), -1);
  EXPECT_TRUE(printed_errors(printed.finish(), {{"get_tpd_nuc_t_array", "get current gain failed"}}));
  for (const auto &c : cam.commands()) EXPECT_EQ(c.cmd_id(), 0x8514) << "no flash access";
}

TEST_F(Calibration, CalibParamsTakeTheFirstSixOf48Bytes) {
  // The 0xee filler and the 0x7777 in the fourth output value are markers: if more than three
  // words were converted, 0x7777 would be overwritten.
  Bytes record(48, 0xee);
  record[0] = 0x01; record[1] = 0x02; record[2] = 0x03; record[3] = 0x04; record[4] = 0x05; record[5] = 0x06;
  camera_with_gain(0, record);
  std::array<uint16_t, 4> out{0, 0, 0, 0x7777};
  ASSERT_EQ(get_tpd_calib_param(out.data()), 0);
  EXPECT_EQ(out, (std::array<uint16_t, 4>{0x0102, 0x0304, 0x0506, 0x7777}));
  const auto reads = of(cam.commands(), 0x8201);
  ASSERT_EQ(reads.size(), 1u);
  // Reads as id 0x8201 with its low byte first, address 0x0d7000 and length 0x30, which is 48. The
  // whole record is fetched even though six bytes are used.
  EXPECT_EQ(hex(reads[0].written), "01 82 00 0d 70 00 00 30");

  cam.clear();
  camera_with_gain(0, record);
  // Replies up to transfer index 2 still arrive and later ones fail, so the error is raised by a
  // later read and not by the first. It comes back as -1 with its own message.
  cam.fault([](const Transfer &t, std::size_t i) { return !t.write && i > 2 ? -15 : 0; });
  StdoutCapture printed;
  EXPECT_EQ(get_tpd_calib_param(out.data()), -1);
  EXPECT_TRUE(printed_errors(printed.finish(), {{"get_tpd_calib_param", "read temp param failed"}}));
}

TEST_F(Calibration, RawNucTNeedsTheAcceptedCustomerIds) {
  const uint8_t main_id = VORLA_CUSTOMER_MAIN_ID;
  const uint8_t sub_a = VORLA_CUSTOMER_SUB_ID_A;
  const uint8_t sub_b = VORLA_CUSTOMER_SUB_ID_B;
  // One above the larger accepted id matches neither of them, provided that larger id is below
  // 255; at 255 the cast would wrap to 0.
  const uint8_t other_sub = static_cast<uint8_t>(std::max(sub_a, sub_b) + 1);
  const struct {
    uint8_t main;
    uint8_t sub;
    int result;
    const char *message;
  } cases[] = {
      {main_id, sub_a, 0, nullptr},
      {main_id, sub_b, 0, nullptr},
      {main_id, other_sub, -26, "CUSTOMER_SUB_ID is wrong"},
      {static_cast<uint8_t>(main_id + 1), sub_a, -26, "CUSTOMER_MAIN_ID is wrong"},
      {static_cast<uint8_t>(main_id + 1), other_sub, -26, "CUSTOMER_MAIN_ID is wrong"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.main) << "/" << int(c.sub));
    cam.clear();
    cam.respond([&c](const Command &cmd, std::size_t n) {
      // The sub id is reply byte 2 and the main id byte 3. Other reads get 0x5a, which differs
      // from the zeroed output buffer and so proves that the data was copied.
      if (cmd.cmd_id() == 0x8405) return Bytes{0, 0, c.sub, c.main, 0, 0, 0, 0};
      return Bytes(n, 0x5a);
    });
    std::vector<uint8_t> out(16384, 0);
    StdoutCapture printed;
    EXPECT_EQ(get_tpd_nuc_t(out.data()), c.result);
    const auto all = cam.commands();
    EXPECT_EQ(hex(all[0].written), "05 84 00 00 00 00 00 08");
    const auto reads = of(all, 0x8201);
    if (c.message == nullptr) {
      EXPECT_TRUE(printed_errors(printed.finish(), {}));
      // 16384 bytes in chunks of 256 make 64 reads. They start at 0x0da000, the address the nuc-t
      // table uses for non-zero gains, without the gain being asked for.
      ASSERT_EQ(reads.size(), 64u);
      EXPECT_EQ(addr_of(reads[0]), 0x0da000u);
      EXPECT_EQ(out, std::vector<uint8_t>(16384, 0x5a));
      EXPECT_TRUE(of(all, 0x8514).empty()) << "whatever the gain";
    } else {
      EXPECT_TRUE(printed_errors(printed.finish(), {{"get_tpd_nuc_t", c.message}}));
      EXPECT_TRUE(reads.empty());
    }
  }
}

TEST_F(Calibration, RawNucTStopsWhenTheIdentificationReadFails) {
  // The zeros of a failed read must never pass as an identity.
  cam.fault([](const Transfer &t, std::size_t) { return t.write ? 0 : -15; });
  std::vector<uint8_t> out(16384, 0);
  StdoutCapture printed;
  // The transport's code is returned unchanged here and also appears in the message, unlike the
  // table getters, which turn a failed gain read into -1.
  EXPECT_EQ(get_tpd_nuc_t(out.data()), -15);
  EXPECT_TRUE(printed_errors(printed.finish(), {{"get_tpd_nuc_t", "read device info failed:-15"}}));
  EXPECT_TRUE(of(cam.commands(), 0x8201).empty());
}

TEST_F(Calibration, PseudoDeadPixels) {
  ASSERT_EQ(add_pseudo_dead_pixel(2, 1), 0);
  ASSERT_EQ(add_pseudo_dead_pixel(254, 191), 0);
  const auto c = cam.commands();
  ASSERT_EQ(c.size(), 2u);
  // Both addresses fit 0x26000 + 512 * y + 2 * x: (2, 1) gives 0x26204 and (254, 191) gives
  // 0x3dffc. Each pixel is one two-byte word, written as ff ff.
  EXPECT_EQ(c[0].written, hex("03 c2 00 02 62 04 00 02 ff ff"));
  EXPECT_EQ(c[1].written, hex("03 c2 00 03 df fc 00 02 ff ff"));

  cam.clear();
  const struct {
    int x;
    int y;
    // The accepted columns in this test, 2, 6, 10 and 254, are all two past a multiple of four.
    // 258 fits that pattern too but lies outside the 256 columns, so it covers the range check.
    // The last row uses a good x so that the y check is reached.
    const char *message;
  } refused[] = {{0, 0, "x coordinate is invalid"},   {1, 0, "x coordinate is invalid"},
                 {3, 0, "x coordinate is invalid"},   {4, 0, "x coordinate is invalid"},
                 {258, 0, "x coordinate is invalid"}, {6, 192, "y coordinate is invalid"}};
  for (const auto &r : refused) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y);
    StdoutCapture printed;
    EXPECT_EQ(add_pseudo_dead_pixel(r.x, r.y), -1);
    EXPECT_TRUE(printed_errors(printed.finish(), {{"add_pseudo_dead_pixel", r.message}}));
  }
  for (int x : {6, 10}) EXPECT_EQ(add_pseudo_dead_pixel(x, 0), 0);
  // The recording was cleared before the refused points, so exactly two commands means that none
  // of those points reached the wire.
  EXPECT_EQ(cam.commands().size(), 2u);
}

TEST_F(Calibration, OemAreaByProductType) {
  const struct {
    int type;
    uint32_t address;
  } types[] = {{1, 0x7ff000}, {2, 0x7ff000}, {3, 0x7ff000}, {4, 0x786000}, {5, 0x7ff000}};
  Bytes data(100, 0x42);
  std::vector<uint8_t> buffer(4096);
  for (const auto &t : types) {
    SCOPED_TRACE(t.type);
    cam.clear();
    ASSERT_EQ(oem_read(t.type, 4096, buffer.data()), 0);
    auto reads = of(cam.commands(), 0x8201);
    // 4096 bytes, the largest length accepted, take 16 chunks of 256.
    ASSERT_EQ(reads.size(), 16u);
    EXPECT_EQ(addr_of(reads[0]), t.address);
    cam.clear();
    ASSERT_EQ(oem_write(t.type, 100, data.data()), 0);
    const auto all = cam.commands();
    // A write erases the sector itself before sending the data, so callers need no `oem_erase`
    // first, and anything else stored in that sector is lost even when only 100 bytes are written.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].cmd_id(), 0x0801);
    EXPECT_EQ(addr_of(all[0]), t.address);
    EXPECT_EQ(all[0].written[7], 1);
    EXPECT_EQ(all[1].cmd_id(), 0xc201);
    EXPECT_EQ(addr_of(all[1]), t.address);
    EXPECT_EQ(all[1].data_after(8), data);
    cam.clear();
    ASSERT_EQ(oem_erase(t.type), 0);
    ASSERT_EQ(cam.commands().size(), 1u);
  }
}

TEST_F(Calibration, OemAreaRefusals) {
  // One byte larger than the limit, so the 4097 cases name a length that the buffer really has.
  std::vector<uint8_t> buffer(4097);
  const struct {
    const char *name;
    Call call;
    // A write with a bad type prints two lines because the erase it starts with refuses the type
    // first. The length and null cases print one, which shows that those checks come before the
    // erase.
    std::vector<std::pair<std::string, std::string>> lines;
  } cases[] = {
      {"read type 0", [&] { return oem_read(0, 16, buffer.data()); }, {{"oem_read", "cannot support product type"}}},
      {"read type 6", [&] { return oem_read(6, 16, buffer.data()); }, {{"oem_read", "cannot support product type"}}},
      {"read 4097", [&] { return oem_read(4, 4097, buffer.data()); }, {{"oem_read", "length is out of range"}}},
      {"read NULL", [] { return oem_read(4, 16, nullptr); }, {{"oem_read", "parameter error"}}},
      {"write type 7", [&] { return oem_write(7, 16, buffer.data()); },
       {{"oem_erase", "cannot support product type"}, {"oem_write", "cannot support product type"}}},
      {"write 4097", [&] { return oem_write(1, 4097, buffer.data()); }, {{"oem_write", "length is out of range"}}},
      {"write NULL", [] { return oem_write(1, 16, nullptr); }, {{"oem_write", "parameter error"}}},
      {"erase type 0", [] { return oem_erase(0); }, {{"oem_erase", "cannot support product type"}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    StdoutCapture printed;
    EXPECT_EQ(c.call(), -1);
    EXPECT_TRUE(printed_errors(printed.finish(), c.lines));
  }
  EXPECT_TRUE(cam.transfers().empty());
}

TEST_F(Calibration, OemWriteAfterAFailedEraseWritesNothing) {
  Bytes data(16, 1);
  cam.fail_command(0, -16);
  StdoutCapture printed;
  // The erase is command 0. Its code is returned unchanged, and the data must not follow, since
  // the sector may still hold its old contents.
  EXPECT_EQ(oem_write(2, 16, data.data()), -16);
  EXPECT_TRUE(printed_errors(printed.finish(), {{"oem_write", "oem erase failed:-16"}}));
  EXPECT_TRUE(of(cam.commands(), 0xc201).empty());
}

}  // namespace
