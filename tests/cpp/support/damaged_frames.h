// Frames the virtual camera damages in ways whose sizes cancel out, or not:
// one table for the UVC layer's tests (the marks and bytes a caller of the
// layer sees) and the SDK's (frames refused with their reason), so that
// both judge the same cases.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vcam.h"
#include "vorla_uvc.h"

namespace damaged_frames {

struct Fault {
  vcam_stream_fault fault;
  unsigned payload;
  std::int32_t param;
};

struct Case {
  const char *name;
  std::vector<Fault> faults;
  std::uint8_t damage;  // UVC_FRAME_DAMAGE_* bits the layer marks the frame with
  const char *reason;   // what the SDK's refusal line says
  bool iso_only = false;
};

inline const std::vector<Case> &cases() {
  constexpr std::uint8_t kBoth = UVC_FRAME_DAMAGE_DROPPED | UVC_FRAME_DAMAGE_REPEATED;
  static const std::vector<Case> table = {
      {"a payload twice, another dropped for the error bit",
       {{VCAM_FAULT_DUPLICATE_PAYLOAD, 3, 0}, {VCAM_FAULT_UVC_ERROR_BIT, 7, 0}}, kBoth,
       "a payload was dropped and one repeated"},
      {"a payload twice, another lost to a packet error",
       {{VCAM_FAULT_DUPLICATE_PAYLOAD, 3, 0}, {VCAM_FAULT_PACKET_ERROR, 7, 0}}, kBoth,
       "a payload was dropped and one repeated"},
      {"a payload twice, another's header longer than its packet",
       {{VCAM_FAULT_DUPLICATE_PAYLOAD, 3, 0}, {VCAM_FAULT_HEADER_LENGTH, 7, 40}}, kBoth,
       "a payload was dropped and one repeated"},
      {"two payloads dropped and two repeated",
       {{VCAM_FAULT_DUPLICATE_PAYLOAD, 2, 0},
        {VCAM_FAULT_UVC_ERROR_BIT, 5, 0},
        {VCAM_FAULT_DUPLICATE_PAYLOAD, 8, 0},
        {VCAM_FAULT_UVC_ERROR_BIT, 11, 0}},
       kBoth, "a payload was dropped and one repeated"},
      {"the first payload repeated", {{VCAM_FAULT_DUPLICATE_PAYLOAD, 0, 0}},
       UVC_FRAME_DAMAGE_REPEATED, "a payload was repeated"},
  };
  return table;
}

// Every damaged frame in a row, or every other one.
struct Schedule {
  const char *name;
  unsigned stride;
  unsigned frames;  // damaged frames
};

inline const std::vector<Schedule> &schedules() {
  static const std::vector<Schedule> table = {{"on every frame", 1, 4},
                                              {"on every other frame", 2, 3}};
  return table;
}

// The stamps of the frames a schedule damages, from `first` on.
inline std::vector<std::uint32_t> damaged_stamps(const Schedule &schedule, std::uint32_t first) {
  std::vector<std::uint32_t> stamps;
  for (unsigned i = 0; i < schedule.frames; ++i) stamps.push_back(first + i * schedule.stride);
  return stamps;
}

// Scripts the case's faults on each of `stamps` of camera 0.
inline int script(const Case &c, const std::vector<std::uint32_t> &stamps) {
  for (const std::uint32_t stamp : stamps)
    for (const Fault &f : c.faults)
      if (const int r = vcam_fault_stream(0, f.fault, stamp, 1, f.payload, f.param); r != 0) return r;
  return 0;
}

// The frame the layer hands out for a damaged frame of the case: the
// camera's frame without the payloads it lost (a repeat is taken out).
inline std::vector<std::uint8_t> without_lost_payloads(const Case &c, std::vector<std::uint8_t> scene,
                                                       std::size_t payload_data) {
  std::vector<unsigned> lost;
  for (const Fault &f : c.faults)
    if (f.fault != VCAM_FAULT_DUPLICATE_PAYLOAD) lost.push_back(f.payload);
  // From the last one back, so that earlier offsets stay put.
  for (auto it = lost.rbegin(); it != lost.rend(); ++it) {
    const std::size_t at = *it * payload_data;
    if (at >= scene.size()) continue;
    const std::size_t n = std::min(payload_data, scene.size() - at);
    scene.erase(scene.begin() + static_cast<std::ptrdiff_t>(at),
                scene.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return scene;
}

}  // namespace damaged_frames
