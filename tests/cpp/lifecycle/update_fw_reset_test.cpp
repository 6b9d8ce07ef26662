// The camera resets itself in the middle of update_fw: it acknowledges a
// command, drops off the bus and comes back on a new address with its flash
// and device status as the command left them. update_fw ends at once with a
// failure; after the caller closes and opens the camera, a second update_fw
// goes on from update mode and completes.
#include <gtest/gtest.h>

#include <time.h>

#include <random>

#include "lifecycle_support.h"
#include "support/camera_fixture.h"
#include "support/log_lines.h"
#include "support/stdout_capture.h"
#include "vcam_hw.h"

namespace lifecycle_test {
namespace {

using sdk_test::CameraTest;
using sdk_test::StdoutCapture;

constexpr std::uint32_t kImageSize = 0x40000;
constexpr std::uint16_t kResetToUpdateFw = 0x0705;
constexpr std::uint16_t kResetToRom = 0x0805;
constexpr std::uint16_t kSpiWrite = 0xc201;

std::vector<std::uint8_t> random_image(unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> image(kImageSize);
  for (auto &b : image) b = static_cast<std::uint8_t>(rng());
  return image;
}

std::vector<std::uint8_t> model_flash(std::uint32_t addr, std::size_t len) {
  std::vector<std::uint8_t> out(len);
  EXPECT_EQ(vcam_hw_flash_read(0, addr, out.data(), len), 0);
  return out;
}

std::uint8_t device_status() {
  std::uint8_t status = 0;
  EXPECT_EQ(detect_device_status(&status), 0);
  return status;
}

std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

struct Case {
  const char *name;
  std::uint16_t cmd_id;  // the command whose execution resets the camera
  int skip;              // executions of it that pass first
  int result;
  std::vector<std::string> errors;  // the SDK's error lines, in order
  std::uint8_t status_after;        // device status once the camera is back
  bool image_in_flash;              // the whole image was written before the reset
};

class UpdateFwReset : public CameraTest {
 protected:
  void open_with_hardware() {
    start({VCAM_PROFILE_THERMAL});
    ASSERT_EQ(vcam_hw_install(0, VORLA_CUSTOMER_MAIN_ID, VORLA_CUSTOMER_SUB_ID_A), 0);
    ASSERT_EQ(uvc_camera_open(sdk_test::thermal_camera()), 0);
    ASSERT_EQ(vdcmd_init(), 0);
    vdcmd_set_polling_wait_time(10000);
  }
};

TEST_F(UpdateFwReset, EndsAtOnceAndASecondUpdateAfterReopeningCompletes) {
  const std::string gone = "status poll failed: the camera is gone (no device)\n";
  const std::string standard = "standard command write:send write cmd failed\n";
  const std::string filed = "uvc_control_cmd filed (uvc_error_code:-15)\n";
  const Case cases[] = {
      // Firmware that re-enumerates when told to enter update mode.
      {"reset into update mode", kResetToUpdateFw, 0, OSKEL_ERR_DEVICE_REPORTED,
       {gone, standard, "sys_reset_to_update_fw failed\n"}, 1, false},
      // A watchdog in the middle of writing sector 5: the write's chunk is
      // acknowledged, every later command meets no device; the read-back
      // decides and fails.
      {"reset while writing the flash", kSpiWrite, 5 * 16 + 3, OSKEL_ERR_DEVICE_REPORTED,
       {gone, standard, filed, "standard command read:send write cmd failed\n", "data compare failed\n"},
       1, false},
      // The restart into the new firmware takes the camera off the bus
      // before its completion wait can see the command done.
      {"reset into the new firmware", kResetToRom, 0, OSKEL_ERR_COMMAND,
       {gone, standard, "sys_reset_to_rom failed\n"}, 2, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    open_with_hardware();
    const auto image = random_image(7);
    ASSERT_EQ(vcam_fault_reset_on_command(0, c.cmd_id, c.skip), 0);
    const int address = device_address(0);
    oskel_log_register(1);
    StdoutCapture capture;
    EXPECT_EQ(update_fw(image.data(), kImageSize), c.result);
    const std::string printed = capture.finish();
    EXPECT_EQ(sdk_test::log_texts(printed), c.errors) << printed;
    // The command that reset the camera is the last one it ran; the wait
    // for it ended as soon as a poll found the camera gone, not after the
    // budget of 10000 polls (over ten seconds).
    const int ran = vcam_command_count(0);
    ASSERT_GT(ran, 0);
    vcam_command last{};
    ASSERT_EQ(vcam_command_get(0, ran - 1, &last), 0);
    EXPECT_EQ(last.cmd_id, c.cmd_id);
    const double since_reset = static_cast<double>(now_ns() - last.time_ns) / 1e9;
    EXPECT_LT(since_reset, 5.0);

    // The caller closes the camera and opens it at its new address.
    uvc_camera_close();
    ASSERT_EQ(vcam_wait_plugged(0, 5000), 0) << vcam_last_error();
    EXPECT_NE(device_address(0), address);
    ASSERT_EQ(uvc_camera_open(sdk_test::thermal_camera()), 0);
    EXPECT_EQ(device_status(), c.status_after);
    if (c.image_in_flash) {
      EXPECT_EQ(model_flash(0, kImageSize), image);
      EXPECT_EQ(vcam_hw_tag_count(0), 1);
    } else {
      EXPECT_NE(model_flash(0, kImageSize), image);
      EXPECT_EQ(vcam_hw_tag_count(0), 0);
    }
    if (!c.image_in_flash) {
      // From update mode the second call goes straight to the flash.
      oskel_log_register(2);
      EXPECT_EQ(update_fw(image.data(), kImageSize), 0);
      EXPECT_EQ(model_flash(0, kImageSize), image);
      EXPECT_EQ(vcam_hw_tag_count(0), 1);
      EXPECT_EQ(device_status(), 2);
    }
    TearDown();
  }
}

}  // namespace
}  // namespace lifecycle_test
