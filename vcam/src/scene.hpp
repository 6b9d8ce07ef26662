// The thermal scene a device shows: the sweeping hot spot (the default), the
// room (room_scene.hpp) or a recording played back (recorded_scene.hpp).
// Every frame is a pure function of what its truth records (sequence, scene
// frame, geometry, mode), so tests can recompute what any frame contained.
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
#include <memory>
#include <span>
#include <vector>

#include "recorded_scene.hpp"
#include "room_scene.hpp"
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
    void select(vcam_scene_kind kind);
    void play(std::shared_ptr<const Recording> recording);
    vcam_scene_kind kind() const { return kind_; }

    // The truth of the frame the engine starts now.
    vcam_frame_truth next(uint32_t seq, uint64_t now, bool temperature_mode, uint16_t width, uint16_t height,
                          FramePattern pattern);
    // When the frame after `t` is due at real-time pace: a recording keeps
    // its recorded pace, everything else the negotiated `interval_ns`.
    uint64_t frame_interval_ns(const vcam_frame_truth &t, uint64_t interval_ns) const;
    // The truth of frame `seq` for recomputing it: what was sent when the
    // frame is remembered, else what an undisturbed stream shows.
    vcam_frame_truth truth(uint32_t seq, bool temperature_mode, uint16_t width, uint16_t height,
                           FramePattern pattern) const;
    uint16_t raw_at(const vcam_frame_truth &t, int x, int y) const;
    // Writes the frame into `out` (out.size() is the frame size).
    void render(const vcam_frame_truth &t, FramePattern pattern, std::span<uint8_t> out);

    // The pseudo-colour palette the picture half is painted in (picture_palette.hpp).
    void set_palette(uint8_t id) { palette_ = id; }
    uint8_t palette() const { return palette_; }

    // A flat-field correction: the next frames repeat the last picture.
    void request_flat_field() { flat_field_requested_ = true; }

    void remember(const vcam_frame_truth &t);
    const vcam_frame_truth *recall(uint32_t seq) const;  // 0 = latest

private:
    vcam_frame_truth describe(uint32_t seq, uint32_t scene_frame, bool temperature_mode, uint16_t width,
                              uint16_t height, FramePattern pattern) const;
    void render_spot(const vcam_frame_truth &t, FramePattern pattern, std::span<uint8_t> out) const;
    void render_plane(const vcam_frame_truth &t, FramePattern pattern, std::span<const uint16_t> plane,
                      uint16_t luma_low, uint16_t luma_high, std::span<uint8_t> out) const;

    vcam_scene_kind kind_ = VCAM_SCENE_SPOT;
    vcam_scene_params params_;
    std::deque<vcam_frame_truth> history_;
    RoomScene room_;
    std::shared_ptr<const Recording> recording_;
    uint32_t replay_first_seq_ = 0;  // 0: the next frame starts the replay
    bool flat_field_requested_ = false;
    uint32_t frozen_until_ = 0;  // last sequence of the current freeze (0: none)
    uint32_t frozen_frame_ = 0;  // the scene frame it shows
    std::vector<uint16_t> plane_;  // scratch: the temperature plane being rendered
    uint8_t palette_ = 1;          // white hot, the camera's default
};

}  // namespace vcam
