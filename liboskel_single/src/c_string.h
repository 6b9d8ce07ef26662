// Heap copies of strings handed to C callers, who release them with free().
#pragma once

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace oskel {

// A zero-terminated malloc() copy of `text`, or nullptr when memory runs out.
inline char *c_string_copy(std::string_view text) {
  auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace oskel
