// A vendor command waits for the camera by polling its status register. A
// camera that leaves the bus in the middle of that wait can never answer a
// poll again: the wait ends at the first poll that finds no device, with the
// command's failure code and an error line that says so. Reads that fail
// while the camera is still there keep polling within the budget.
#include <gtest/gtest.h>

#include <algorithm>

#include "lifecycle_support.h"
#include "support/camera_fixture.h"
#include "support/log_lines.h"
#include "support/stdout_capture.h"

namespace lifecycle_test {
namespace {

using sdk_test::CameraTest;
using sdk_test::StdoutCapture;
using sdk_test::Transfer;

constexpr std::uint8_t kVendorIn = 0xc1;
constexpr std::uint8_t kReadRequest = 0x44;
constexpr std::uint16_t kWindowAddress = 0x78;
constexpr std::uint16_t kStatusRegister = 0x0200;

bool is_status_poll(const Transfer &t) {
  return !t.i2c && t.request_type == kVendorIn && t.request == kReadRequest &&
         t.value == kWindowAddress && t.index == kStatusRegister;
}

struct Case {
  const char *name;
  vcam_control_fault fault;  // on the status reads of the command
  int skip;                  // polls that pass before the fault
  int count;                 // polls that meet it
  int result;                // of y16_preview_start
  std::vector<std::string> errors;
  int polls;  // status reads on the wire, the faulty ones included
};

class StatusPollUnplug : public CameraTest {};

TEST_F(StatusPollUnplug, AVanishedCameraEndsTheWaitAtOnceOtherFailedReadsDoNot) {
  const std::string gone = "status poll failed: the camera is gone (no device)\n";
  const std::string failed = "standard command write:send write cmd failed\n";
  const Case cases[] = {
      // The camera drops off for good at the 6th poll.
      {"unplugged", VCAM_FAULT_UNPLUG, 5, 1, OSKEL_ERR_COMMAND, {gone, failed}, 6},
      // It drops off and comes back on a new address: the open handle still
      // belongs to the old one.
      {"replugged", VCAM_FAULT_REPLUG, 5, 1, OSKEL_ERR_COMMAND, {gone, failed}, 6},
      // Polls that stall or meet a protocol error while the camera stays:
      // the wait goes on and the command completes.
      {"three stalled polls", VCAM_FAULT_STALL, 2, 3, 0, {}, 11},
      {"three polls with a protocol error", VCAM_FAULT_IO_ERROR, 2, 3, 0, {}, 11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    start_open_thermal();
    // The Python camera object's budget: 10000 polls, about 11 s.
    vdcmd_set_polling_wait_time(10000);
    // Busy for seven polls that read the register, then done; a poll that
    // meets a fault reads nothing.
    const std::uint8_t busy_then_done[] = {1, 1, 1, 1, 1, 1, 1, 0};
    ASSERT_EQ(vcam_fault_status_sequence(0, busy_then_done, sizeof busy_then_done, 0), 0);
    ASSERT_EQ(vcam_fault_control(0, kVendorIn, kReadRequest, kWindowAddress, kStatusRegister, c.fault,
                                 c.skip, c.count),
              0);
    oskel_log_register(1);
    StdoutCapture capture;
    const Stopwatch watch;
    EXPECT_EQ(y16_preview_start(0, 0), c.result);
    const double seconds = watch.seconds();
    const std::string printed = capture.finish();
    EXPECT_EQ(sdk_test::log_texts(printed), c.errors);
    if (c.result != 0) {
      // Ends at the poll that found no device, not after the budget (over
      // ten seconds); the wire below shows exactly where.
      EXPECT_LT(seconds, 5.0);
      const auto lines = sdk_test::parse_log(printed);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0].level, "error");
      EXPECT_EQ(lines[0].function, "i2c_usb_check_access_done");
      EXPECT_TRUE(sdk_test::points_at_source(lines[0], "status poll failed"));
    }

    const std::vector<Transfer> wire = sdk_test::wire_log();
    ASSERT_FALSE(wire.empty());
    // The command block first, then only status polls.
    EXPECT_EQ(sdk_test::describe({wire.front()}),
              std::vector<std::string>{sdk_test::out(0x1d00, {0x0a, 0x01, 0, 0, 0, 0, 0, 0})});
    const auto polls = std::count_if(wire.begin(), wire.end(), is_status_poll);
    EXPECT_EQ(polls, c.polls);
    EXPECT_EQ(wire.size(), static_cast<std::size_t>(c.polls) + 1u);
    if (c.result != 0) {
      EXPECT_EQ(wire.back().result, VCAM_WIRE_NO_DEVICE) << "nothing is sent after the camera left";
    } else {
      EXPECT_EQ(wire.back().result, VCAM_WIRE_OK);
      EXPECT_EQ(vcam_temperature_mode(0), 1);
    }
    TearDown();
  }
}

}  // namespace
}  // namespace lifecycle_test
