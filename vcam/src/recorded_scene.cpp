/*
 * Checks a sequence of raw frames, copies it and precomputes what playback asks for. make()
 * returns nullptr for input that does not fit together; otherwise it shifts the times to start at
 * zero, fixes the loop length and scans the frames for their extremes. frame() and
 * interval_after() then just read these tables.
 */
#include "recorded_scene.hpp"

#include <algorithm>

namespace vcam {

namespace {
constexpr uint64_t kDefaultInterval = 40000000;  // 25 frames per second
constexpr size_t kMaxBytes = size_t{1} << 30;
}  // namespace

std::shared_ptr<const Recording> Recording::make(std::span<const uint16_t> frames, size_t count, uint16_t width,
                                                 uint16_t height, std::span<const uint64_t> times_ns) {
    const size_t per_frame = static_cast<size_t>(width) * height;
    // Dividing the limit avoids an overflowing product; the zero check must come first because
    // per_frame is a divisor.
    if (count == 0 || per_frame == 0 || count > kMaxBytes / 2 / per_frame) return nullptr;
    if (frames.size() != per_frame * count || (!times_ns.empty() && times_ns.size() != count)) return nullptr;
    for (size_t k = 1; k < times_ns.size(); ++k)
        if (times_ns[k] < times_ns[k - 1]) return nullptr;

    auto r = std::make_shared<Recording>();
    r->width_ = width;
    r->height_ = height;
    r->pixels_.assign(frames.begin(), frames.end());
    r->times_.resize(count);
    for (size_t k = 0; k < count; ++k)
        r->times_[k] = times_ns.empty() ? k * kDefaultInterval : times_ns[k] - times_ns[0];
    // The loop lasts one mean frame interval longer than the last frame's time.
    const uint64_t span = r->times_.back();
    // Times 0, 40 and 80 ms span 80 ms over 2 gaps, so the loop lasts 120 ms.
    r->loop_ns_ = count > 1 ? span + std::max<uint64_t>(1, span / (count - 1)) : kDefaultInterval;
    r->facts_.resize(count);
    r->coldest_ = UINT16_MAX;
    r->hottest_ = 0;
    for (size_t k = 0; k < count; ++k) {
        const auto f = r->frame(k);
        // The first hottest pixel, as a row-major search finds it.
        const auto lo = std::min_element(f.begin(), f.end());
        const auto hi = std::max_element(f.begin(), f.end());
        const size_t at = static_cast<size_t>(hi - f.begin());
        r->facts_[k] = Facts{static_cast<uint16_t>(at % width), static_cast<uint16_t>(at / width), *hi, *lo};
        r->coldest_ = std::min(r->coldest_, *lo);
        r->hottest_ = std::max(r->hottest_, *hi);
    }
    return r;
}

std::span<const uint16_t> Recording::frame(size_t k) const {
    const size_t per_frame = static_cast<size_t>(width_) * height_;
    // k is not wrapped here, unlike in interval_after(): the caller keeps it below count().
    return std::span<const uint16_t>(pixels_).subspan(k * per_frame, per_frame);
}

uint64_t Recording::interval_after(size_t k) const {
    k %= times_.size();
    const uint64_t next = k + 1 < times_.size() ? times_[k + 1] : loop_ns_;
    // make() accepts equal timestamps, so a gap can be 0 before this floor.
    return std::max<uint64_t>(1000000, next - times_[k]);
}

}  // namespace vcam
