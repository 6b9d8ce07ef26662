// A recording played back as the scene: raw temperature frames with the
// times they were captured, copied in once and never changed afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vcam {

class Recording {
public:
    // What the truth of a frame showing recorded frame k records.
    struct Facts {
        uint16_t hot_x, hot_y;  // the first hottest pixel (row after row)
        uint16_t hot_raw;
        uint16_t cold_raw;
    };

    // nullptr when the arguments do not describe a recording (no frames, an
    // empty geometry, more than 1 GiB, times going back).
    static std::shared_ptr<const Recording> make(std::span<const uint16_t> frames, size_t count, uint16_t width,
                                                 uint16_t height, std::span<const uint64_t> times_ns);

    size_t count() const { return facts_.size(); }
    uint16_t width() const { return width_; }
    uint16_t height() const { return height_; }
    std::span<const uint16_t> frame(size_t k) const;
    const Facts &facts(size_t k) const { return facts_[k]; }
    uint16_t coldest() const { return coldest_; }
    uint16_t hottest() const { return hottest_; }
    // Time from recorded frame k to the next one (after the last: one mean
    // interval, then the recording starts again); at least 1 ms.
    uint64_t interval_after(size_t k) const;

private:
    uint16_t width_ = 0, height_ = 0;
    std::vector<uint16_t> pixels_;
    std::vector<uint64_t> times_;  // from the first frame
    uint64_t loop_ns_ = 0;
    std::vector<Facts> facts_;
    uint16_t coldest_ = 0, hottest_ = 0;
};

}  // namespace vcam
