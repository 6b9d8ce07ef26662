// Shared fixture of the command-set tests: a recording camera behind the
// transports, error lines switched on and captured.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>

#include "liboskel.h"
#include "recording_camera.h"

namespace cmdtest {

using Call = std::function<int()>;

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { oskel_log_register(1); }
  void TearDown() override { oskel_log_register(2); }

  RecordingCamera cam;
};

// One error line "liboskel error [<file>.cpp:<line>/<function>] <message>\n"
// from one of the command set's source files.
inline std::string error_line_pattern(const std::string &function, const std::string &message) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return "liboskel error \\[thermal_cam_cmd_[a-z]+\\.cpp:[0-9]+/" + function + "\\] " +
         std::regex_replace(message, special, R"(\$&)") + "\n";
}

inline ::testing::AssertionResult printed_errors(const std::string &out,
                                                 const std::vector<std::pair<std::string, std::string>> &lines) {
  std::string pattern;
  for (const auto &[fn, msg] : lines) pattern += error_line_pattern(fn, msg);
  if (std::regex_match(out, std::regex(pattern))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "printed:\n" << out;
}

}  // namespace cmdtest
