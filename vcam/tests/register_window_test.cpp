// The vendor command window: write sequences as the SDK's framing sends them
// are decoded into commands; replies, status and device status registers.
#include <cstring>
#include <numeric>

#include "usb_fixture.hpp"
#include "wire_helpers.hpp"

namespace vcam_test {
namespace {

// Drives one simulated thermal camera with raw register writes and checks through the vcam C API
// what the model made of them. SetUp starts the camera and opens the handle h, which reg_write,
// reg_read and status() share; command() and vcam_command_count() look at the same exchange from
// the device's side. In these sequences a register address with bit 0x8000 set is an unwaited
// write, and the same address with the bit clear is a waited one. A command with data is complete
// only once its last, waited piece has arrived.
class Window : public UsbTest {
protected:
    libusb_device_handle *h = nullptr;
    void SetUp() override {
        start({VCAM_PROFILE_THERMAL});
        h = open(0x0bda, 0x5840);
        ASSERT_NE(h, nullptr);
    }
    // Values wrap after 255, so bytes(300, 1) runs 1 to 255, then 0, then 1 to 44.
    std::vector<uint8_t> bytes(size_t n, uint8_t first) {
        std::vector<uint8_t> v(n);
        std::iota(v.begin(), v.end(), first);
        return v;
    }
    // Index 0 is the oldest command of the test. EXPECT is used because gtest's ASSERT macros
    // cannot stand in a function that returns a value; c starts zeroed in case the call fails.
    vcam_command command(int i) {
        vcam_command c{};
        EXPECT_EQ(vcam_command_get(0, i, &c), 0);
        return c;
    }
};

TEST_F(Window, StandardWriteOf300BytesArrivesAsTwoChunks) {
    const auto data = bytes(300, 1);
    // Chunk 1: block (addr 0x1000, len 256), 64+64+64+56 bytes unwaited, 8 bytes waited at 0x1e00.
    ASSERT_EQ(reg_write(h, 0x9d00, {0x09, 0xc1, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00}), 8);
    // Data follows the 8-byte block without gaps, so each address is 0x9d08 + off: 0x9d08 + 192 =
    // 0x9dc8. The last piece belongs at 0x9d08 + 248 = 0x9e00, which without bit 0x8000 is 0x1e00.
    size_t off = 0;
    for (uint16_t reg : {0x9d08, 0x9d48, 0x9d88}) {
        ASSERT_EQ(reg_write(h, reg, {data.begin() + off, data.begin() + off + 64}), 64);
        off += 64;
    }
    ASSERT_EQ(reg_write(h, 0x9dc8, {data.begin() + off, data.begin() + off + 56}), 56);
    off += 56;
    EXPECT_EQ(vcam_command_count(0), 0) << "nothing runs before the waited write";
    ASSERT_EQ(reg_write(h, 0x1e00, {data.begin() + off, data.begin() + off + 8}), 8);
    off += 8;
    EXPECT_EQ(status(h), 0);
    // Chunk 2: block (addr 0x1100, len 44), 36 bytes, 8 bytes waited at 0x1d2c.
    ASSERT_EQ(reg_write(h, 0x9d00, {0x09, 0xc1, 0x00, 0x00, 0x11, 0x00, 0x00, 0x2c}), 8);
    ASSERT_EQ(reg_write(h, 0x9d08, {data.begin() + off, data.begin() + off + 36}), 36);
    off += 36;
    ASSERT_EQ(reg_write(h, 0x1d2c, {data.begin() + off, data.end()}), 8);

    ASSERT_EQ(vcam_command_count(0), 2);
    const vcam_command a = command(0), b = command(1);
    // The command id is little-endian in the block (09 c1), address and length big-endian. The
    // last tuple field is the chunk's offset in data.
    for (const auto &[c, addr, len, first] : {std::tuple{a, 0x1000u, 256u, 0u}, std::tuple{b, 0x1100u, 44u, 256u}}) {
        EXPECT_EQ(c.kind, VCAM_BLOCK_STANDARD);
        EXPECT_EQ(c.cmd_id, 0xc109);
        EXPECT_EQ(c.addr, addr);
        EXPECT_EQ(c.data_len, len);
        EXPECT_EQ(c.is_read, 0);
        ASSERT_EQ(c.payload_len, len);
        EXPECT_EQ(0, std::memcmp(c.payload, data.data() + first, len));
    }
}

TEST_F(Window, LongWriteWithDataAndLongReadThroughAHandler) {
    const auto data = bytes(100, 7);
    // A long block has 16 bytes: id, a 16-bit parameter (5), param1 (9) in bytes 4 to 7 and the
    // data length (100) in bytes 12 to 15. Data therefore starts at 0x9d10.
    std::vector<uint8_t> block{0x11, 0xc2, 0x00, 0x05, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 100};
    ASSERT_EQ(reg_write(h, 0x9d00, block), 16);
    ASSERT_EQ(reg_write(h, 0x9d10, {data.begin(), data.begin() + 64}), 64);
    ASSERT_EQ(reg_write(h, 0x9d50, {data.begin() + 64, data.begin() + 92}), 28);
    ASSERT_EQ(reg_write(h, 0x1d6c, {data.begin() + 92, data.end()}), 8);
    ASSERT_EQ(vcam_command_count(0), 1);
    const vcam_command w = command(0);
    EXPECT_EQ(w.kind, VCAM_BLOCK_LONG);
    EXPECT_EQ(w.cmd_id, 0xc211);
    EXPECT_EQ(w.addr, 9u);  // param1
    EXPECT_EQ(w.data_len, 100u);
    ASSERT_EQ(w.payload_len, 100u);
    EXPECT_EQ(0, std::memcmp(w.payload, data.data(), 100));

    // A long read answered by a handler installed through the C API.
    auto handler = [](void *, const vcam_command *c, uint8_t *reply, size_t cap, size_t *len) -> uint8_t {
        if (cap < 1) return 0x06;
        reply[0] = static_cast<uint8_t>(c->block[3] + 1);
        *len = 1;
        return 0;
    };
    ASSERT_EQ(vcam_command_register(0, 0x8d14, VCAM_BLOCK_LONG, handler, nullptr), 0);
    // The 16-byte block goes out in two halves, and the waited second half runs the command. Byte
    // 3 is 0x41, so the handler answers 0x42, read just past the block at 0x1d10.
    ASSERT_EQ(reg_write(h, 0x9d00, {0x14, 0x8d, 0x00, 0x41, 0, 0, 0, 0}), 8);
    ASSERT_EQ(reg_write(h, 0x1d08, {0, 0, 0, 0, 0, 0, 0, 1}), 8);
    EXPECT_EQ(status(h), 0);
    std::vector<uint8_t> reply(1);
    ASSERT_EQ(reg_read(h, 0x1d10, reply), 1);
    EXPECT_EQ(reply[0], 0x42);
    EXPECT_EQ(command(1).kind, VCAM_BLOCK_LONG);
    EXPECT_EQ(command(1).is_read, 1);
}

TEST_F(Window, ShortCommandsMoveDataMemory) {
    const auto mem = bytes(100, 0x20);
    ASSERT_EQ(vcam_data_write(0, 0x4000, mem.data(), mem.size()), 0);
    // A short read of 100 bytes: the same block twice, 63 then 37 bytes from 0x1d04.
    std::vector<uint8_t> got;
    // Both blocks ask for all 100 bytes at 0x4000; the second read must go on at byte 63 instead
    // of starting over.
    for (size_t piece : {63u, 37u}) {
        ASSERT_EQ(reg_write(h, 0x1d00, {0x80, 100, 0x40, 0x00}), 4);
        ASSERT_EQ(status(h), 0);
        std::vector<uint8_t> part(piece);
        ASSERT_EQ(reg_read(h, 0x1d04, part), static_cast<int>(piece));
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, mem);
    // A short write of 6 bytes: block (waited), 2 bytes to 0x9d04, 4 bytes to 0x1d06 (waited).
    ASSERT_EQ(reg_write(h, 0x1d00, {0x81, 6, 0x50, 0x10}), 4);
    ASSERT_EQ(reg_write(h, 0x9d04, {1, 2}), 2);
    ASSERT_EQ(reg_write(h, 0x1d06, {3, 4, 5, 6}), 4);
    uint8_t out[6] = {};
    ASSERT_EQ(vcam_data_read(0, 0x5010, out, 6), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(Window, Y16StartAndStopSwitchTemperatureMode) {
    struct Case {
        std::vector<uint8_t> block;
        int mode;
    };
    // The modes alternate 1, 0, 1, so each command has to change the mode left by the one before.
    for (const Case &c : {Case{{0x0a, 0x01, 0, 0, 0, 0, 0, 0}, 1}, Case{{0x0a, 0x02, 0, 0, 0, 0, 0, 0}, 0},
                          Case{{0x0a, 0x01, 3, 0, 0, 0xff, 0, 0}, 1}}) {
        ASSERT_EQ(reg_write(h, 0x1d00, c.block), 8);
        EXPECT_EQ(status(h), 0);
        EXPECT_EQ(vcam_temperature_mode(0), c.mode);
    }
    // Bytes 2 to 5 of the third block (03 00 00 ff) form the address.
    EXPECT_EQ(command(2).addr, 0x030000ffu);
}

TEST_F(Window, StatusSequencesAndDeviceStatus) {
    struct Case {
        std::vector<uint8_t> script;
        int repeat;
        std::vector<int> polls;
    };
    const std::vector<Case> cases{
        {{1, 1, 1, 2, 0}, 0, {1, 1, 1, 2, 0, 0}},  // busy three polls, pending, done
        {{6}, 0, {6, 0}},                          // an error status, then the command's own
        {{1}, 1, {1, 1, 1, 1}},                    // never done
    };
    for (const Case &c : cases) {
        // With repeat 0 the script plays once and polls then return the command's own status; with
        // repeat 1 it starts again at its end.
        ASSERT_EQ(vcam_fault_status_sequence(0, c.script.data(), c.script.size(), c.repeat), 0);
        EXPECT_EQ(status(h), 0) << "the script starts with the next command";
        ASSERT_EQ(reg_write(h, 0x1d00, {0x0a, 0x02, 0, 0, 0, 0, 0, 0}), 8);
        std::vector<int> seen;
        for (size_t i = 0; i < c.polls.size(); ++i) seen.push_back(status(h));
        EXPECT_EQ(seen, c.polls);
        // Without this the repeating script would never run out.
        ASSERT_EQ(vcam_fault_clear(0), 0);
    }
    ASSERT_EQ(vcam_set_device_status(0, 0x5a), 0);
    std::vector<uint8_t> ds(1);
    ASSERT_EQ(reg_read(h, 0x000c, ds), 1);
    EXPECT_EQ(ds[0], 0x5a);
}

}  // namespace
}  // namespace vcam_test
