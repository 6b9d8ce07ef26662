/*
 * Answers the measurement commands with the hottest, coldest and mean raw values of a point, a
 * line, a rectangle or the whole image. Each command renders the scene's latest frame again
 * through latest_plane(), feeds the chosen pixels to Stats or reads one directly, and sends the
 * results as 16-bit values through reply_values(). Nothing is cached between commands. The
 * handlers keep a pointer to the Scene, which must outlive their use.
 */
#include "measurement_model.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace vcam {

namespace {

constexpr uint8_t kDone = 0x00;
constexpr uint8_t kFailed = 0x06;
constexpr uint16_t kWidth = 256, kRows = 192;  // the measurement image

// The temperature plane of the latest frame, row after row.
struct Plane {
    std::vector<uint16_t> raw;
    uint16_t at(int x, int y) const { return raw[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)]; }
};

// Without a recalled frame it falls back to one made by the scene, so a measurement works before
// any frame exists.
Plane latest_plane(Scene &scene) {
    const vcam_frame_truth *latest = scene.recall(0);
    // A copy, so the changes below do not reach the scene's own record of the frame.
    vcam_frame_truth t = latest ? *latest : scene.truth(1, true, kWidth, 2 * kRows, FramePattern::ThermalYuy2);
    // Mode and size are forced whatever the frame had, because the code below relies on a 256 by
    // 384 picture whose lower half holds temperatures.
    t.temperature_mode = 1;
    t.width = kWidth;
    t.height = 2 * kRows;
    std::vector<uint8_t> frame(size_t{kWidth} * 2 * kRows * 2);
    scene.render(t, FramePattern::ThermalYuy2, frame);
    Plane p;
    p.raw.resize(size_t{kWidth} * kRows);
    // At two bytes per pixel the frame has 196608 bytes, so temperatures start at byte 98304, low
    // byte first; pixel 1 comes from bytes 98306 and 98307.
    const size_t half = frame.size() / 2;
    for (size_t i = 0; i < p.raw.size(); ++i)
        p.raw[i] = static_cast<uint16_t>(frame[half + 2 * i] | (frame[half + 2 * i + 1] << 8));
    return p;
}

// Hottest and coldest pixel (the first in the order visited) and the mean.
struct Stats {
    uint16_t max = 0, max_x = 0, max_y = 0;
    uint16_t min = 0xffff, min_x = 0, min_y = 0;
    uint64_t sum = 0, count = 0;
    void add(const Plane &p, int x, int y) {
        const uint16_t v = p.at(x, y);
        // The count test makes the first pixel set the position even when its value is 0, which `v
        // > max` alone would miss; the strict comparison then keeps the earliest of equal pixels.
        if (count == 0 || v > max) {
            max = v;
            max_x = static_cast<uint16_t>(x);
            max_y = static_cast<uint16_t>(y);
        }
        if (count == 0 || v < min) {
            min = v;
            min_x = static_cast<uint16_t>(x);
            min_y = static_cast<uint16_t>(y);
        }
        sum += v;
        ++count;
    }
};

size_t reply_values(std::initializer_list<uint16_t> values, std::span<uint8_t> reply) {
    size_t n = 0;
    for (uint16_t v : values) {
        // Sends whole values only: a 5-byte reply gets two values in 4 bytes.
        if (n + 2 > reply.size()) break;
        reply[n++] = static_cast<uint8_t>(v >> 8);
        reply[n++] = static_cast<uint8_t>(v);
    }
    return n;
}

bool inside(int x, int y) { return x >= 0 && x < kWidth && y >= 0 && y < kRows; }

// x is in the upper half and y in the lower: 0x000a0014 is the point (10, 20).
void point_of(uint32_t field, int &x, int &y) {
    x = static_cast<int>(field >> 16);
    y = static_cast<int>(field & 0xffff);
}

uint32_t param2(const vcam_command &c) {
    return (uint32_t{c.block[8]} << 24) | (uint32_t{c.block[9]} << 16) | (uint32_t{c.block[10]} << 8) | c.block[11];
}

size_t reply_stats(const Stats &s, std::span<uint8_t> reply) {
    // The mean is rounded down, so pixels 50 and 51 give 50; the count test avoids dividing by
    // zero.
    return reply_values({s.max, s.max_x, s.max_y, s.min, s.min_x, s.min_y,
                         static_cast<uint16_t>(s.count ? s.sum / s.count : 0)},
                        reply);
}

// The statistics of the pixels `walk` visits between the command's start
// (param1) and end (param2) points.
template <typename Walk>
uint8_t region_reply(Scene &scene, const vcam_command &c, std::span<uint8_t> reply, size_t &n, Walk walk) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    point_of(c.addr, x0, y0);
    point_of(param2(c), x1, y1);
    // With both end points inside the image, a walk that stays between them needs no further
    // check, which matters because Plane::at() makes none.
    if (!inside(x0, y0) || !inside(x1, y1)) return kFailed;
    const Plane p = latest_plane(scene);
    Stats s;
    walk(x0, y0, x1, y1, [&](int x, int y) { s.add(p, x, y); });
    n = reply_stats(s, reply);
    return kDone;
}

}  // namespace

void install_measurement(CommandProcessor &processor, Scene &scene) {
    Scene *sc = &scene;
    // Captures the pointer by value, since the handlers holding this lambda run long after
    // install_measurement() has returned.
    auto whole_frame = [sc] {
        const Plane p = latest_plane(*sc);
        Stats s;
        for (int y = 0; y < kRows; ++y)
            for (int x = 0; x < kWidth; ++x) s.add(p, x, y);
        return s;
    };
    processor.set_handler(VCAM_BLOCK_LONG, 0x8111, [whole_frame](const vcam_command &, std::span<uint8_t> reply, size_t &n) {
        n = reply_values({whole_frame().max}, reply);
        return kDone;
    });
    processor.set_handler(VCAM_BLOCK_LONG, 0x8211, [whole_frame](const vcam_command &, std::span<uint8_t> reply, size_t &n) {
        n = reply_values({whole_frame().min}, reply);
        return kDone;
    });
    processor.set_handler(VCAM_BLOCK_LONG, 0x8311, [whole_frame](const vcam_command &, std::span<uint8_t> reply, size_t &n) {
        const Stats s = whole_frame();
        n = reply_values({s.max, s.max_x, s.max_y, s.min, s.min_x, s.min_y}, reply);
        return kDone;
    });
    processor.set_handler(VCAM_BLOCK_LONG, 0x8611, [sc](const vcam_command &c, std::span<uint8_t> reply, size_t &n) {
        int x = 0, y = 0;
        point_of(c.addr, x, y);
        // Checked before the frame is rendered, as at() would index outside the plane for a bad
        // point.
        if (!inside(x, y)) return kFailed;
        n = reply_values({latest_plane(*sc).at(x, y)}, reply);
        return kDone;
    });
    // A line: every pixel a straight walk from start to end passes, both ends included.
    processor.set_handler(VCAM_BLOCK_LONG, 0x8911, [sc](const vcam_command &c, std::span<uint8_t> reply, size_t &n) {
        return region_reply(*sc, c, reply, n, [](int x0, int y0, int x1, int y1, auto &&visit) {
            const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
            const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
            // Bresenham's line algorithm, with `err` deciding which axis moves. From (0,0) to
            // (2,1), dx is 2, dy is -1 and err starts at 1; the walk visits (0,0), (1,1) and
            // (2,1). When start and end coincide, the single pixel is visited once.
            for (int err = dx + dy;;) {
                visit(x0, y0);
                if (x0 == x1 && y0 == y1) break;
                // Taken before either step so that both tests see the same error; a diagonal move
                // passes both.
                const int e2 = 2 * err;
                if (e2 >= dy) {
                    err += dy;
                    x0 += sx;
                }
                if (e2 <= dx) {
                    err += dx;
                    y0 += sy;
                }
            }
        });
    });
    // A rectangle: corners at start and end, both included.
    processor.set_handler(VCAM_BLOCK_LONG, 0x8c11, [sc](const vcam_command &c, std::span<uint8_t> reply, size_t &n) {
        return region_reply(*sc, c, reply, n, [](int x0, int y0, int x1, int y1, auto &&visit) {
            // The corners may come in either order: (5,5) and (3,4) cover x 3 to 5 and y 4 to 5,
            // six pixels. Going row by row decides which of equal pixels is reported.
            for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y)
                for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) visit(x, y);
        });
    });
}

}  // namespace vcam
