// Parsing configuration bytes into an owned tree, and reading the tree's
// lists as vectors.
#pragma once

#include <memory>
#include <vector>

#include "config_builder.h"
#include "device_info_private.h"
#include "vorla_uvc.h"

namespace uvc_test {

struct InfoFree {
  void operator()(UvcDeviceInfo *info) const { uvc_free_device_info(info); }
};
using InfoPtr = std::unique_ptr<UvcDeviceInfo, InfoFree>;

// Parses `config`; on failure the result code and an empty pointer.
inline std::pair<int, InfoPtr> parse(const Bytes &config) {
  UvcDeviceInfo *info = nullptr;
  const int r = uvc_parse_config_bytes(config.data(), config.size(), &info);
  return {r, InfoPtr(info)};
}

template <typename Node>
std::vector<const Node *> nodes(const Node *head) {
  std::vector<const Node *> out;
  for (; head != nullptr; head = head->next) out.push_back(head);
  return out;
}

inline std::vector<std::uint32_t> intervals(const UvcFrameDesc &frame) {
  std::vector<std::uint32_t> out;
  if (frame.interval_list == nullptr) return out;
  for (std::size_t i = 0; i <= frame.bFrameIntervalType; ++i) out.push_back(frame.interval_list[i]);
  return out;
}

}  // namespace uvc_test
