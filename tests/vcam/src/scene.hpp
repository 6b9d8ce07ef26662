// The synthetic thermal scene: a warm background with a hot spot that sweeps
// across the image.  Every frame is a pure function of its sequence number, so
// tests can recompute what any frame must contain.
//
// Frame layout of a 16-bit frame of W x H pixels (the thermal camera: 256 x 384):
//   rows 0 .. H/2-1     image half: YUY2, luma from temperature, U = V = 128;
//                       the first 4 bytes hold the frame stamp (sequence, LE32)
//   rows H/2 .. H-1     temperature half: raw temperatures, 1/64 K, LE16,
//                       once y16_preview_start has arrived; before that a
//                       copy of the image half
#pragma once

#include <cstdint>
#include <deque>
#include <span>

#include "vcam.h"

namespace vcam {

enum class FramePattern {
    ThermalYuy2,  // image half + temperature half, as above
    Gray16,       // the whole frame is raw temperatures (W x H)
    Mjpeg,        // a JPEG-framed blob: FF D8, stamp, filler, FF D9
    Opaque,       // stamp and a byte pattern (frame-based codecs, others)
};

class Scene {
public:
    Scene();
    void set_params(const vcam_scene_params &p);
    const vcam_scene_params &params() const { return params_; }

    // Truth of frame `seq` for a W x H frame (spot rows count within one half
    // for the split layout, within the whole frame for Gray16).
    vcam_frame_truth truth(uint32_t seq, bool temperature_mode, uint16_t width, uint16_t height,
                           FramePattern pattern) const;
    uint16_t raw_at(const vcam_frame_truth &t, int x, int y) const;
    // Writes the frame into `out` (out.size() is the frame size).
    void render(const vcam_frame_truth &t, FramePattern pattern, std::span<uint8_t> out) const;

    void remember(const vcam_frame_truth &t);
    const vcam_frame_truth *recall(uint32_t seq) const;  // 0 = latest

private:
    vcam_scene_params params_;
    std::deque<vcam_frame_truth> history_;
};

}  // namespace vcam
