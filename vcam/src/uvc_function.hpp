// The device side of the USB Video Class requests: VideoStreaming probe and
// commit (26, 34 or 48 bytes by class version), still probe/commit/trigger,
// and a generic store for the controls of terminals and units.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "layout.hpp"

namespace vcam {

struct Setup {
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};

struct StreamCtrl {
    uint16_t hint = 0;
    uint8_t format_index = 0;
    uint8_t frame_index = 0;
    uint32_t frame_interval = 0;
    uint16_t key_frame_rate = 0, p_frame_rate = 0, comp_quality = 0, comp_window = 0, delay = 0;
    uint32_t max_video_frame_size = 0;
    uint32_t max_payload_transfer_size = 0;
    uint32_t clock_frequency = 0;
    uint8_t framing_info = 0, preferred_version = 0, min_version = 0, max_version = 0;

    std::vector<uint8_t> serialize(size_t length) const;
    static StreamCtrl parse(std::span<const uint8_t> bytes);
};

struct StillCtrl {
    uint8_t format_index = 0, frame_index = 0, compression_index = 0;
    uint32_t max_video_frame_size = 0, max_payload_transfer_size = 0;
};

struct StreamSide {
    const StreamingInfo *info = nullptr;
    StreamCtrl probe;
    StreamCtrl commit;
    bool committed = false;
    StillCtrl still_probe;
    StillCtrl still_commit;
    bool still_triggered = false;
};

class UvcFunction {
public:
    // `max_payload` gives the largest payload of a streaming interface
    // (iso capacity of its biggest alt setting, or the bulk payload size).
    UvcFunction(const VideoInfo *video, std::map<uint8_t, uint32_t> max_payload);

    // Handles a class request addressed to an interface of the function.
    // Returns nullopt to stall; otherwise the IN data (empty for OUT requests).
    std::optional<std::vector<uint8_t>> handle(const Setup &s, std::span<const uint8_t> out_data);

    StreamSide *stream(uint8_t ifnum);
    const StreamSide *stream(uint8_t ifnum) const;
    // Bytes per frame of the committed (or default) format of a stream.
    static uint32_t frame_size(const FormatInfo &fmt, const FrameInfo &fr);

private:
    std::optional<std::vector<uint8_t>> streaming_request(StreamSide &side, const Setup &s,
                                                          std::span<const uint8_t> out);
    std::optional<std::vector<uint8_t>> control_request(const Setup &s, std::span<const uint8_t> out);
    StreamCtrl negotiate(const StreamSide &side, const StreamCtrl &wish) const;
    StreamCtrl defaults(const StreamSide &side) const;
    StillCtrl negotiate_still(const StreamSide &side, const StillCtrl &wish) const;

    const VideoInfo *video_;
    std::map<uint8_t, uint32_t> max_payload_;
    std::map<uint8_t, StreamSide> streams_;
    std::map<std::pair<uint8_t, uint8_t>, std::vector<uint8_t>> entity_values_;
    uint8_t error_code_ = 0;
};

}  // namespace vcam
