/*
 * Computes a test picture, a spot drifting over a flat background, from a sequence number and the
 * current parameters. truth() fixes geometry, spot position and values in one record; render() and
 * raw_at() read only that record, so a later set_params() does not change a frame already
 * described. Both truth() and render() need the same pattern, because ThermalYuy2 confines the
 * spot to half the height. remember() and recall() keep recent records for lookup by sequence
 * number.
 */
#include "scene.hpp"

#include <algorithm>
#include <cstring>

namespace vcam {

namespace {
// Triangle wave over [0, span] with the given half period, in integer steps.
uint32_t sweep(uint32_t seq, uint32_t period, uint32_t span) {
    if (period == 0 || span == 0) return 0;
    // The phase climbs for one period and falls for the next: with period 4 and span 100, seq 5
    // has phase 5, so t is 3 and the result 75.
    const uint32_t phase = seq % (2 * period);
    const uint32_t t = phase < period ? phase : 2 * period - phase;
    return static_cast<uint32_t>(static_cast<uint64_t>(t) * span / period);
}
void put16(std::span<uint8_t> out, size_t off, uint16_t v) {
    if (off + 1 < out.size()) {
        out[off] = static_cast<uint8_t>(v);
        out[off + 1] = static_cast<uint8_t>(v >> 8);
    }
}
void stamp(std::span<uint8_t> out, size_t off, uint32_t seq) {
    for (size_t i = 0; i < 4 && off + i < out.size(); ++i) out[off + i] = static_cast<uint8_t>(seq >> (8 * i));
}
}  // namespace

Scene::Scene() : params_{18762, 21322, 12, 250} {}

void Scene::set_params(const vcam_scene_params &p) {
    params_ = p;
    if (params_.period_frames == 0) params_.period_frames = 1;
}

vcam_frame_truth Scene::truth(uint32_t seq, bool temperature_mode, uint16_t width, uint16_t height,
                              FramePattern pattern) const {
    vcam_frame_truth t{};
    t.sequence = seq;
    t.temperature_mode = temperature_mode ? 1 : 0;
    t.width = width;
    t.height = height;
    t.spot_raw = params_.spot_raw;
    t.background_raw = params_.background_raw;
    t.spot_radius = params_.spot_radius;
    const uint32_t rows = pattern == FramePattern::ThermalYuy2 ? height / 2u : height;
    const uint32_t r = params_.spot_radius;
    // Leaves room for the radius on both sides: width 100 and radius 12 give a span of 75, so the
    // centre runs from column 12 to 87 and the spot reaches column 99 at most. A frame too narrow
    // gives 0, and the spot stands still.
    const uint32_t span_x = width > 2 * r + 1 ? width - 2 * r - 1 : 0;
    const uint32_t span_y = rows > 2 * r + 1 ? rows - 2 * r - 1 : 0;
    // The floor matters for a period of 1, where three quarters rounds down to 0 and sweep() would
    // hold the spot still.
    const uint32_t period_y = std::max<uint32_t>(1, params_.period_frames * 3u / 4u);
    t.spot_x = static_cast<uint16_t>(std::min<uint32_t>(r, width ? width - 1u : 0) + sweep(seq, params_.period_frames, span_x));
    t.spot_y = static_cast<uint16_t>(std::min<uint32_t>(r, rows ? rows - 1u : 0) + sweep(seq, period_y, span_y));
    return t;
}

uint16_t Scene::raw_at(const vcam_frame_truth &t, int x, int y) const {
    const int64_t dx = x - t.spot_x;
    const int64_t dy = y - t.spot_y;
    const int64_t r2 = static_cast<int64_t>(t.spot_radius) * t.spot_radius;
    const int64_t d2 = dx * dx + dy * dy;
    // Radius 0 still marks one pixel, and returning here keeps zero out of the division below.
    if (r2 == 0 || d2 >= r2) return d2 == 0 ? t.spot_raw : t.background_raw;
    const int64_t delta = static_cast<int64_t>(t.spot_raw) - t.background_raw;
    // Falls off with squared distance: background 1000, spot 2000, radius 10 and distance 5 give
    // 1000 + 1000 * 75 / 100 = 1750.
    return static_cast<uint16_t>(t.background_raw + delta * (r2 - d2) / r2);
}

void Scene::render(const vcam_frame_truth &t, FramePattern pattern, std::span<uint8_t> out) const {
    const size_t w = t.width;
    switch (pattern) {
    case FramePattern::ThermalYuy2: {
        const size_t rows = t.height / 2u;
        const size_t stride = w * 2;
        const size_t half = std::min(rows * stride, out.size());
        // At least 1, so that equal values cannot make luma() divide by zero; a spot colder than
        // the background clamps to 16.
        const int span = std::max(1, static_cast<int>(t.spot_raw) - static_cast<int>(t.background_raw));
        auto luma = [&](uint16_t raw) {
            return static_cast<uint8_t>(std::clamp(16 + (static_cast<int>(raw) - t.background_raw) * 219 / span, 16, 235));
        };
        // Background everywhere, then only the spot's bounding box is computed.
        const uint8_t bg_luma = luma(t.background_raw);
        for (size_t off = 0; off + 1 < half; off += 2) {
            out[off] = bg_luma;
            out[off + 1] = 128;
        }
        const size_t temp_end = std::min(2 * rows * stride, out.size());
        if (t.temperature_mode)
            for (size_t off = half; off + 1 < temp_end; off += 2) put16(out, off, t.background_raw);
        const int r = t.spot_radius;
        const int x0 = std::max(0, t.spot_x - r), x1 = std::min<int>(static_cast<int>(w) - 1, t.spot_x + r);
        const int y0 = std::max(0, t.spot_y - r), y1 = std::min<int>(static_cast<int>(rows) - 1, t.spot_y + r);
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const uint16_t raw = raw_at(t, x, y);
                const size_t off = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 2;
                if (off < half) out[off] = luma(raw);
                if (t.temperature_mode) put16(out, (rows + static_cast<size_t>(y)) * stride + static_cast<size_t>(x) * 2, raw);
            }
        }
        // Stamped before the copy below, so that outside temperature mode the copied half carries
        // the sequence number too.
        stamp(out, 0, t.sequence);
        if (!t.temperature_mode && half > 0 && 2 * half <= out.size()) std::memcpy(out.data() + half, out.data(), half);
        // A frame larger than the geometry (a wrong-size fault) carries zeros after it.
        for (size_t i = temp_end; i < out.size(); ++i) out[i] = 0;
        break;
    }
    case FramePattern::Gray16:
        for (size_t y = 0; y < t.height; ++y)
            for (size_t x = 0; x < w; ++x)
                put16(out, (y * w + x) * 2, raw_at(t, static_cast<int>(x), static_cast<int>(y)));
        stamp(out, 0, t.sequence);
        break;
    case FramePattern::Mjpeg:
    case FramePattern::Opaque:
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>((i * 7 + t.sequence) & 0xff);
        // Eight bytes just hold the two end markers and the four-byte stamp between them; a
        // shorter buffer gets the plain stamp.
        if (pattern == FramePattern::Mjpeg && out.size() >= 8) {
            out[0] = 0xff;
            out[1] = 0xd8;
            stamp(out, 2, t.sequence);
            out[out.size() - 2] = 0xff;
            out[out.size() - 1] = 0xd9;
        } else {
            stamp(out, 0, t.sequence);
        }
        break;
    }
}

void Scene::remember(const vcam_frame_truth &t) {
    history_.push_back(t);
    while (history_.size() > 256) history_.pop_front();
}

// Zero asks for the newest record. The pointer aims into the history, so it is good only until
// remember() drops that record.
const vcam_frame_truth *Scene::recall(uint32_t seq) const {
    if (history_.empty()) return nullptr;
    if (seq == 0) return &history_.back();
    for (auto it = history_.rbegin(); it != history_.rend(); ++it)
        if (it->sequence == seq) return &*it;
    return nullptr;
}

}  // namespace vcam
