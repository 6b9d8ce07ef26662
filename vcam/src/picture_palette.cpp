#include "picture_palette.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "scene.hpp"

namespace vcam {

namespace {

using Rgb = std::array<double, 3>;

// Colour stops from cold to hot of each palette after white hot.
const std::array<std::array<Rgb, 4>, 5> kStops{{
    {{{255, 255, 255}, {170, 170, 170}, {85, 85, 85}, {0, 0, 0}}},      // black hot
    {{{0, 0, 0}, {140, 0, 160}, {240, 100, 0}, {255, 255, 200}}},       // iron
    {{{0, 0, 255}, {0, 255, 0}, {255, 255, 0}, {255, 0, 0}}},           // rainbow
    {{{0, 40, 0}, {0, 120, 0}, {120, 220, 80}, {230, 255, 200}}},       // green
    {{{0, 0, 80}, {0, 120, 200}, {230, 230, 230}, {220, 30, 30}}},      // cold to hot
}};

struct Yuv {
    uint8_t y, u, v;
};

// BT.601 studio range, the inverse of the host's YUYV to RGB conversion.
Yuv to_yuv(const Rgb &c) {
    const double y = 16 + 0.257 * c[0] + 0.504 * c[1] + 0.098 * c[2];
    const double u = 128 - 0.148 * c[0] - 0.291 * c[1] + 0.439 * c[2];
    const double v = 128 + 0.439 * c[0] - 0.368 * c[1] - 0.071 * c[2];
    auto byte = [](double x) { return static_cast<uint8_t>(std::clamp(std::lround(x), 0L, 255L)); };
    return {byte(y), byte(u), byte(v)};
}

// 220 entries, one per luma level 16..235, of palette `p` (index into kStops).
const std::array<Yuv, 220> &table(size_t p) {
    static const auto tables = [] {
        std::array<std::array<Yuv, 220>, kStops.size()> t{};
        for (size_t k = 0; k < kStops.size(); ++k)
            for (size_t i = 0; i < 220; ++i) {
                const double at = static_cast<double>(i) / 219.0 * 3.0;
                const size_t s = std::min<size_t>(2, static_cast<size_t>(at));
                const double f = at - static_cast<double>(s);
                Rgb c;
                for (size_t ch = 0; ch < 3; ++ch) c[ch] = kStops[k][s][ch] * (1 - f) + kStops[k][s + 1][ch] * f;
                t[k][i] = to_yuv(c);
            }
        return t;
    }();
    return tables[p];
}

}  // namespace

void paint_palette(std::span<uint8_t> yuyv, size_t pixels, uint8_t id) {
    if (id <= 1 || id > 11) return;  // white hot: the grey picture as it is
    const auto &t = table(static_cast<size_t>(id - 2) % kStops.size());
    const size_t pairs = std::min(pixels, yuyv.size() / 2) / 2;
    for (size_t k = 0; k < pairs; ++k) {
        uint8_t *g = yuyv.data() + 4 * k;
        const Yuv a = t[std::clamp<int>(g[0], 16, 235) - 16];
        const Yuv b = t[std::clamp<int>(g[2], 16, 235) - 16];
        g[0] = a.y;
        g[2] = b.y;
        // Two pixels share their chroma in YUYV.
        g[1] = static_cast<uint8_t>((a.u + b.u + 1) / 2);
        g[3] = static_cast<uint8_t>((a.v + b.v + 1) / 2);
    }
}

void install_palette(CommandProcessor &processor, Scene &scene) {
    CommandFn setter = processor.handler(VCAM_BLOCK_STANDARD, 0xc409);
    Scene *sc = &scene;
    processor.set_handler(VCAM_BLOCK_STANDARD, 0xc409,
                          [setter, sc](const vcam_command &c, std::span<uint8_t> reply, size_t &n) {
                              const uint8_t status = setter ? setter(c, reply, n) : uint8_t{0x06};
                              if (status == 0 && (c.addr >> 24) == 0 && c.payload_len == 1)
                                  sc->set_palette(c.payload[0]);
                              return status;
                          });
}

}  // namespace vcam
