// Reading the SDK's log output: lines split into their prefix fields, and a
// check that a line's file and line number really point at the call that
// prints its text.
#pragma once

#include <string>
#include <vector>

namespace sdk_test {

struct LogLine {
  std::string level;     // "error" or "debug"
  std::string file;      // base name of the emitting source file
  int line = 0;          // source line of the call
  std::string function;  // emitting function
  std::string text;      // everything after "] ", newline(s) included
};

// Splits captured output into messages; a message ends with its last
// newline ("...failed\n\n" is one message). Text that does not start with the
// SDK prefix fails the calling test.
std::vector<LogLine> parse_log(const std::string &output);

// The texts of the messages, in order.
std::vector<std::string> log_texts(const std::string &output);

// True when line `line.line` of the SDK source `line.file` contains the
// message's text (its first line, without the newline and any format tail).
bool points_at_source(const LogLine &line, const std::string &text_start);

}  // namespace sdk_test
