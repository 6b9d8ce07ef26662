// The SDK's log hooks, version strings and delay.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "liboskel.h"
#include "support/stdout_capture.h"

namespace {

using sdk_test::StdoutCapture;

class OskelLog : public ::testing::Test {
 protected:
  void TearDown() override { oskel_log_register(2); }
};

TEST_F(OskelLog, HooksAreSilentUntilRegistered) {
  // Nothing registered yet in this process: both hooks are the silent pair.
  EXPECT_EQ(oskel_error_print, &oskel_error_void);
  EXPECT_EQ(oskel_debug_print, &oskel_debug_void);
  StdoutCapture out;
  oskel_error_print("liboskel error [%s:%d/%s] x\n", "a.cpp", 1, "f");
  oskel_debug_print("liboskel debug [%s:%d/%s] y\n", "a.cpp", 2, "g");
  EXPECT_EQ(out.finish(), "");
}

TEST_F(OskelLog, LevelsSelectHooks) {
  struct Case {
    int level;
    oskel_print_fn debug;
    oskel_print_fn error;
  };
  const Case cases[] = {
      {0, &oskel_debug_info, &oskel_error_info},
      {1, &oskel_debug_void, &oskel_error_info},
      {2, &oskel_debug_void, &oskel_error_void},
      {-1, &oskel_debug_void, &oskel_error_void},
      {7, &oskel_debug_void, &oskel_error_void},
  };
  for (const Case &c : cases) {
    oskel_log_register(0);  // a previous level must not linger
    oskel_log_register(c.level);
    EXPECT_EQ(oskel_debug_print, c.debug) << "level " << c.level;
    EXPECT_EQ(oskel_error_print, c.error) << "level " << c.level;
  }
}

TEST_F(OskelLog, ErrorsOnlyLevelPrintsErrorsButNotProgress) {
  oskel_log_register(1);
  StdoutCapture out;
  oskel_debug_print("liboskel debug [%s:%d/%s] opened success\n", "liboskel.cpp", 10, "f");
  oskel_error_print("liboskel error [%s:%d/%s] open failed\n", "liboskel.cpp", 11, "f");
  EXPECT_EQ(out.finish(), "liboskel error [liboskel.cpp:11/f] open failed\n");
}

TEST_F(OskelLog, PrintingHooksFormatExactly) {
  StdoutCapture out;
  oskel_debug_info("liboskel debug [%s:%d/%s] value %d of %s\n", "camera.cpp", 42, "fn", 7,
                   "seven");
  oskel_error_info("liboskel error [%s:%d/%s] uvc camera init failed (uvc_error_code:%d)\n",
                   "liboskel.cpp", 99, "uvc_camera_init", -3);
  EXPECT_EQ(out.finish(),
            "liboskel debug [camera.cpp:42/fn] value 7 of seven\n"
            "liboskel error [liboskel.cpp:99/uvc_camera_init] uvc camera init failed "
            "(uvc_error_code:-3)\n");
}

TEST_F(OskelLog, LongLinesAreCutAt199Characters) {
  const std::string long_text(300, 'x');
  for (oskel_print_fn hook : {&oskel_debug_info, &oskel_error_info}) {
    StdoutCapture out;
    hook("%s\n", long_text.c_str());
    const std::string printed = out.finish();
    EXPECT_EQ(printed, std::string(199, 'x'));  // the newline falls past the cut
  }
  StdoutCapture exact;
  oskel_error_info("%s\n", std::string(198, 'y').c_str());
  EXPECT_EQ(exact.finish(), std::string(198, 'y') + "\n");
}

TEST(OskelVersion, Strings) {
  EXPECT_STREQ(liboskel_version(), "liboskel 2.0.1");
  EXPECT_STREQ(oskel_version_number(), "2.0.1");
  EXPECT_STREQ(product_type(), "THERMAL_CAM");
}

TEST(OskelDelay, WaitsAtLeastTheRequestedTimeAndNotForNonPositive) {
  using Clock = std::chrono::steady_clock;
  for (int ms : {0, -5, -2147483647 - 1}) {
    const auto start = Clock::now();
    delay(ms);
    // A wrong reading of a non-positive request spins far longer than this.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << ms;
  }
  // The delay is measured on the wall clock, so check it there: the steady
  // clock may run a little faster while the wall clock is being slewed. It
  // reads that clock in whole microseconds, so its start may lie up to one
  // microsecond before this one.
  const auto wall_start = std::chrono::system_clock::now();
  delay(10);
  EXPECT_GE(std::chrono::system_clock::now() - wall_start,
            std::chrono::milliseconds(10) - std::chrono::microseconds(1));
}

}  // namespace
