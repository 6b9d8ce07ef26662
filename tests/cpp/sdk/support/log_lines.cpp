#include "log_lines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace sdk_test {

std::vector<LogLine> parse_log(const std::string &output) {
  static const std::regex prefix(R"(^liboskel (error|debug) \[([^:\]/]+):(\d+)/([A-Za-z0-9_]+)\] )");
  std::vector<LogLine> lines;
  std::size_t pos = 0;
  while (pos < output.size()) {
    // The next message starts at the next prefix; empty lines belong to the
    // message before them.
    std::size_t next = output.find("liboskel ", output.find('\n', pos));
    if (next == std::string::npos) next = output.size();
    const std::string message = output.substr(pos, next - pos);
    std::smatch m;
    if (!std::regex_search(message, m, prefix)) {
      ADD_FAILURE() << "not an SDK log line: " << message;
      return lines;
    }
    lines.push_back({m[1], m[2], std::stoi(m[3]), m[4], m.suffix()});
    pos = next;
  }
  return lines;
}

std::vector<std::string> log_texts(const std::string &output) {
  std::vector<std::string> texts;
  for (const LogLine &line : parse_log(output)) texts.push_back(line.text);
  return texts;
}

bool points_at_source(const LogLine &line, const std::string &text_start) {
  std::ifstream source(std::string(OSKEL_SOURCE_DIR) + "/" + line.file);
  std::string content;
  for (int n = 1; n <= line.line && std::getline(source, content); ++n) {
  }
  return source && content.find(text_start) != std::string::npos;
}

}  // namespace sdk_test
