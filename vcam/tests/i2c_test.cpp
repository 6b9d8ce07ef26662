// The emulated /dev/i2c-1: I2C_RDWR messages reach the same command window.
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "usb_fixture.hpp"

namespace vcam_test {
namespace {

// Sends I2C_RDWR transfers to address 0x3c and checks them from both ends: what the host reads
// back, and what the model's wire log and command log recorded. SetUp starts one thermal camera
// and then opens the bus node, and the tests send their messages through transfer(). A register
// access starts with the register number, high byte first; a read is a two-byte write followed by
// an I2C_M_RD message in the same transfer.
class I2c : public UsbTest {
protected:
    int fd = -1;
    void SetUp() override {
        start({VCAM_PROFILE_THERMAL});
        fd = ::open("/dev/i2c-1", O_RDWR);
        ASSERT_GE(fd, 0) << errno;
    }
    void TearDown() override {
        // fd stays -1 when start() or the open failed, so there is nothing to close then.
        if (fd >= 0) ::close(fd);
        UsbTest::TearDown();
    }
    // Returns the number of messages carried out, or -1 with errno set; the buffers the messages
    // point to stay the caller's.
    int transfer(std::vector<i2c_msg> msgs) {
        i2c_rdwr_ioctl_data io{msgs.data(), static_cast<uint32_t>(msgs.size())};
        return ioctl(fd, I2C_RDWR, &io);
    }
};

TEST_F(I2c, CommandWriteAndStatusReadAreLoggedByteForByte) {
    vcam_wire_clear();
    uint8_t cmd[10] = {0x1d, 0x00, 0x0a, 0x01, 0, 0, 0, 0, 0, 0};  // y16_preview_start(0, 0)
    ASSERT_EQ(transfer({{0x3c, 0, sizeof cmd, cmd}}), 1);
    EXPECT_EQ(vcam_temperature_mode(0), 1);
    uint8_t reg[2] = {0x02, 0x00}, st = 0xff;
    ASSERT_EQ(transfer({{0x3c, 0, 2, reg}, {0x3c, I2C_M_RD, 1, &st}}), 2);
    EXPECT_EQ(st, 0);

    const auto log = wire();
    // One entry per message, not per ioctl: 1 for the command, 2 for the status read.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].entry.kind, VCAM_WIRE_I2C);
    EXPECT_EQ(log[0].entry.i2c_addr, 0x3c);
    EXPECT_EQ(log[0].entry.i2c_flags, 0);
    EXPECT_EQ(log[0].data, std::vector<uint8_t>(cmd, cmd + sizeof cmd));
    EXPECT_EQ(log[1].data, (std::vector<uint8_t>{0x02, 0x00}));
    EXPECT_EQ(log[2].entry.i2c_flags, I2C_M_RD);
    EXPECT_EQ(log[2].data, (std::vector<uint8_t>{0x00}));
    vcam_command c{};
    ASSERT_EQ(vcam_command_get(0, 0, &c), 0);
    // The id is low byte first, unlike the register number: 0x0a, 0x01 gives 0x010a.
    EXPECT_EQ(c.cmd_id, 0x010a);
}

TEST_F(I2c, RegisterReadReturnsWindowBytesAndOtherAddressesAreNotAcknowledged) {
    const uint8_t value[4] = {9, 8, 7, 6};
    ASSERT_EQ(vcam_reg_write(0, 0x1d08, value, 4), 0);
    uint8_t reg[2] = {0x1d, 0x08}, out[4] = {};
    ASSERT_EQ(transfer({{0x3c, 0, 2, reg}, {0x3c, I2C_M_RD, 4, out}}), 2);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), std::vector<uint8_t>(value, value + 4));
    errno = 0;
    EXPECT_EQ(transfer({{0x3d, 0, 2, reg}}), -1);
    EXPECT_EQ(errno, ENXIO);
    const auto log = wire();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().entry.result, VCAM_WIRE_ERROR);
}

}  // namespace
}  // namespace vcam_test
