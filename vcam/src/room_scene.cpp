#include "room_scene.hpp"

#include <algorithm>
#include <cmath>

namespace vcam {

namespace {

constexpr double kPi = 3.14159265358979323846;

double raw_of(double celsius) { return (celsius + 273.15) * 64.0; }

bool inside(double u, double v, double u0, double u1, double v0, double v1) {
    return u >= u0 && u < u1 && v >= v0 && v < v1;
}

// The room behind the mug, in degrees Celsius, at (u, v) in 0..1 of the
// width and height.  Later layers stand in front of earlier ones.
double room_celsius(double u, double v) {
    // Walls: warm air under the ceiling, cooler towards the floor and near
    // the window.
    const double du = u - 0.18;
    double c = 23.0 - 2.0 * v - 1.3 * std::exp(-du * du / 0.02) * (v < 0.72 ? 1.0 : 0.4);
    if (v > 0.88) c = 19.2 + 0.6 * (v - 0.88) / 0.12;  // floor
    // Window: frame, two mullions, glass coldest at the bottom (cold air sinks).
    if (inside(u, v, 0.06, 0.30, 0.10, 0.50)) {
        const bool frame = !inside(u, v, 0.07, 0.29, 0.115, 0.485);
        const bool mullion = std::abs(u - 0.18) < 0.006 || std::abs(v - 0.30) < 0.008;
        if (frame) c = 16.0;
        else if (mullion) c = 13.0;
        else c = 9.8 - 2.6 * (v - 0.115) / 0.37 + 0.4 * std::abs(u - 0.18) / 0.11;
    }
    // Warm air rising from the radiator along the wall.
    if (u > 0.07 && u < 0.29 && v > 0.50 && v < 0.56) c += 2.5 * (v - 0.50) / 0.06;
    // Radiator: fins of hot water under the window.
    if (inside(u, v, 0.07, 0.29, 0.56, 0.68)) c = 40.0 + 3.0 * std::cos(2.0 * kPi * (u - 0.07) / 0.018) - 4.0 * (v - 0.56);
    // The person: head, neck, shoulders and torso in a shirt, arms, hands.
    const double hx = (u - 0.66) / 0.052, hy = (v - 0.27) / 0.095;
    const double head = hx * hx + hy * hy;
    const double tx = std::abs(u - 0.66);
    const double half_width = v < 0.46 ? 0.09 + 0.03 * (v - 0.41) / 0.05 : 0.12 - 0.01 * (v - 0.46) / 0.5;
    const bool torso = v >= 0.41 && v < 0.80 && tx < half_width;
    const bool arm = v >= 0.44 && v < 0.74 && tx >= half_width && tx < half_width + 0.035;
    if (torso || arm) c = torso ? 33.2 - 1.4 * (tx / half_width) * (tx / half_width) : 32.0;
    if (v >= 0.88 && tx > 0.012 && tx < 0.06) c = 28.5 + 1.5 * (1.0 - v);  // legs under the table
    if (inside(u, v, 0.643, 0.677, 0.34, 0.42)) c = 34.6;  // neck
    if (head < 1.0) {
        if (hy < -0.45 || (hy < -0.1 && std::abs(hx) > 0.8)) c = 29.5 + 1.0 * (hy + 1.0);  // hair
        else c = 35.2 + 0.8 * std::exp(-(hx * hx + (hy + 0.1) * (hy + 0.1)) / 0.1) - 1.0 * head;  // face
    }
    for (const double cx : {0.555, 0.775}) {  // hands on the table's edge
        const double ax = (u - cx) / 0.022, ay = (v - 0.715) / 0.03;
        if (ax * ax + ay * ay < 1.0) c = 33.8 - 0.6 * (ax * ax + ay * ay);
    }
    // The table in front of the person: its top edge and its front.
    if (inside(u, v, 0.30, 0.98, 0.735, 0.76)) c = 22.4;
    else if (inside(u, v, 0.31, 0.97, 0.76, 0.88)) c = 21.0 + 0.4 * (v - 0.76) / 0.12;
    return c;
}

// Two passes of a 3 x 3 box: the optics soften every edge a little.
void soften(std::vector<double> &f, size_t w, size_t h) {
    std::vector<double> tmp(f.size());
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                double sum = 0;
                int n = 0;
                for (size_t yy = y ? y - 1 : 0; yy <= std::min(h - 1, y + 1); ++yy)
                    for (size_t xx = x ? x - 1 : 0; xx <= std::min(w - 1, x + 1); ++xx) {
                        sum += f[yy * w + xx];
                        ++n;
                    }
                tmp[y * w + x] = sum / n;
            }
        f.swap(tmp);
    }
}

constexpr size_t kNoiseShifts = 8192;

uint32_t mix(uint32_t h) {
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Seeded temporal noise of the microbolometer: -10..10 raw (sum of two
// uniform -5..5), standard deviation 4.5 raw = 0.07 K from frame to frame.
constexpr int kNoiseMax = 10;
int8_t noise_value(uint32_t index) {
    const uint32_t h = mix(index * 0x9E3779B1u + 0x5bd1e995u);
    return static_cast<int8_t>(static_cast<int>((h & 0xffu) % 11u) + static_cast<int>(((h >> 8) & 0xffu) % 11u) - 10);
}

// Fixed-pattern noise: each pixel's own offset (-2..2 raw) plus its column's
// (-2..2 raw, the column amplifiers of the readout), the same in every
// frame: about 0.03 K, what is left after the camera's own correction.
constexpr int kFixedPatternMax = 4;
int8_t fixed_pattern(uint32_t x, uint32_t y, uint32_t width) {
    const uint32_t pixel = mix((y * width + x) * 0x27D4EB2Fu + 0x165667B1u) % 5u;
    const uint32_t column = mix(x * 0x61C88647u + 0x3C6EF372u) % 5u;
    return static_cast<int8_t>(static_cast<int>(pixel) + static_cast<int>(column) - 4);
}

// Where frame `scene_frame` reads the noise field.
size_t noise_shift(uint32_t scene_frame) { return mix(scene_frame * 0x85EBCA77u + 0x27d4eb2fu) % kNoiseShifts; }

// Triangle wave over [0, span] with the given half period.
uint32_t sweep(uint32_t t, uint32_t period, uint32_t span) {
    if (span == 0) return 0;
    const uint32_t phase = t % (2 * period);
    const uint32_t k = phase < period ? phase : 2 * period - phase;
    return static_cast<uint32_t>(static_cast<uint64_t>(k) * span / period);
}

}  // namespace

const RoomScene::Field &RoomScene::field(uint16_t width, uint16_t rows) const {
    if (field_ && field_->width == width && field_->rows == rows) return *field_;
    auto f = std::make_unique<Field>();
    f->width = width;
    f->rows = rows;
    const size_t w = width, h = rows, n = w * h;
    std::vector<double> c(n);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            c[y * w + x] = room_celsius((static_cast<double>(x) + 0.5) / static_cast<double>(w),
                                        (static_cast<double>(y) + 0.5) / static_cast<double>(h));
    soften(c, w, h);
    f->still.resize(n);
    f->fixed.resize(n);
    for (size_t i = 0; i < n; ++i) {
        f->fixed[i] = fixed_pattern(static_cast<uint32_t>(i % w), static_cast<uint32_t>(i / w), static_cast<uint32_t>(w));
        f->still[i] = static_cast<uint16_t>(std::lround(raw_of(c[i])) + f->fixed[i]);
    }
    f->cold_at = n ? static_cast<size_t>(std::min_element(f->still.begin(), f->still.end()) - f->still.begin()) : 0;
    // With its noise no other pixel goes below the coldest still value minus
    // kNoiseMax; the coldest pixel sits further down, and its own noise
    // keeps it below every other one.
    f->cold_base = n ? static_cast<uint16_t>(f->still[f->cold_at] - 2 * kNoiseMax - 1) : 0;
    f->noise.resize(n + kNoiseShifts);
    for (size_t i = 0; i < f->noise.size(); ++i) f->noise[i] = noise_value(static_cast<uint32_t>(i));

    // The mug: a cylinder seen from the side, hottest just under its rim,
    // with a handle on its right; it stands on the table's top edge.
    f->mug_w = static_cast<uint16_t>(std::clamp<long>(std::lround(w * 0.06), 1, static_cast<long>(w)));
    f->mug_h = static_cast<uint16_t>(std::clamp<long>(std::lround(h * 0.10), 1, static_cast<long>(h)));
    const long handle = std::max<long>(1, f->mug_w / 3);
    const uint16_t box_w = static_cast<uint16_t>(std::min<long>(static_cast<long>(w), f->mug_w + handle));
    const long top = std::lround(h * 0.74) - f->mug_h;
    f->mug_top = static_cast<uint16_t>(std::clamp<long>(top, 0, static_cast<long>(h) - f->mug_h));
    f->mug_left_min = static_cast<uint16_t>(std::min<long>(std::lround(w * 0.34), static_cast<long>(w) - box_w));
    const long right_max = std::min<long>(std::lround(w * 0.52), static_cast<long>(w) - box_w);
    f->mug_travel = static_cast<uint16_t>(std::max<long>(0, right_max - f->mug_left_min));
    f->mug_raw.assign(static_cast<size_t>(box_w) * f->mug_h, 0);
    f->mug_cover.assign(f->mug_raw.size(), 0);
    for (long y = 0; y < f->mug_h; ++y) {
        const double vy = f->mug_h > 1 ? static_cast<double>(y) / (f->mug_h - 1) : 0.0;
        for (long x = 0; x < box_w; ++x) {
            const size_t k = static_cast<size_t>(y) * box_w + static_cast<size_t>(x);
            if (x < f->mug_w) {
                const double ux = f->mug_w > 1 ? 2.0 * x / (f->mug_w - 1) - 1.0 : 0.0;
                f->mug_raw[k] = static_cast<uint16_t>(std::lround(raw_of(58.0 - 6.0 * vy - 3.0 * ux * ux)));
                const bool edge = x == 0 || x == f->mug_w - 1 || y == f->mug_h - 1;
                f->mug_cover[k] = edge ? 160 : 256;
            } else {
                // The handle: a ring from a quarter to three quarters down.
                const double hy = (vy - 0.5) / 0.3, hx = (x - f->mug_w + 0.5) / std::max<double>(1.0, handle);
                const double r = std::sqrt(hx * hx + hy * hy);
                if (r > 0.5 && r < 1.05) {
                    f->mug_raw[k] = static_cast<uint16_t>(std::lround(raw_of(44.0)));
                    f->mug_cover[k] = 200;
                }
            }
        }
    }
    f->peak_dx = static_cast<uint16_t>(f->mug_w / 2);
    f->peak_dy = static_cast<uint16_t>(f->mug_h > 2 ? 1 : 0);
    field_ = std::move(f);
    return *field_;
}

uint16_t RoomScene::mug_left(const Field &f, uint32_t scene_frame) const {
    // Slides to the right and back in 16 s (400 frames at 25 fps).
    return static_cast<uint16_t>(f.mug_left_min + sweep(scene_frame, 200, f.mug_travel));
}

RoomScene::Facts RoomScene::facts(uint32_t scene_frame, uint16_t width, uint16_t rows) const {
    if (width == 0 || rows == 0) return Facts{0, 0, kMugRaw, 0, 0};
    const Field &f = field(width, rows);
    const uint16_t hot_x = static_cast<uint16_t>(mug_left(f, scene_frame) + f.peak_dx);
    const uint16_t hot_y = static_cast<uint16_t>(f.mug_top + f.peak_dy);
    const int8_t *grain = f.noise.data() + noise_shift(scene_frame);
    return Facts{hot_x, hot_y, peak_raw(grain[static_cast<size_t>(hot_y) * width + hot_x]),
                 cold_raw(f, grain[f.cold_at]), static_cast<uint16_t>(f.mug_w / 2)};
}

void RoomScene::render(uint32_t scene_frame, uint16_t width, uint16_t rows, std::span<uint16_t> plane) const {
    const size_t n = static_cast<size_t>(width) * rows;
    if (n == 0 || plane.size() < n) return;
    const Field &f = field(width, rows);
    // Noise and the exact extremes in one pass: nothing but the mug's hottest
    // pixel comes within the noise of 60.0 C, nothing goes below the coldest
    // pixel (the clamp only states what the noise's bounds already ensure).
    const int8_t *grain = f.noise.data() + noise_shift(scene_frame);
    const int low = f.cold_base + kNoiseMax + 1, high = kMugRaw - kNoiseMax - 1;
    for (size_t i = 0; i < n; ++i)
        plane[i] = static_cast<uint16_t>(std::clamp(static_cast<int>(f.still[i]) + grain[i], low, high));
    // The mug is as noisy as the room: its blend with the wall behind it
    // (whose still value carries the wall's fixed pattern) gets the pixel's
    // fixed pattern again only where the mug covers it, and the frame's grain.
    const size_t box_w = f.mug_raw.size() / f.mug_h;
    const size_t left = mug_left(f, scene_frame);
    for (size_t y = 0; y < f.mug_h; ++y)
        for (size_t x = 0; x < box_w; ++x) {
            const size_t k = y * box_w + x;
            const uint32_t a = f.mug_cover[k];
            if (a == 0) continue;
            const size_t i = (f.mug_top + y) * width + left + x;
            const int blended = static_cast<int>((f.still[i] * (256u - a) + f.mug_raw[k] * a) >> 8);
            const int fixed = (f.fixed[i] * static_cast<int>(a)) / 256;
            plane[i] = static_cast<uint16_t>(std::clamp(blended + fixed + grain[i], low, high));
        }
    // The mug blends values between the room's and its own (at most 58 C),
    // so the extremes hold; one pixel of each is the frame's extreme.
    const size_t peak = (f.mug_top + f.peak_dy) * static_cast<size_t>(width) + left + f.peak_dx;
    plane[peak] = peak_raw(grain[peak]);
    plane[f.cold_at] = cold_raw(f, grain[f.cold_at]);
}

uint16_t RoomScene::peak_raw(int8_t grain) { return static_cast<uint16_t>(kMugRaw + grain); }

uint16_t RoomScene::cold_raw(const Field &f, int8_t grain) { return static_cast<uint16_t>(f.cold_base + grain); }

}  // namespace vcam
