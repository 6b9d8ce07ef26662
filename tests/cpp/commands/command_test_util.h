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

// The command set's own lines of `out` are exactly `lines`, in order; lines
// of the framing layer and the transports underneath are left aside.
inline ::testing::AssertionResult printed_errors(const std::string &out,
                                                 const std::vector<std::pair<std::string, std::string>> &lines) {
  std::string own;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    end = end == std::string::npos ? out.size() : end + 1;
    const std::string line = out.substr(at, end - at);
    if (line.rfind("liboskel error [thermal_cam_cmd_", 0) == 0 ||
        line.rfind("liboskel debug [thermal_cam_cmd_", 0) == 0)
      own += line;
    at = end;
  }
  std::string pattern;
  for (const auto &[fn, msg] : lines) pattern += error_line_pattern(fn, msg);
  if (std::regex_match(own, std::regex(pattern))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "printed:\n" << out;
}

}  // namespace cmdtest
