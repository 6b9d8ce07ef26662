#pragma once
#include <cstdint>
#include <ctime>

namespace vcam {
// CLOCK_MONOTONIC in nanoseconds: the time base of the wire log, the scene and pacing.
inline uint64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
}  // namespace vcam
