/*
 * Decides what a frame shows and writes its bytes. next() turns a sequence number into a truth
 * record, which names the scene frame and its extremes; render() draws from that record, and
 * remember() stores it so that truth() and a later flat-field freeze can look it up. Spot, room
 * and recording share describe() for the facts. Room and recording draw through plane_ and
 * render_plane() for the thermal and 16-bit patterns, while other cases go through render_spot().
 * Render a record before changing the scene kind, because render() reads kind_ and recording_
 * afresh.
 */
#include "scene.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "picture_palette.hpp"

namespace vcam {

namespace {
// Triangle wave over [0, span] with the given half period, in integer steps.
uint32_t sweep(uint32_t seq, uint32_t period, uint32_t span) {
    if (period == 0 || span == 0) return 0;
    const uint32_t phase = seq % (2 * period);
    const uint32_t t = phase < period ? phase : 2 * period - phase;
    // With period 4 and span 8, seq 0 to 7 yields 0, 2, 4, 6, 8, 6, 4, 2. The 64-bit product
    // cannot overflow before the division.
    return static_cast<uint32_t>(static_cast<uint64_t>(t) * span / period);
}
// Little-endian, and dropped whole when the second byte would fall outside, so a short buffer gets
// no half value.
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
    // sweep() returns 0 for a zero period, which would pin spot_x; with 1 it jumps between both
    // ends on alternate frames.
    if (params_.period_frames == 0) params_.period_frames = 1;
}

void Scene::select(vcam_scene_kind kind) {
    // A recording cannot be chosen here, since it needs the frames play() hands over; that kind
    // and unknown values become the spot.
    kind_ = kind == VCAM_SCENE_ROOM ? VCAM_SCENE_ROOM : VCAM_SCENE_SPOT;
    recording_.reset();
}

void Scene::play(std::shared_ptr<const Recording> recording) {
    recording_ = std::move(recording);
    kind_ = VCAM_SCENE_RECORDING;
    // Zero means not started: next() puts the first sequence number it sees here, which then
    // stands for recorded frame 0.
    replay_first_seq_ = 0;
}

vcam_frame_truth Scene::next(uint32_t seq, uint64_t now, bool temperature_mode, uint16_t width, uint16_t height,
                             FramePattern pattern) {
    if (flat_field_requested_) {
        // The shutter closes: the picture of the last frame stays for a while.
        flat_field_requested_ = false;
        // The freeze repeats the last frame given to remember(); without one it holds the frame
        // due now.
        frozen_frame_ = history_.empty() ? seq : history_.back().scene_frame;
        // The current frame counts too: a length of 3 requested before seq 100 would freeze 100,
        // 101 and 102.
        frozen_until_ = seq + VCAM_FLAT_FIELD_FRAMES - 1;
    }
    if (kind_ == VCAM_SCENE_RECORDING && replay_first_seq_ == 0) replay_first_seq_ = seq;
    const bool frozen = frozen_until_ != 0 && seq <= frozen_until_;
    uint32_t scene_frame = seq;
    if (frozen) {
        scene_frame = frozen_frame_;
    } else if (kind_ == VCAM_SCENE_RECORDING && recording_) {
        scene_frame = static_cast<uint32_t>((seq - replay_first_seq_) % recording_->count());
    }
    // A recording keeps counting during the freeze, so it resumes further on rather than where it
    // stopped.
    if (!frozen) frozen_until_ = 0;
    vcam_frame_truth t = describe(seq, scene_frame, temperature_mode, width, height, pattern);
    t.frozen = frozen ? 1 : 0;
    t.time_ns = now;
    return t;
}

uint64_t Scene::frame_interval_ns(const vcam_frame_truth &t, uint64_t interval_ns) const {
    if (kind_ != VCAM_SCENE_RECORDING || !recording_ || t.frozen) return interval_ns;
    return recording_->interval_after(t.scene_frame);
}

vcam_frame_truth Scene::truth(uint32_t seq, bool temperature_mode, uint16_t width, uint16_t height,
                              FramePattern pattern) const {
    uint32_t scene_frame = seq;
    int frozen = 0;
    // recall(0) means the newest frame, so sequence 0 must not take this branch. For sent frames
    // the stored scene_frame wins, as a freeze makes it differ from what seq alone would give.
    if (const vcam_frame_truth *sent = recall(seq); sent && seq != 0) {
        scene_frame = sent->scene_frame;
        frozen = sent->frozen;
    } else if (kind_ == VCAM_SCENE_RECORDING && recording_) {
        // Not sent (or forgotten): where a back-to-back replay would be.
        scene_frame = replay_first_seq_ && seq >= replay_first_seq_
                          ? static_cast<uint32_t>((seq - replay_first_seq_) % recording_->count())
                          : 0;
    }
    vcam_frame_truth t = describe(seq, scene_frame, temperature_mode, width, height, pattern);
    t.frozen = frozen;
    return t;
}

vcam_frame_truth Scene::describe(uint32_t seq, uint32_t scene_frame, bool temperature_mode, uint16_t width,
                                 uint16_t height, FramePattern pattern) const {
    vcam_frame_truth t{};
    t.sequence = seq;
    t.scene_frame = scene_frame;
    t.temperature_mode = temperature_mode ? 1 : 0;
    t.width = width;
    t.height = height;
    // The thermal layout stacks picture and second half, so the scene covers half the frame's
    // height.
    const uint32_t rows = pattern == FramePattern::ThermalYuy2 ? height / 2u : height;
    if (kind_ == VCAM_SCENE_ROOM) {
        const RoomScene::Facts f = room_.facts(scene_frame, width, static_cast<uint16_t>(rows));
        t.spot_x = f.hot_x;
        t.spot_y = f.hot_y;
        t.spot_raw = f.hot_raw;
        t.background_raw = f.cold_raw;
        t.spot_radius = f.mug_radius;
        return t;
    }
    if (kind_ == VCAM_SCENE_RECORDING && recording_) {
        const Recording::Facts &f = recording_->facts(scene_frame % recording_->count());
        const bool fits = recording_->width() <= width && recording_->height() <= rows;
        // A crop may cut the hottest pixel away; the truth then names the
        // recorded frame's values only when the whole frame is shown.
        t.spot_x = fits ? f.hot_x : 0;
        t.spot_y = fits ? f.hot_y : 0;
        t.spot_raw = f.hot_raw;
        t.background_raw = f.cold_raw;
        return t;
    }
    t.spot_raw = params_.spot_raw;
    t.background_raw = params_.background_raw;
    t.spot_radius = params_.spot_radius;
    const uint32_t r = params_.spot_radius;
    // Leaves room for the radius on both sides: width 256 and radius 12 give a span of 231, so the
    // centre runs from 12 to 243. A frame too small for that gets span 0, and the spot stands
    // still on that axis.
    const uint32_t span_x = width > 2 * r + 1 ? width - 2 * r - 1 : 0;
    const uint32_t span_y = rows > 2 * r + 1 ? rows - 2 * r - 1 : 0;
    // A shorter vertical period, 75 frames for a horizontal 100, keeps the path from retracing one
    // diagonal. Period 1 would round down to 0, hence the minimum.
    const uint32_t period_y = std::max<uint32_t>(1, params_.period_frames * 3u / 4u);
    t.spot_x = static_cast<uint16_t>(std::min<uint32_t>(r, width ? width - 1u : 0) +
                                     sweep(scene_frame, params_.period_frames, span_x));
    t.spot_y = static_cast<uint16_t>(std::min<uint32_t>(r, rows ? rows - 1u : 0) + sweep(scene_frame, period_y, span_y));
    return t;
}

uint16_t Scene::raw_at(const vcam_frame_truth &t, int x, int y) const {
    const int64_t dx = x - t.spot_x;
    const int64_t dy = y - t.spot_y;
    const int64_t r2 = static_cast<int64_t>(t.spot_radius) * t.spot_radius;
    const int64_t d2 = dx * dx + dy * dy;
    if (r2 == 0 || d2 >= r2) return d2 == 0 ? t.spot_raw : t.background_raw;
    const int64_t delta = static_cast<int64_t>(t.spot_raw) - t.background_raw;
    // Quadratic falloff: from 18000 to 20000 with radius 10, a pixel 5 away gets 18000 + 2000 * 75
    // / 100 = 19500. The signed delta also allows a spot colder than its surroundings.
    return static_cast<uint16_t>(t.background_raw + delta * (r2 - d2) / r2);
}

void Scene::render(const vcam_frame_truth &t, FramePattern pattern, std::span<uint8_t> out) {
    const bool plane_pattern = pattern == FramePattern::ThermalYuy2 || pattern == FramePattern::Gray16;
    // Room and recording exist just as 16-bit planes. The other patterns carry filler bytes, and a
    // recording kind without frames falls back to the spot, as in describe().
    if (!plane_pattern || kind_ == VCAM_SCENE_SPOT || (kind_ == VCAM_SCENE_RECORDING && !recording_)) {
        render_spot(t, pattern, out);
        return;
    }
    const size_t w = t.width;
    const size_t rows = pattern == FramePattern::ThermalYuy2 ? t.height / 2u : t.height;
    plane_.resize(w * rows);
    if (kind_ == VCAM_SCENE_ROOM) {
        room_.render(t.scene_frame, t.width, static_cast<uint16_t>(rows), plane_);
        render_plane(t, pattern, plane_, RoomScene::kLumaLow, RoomScene::kLumaHigh, out);
        return;
    }
    // A recorded frame, cropped or padded to this geometry.
    const Recording &r = *recording_;
    const auto src = r.frame(t.scene_frame % r.count());
    // Padding with this frame's own coldest value adds no new extreme.
    const uint16_t pad = r.facts(t.scene_frame % r.count()).cold_raw;
    const size_t cw = std::min<size_t>(w, r.width());
    for (size_t y = 0; y < rows; ++y) {
        uint16_t *row = plane_.data() + y * w;
        if (y < r.height()) {
            std::copy_n(src.data() + y * r.width(), cw, row);
            std::fill(row + cw, row + w, pad);
        } else {
            std::fill(row, row + w, pad);
        }
    }
    // The range covers the whole recording, so a temperature keeps its luma from frame to frame;
    // the minimum of 1 serves a recording with a single value.
    const uint16_t span = static_cast<uint16_t>(std::max<int>(1, r.hottest() - r.coldest()));
    render_plane(t, pattern, plane_, r.coldest(), static_cast<uint16_t>(r.coldest() + span), out);
}

void Scene::render_plane(const vcam_frame_truth &t, FramePattern pattern, std::span<const uint16_t> plane,
                         uint16_t luma_low, uint16_t luma_high, std::span<uint8_t> out) const {
    const size_t w = t.width;
    if (pattern == FramePattern::Gray16) {
        const size_t n = std::min(plane.size(), out.size() / 2);
        for (size_t i = 0; i < n; ++i) put16(out, i * 2, plane[i]);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(n * 2), out.end(), 0);
        // The stamp replaces the first two pixels, so they no longer hold temperatures.
        stamp(out, 0, t.sequence);
        return;
    }
    const size_t rows = t.height / 2u;
    const size_t half = std::min(rows * w * 2, out.size());
    // Luma 16..235 over luma_low..luma_high, in 16.16 fixed point.
    const int64_t span = std::max(1, static_cast<int>(luma_high) - static_cast<int>(luma_low));
    const int64_t scale = (int64_t{219} << 16) / span;
    const size_t pixels = std::min(half / 2, plane.size());
    for (size_t i = 0; i < pixels; ++i) {
        // For the room's range 18122 to 20042, raw 19082 gives 960 * 7475 >> 16 = 109, so luma
        // 125. Values outside the range are clamped, and 128 is neutral chroma.
        const int64_t y = 16 + (((static_cast<int64_t>(plane[i]) - luma_low) * scale) >> 16);
        out[2 * i] = static_cast<uint8_t>(std::clamp<int64_t>(y, 16, 235));
        out[2 * i + 1] = 128;
    }
    paint_palette(out.subspan(0, half), pixels, palette_);
    // Stamping after the palette step keeps the sequence bytes intact; stamping before the copy
    // below puts them in the lower half too when it repeats the picture.
    stamp(out, 0, t.sequence);
    const size_t temp_end = std::min(2 * half, out.size());
    if (t.temperature_mode) {
        static_assert(std::endian::native == std::endian::little, "the frame carries little-endian values");
        // Nothing to copy for an empty frame (whose data pointer may be null).
        if (const size_t n = std::min(temp_end - half, pixels * 2); n > 0)
            std::memcpy(out.data() + half, plane.data(), n);
    } else if (half > 0 && 2 * half <= out.size()) {
        std::memcpy(out.data() + half, out.data(), half);
    }
    // A frame larger than the geometry (a wrong-size fault) carries zeros after it.
    for (size_t i = temp_end; i < out.size(); ++i) out[i] = 0;
}

void Scene::render_spot(const vcam_frame_truth &t, FramePattern pattern, std::span<uint8_t> out) const {

    const size_t w = t.width;
    switch (pattern) {
    case FramePattern::ThermalYuy2: {
        const size_t rows = t.height / 2u;
        const size_t stride = w * 2;
        const size_t half = std::min(rows * stride, out.size());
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
        // raw_at() returns the background outside the radius, so pixels beyond this box already
        // hold their value from the fills above.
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
        paint_palette(out.subspan(0, half), half / 2, palette_);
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
        // Adding the sequence number changes the bytes from one frame to the next: byte 30 of
        // frame 10 is 220.
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>((i * 7 + t.sequence) & 0xff);
        // The start and end markers take 2 bytes each and the stamp 4, so 8 is the smallest size
        // where they do not overlap.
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

// next() does not store its result, so the caller passes it here. Past 256 entries the oldest is
// dropped, and truth() then recomputes that frame from its number.
void Scene::remember(const vcam_frame_truth &t) {
    history_.push_back(t);
    while (history_.size() > 256) history_.pop_front();
}

const vcam_frame_truth *Scene::recall(uint32_t seq) const {
    if (history_.empty()) return nullptr;
    if (seq == 0) return &history_.back();
    // Newest first, so a repeated sequence number finds its latest record. The pointer leads into
    // history_: use it before remember() drops the entry.
    for (auto it = history_.rbegin(); it != history_.rend(); ++it)
        if (it->sequence == seq) return &*it;
    return nullptr;
}

}  // namespace vcam
