// Routing of control requests: standard requests from the descriptors, class
// requests to the video function, vendor requests to the register window.
#include <algorithm>

#include "model.hpp"

namespace vcam {

namespace {

constexpr uint8_t kVendorRead = 0x44;
constexpr uint8_t kVendorWrite = 0x45;
constexpr uint16_t kWindowAddress = 0x78;  // the 8-bit write form of I2C address 0x3c

std::vector<uint8_t> string_descriptor(const std::string &s) {
    std::vector<uint8_t> b{0, 0x03};
    // The strings are ASCII in practice; code points above 0x7f are sent as
    // UTF-16 from the UTF-8 input.
    for (size_t i = 0; i < s.size() && b.size() < 254;) {
        uint32_t cp = static_cast<uint8_t>(s[i]);
        size_t n = 1;
        if (cp >= 0xc0 && i + 1 < s.size()) {
            n = cp >= 0xe0 ? 3 : 2;
            cp &= n == 3 ? 0x0f : 0x1f;
            for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3f);
        }
        i += n;
        b.push_back(static_cast<uint8_t>(cp));
        b.push_back(static_cast<uint8_t>(cp >> 8));
    }
    b[0] = static_cast<uint8_t>(b.size());
    return b;
}

std::optional<std::vector<uint8_t>> standard_request(Device &d, const Setup &s) {
    const uint8_t recipient = s.request_type & 0x1f;
    switch (s.request) {
    case 0x00:  // GET_STATUS
        return std::vector<uint8_t>{0, 0};
    case 0x01:  // CLEAR_FEATURE
    case 0x03:  // SET_FEATURE
    case 0x09:  // SET_CONFIGURATION
        return std::vector<uint8_t>{};
    case 0x08:  // GET_CONFIGURATION
        return std::vector<uint8_t>{d.layout.configuration_value};
    case 0x0a:  // GET_INTERFACE
        if (recipient != 1 || (s.index & 0xff) >= 32) return std::nullopt;
        return std::vector<uint8_t>{d.alts[s.index & 0xff]};
    case 0x0b: {  // SET_INTERFACE
        const uint8_t ifnum = static_cast<uint8_t>(s.index & 0xff);
        const InterfaceInfo *itf = d.layout.interface(ifnum);
        if (!itf || ifnum >= 32 || !itf->alt(static_cast<uint8_t>(s.value))) return std::nullopt;
        d.alts[ifnum] = static_cast<uint8_t>(s.value);
        d.stream_settings_changed();
        return std::vector<uint8_t>{};
    }
    case 0x06: {  // GET_DESCRIPTOR
        const uint8_t type = static_cast<uint8_t>(s.value >> 8);
        const uint8_t index = static_cast<uint8_t>(s.value & 0xff);
        if (type == 0x01) return d.device_descriptor;
        if (type == 0x02 && index == 0) return d.config_descriptor;
        if (type == 0x03) {
            if (index == 0) return std::vector<uint8_t>{4, 0x03, 0x09, 0x04};  // English (US)
            if (index > d.strings.size() || !d.strings[index - 1u]) return std::nullopt;
            return string_descriptor(*d.strings[index - 1u]);
        }
        if (type == 0x06 && d.speed_mbps == 480) {  // device qualifier
            const auto &dd = d.device_descriptor;
            return std::vector<uint8_t>{10, 0x06, dd[2], dd[3], dd[4], dd[5], dd[6], dd[7], 1, 0};
        }
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<std::vector<uint8_t>> vendor_request(Device &d, const Setup &s, std::span<const uint8_t> out) {
    if (!d.window || s.value != kWindowAddress) return std::nullopt;
    if (s.request_type == 0xc1 && s.request == kVendorRead) {
        std::vector<uint8_t> reply(s.length);
        d.window->host_read(s.index, reply);
        return reply;
    }
    if (s.request_type == 0x41 && s.request == kVendorWrite) {
        if (!d.window->host_write(s.index, out)) return std::nullopt;
        return std::vector<uint8_t>{};
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<uint8_t>> handle_control(Device &d, const Setup &s, std::span<const uint8_t> out) {
    switch (s.request_type & 0x60) {
    case 0x00:
        return standard_request(d, s);
    case 0x20: {
        if (!d.uvc) return std::nullopt;
        auto reply = d.uvc->handle(s, out);
        d.stream_settings_changed();
        // A commit (SET_CUR of VS_COMMIT_CONTROL) restarts a bulk device's
        // stream: the next payload begins a frame, not the rest of one.
        if (reply && s.request == 0x01 && (s.value >> 8) == 0x02 && d.stream.bulk && !d.stream.halted)
            d.stream.in_frame = false;
        return reply;
    }
    case 0x40:
        return vendor_request(d, s, out);
    default:
        return std::nullopt;
    }
}

}  // namespace vcam
