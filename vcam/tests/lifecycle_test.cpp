// A device that drops off the bus and comes back on a new address: by
// request, as a control request arrives, and when a vendor command resets it.
#include <chrono>

#include "thermal_fixture.hpp"
#include "wire_helpers.hpp"

namespace vcam_test {
namespace {

constexpr uint16_t kY16PreviewStart = 0x010a;
const std::vector<uint8_t> kY16PreviewStartBlock = {0x0a, 0x01, 0, 0, 0, 0, 0, 0};

class Lifecycle : public ThermalTest {
protected:
    static vcam_device_info info() {
        vcam_device_info i{};
        EXPECT_EQ(vcam_get_device_info(0, &i), 0);
        return i;
    }
    // The bus addresses libusb lists for the thermal camera.
    std::vector<int> listed_addresses() {
        std::vector<int> out;
        libusb_device **list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx, &list);
        for (ssize_t i = 0; i < n; ++i) out.push_back(libusb_get_device_address(list[i]));
        libusb_free_device_list(list, 1);
        return out;
    }
    // Opens the thermal camera again after it came back (a new libusb device).
    libusb_device_handle *reopen() { return open(0x0bda, 0x5840); }
};

TEST_F(Lifecycle, ReplugComesBackOnANewAddressAsAfterAPowerCycle) {
    open_thermal();
    const vcam_device_info before = info();
    ASSERT_EQ(claim(h, 0), 0);
    ASSERT_EQ(reg_write(h, 0x1d00, kY16PreviewStartBlock), 8);
    ASSERT_EQ(vcam_temperature_mode(0), 1);
    const int commands = vcam_command_count(0);
    ASSERT_EQ(vcam_fault_status_stall(0, 1), 0);  // a halted status endpoint

    ASSERT_EQ(vcam_replug(0, 0), 0);
    // The open handle belongs to the old address: it never reaches the device again.
    EXPECT_EQ(status(h), LIBUSB_ERROR_NO_DEVICE);
    ASSERT_EQ(vcam_wait_plugged(0, 5000), 0) << vcam_last_error();
    EXPECT_EQ(status(h), LIBUSB_ERROR_NO_DEVICE) << "still not after the device is back";

    const vcam_device_info after = info();
    EXPECT_EQ(after.unplugged, 0);
    EXPECT_EQ(after.bus_number, before.bus_number);
    EXPECT_NE(after.device_address, before.device_address);
    EXPECT_STRNE(after.devnode, before.devnode);
    EXPECT_EQ(listed_addresses(), std::vector<int>{after.device_address});

    libusb_device_handle *again = reopen();
    ASSERT_NE(again, nullptr);
    // Powered up again: the kernel driver holds the interfaces, temperature
    // mode is off; what the device remembers (its command log) stays.
    EXPECT_EQ(libusb_kernel_driver_active(again, 0), 1);
    EXPECT_EQ(vcam_temperature_mode(0), 0);
    EXPECT_EQ(vcam_command_count(0), commands);
    EXPECT_EQ(status(again), 0);
    ASSERT_EQ(claim(again, 0), 0);
    ASSERT_EQ(reg_write(again, 0x1d00, kY16PreviewStartBlock), 8);
    EXPECT_EQ(vcam_temperature_mode(0), 1);
    EXPECT_EQ(vcam_command_count(0), commands + 1);
    // The reset cleared the halt: the status endpoint answers again.
    const uint8_t pkt[] = {0x02, 0x01, 0x00, 0x01};
    ASSERT_EQ(vcam_status_push(0, pkt, sizeof pkt), 0);
    uint8_t buf[32];
    int got = -1;
    EXPECT_EQ(libusb_interrupt_transfer(again, 0x81, buf, sizeof buf, &got, 1000), 0);
    EXPECT_EQ(got, 4);
}

TEST_F(Lifecycle, ReplugFaultDropsTheDeviceAsTheRequestArrivesAndBringsItBackLater) {
    open_thermal();
    ASSERT_EQ(vcam_set_replug_delay(0, 150), 0);
    // The third status read meets a device that drops off the bus.
    ASSERT_EQ(vcam_fault_control(0, 0xc1, 0x44, 0x78, 0x0200, VCAM_FAULT_REPLUG, 2, 1), 0);
    vcam_wire_clear();
    EXPECT_EQ(status(h), 0);
    EXPECT_EQ(status(h), 0);
    const auto dropped = std::chrono::steady_clock::now();
    EXPECT_EQ(status(h), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(info().unplugged, 1);
    ASSERT_EQ(vcam_wait_plugged(0, 5000), 0) << vcam_last_error();
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(150))
        << "off the bus for the replug delay";

    const auto log = wire();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].entry.result, VCAM_WIRE_OK);
    EXPECT_EQ(log[1].entry.result, VCAM_WIRE_OK);
    EXPECT_EQ(log[2].entry.result, VCAM_WIRE_NO_DEVICE);

    libusb_device_handle *again = reopen();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(status(again), 0) << "the fault was used up";
}

TEST_F(Lifecycle, ResetOnACommandAnswersTheRequestThenDropsOff) {
    open_thermal();
    ASSERT_EQ(vcam_set_replug_delay(0, 0), 0);
    ASSERT_EQ(vcam_fault_reset_on_command(0, kY16PreviewStart, 1), 0);
    ASSERT_EQ(reg_write(h, 0x1d00, kY16PreviewStartBlock), 8);  // the first run passes
    EXPECT_EQ(status(h), 0);
    EXPECT_EQ(vcam_temperature_mode(0), 1);
    // The second run is acknowledged, then the device resets.
    ASSERT_EQ(reg_write(h, 0x1d00, kY16PreviewStartBlock), 8);
    EXPECT_EQ(status(h), LIBUSB_ERROR_NO_DEVICE);
    ASSERT_EQ(vcam_wait_plugged(0, 5000), 0) << vcam_last_error();

    ASSERT_EQ(vcam_command_count(0), 2);
    vcam_command c{};
    ASSERT_EQ(vcam_command_get(0, 1, &c), 0);
    EXPECT_EQ(c.cmd_id, kY16PreviewStart);
    EXPECT_EQ(vcam_temperature_mode(0), 0) << "the reset ended temperature mode";

    libusb_device_handle *again = reopen();
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(reg_write(again, 0x1d00, kY16PreviewStartBlock), 8);  // the third passes
    EXPECT_EQ(status(again), 0);
    EXPECT_EQ(vcam_temperature_mode(0), 1);
}

TEST_F(Lifecycle, ASecondDropDuringTheRecoveryThenBackForGood) {
    open_thermal();
    const int first = info().device_address;
    ASSERT_EQ(vcam_replug(0, 20), 0);
    ASSERT_EQ(vcam_wait_plugged(0, 5000), 0);
    const int second = info().device_address;
    // Back, but the cable is loose: the first string read of the new
    // address drops it once more.
    ASSERT_EQ(vcam_set_replug_delay(0, 20), 0);
    ASSERT_EQ(vcam_fault_control(0, 0x80, 0x06, -1, -1, VCAM_FAULT_REPLUG, 0, 1), 0);
    libusb_device_handle *again = reopen();
    ASSERT_NE(again, nullptr);
    unsigned char text[64];
    EXPECT_EQ(libusb_get_string_descriptor_ascii(again, 2, text, sizeof text), LIBUSB_ERROR_NO_DEVICE);
    ASSERT_EQ(vcam_wait_plugged(0, 5000), 0);
    const int third = info().device_address;
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_NE(first, third);
    EXPECT_EQ(listed_addresses(), std::vector<int>{third});

    libusb_device_handle *last = reopen();
    ASSERT_NE(last, nullptr);
    const int n = libusb_get_string_descriptor_ascii(last, 2, text, sizeof text);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text), static_cast<size_t>(n)), "Vorla Thermal Camera");
}

TEST_F(Lifecycle, WaitingForADeviceThatIsNotComingBack) {
    open_thermal();
    EXPECT_EQ(vcam_wait_plugged(0, 0), 0) << "on the bus: no wait";
    ASSERT_EQ(vcam_unplug(0), 0);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(vcam_wait_plugged(0, 5000), VCAM_ERROR_STATE);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4)) << "no replug coming: no wait";
    // A replug of an unplugged device only plugs it back.
    ASSERT_EQ(vcam_replug(0, 0), 0);
    EXPECT_EQ(vcam_wait_plugged(0, 5000), 0);
    EXPECT_EQ(vcam_wait_plugged(7, 0), VCAM_ERROR_NOT_FOUND);
}

}  // namespace
}  // namespace vcam_test
