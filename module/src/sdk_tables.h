// The SDK's listing and geometry tables as the camera object uses them: zeroed
// before each query, and owning the strings the SDK copies into them.
#pragma once

#include <array>
#include <cstdlib>

#include "liboskel.h"

namespace vorla {

template <typename Entry, std::size_t Capacity, char *Entry::*String>
class SdkTable {
 public:
  SdkTable() = default;
  SdkTable(const SdkTable &) = delete;
  SdkTable &operator=(const SdkTable &) = delete;
  ~SdkTable() {
    for (Entry &entry : entries_) std::free(entry.*String);
  }

  Entry *data() { return entries_.data(); }
  Entry &operator[](std::size_t i) { return entries_[i]; }
  static constexpr std::size_t size() { return Capacity; }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }

 private:
  std::array<Entry, Capacity> entries_{};
};

// uvc_camera_list writes at most OSKEL_CAMERA_LIST_CAPACITY entries and
// uvc_camera_info_get at most OSKEL_CAMERA_INFO_CAPACITY.
using DeviceTable = SdkTable<DeviceConfig, OSKEL_CAMERA_LIST_CAPACITY, &DeviceConfig::name>;
using CameraInfoTable = SdkTable<CameraInfo, OSKEL_CAMERA_INFO_CAPACITY, &CameraInfo::format>;

}  // namespace vorla
