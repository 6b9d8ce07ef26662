// The device tree a fuzz input carries behind its head: the targets that
// decode bytes read back from a device judge them against a descriptor
// tree that is itself fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorla_uvc.h"

namespace fuzz {

// Parses the input's bytes after its first `head` bytes as the layer
// parses a configuration read from a device. nullptr when the input is
// shorter than its head or the bytes do not parse; a failed parse that
// hands out a tree all the same traps.
inline UvcDeviceInfo *device_tree_after(const std::uint8_t *data, std::size_t size, std::size_t head) {
  if (size < head) return nullptr;
  UvcDeviceInfo *info = nullptr;
  if (uvc_parse_config_bytes(data + head, size - head, &info) != UVC_SUCCESS) {
    if (info != nullptr) __builtin_trap();  // a failure must hand out nothing
    return nullptr;
  }
  return info;
}

}  // namespace fuzz
