// The SDK's own messages as a user sees them on standard output: nothing
// before logging is switched on, and lines that name the emitting file, line
// and function.
#include <gtest/gtest.h>

#include <regex>

#include "liboskel.h"
#include "support/log_lines.h"
#include "support/stdout_capture.h"

namespace sdk_test {
namespace {

// No camera is started, because the calls in these tests print their lines without one. The log
// level is global to the process, so TearDown sets it after each test to keep one test's choice
// from reaching the next.
class SdkLog : public ::testing::Test {
 protected:
  void TearDown() override { oskel_log_register(2); }
};

TEST_F(SdkLog, SilentUntilSwitchedOn) {
  // Both print pointers must still lead to the void functions, so this test depends on no earlier
  // test having left logging on.
  EXPECT_EQ(oskel_error_print, &oskel_error_void);
  EXPECT_EQ(oskel_debug_print, &oskel_debug_void);
  StdoutCapture capture;
  EXPECT_EQ(short_cmd_read(nullptr, 4, nullptr), -1);
  EXPECT_EQ(uvc_frame_get(nullptr), -1);
  EXPECT_EQ(uvc_camera_set_bandwidth_factor(2.0f), -1);
  EXPECT_EQ(uvc_camera_stream_close(1), 0);
  EXPECT_EQ(capture.finish(), "");
}

TEST_F(SdkLog, NullShortCommandBlockLine) {
  oskel_log_register(0);
  StdoutCapture capture;
  ASSERT_EQ(short_cmd_read(nullptr, 4, nullptr), -1);
  const std::string printed = capture.finish();
  std::smatch m;
  // regex_match must cover the whole output, so extra text before or after the line fails; the
  // line number may be any digits.
  ASSERT_TRUE(std::regex_match(printed, m,
                               std::regex(R"(liboskel error \[vdcmd_short\.cpp:(\d+)/short_cmd_read\] parameter error\n)")))
      << printed;
  const auto lines = parse_log(printed);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(points_at_source(lines[0], "parameter error"));
}

TEST_F(SdkLog, LinesNameTheirSourceForASampleOfMessages) {
  oskel_log_register(0);
  struct Case {
    int (*call)();
    const char *file;
    const char *function;
    const char *text;
  };
  // Level 0 is needed for this table, because "streaming done" is a progress line that level 1
  // leaves out. The lambdas capture nothing and so convert to the plain function pointer.
  const Case cases[] = {
      {[] { return uvc_frame_get(nullptr); }, "liboskel_stream.cpp", "uvc_frame_get", "raw_data is empty!\n"},
      {[] { return uvc_camera_stream_close(1); }, "liboskel_stream.cpp", "uvc_camera_stream_close",
       "streaming done\n"},
      {[] { return uvc_camera_set_bandwidth_factor(-1.0f); }, "liboskel_stream.cpp",
       "uvc_camera_set_bandwidth_factor", "factor must range from 0 to 1\n"},
      {[] { return uvc_camera_reset(); }, "liboskel_camera.cpp", "uvc_camera_reset",
       "reset device failed:(usb_err_code -4)\n"},
      {[] { std::uint8_t b[257]; return i2c_usb_data_read(0x44, 0x78, 0x1d00, 257, b); }, "data_rw_usb.cpp",
       "i2c_usb_data_read", "usb in transfer length out of limitation:256\n"},
      {[] { LongCmd l{}; std::uint8_t b[249]; return long_cmd_read(&l, 0, 0, 0, 249, b); }, "vdcmd_long.cpp",
       "long_cmd_read", "data length out of the limitation\n"},
      {[] { return register_i2c_device_node("/dev/a-node-path-too-long"); }, "i2c.cpp", "register_i2c_device_node",
       "parameter error\n"},
  };
  for (const Case &c : cases) {
    StdoutCapture capture;
    c.call();
    const auto lines = parse_log(capture.finish());
    ASSERT_EQ(lines.size(), 1u) << c.function;
    EXPECT_EQ(lines[0].file, c.file) << c.function;
    EXPECT_EQ(lines[0].function, c.function);
    EXPECT_EQ(lines[0].text, c.text) << c.function;
    const std::string text = c.text;
    // Searches for the fixed head of the message, as the rest can be filled in at run time: "reset
    // device failed:(usb_err_code -4)" is cut to "reset device failed". A text without a colon or
    // bracket is cut at its newline.
    EXPECT_TRUE(points_at_source(lines[0], text.substr(0, text.find_first_of(":(\n")))) << c.function;
  }
}

TEST_F(SdkLog, ErrorsOnlyLevelLeavesProgressOut) {
  oskel_log_register(1);
  StdoutCapture capture;
  uvc_camera_stream_close(1);  // progress
  uvc_frame_get(nullptr);      // failure
  EXPECT_EQ(log_texts(capture.finish()), (std::vector<std::string>{"raw_data is empty!\n"}));
}

}  // namespace
}  // namespace sdk_test
