/*
 * Turns raw USB device and configuration descriptors into a Layout, and answers interval and
 * endpoint queries on the result. parse_layout() walks the configuration block by block, keeping
 * the current interface, alternate setting and video stream as context, because a block belongs to
 * what came before it. Streaming blocks go to parse_vs_block(), which attaches frames to the
 * latest format, so descriptor order decides the result. Multi-byte fields are read through
 * helpers that yield 0 past the end of the data.
 */
#include "layout.hpp"

#include <algorithm>

namespace vcam {

namespace {

uint16_t le16(std::span<const uint8_t> b, size_t off) {
    return off + 1 < b.size() ? static_cast<uint16_t>(b[off] | (b[off + 1] << 8)) : 0;
}
uint32_t le32(std::span<const uint8_t> b, size_t off) {
    if (off + 3 >= b.size()) return 0;
    return static_cast<uint32_t>(b[off]) | (static_cast<uint32_t>(b[off + 1]) << 8) |
           (static_cast<uint32_t>(b[off + 2]) << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}
uint8_t u8(std::span<const uint8_t> b, size_t off) { return off < b.size() ? b[off] : 0; }

// Intervals start at byte 26 in both frame layouts, though the count sits at byte 25 or, for
// frame-based frames, 21. A count of 0 means a range given by minimum, maximum and step. Otherwise
// only whole entries are taken: a count of 3 in a 34-byte block gives the two at 26 and 30.
void read_intervals(FrameInfo &f, std::span<const uint8_t> b, size_t type_off) {
    const uint8_t type = u8(b, type_off);
    const size_t first = 26;
    if (type == 0) {
        f.continuous = true;
        f.min_interval = le32(b, first);
        f.max_interval = le32(b, first + 4);
        f.step = le32(b, first + 8);
        return;
    }
    for (size_t i = 0; i < type && first + 4 * i + 3 < b.size(); ++i) f.intervals.push_back(le32(b, first + 4 * i));
}

// One class-specific VideoStreaming block.
void parse_vs_block(StreamingInfo &s, std::span<const uint8_t> b) {
    if (b.size() < 3 || b[1] != 0x24) return;
    switch (b[2]) {
    case 0x01:  // input header
        s.endpoint = u8(b, 6);
        s.still_method = u8(b, 9);
        break;
    case 0x04:
    case 0x06:
    case 0x10: {
        FormatInfo f;
        f.subtype = b[2];
        f.index = u8(b, 3);
        if (b[2] == 0x06) {
            // An MJPEG format block carries no GUID, so one is made from these letters, with the
            // other twelve bytes zero.
            f.guid = {'M', 'J', 'P', 'G'};
            f.bits_per_pixel = 0;
        } else {
            for (size_t i = 0; i < 16; ++i) f.guid[i] = u8(b, 5 + i);
            f.bits_per_pixel = u8(b, 21);
        }
        s.formats.push_back(std::move(f));
        break;
    }
    case 0x05:
    case 0x07:
    case 0x11: {
        if (s.formats.empty()) return;  // a frame before any format belongs to nothing
        FrameInfo f;
        f.subtype = b[2];
        f.index = u8(b, 3);
        f.width = le16(b, 5);
        f.height = le16(b, 7);
        if (b[2] == 0x11) {
            f.default_interval = le32(b, 17);
            f.bytes_per_line = le32(b, 22);
            read_intervals(f, b, 21);
        } else {
            f.max_buffer = le32(b, 17);
            f.default_interval = le32(b, 21);
            read_intervals(f, b, 25);
        }
        s.formats.back().frames.push_back(std::move(f));
        break;
    }
    case 0x03: {
        if (s.formats.empty()) return;
        const uint8_t n = u8(b, 4);
        // Each size takes four bytes from byte 5, so the second spans bytes 9 to 12. The bound
        // tests the last of them, so a size cut short is dropped.
        for (size_t i = 0; i < n && 8 + 4 * i < b.size(); ++i)
            s.formats.back().still_sizes.push_back({le16(b, 5 + 4 * i), le16(b, 7 + 4 * i)});
        break;
    }
    default:
        break;
    }
}

}  // namespace

bool FrameInfo::supports(uint32_t interval) const {
    if (continuous) {
        if (interval < min_interval || interval > max_interval) return false;
        // The interval must lie a whole number of steps above the minimum; with step 0 only the
        // minimum passes.
        return step == 0 ? interval == min_interval : (interval - min_interval) % step == 0;
    }
    return std::find(intervals.begin(), intervals.end(), interval) != intervals.end();
}

uint32_t FrameInfo::nearest(uint32_t interval) const {
    if (continuous) {
        uint32_t v = std::clamp(interval, min_interval, max_interval);
        // Rounds down to a step: minimum 333333, step 100000 and request 600000 give 533333.
        if (step != 0) v = min_interval + (v - min_interval) / step * step;
        return v;
    }
    if (intervals.empty()) return default_interval;
    uint32_t best = intervals.front();
    for (uint32_t i : intervals) {
        auto dist = [&](uint32_t x) { return x > interval ? x - interval : interval - x; };
        // The strict comparison keeps the earlier entry on a tie: for 500000, a list of 333333 and
        // 666667 gives 333333.
        if (dist(i) < dist(best)) best = i;
    }
    return best;
}

// Searches only the alternate setting now selected on each interface. Interfaces numbered 32 or
// above have no slot in the array and are taken at setting 0.
std::optional<EndpointInfo> Layout::endpoint(uint8_t address, const std::array<uint8_t, 32> &current_alts) const {
    for (const auto &itf : interfaces) {
        const uint8_t alt = itf.number < 32 ? current_alts[itf.number] : 0;
        const AltSetting *s = itf.alt(alt);
        if (!s) continue;
        for (const auto &ep : s->endpoints)
            if (ep.address == address) return ep;
    }
    return std::nullopt;
}

std::optional<Layout> parse_layout(std::span<const uint8_t> dev, std::span<const uint8_t> cfg) {
    if (dev.size() < 18 || dev[1] != 0x01 || cfg.size() < 9 || cfg[1] != 0x02) return std::nullopt;
    Layout l;
    l.vendor_id = le16(dev, 8);
    l.product_id = le16(dev, 10);
    l.configuration_value = cfg[5];

    const size_t total = std::min<size_t>(le16(cfg, 2), cfg.size());
    InterfaceInfo *itf = nullptr;
    AltSetting *alt = nullptr;
    StreamingInfo *vs = nullptr;
    bool in_vc = false;
    std::vector<uint8_t> vs_numbers;

    for (size_t off = cfg[0]; off + 2 <= total;) {
        const uint8_t len = cfg[off];
        if (len < 2 || off + len > total) break;  // malformed: stop rather than read past the end
        auto b = cfg.subspan(off, len);
        off += len;
        if (b[1] == 0x04 && len >= 9) {  // interface
            const uint8_t number = b[2];
            auto it = std::find_if(l.interfaces.begin(), l.interfaces.end(),
                                   [&](const InterfaceInfo &i) { return i.number == number; });
            if (it == l.interfaces.end()) {
                l.interfaces.push_back({number, {}});
                it = l.interfaces.end() - 1;
            }
            // These pointers reach into vectors whose elements can move as they grow. They stay
            // usable because those vectors grow only in this branch, which sets each pointer
            // again.
            itf = &*it;
            itf->alts.push_back({b[3], b[5], b[6], {}});
            alt = &itf->alts.back();
            // Class 0xff is accepted beside the video class 0x0e. Only setting 0 opens a control
            // or streaming context, so class-specific blocks after other settings are ignored.
            in_vc = (b[5] == 0x0e || b[5] == 0xff) && b[6] == 0x01 && b[3] == 0;
            vs = nullptr;
            if ((b[5] == 0x0e || b[5] == 0xff) && b[6] == 0x02 && b[3] == 0) {
                l.video.streams.push_back({});
                vs = &l.video.streams.back();
                vs->interface_number = number;
            }
            if (in_vc && !l.video.present) {
                l.video.present = true;
                l.video.control_interface = number;
            }
        } else if (b[1] == 0x05 && len >= 7 && alt) {  // endpoint
            alt->endpoints.push_back({b[2], b[3], le16(b, 4)});
            // Bit 7 of the address marks an IN endpoint; the first one found in a control context
            // becomes the status endpoint.
            if (in_vc && l.video.status_endpoint == 0 && (b[2] & 0x80)) l.video.status_endpoint = b[2];
        } else if (b[1] == 0x24 && in_vc && len >= 3) {
            if (b[2] == 0x01) {
                l.video.bcd_uvc = le16(b, 3);
                l.video.clock_frequency = le32(b, 7);
                for (size_t i = 12; i < len; ++i) vs_numbers.push_back(b[i]);
            } else if (b[2] >= 0x02 && len >= 4) {
                l.video.entity_ids.push_back(b[3]);
            }
        } else if (b[1] == 0x24 && vs) {
            parse_vs_block(*vs, b);
        }
    }
    (void)vs_numbers;
    return l;
}

}  // namespace vcam
