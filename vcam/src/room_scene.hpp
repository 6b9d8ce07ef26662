// The room scene: what a thermal camera on a desk sees.  Walls at room
// temperature with a gentle gradient (warmer near the ceiling, cooler near the
// window), a cold window with its frame and mullions, a radiator under it, a
// person (face 34-36 C, shirt about 32 C), a table, and a 60 C mug that
// slides along the table.  Every pixel, the mug's too, carries seeded
// temporal noise of about 0.07 K, a function of the pixel and the scene
// frame only (a fixed noise field read at a shift that a hash of the frame
// number picks), and a fixed pattern of about 0.03 K (pixel and column
// offsets), so the model can recompute any frame exactly.  The hottest
// pixel (the mug's) and the coldest (a window pixel) stay where they are
// but jitter with the noise, so the extremes differ from frame to frame.
//
// The static part (everything but the mug and the noise) is computed once per
// geometry; a frame then costs one pass over the pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vcam {

class RoomScene {
public:
    // What the truth of a frame records.
    struct Facts {
        uint16_t hot_x, hot_y;  // the mug's hottest pixel: the only one at hot_raw
        uint16_t hot_raw;       // 60.0 C and that pixel's noise (within 0.16 K)
        uint16_t cold_raw;      // the coldest value of the frame (a window pixel)
        uint16_t mug_radius;    // half the mug's width
    };

    static constexpr uint16_t kMugRaw = 21322;  // 60.0 C
    // Temperatures mapped to the picture's luma 16..235 (10 C .. 40 C).
    static constexpr uint16_t kLumaLow = 18122, kLumaHigh = 20042;

    Facts facts(uint32_t scene_frame, uint16_t width, uint16_t rows) const;
    // Fills `plane` (width x rows raw temperatures) with frame `scene_frame`.
    void render(uint32_t scene_frame, uint16_t width, uint16_t rows, std::span<uint16_t> plane) const;

private:
    struct Field {
        uint16_t width = 0, rows = 0;
        std::vector<uint16_t> still;  // the room without mug and temporal noise
        std::vector<int8_t> fixed;    // the fixed pattern (part of `still`)
        std::vector<int8_t> noise;    // per pixel, plus room for a per-frame shift
        size_t cold_at = 0;           // index of the coldest pixel
        uint16_t cold_base = 0;       // its value before the frame's noise
        // The mug: values and coverage (0..256) of its box, anchored at the
        // top-left corner; its top edge rests `mug_top` rows down.
        uint16_t mug_w = 0, mug_h = 0, mug_top = 0, mug_left_min = 0, mug_travel = 0;
        std::vector<uint16_t> mug_raw;
        std::vector<uint16_t> mug_cover;
        uint16_t peak_dx = 0, peak_dy = 0;  // the hottest pixel within the box
    };
    const Field &field(uint16_t width, uint16_t rows) const;
    uint16_t mug_left(const Field &f, uint32_t scene_frame) const;
    // The extremes of a frame, from the noise of their pixels.
    static uint16_t peak_raw(int8_t grain);
    static uint16_t cold_raw(const Field &f, int8_t grain);

    // Built on first use for a geometry; the model's mutex guards it.
    mutable std::unique_ptr<Field> field_;
};

}  // namespace vcam
