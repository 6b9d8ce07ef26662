/*
 * Answers USB Video Class requests addressed to the interfaces of a simulated camera. handle()
 * uses the low byte of the request index to pick the control interface or one entry of streams_,
 * and the chosen handler returns reply bytes, or nullopt to stall. Stream settings pass through
 * negotiate(), which turns a host's wish into a combination the descriptors offer, then stay in
 * that stream's probe or commit block. Most refusals leave a reason in error_code_, shared by the
 * whole function, which the host can read back in a later control request.
 */
#include "uvc_function.hpp"

#include <algorithm>

namespace vcam {

namespace {
constexpr uint8_t SET_CUR = 0x01, GET_CUR = 0x81, GET_MIN = 0x82, GET_MAX = 0x83, GET_RES = 0x84,
                  GET_LEN = 0x85, GET_INFO = 0x86, GET_DEF = 0x87;
// Selectors travel in the high byte of the request value, so a value of 0x0100 addresses VS_PROBE.
constexpr uint8_t VS_PROBE = 1, VS_COMMIT = 2, VS_STILL_PROBE = 3, VS_STILL_COMMIT = 4, VS_STILL_TRIGGER = 5;
// Request error codes reported through VC_REQUEST_ERROR_CODE_CONTROL.
constexpr uint8_t kErrNone = 0, kErrWrongState = 0x02, kErrInvalidUnit = 0x05, kErrInvalidControl = 0x06,
                  kErrInvalidRequest = 0x07, kErrOutOfRange = 0x04;

// Multi-byte fields go out low byte first: 0x1234 becomes 34 12.
void put16(std::vector<uint8_t> &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t> &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The readers return 0 when the field does not fit completely in the span, so short host data
// parses as zeros instead of reading past the end.
uint16_t get16(std::span<const uint8_t> b, size_t o) { return o + 1 < b.size() ? static_cast<uint16_t>(b[o] | (b[o + 1] << 8)) : 0; }
// The top byte is widened to uint32_t before the shift because a promoted int could not hold a
// value such as 0x80 << 24.
uint32_t get32(std::span<const uint8_t> b, size_t o) {
    return o + 3 < b.size() ? static_cast<uint32_t>(b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<uint32_t>(b[o + 3]) << 24)) : 0;
}
uint8_t get8(std::span<const uint8_t> b, size_t o) { return o < b.size() ? b[o] : 0; }
}  // namespace

// The fields add up to 34 bytes in wire order, and the final resize fits them to the class
// version. A length of 26 cuts everything from clock_frequency on; 48 appends 14 zeros. The order
// here must match the offsets in parse().
std::vector<uint8_t> StreamCtrl::serialize(size_t length) const {
    std::vector<uint8_t> b;
    put16(b, hint);
    b.push_back(format_index);
    b.push_back(frame_index);
    put32(b, frame_interval);
    put16(b, key_frame_rate);
    put16(b, p_frame_rate);
    put16(b, comp_quality);
    put16(b, comp_window);
    put16(b, delay);
    put32(b, max_video_frame_size);
    put32(b, max_payload_transfer_size);
    put32(b, clock_frequency);
    b.insert(b.end(), {framing_info, preferred_version, min_version, max_version});
    b.resize(length, 0);  // UVC 1.5 fields beyond the 1.1 block read as zero
    return b;
}

// Accepts a block of any length. With 26 bytes, the reads from offset 26 on yield 0, so the later
// fields keep their zero meaning of "not given".
StreamCtrl StreamCtrl::parse(std::span<const uint8_t> b) {
    StreamCtrl c;
    c.hint = get16(b, 0);
    c.format_index = get8(b, 2);
    c.frame_index = get8(b, 3);
    c.frame_interval = get32(b, 4);
    c.key_frame_rate = get16(b, 8);
    c.p_frame_rate = get16(b, 10);
    c.comp_quality = get16(b, 12);
    c.comp_window = get16(b, 14);
    c.delay = get16(b, 16);
    c.max_video_frame_size = get32(b, 18);
    c.max_payload_transfer_size = get32(b, 22);
    c.clock_frequency = get32(b, 26);
    c.framing_info = get8(b, 30);
    c.preferred_version = get8(b, 31);
    c.min_version = get8(b, 32);
    c.max_version = get8(b, 33);
    return c;
}

// Keeps the video pointer and points each side.info into its streams, so the VideoInfo must
// outlive this object and its stream list must not be reallocated.
UvcFunction::UvcFunction(const VideoInfo *video, std::map<uint8_t, uint32_t> max_payload)
    : video_(video), max_payload_(std::move(max_payload)) {
    for (const auto &s : video_->streams) {
        StreamSide side;
        side.info = &s;
        // Needs side.info set first, and reads video_ and max_payload_, which the initializer list
        // has already filled.
        side.probe = defaults(side);
        side.commit = side.probe;
        streams_[s.interface_number] = side;
    }
}

// Returns nullptr for an unknown interface. Entries are added only in the constructor, so handling
// requests does not invalidate the pointer.
StreamSide *UvcFunction::stream(uint8_t ifnum) {
    auto it = streams_.find(ifnum);
    return it == streams_.end() ? nullptr : &it->second;
}
const StreamSide *UvcFunction::stream(uint8_t ifnum) const {
    auto it = streams_.find(ifnum);
    return it == streams_.end() ? nullptr : &it->second;
}

// Takes the most specific size the descriptors give: an explicit buffer size, then line stride
// times height, then width times height times depth. With neither of the first two and no depth,
// 16 bits per pixel is assumed, so 640x480 gives 640 * 480 * 16 / 8 = 614400 bytes.
uint32_t UvcFunction::frame_size(const FormatInfo &fmt, const FrameInfo &fr) {
    if (fr.max_buffer) return fr.max_buffer;
    if (fr.bytes_per_line) return fr.bytes_per_line * fr.height;
    const uint32_t bpp = fmt.bits_per_pixel ? fmt.bits_per_pixel : 16;
    return static_cast<uint32_t>(fr.width) * fr.height * bpp / 8;
}

// Proposes the first frame of the first format and lets negotiate() fill in the sizes. A stream
// without formats or frames gets an all-zero block.
StreamCtrl UvcFunction::defaults(const StreamSide &side) const {
    StreamCtrl c;
    if (side.info->formats.empty() || side.info->formats.front().frames.empty()) return c;
    const FormatInfo &fmt = side.info->formats.front();
    const FrameInfo &fr = fmt.frames.front();
    c.format_index = fmt.index;
    c.frame_index = fr.index;
    c.frame_interval = fr.default_interval;
    return negotiate(side, c);
}

// Never refuses: an unknown format falls back to the first one, and an unknown frame to the first
// frame of the chosen format. Fields not set here, such as hint and comp_quality, are echoed from
// the wish. If the chosen format has no frames, the wish comes back unchanged.
StreamCtrl UvcFunction::negotiate(const StreamSide &side, const StreamCtrl &wish) const {
    StreamCtrl c = wish;
    const FormatInfo *fmt = side.info->format(wish.format_index);
    if (!fmt && !side.info->formats.empty()) fmt = &side.info->formats.front();
    if (!fmt || fmt->frames.empty()) return c;
    const FrameInfo *fr = fmt->frame(wish.frame_index);
    if (!fr) fr = &fmt->frames.front();
    c.format_index = fmt->index;
    c.frame_index = fr->index;
    // Zero means the host has no preference and selects the default. A supported interval is kept,
    // and anything else moves to the nearest one offered.
    c.frame_interval = wish.frame_interval == 0 ? fr->default_interval
                       : fr->supports(wish.frame_interval) ? wish.frame_interval
                                                           : fr->nearest(wish.frame_interval);
    // Guarantees a nonzero interval even when the descriptor's own default is zero.
    if (c.frame_interval == 0) c.frame_interval = fr->default_interval ? fr->default_interval : 333333;
    // Sizes are the device's to decide, so whatever the host sent in these two fields is
    // overwritten.
    c.max_video_frame_size = frame_size(*fmt, *fr);
    auto it = max_payload_.find(side.info->interface_number);
    c.max_payload_transfer_size = it == max_payload_.end() ? 0 : it->second;
    // These fields exist only from class version 1.1 on; a 26-byte block has no room for them.
    if (video_->bcd_uvc >= 0x0110) {
        c.clock_frequency = video_->clock_frequency;
        c.framing_info = 0x03;
        c.preferred_version = c.min_version = c.max_version = 1;
    }
    return c;
}

StillCtrl UvcFunction::negotiate_still(const StreamSide &side, const StillCtrl &wish) const {
    StillCtrl c = wish;
    const FormatInfo *fmt = side.info->format(wish.format_index);
    if (!fmt && !side.info->formats.empty()) fmt = &side.info->formats.front();
    if (!fmt || fmt->still_sizes.empty()) return c;
    c.format_index = fmt->index;
    // Still sizes are numbered from 1. With three sizes, index 0 or 4 becomes 1, which also keeps
    // the subtraction below in range.
    if (c.frame_index == 0 || c.frame_index > fmt->still_sizes.size()) c.frame_index = 1;
    const StillSize &sz = fmt->still_sizes[c.frame_index - 1];
    // Counts two bytes per pixel, so a 640x480 still reports 614400.
    c.max_video_frame_size = static_cast<uint32_t>(sz.width) * sz.height * 2;
    auto it = max_payload_.find(side.info->interface_number);
    c.max_payload_transfer_size = it == max_payload_.end() ? 0 : it->second;
    return c;
}

std::optional<std::vector<uint8_t>> UvcFunction::handle(const Setup &s, std::span<const uint8_t> out) {
    const uint8_t ifnum = static_cast<uint8_t>(s.index & 0xff);
    if ((s.request_type & 0x1f) != 0x01) return std::nullopt;  // only interface-addressed requests
    if (ifnum == video_->control_interface) return control_request(s, out);
    if (StreamSide *side = stream(ifnum)) return streaming_request(*side, s, out);
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> UvcFunction::streaming_request(StreamSide &side, const Setup &s,
                                                                   std::span<const uint8_t> out) {
    const uint8_t selector = static_cast<uint8_t>(s.value >> 8);
    const bool still = selector == VS_STILL_PROBE || selector == VS_STILL_COMMIT || selector == VS_STILL_TRIGGER;
    // A stream that declares no still capture method stalls every still selector before any still
    // state is touched.
    if (still && side.info->still_method == 0) {
        error_code_ = kErrInvalidControl;
        return std::nullopt;
    }
    if (selector == VS_PROBE || selector == VS_COMMIT) {
        const uint16_t len = video_->probe_length();
        // GET_INFO and GET_LEN have short replies of their own, so they must be answered before
        // the block length check.
        if (s.request == GET_INFO) return std::vector<uint8_t>{0x03};
        if (s.request == GET_LEN) return std::vector<uint8_t>{static_cast<uint8_t>(len), 0};
        if (s.length != len) {  // a block of the wrong class version
            error_code_ = kErrInvalidRequest;
            return std::nullopt;
        }
        StreamCtrl &target = selector == VS_PROBE ? side.probe : side.commit;
        switch (s.request) {
        case SET_CUR: {
            StreamCtrl wish = StreamCtrl::parse(out);
            // A probe may be adjusted freely, but a commit must name an existing format and frame.
            // Refusing here leaves the earlier commit block untouched.
            if (selector == VS_COMMIT) {
                const FormatInfo *fmt = side.info->format(wish.format_index);
                if (!fmt || !fmt->frame(wish.frame_index)) {
                    error_code_ = kErrOutOfRange;
                    return std::nullopt;
                }
                side.committed = true;
            }
            // Stores the negotiated block rather than the raw wish, so a following GET_CUR shows
            // the host what it really got.
            target = negotiate(side, wish);
            error_code_ = kErrNone;
            return std::vector<uint8_t>{};
        }
        case GET_CUR:
            return target.serialize(len);
        case GET_DEF:
            return defaults(side).serialize(len);
        case GET_MIN:
        case GET_MAX: {
            // The extreme frame interval of the current format and frame.
            StreamCtrl c = side.probe;
            const FormatInfo *fmt = side.info->format(c.format_index);
            const FrameInfo *fr = fmt ? fmt->frame(c.frame_index) : nullptr;
            if (fr) {
                // A continuous frame carries its limits directly, while a discrete one needs a
                // search of its list. The other fields stay as probed.
                if (fr->continuous) c.frame_interval = s.request == GET_MIN ? fr->min_interval : fr->max_interval;
                else if (!fr->intervals.empty())
                    c.frame_interval = s.request == GET_MIN ? *std::min_element(fr->intervals.begin(), fr->intervals.end())
                                                            : *std::max_element(fr->intervals.begin(), fr->intervals.end());
            }
            return c.serialize(len);
        }
        case GET_RES:
            return StreamCtrl{}.serialize(len);
        default:
            error_code_ = kErrInvalidRequest;
            return std::nullopt;
        }
    }
    if (selector == VS_STILL_PROBE || selector == VS_STILL_COMMIT) {
        if (s.request == GET_INFO) return std::vector<uint8_t>{0x03};
        if (s.request == GET_LEN) return std::vector<uint8_t>{11, 0};
        // Three index bytes plus two 32-bit sizes make 11.
        if (s.length != 11) {
            error_code_ = kErrInvalidRequest;
            return std::nullopt;
        }
        StillCtrl &target = selector == VS_STILL_PROBE ? side.still_probe : side.still_commit;
        auto ser = [](const StillCtrl &c) {
            std::vector<uint8_t> b{c.format_index, c.frame_index, c.compression_index};
            put32(b, c.max_video_frame_size);
            put32(b, c.max_payload_transfer_size);
            return b;
        };
        switch (s.request) {
        case SET_CUR: {
            StillCtrl wish{get8(out, 0), get8(out, 1), get8(out, 2), get32(out, 3), get32(out, 7)};
            target = negotiate_still(side, wish);
            return std::vector<uint8_t>{};
        }
        case GET_CUR:
            return ser(target);
        case GET_MIN:
        case GET_MAX:
        case GET_DEF:
            // An empty wish has frame index 0, which negotiate_still() turns into the first still
            // size.
            return ser(negotiate_still(side, StillCtrl{}));
        default:
            error_code_ = kErrInvalidRequest;
            return std::nullopt;
        }
    }
    if (selector == VS_STILL_TRIGGER) {
        if (s.request == SET_CUR && s.length == 1) {
            // Only the value 1 arms the trigger; any other byte clears it.
            side.still_triggered = get8(out, 0) == 1;
            return std::vector<uint8_t>{};
        }
        if (s.request == GET_CUR) return std::vector<uint8_t>{0};
        if (s.request == GET_INFO) return std::vector<uint8_t>{0x03};
        return std::nullopt;
    }
    error_code_ = kErrInvalidControl;
    return std::nullopt;
}

std::optional<std::vector<uint8_t>> UvcFunction::control_request(const Setup &s, std::span<const uint8_t> out) {
    const uint8_t entity = static_cast<uint8_t>(s.index >> 8);
    const uint8_t selector = static_cast<uint8_t>(s.value >> 8);
    if (entity == 0) {  // the interface's own controls
        if (selector == 0x02 && s.request == GET_CUR) {  // VC_REQUEST_ERROR_CODE_CONTROL
            // Reading the code does not reset it; it stays until another request overwrites it.
            return std::vector<uint8_t>{error_code_};
        }
        if (selector == 0x01) {  // VC_VIDEO_POWER_MODE_CONTROL
            // Power mode changes are accepted but not stored, so GET_CUR keeps reporting 0.
            if (s.request == SET_CUR) return std::vector<uint8_t>{};
            if (s.request == GET_CUR) return std::vector<uint8_t>{0x00};
            if (s.request == GET_INFO) return std::vector<uint8_t>{0x03};
        }
        error_code_ = kErrInvalidControl;
        return std::nullopt;
    }
    if (std::find(video_->entity_ids.begin(), video_->entity_ids.end(), entity) == video_->entity_ids.end()) {
        error_code_ = kErrInvalidUnit;
        return std::nullopt;
    }
    // Values are kept per entity and selector pair. The first access, even a read, creates an
    // empty entry, and empty marks a control that has no value yet.
    auto &value = entity_values_[{entity, selector}];
    switch (s.request) {
    case SET_CUR:
        value.assign(out.begin(), out.end());
        error_code_ = kErrNone;
        return std::vector<uint8_t>{};
    case GET_INFO:
        return std::vector<uint8_t>{0x03};
    case GET_LEN:
        return std::vector<uint8_t>{static_cast<uint8_t>(value.empty() ? 2 : value.size()), 0};
    case GET_CUR:
    case GET_DEF:
    case GET_MIN:
    case GET_MAX:
    case GET_RES: {
        std::vector<uint8_t> v = value;
        // The reply always has the length the host asked for, cut or padded with zeros.
        v.resize(s.length, 0);
        // A control without a value gets an invented range. For a two-byte request the maximum is
        // ff ff and the resolution 01 00, which is a step of 1 in little-endian order.
        if (s.request == GET_MAX && value.empty()) std::fill(v.begin(), v.end(), 0xff);
        if (s.request == GET_RES && value.empty() && !v.empty()) v[0] = 1;
        return v;
    }
    default:
        error_code_ = kErrWrongState;
        return std::nullopt;
    }
}

}  // namespace vcam
