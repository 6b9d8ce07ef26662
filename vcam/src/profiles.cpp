/*
 * Turns a profile number and optional overrides into the descriptors and strings of an emulated
 * USB device. make_blueprint() asks plan_for() for a CameraPlan, a plain description of streams,
 * formats and frames, and config_descriptor() serialises it from the outside in: association,
 * control interface, then each streaming interface. The byte helpers append little-endian fields
 * to growing vectors. Total lengths are known only once the inner descriptors exist, so they are
 * built first or patched in with set16() at the end. The non-video profile takes its configuration
 * from non_video_config() instead.
 */
#include "profiles.hpp"

#include <array>
#include <initializer_list>
#include <span>
#include <cstdio>
#include <string_view>

namespace vcam {

namespace {

using Bytes = std::vector<uint8_t>;

// Appends bytes one by one: GCC 12 at -O3 misreports vector::insert of a
// range into a small vector as an overflow.
void add(Bytes &out, std::span<const uint8_t> src) {
    // `src` must not view `out` itself: reserve() may move the storage and leave the span
    // dangling.
    out.reserve(out.size() + src.size());
    for (uint8_t v : src) out.push_back(v);
}
void add(Bytes &out, std::initializer_list<uint8_t> src) {
    add(out, std::span<const uint8_t>(src.begin(), src.size()));
}

// USB fields are little-endian: 0x0bda is appended as da 0b.
void put16(Bytes &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites a field that is already there, so off + 1 must lie inside `b`; nothing is appended.
void set16(Bytes &b, size_t off, uint16_t v) {
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}
// Appends a descriptor whose first byte is its length.
void block(Bytes &out, const Bytes &body) {
    // `body` comes without its length byte, and the stored length counts that byte too: the 5-byte
    // colour matching body gets length 6. The length is a single byte, so a body may have at most
    // 254 bytes.
    out.push_back(static_cast<uint8_t>(body.size() + 1));
    add(out, body);
}

using Guid = std::array<uint8_t, 16>;
// Four-character-code media GUID xxxxxxxx-0000-0010-8000-00AA00389B71.
Guid fourcc_guid(std::string_view cc) {
    Guid g{0, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    // Reads exactly four characters, which is why shorter codes are padded, as in "Y16 ".
    for (size_t i = 0; i < 4; ++i) g[i] = static_cast<uint8_t>(cc[i]);
    return g;
}
constexpr Guid kExtensionGuid{0x9a, 0x1e, 0x3c, 0x5d, 0x7b, 0x40, 0x4f, 0x2a,
                              0x8e, 0x61, 0xd2, 0x04, 0x11, 0x6c, 0xa5, 0x3f};

// Intervals are in units of 100 ns: 400000 is 40 ms, or 25 frames a second. The first entry
// doubles as the default interval, and a continuous plan must hold exactly three entries.
struct FramePlan {
    uint16_t width, height;
    std::vector<uint32_t> intervals;  // discrete, or {min, max, step} when continuous
    bool continuous = false;
};

enum class FormatKind { Uncompressed, Mjpeg, FrameBased };

struct FormatPlan {
    FormatKind kind;
    std::string_view fourcc;
    // 0 for compressed formats, whose pixels have no fixed size.
    uint8_t bits_per_pixel;
    std::vector<FramePlan> frames;
    std::vector<std::pair<uint16_t, uint16_t>> stills;
};

struct StreamPlan {
    uint8_t interface_number;
    uint8_t endpoint;
    bool bulk = false;
    // Entry i becomes alternate setting i + 1. Bulk streams have no such settings and ignore the
    // list.
    std::vector<uint16_t> alt_max_packet;  // iso: wMaxPacketSize of alt 1..n
    uint8_t still_method = 0;
    uint8_t interface_class = 0x0e;
    std::vector<FormatPlan> formats;
};

struct CameraPlan {
    uint16_t vendor_id = 0, product_id = 0;
    uint16_t bcd_uvc = 0x0100;
    uint32_t clock = 48000000;
    bool status_endpoint = true;
    bool extension_pins = false;  // selector unit and extension units with input pins
    uint8_t control_class = 0x0e;
    bool product_string = true;
    std::vector<StreamPlan> streams;
};

CameraPlan camera(uint16_t vid, uint16_t pid) {
    CameraPlan c;
    c.vendor_id = vid;
    c.product_id = pid;
    return c;
}

// A format without a pixel size is given room for 16 bits per pixel. The thermal frame needs 256 *
// 384 * 16 / 8 = 196608 bytes.
uint32_t frame_buffer_size(const FormatPlan &f, const FramePlan &fr) {
    return static_cast<uint32_t>(fr.width) * fr.height * (f.bits_per_pixel ? f.bits_per_pixel : 16) / 8;
}

Bytes frame_descriptor(const FormatPlan &f, uint8_t index, const FramePlan &fr) {
    Bytes b{0x24};
    const bool frame_based = f.kind == FormatKind::FrameBased;
    b.push_back(frame_based ? 0x11 : (f.kind == FormatKind::Mjpeg ? 0x07 : 0x05));
    b.push_back(index);
    b.push_back(0);  // bmCapabilities
    put16(b, fr.width);
    put16(b, fr.height);
    const uint32_t size = frame_buffer_size(f, fr);
    const uint32_t default_interval = fr.intervals.empty() ? 333333 : fr.intervals[0];
    // Whole frames per second: 10000000 / 333333 gives 30. The test keeps a zero interval from
    // dividing by zero.
    const uint32_t max_rate = default_interval ? 10000000 / default_interval : 30;
    // The minimum is the bits of one frame, as if one were sent each second. The thermal format
    // gives 1572864 here and 25 times that as maximum.
    put32(b, size * 8);             // dwMinBitRate
    put32(b, size * 8 * max_rate);  // dwMaxBitRate
    // From here the layouts differ: a frame-based descriptor has no buffer size but ends its fixed
    // part with the bytes per line, after the interval count.
    if (frame_based) {
        put32(b, default_interval);
        b.push_back(fr.continuous ? 0 : static_cast<uint8_t>(fr.intervals.size()));
        put32(b, f.bits_per_pixel ? fr.width * f.bits_per_pixel / 8u : 0);  // dwBytesPerLine
    } else {
        put32(b, size);
        put32(b, default_interval);
        b.push_back(fr.continuous ? 0 : static_cast<uint8_t>(fr.intervals.size()));
    }
    // An interval count of 0 tells the host to read these values as minimum, maximum and step, so
    // the same loop serves both kinds.
    for (uint32_t i : fr.intervals) put32(b, i);
    return b;
}

// Builds the class-specific part of a streaming interface. The formats are collected first because
// the header in front of them carries the length of both together.
Bytes streaming_class_descriptors(const StreamPlan &s, uint8_t terminal_link) {
    Bytes formats;
    uint8_t format_index = 0;
    for (const auto &f : s.formats) {
        // Format and frame indices start at 1; frames are counted anew within each format, and the
        // default frame is always 1.
        ++format_index;
        Bytes b{0x24};
        if (f.kind == FormatKind::Mjpeg) {
            // MJPEG has its own format descriptor, with neither a GUID nor a pixel size.
            add(b, {0x06, format_index, static_cast<uint8_t>(f.frames.size()), 0x01, 1, 0, 0, 0, 0});
        } else {
            b.push_back(f.kind == FormatKind::FrameBased ? 0x10 : 0x04);
            b.push_back(format_index);
            b.push_back(static_cast<uint8_t>(f.frames.size()));
            const Guid g = fourcc_guid(f.fourcc);
            add(b, g);
            add(b, {f.bits_per_pixel, 1, 0, 0, 0, 0});
            if (f.kind == FormatKind::FrameBased) b.push_back(f.bits_per_pixel == 0 ? 1 : 0);  // bVariableSize
        }
        block(formats, b);
        uint8_t frame_index = 0;
        for (const auto &fr : f.frames) block(formats, frame_descriptor(f, ++frame_index, fr));
        if (!f.stills.empty()) {
            // Endpoint 0 here means that stills arrive on the stream's own video endpoint.
            Bytes st{0x24, 0x03, 0x00, static_cast<uint8_t>(f.stills.size())};
            for (auto [w, h] : f.stills) {
                put16(st, w);
                put16(st, h);
            }
            st.push_back(0);  // bNumCompressionPattern
            block(formats, st);
        }
        block(formats, {0x24, 0x0d, 1, 1, 4});  // colour matching: BT.709
    }
    Bytes header{0x24, 0x01, static_cast<uint8_t>(s.formats.size()), 0, 0, s.endpoint, 0, terminal_link,
                 s.still_method, 0, 0, 1};
    // One control byte for each format, matching the control size of 1 that ends the fixed part of
    // the header.
    for (size_t i = 0; i < s.formats.size(); ++i) header.push_back(0);
    Bytes out;
    block(out, header);
    // Offset 4 is the total length: block() put the length byte in front, which moved each header
    // field up by one. The thermal stream gives 14 + 27 + 30 + 6 = 77 bytes.
    set16(out, 4, static_cast<uint16_t>(out.size() + formats.size()));
    add(out, formats);
    return out;
}

// Describes the chain from camera terminal 1 through processing unit 2 and extension unit 3 to
// output terminal 4. Each unit names its source by ID, so changing an ID means changing the units
// that refer to it.
Bytes control_class_descriptors(const CameraPlan &c) {
    Bytes units;
    block(units, {0x24, 0x02, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x0a, 0x00, 0x00});  // camera terminal
    Bytes pu{0x24, 0x05, 2, 1, 0, 0, 2, 0x5b, 0x17, 0};
    // The extra byte makes the descriptor 12 bytes long instead of 11.
    if (c.bcd_uvc >= 0x0110) pu.push_back(0);  // bmVideoStandards
    block(units, pu);
    uint8_t last = 2;
    // This topology adds branches: selector 5 chooses between units 2 and 7, and unit 3 takes both
    // 2 and 5. The fields after the pin list move with the number of pins, so a parser can't use
    // fixed offsets.
    if (c.extension_pins) {
        block(units, {0x24, 0x02, 7, 0x02, 0x02, 0, 0, 0});  // media-transport input terminal
        block(units, {0x24, 0x04, 5, 2, 2, 7, 0});            // selector unit over PU and the transport
        Bytes xu{0x24, 0x06, 3};
        add(xu, kExtensionGuid);
        add(xu, {8, 2, 2, 5, 2, 0xff, 0x00, 0});  // two input pins: 2 and 5
        block(units, xu);
        Bytes xu2{0x24, 0x06, 6};
        add(xu2, kExtensionGuid);
        // Three bytes precede the GUID, so this flips a bit of its last byte and gives the two
        // extension units different GUIDs.
        xu2[3 + 15] ^= 0x01;
        add(xu2, {4, 0, 1, 0x0f, 0});  // no input pins
        block(units, xu2);
        last = 3;
    } else {
        Bytes xu{0x24, 0x06, 3};
        add(xu, kExtensionGuid);
        add(xu, {8, 1, 2, 2, 0xff, 0x00, 0});
        block(units, xu);
        last = 3;
    }
    // ID 4 is the terminal that config_descriptor() passes as link to every streaming interface.
    block(units, {0x24, 0x03, 4, 0x01, 0x01, 0, last, 0});  // output terminal (USB streaming)
    Bytes header{0x24, 0x01};
    put16(header, c.bcd_uvc);
    put16(header, 0);
    put32(header, c.clock);
    header.push_back(static_cast<uint8_t>(c.streams.size()));
    for (const auto &s : c.streams) header.push_back(s.interface_number);
    Bytes out;
    block(out, header);
    // The total covers header and units. For the thermal profile it is 13 + 65 = 78 bytes.
    set16(out, 5, static_cast<uint16_t>(out.size() + units.size()));
    add(out, units);
    return out;
}

// Returns a complete descriptor with its length byte, as endpoint_descriptor() does, so it goes
// through append() and not block(), which would add a second length.
Bytes interface_descriptor(uint8_t number, uint8_t alt, uint8_t endpoints, uint8_t cls, uint8_t sub) {
    return {0x09, 0x04, number, alt, endpoints, cls, sub, 0x00, 0x00};
}
Bytes endpoint_descriptor(uint8_t address, uint8_t attributes, uint16_t max_packet, uint8_t interval) {
    Bytes b{0x07, 0x05, address, attributes};
    put16(b, max_packet);
    b.push_back(interval);
    return b;
}
void append(Bytes &out, const Bytes &b) { add(out, b); }

Bytes config_descriptor(const CameraPlan &c) {
    Bytes body;
    // Interface 0 is the control interface, so the streams must be numbered 1 to n without gaps.
    const uint8_t n_interfaces = static_cast<uint8_t>(1 + c.streams.size());
    append(body, {0x08, 0x0b, 0, n_interfaces, 0x0e, 0x03, 0x00, 2});  // interface association
    append(body, interface_descriptor(0, 0, c.status_endpoint ? 1 : 0, c.control_class, 0x01));
    append(body, control_class_descriptors(c));
    if (c.status_endpoint) {
        // Interval 8 means 2^7 = 128 microframes at high speed, so the host polls for status every
        // 16 ms.
        append(body, endpoint_descriptor(0x81, 0x03, 16, 8));
        append(body, {0x05, 0x25, 0x03, 16, 0});  // class-specific interrupt endpoint
    }
    for (const auto &s : c.streams) {
        const bool iso = !s.bulk;
        // Alternate setting 0 of an isochronous stream has no endpoint and takes no bandwidth; the
        // host picks a later setting to start streaming. A bulk stream has its endpoint right here
        // and needs no other settings.
        append(body, interface_descriptor(s.interface_number, 0, iso ? 0 : 1, s.interface_class, 0x02));
        append(body, streaming_class_descriptors(s, 4));
        if (!iso) {
            append(body, endpoint_descriptor(s.endpoint, 0x02, 512, 0));
            continue;
        }
        uint8_t alt = 0;
        // The class-specific descriptors are not repeated: they follow setting 0 only, and the
        // further settings differ just in packet size.
        for (uint16_t mp : s.alt_max_packet) {
            append(body, interface_descriptor(s.interface_number, ++alt, 1, s.interface_class, 0x02));
            append(body, endpoint_descriptor(s.endpoint, 0x05, mp, 1));
        }
    }
    Bytes out{0x09, 0x02, 0, 0, n_interfaces, 1, 0, 0x80, 250};
    append(out, body);
    // The total includes these first nine bytes. The thermal profile comes to 250 bytes.
    set16(out, 2, static_cast<uint16_t>(out.size()));
    return out;
}

Bytes device_descriptor(uint16_t vid, uint16_t pid, uint8_t dev_class, uint8_t sub, uint8_t proto,
                        bool product_string) {
    Bytes b{0x12, 0x01, 0x00, 0x02, dev_class, sub, proto, 64};
    put16(b, vid);
    put16(b, pid);
    put16(b, 0x0100);
    // String indices 1, 2 and 3 follow the order in which make_blueprint() fills the strings.
    // Index 0 says there is no product string; the last byte is the number of configurations.
    add(b, {1, static_cast<uint8_t>(product_string ? 2 : 0), 3, 1});
    return b;
}

Bytes non_video_config() {
    Bytes out{0x09, 0x02, 0, 0, 1, 1, 0, 0x80, 50};
    append(out, interface_descriptor(0, 0, 2, 0xff, 0xff));
    append(out, endpoint_descriptor(0x81, 0x02, 512, 0));
    append(out, endpoint_descriptor(0x02, 0x02, 512, 0));
    set16(out, 2, static_cast<uint16_t>(out.size()));
    return out;
}

// The low 11 bits are the packet size and the next two the extra transactions per microframe:
// 0x1400 is 1024 bytes plus 2 extra, so 3072.
const std::vector<uint16_t> kThermalAlts{0x0400, 0x0c00, 0x1400};  // 1024, 2048, 3072 bytes per microframe

FormatPlan thermal_format() { return {FormatKind::Uncompressed, "YUY2", 16, {{256, 384, {400000}}}, {}}; }

CameraPlan thermal_plan() {
    CameraPlan c = camera(0x0bda, 0x5840);
    c.streams.push_back({1, 0x82, false, kThermalAlts, 0, 0x0e, {thermal_format()}});
    return c;
}

// Starts from the thermal plan. Some profiles change a single property of it, while those that
// call camera() discard it and must add their own streams.
CameraPlan plan_for(vcam_profile p) {
    CameraPlan c = thermal_plan();
    switch (p) {
    case VCAM_PROFILE_THERMAL:
        break;
    case VCAM_PROFILE_THERMAL_BULK:
        c.streams[0].bulk = true;
        c.streams[0].alt_max_packet.clear();
        break;
    case VCAM_PROFILE_UVC11:
        c.bcd_uvc = 0x0110;
        break;
    case VCAM_PROFILE_UVC15:
        c.bcd_uvc = 0x0150;
        break;
    case VCAM_PROFILE_NO_PRODUCT:
        c.product_string = false;
        break;
    case VCAM_PROFILE_NO_STATUS_EP:
        c.status_endpoint = false;
        break;
    case VCAM_PROFILE_MJPEG:
        c = camera(0x1d6b, 0x0102);
        c.streams.push_back({1, 0x82, false, {0x0400, 0x1400}, 0, 0x0e,
                             {{FormatKind::Mjpeg, "MJPG", 0,
                               {{640, 480, {333333, 666666}}, {320, 240, {333333, 666666}}}, {}}}});
        break;
    case VCAM_PROFILE_FRAME_BASED:
        c = camera(0x1d6b, 0x0105);
        c.bcd_uvc = 0x0110;
        // The two formats cover both cases of a frame-based stream: H264 has no pixel size and is
        // marked as variable in size, Y16 has 16 bits and 512 bytes per line.
        c.streams.push_back({1, 0x82, false, {0x0400, 0x1400}, 0, 0x0e,
                             {{FormatKind::FrameBased, "H264", 0, {{640, 480, {333333}}}, {}},
                              {FormatKind::FrameBased, "Y16 ", 16, {{256, 192, {400000}}}, {}}}});
        break;
    case VCAM_PROFILE_CONTINUOUS:
        c = camera(0x1d6b, 0x0106);
        // The first frame size allows any interval from 10 ms to 1 s. The second moves in coarse
        // steps: 333333, 666666, 999999.
        c.streams.push_back({1, 0x82, false, {0x0400, 0x1400}, 0, 0x0e,
                             {{FormatKind::Uncompressed, "YUY2", 16,
                               {{320, 240, {100000, 10000000, 1}, true},
                                {640, 480, {333333, 1000000, 333333}, true}},
                               {}}}});
        break;
    case VCAM_PROFILE_STILL:
        c = camera(0x1d6b, 0x0107);
        // The 2 is the still capture method, announced in the header along with the still sizes
        // listed below.
        c.streams.push_back({1, 0x82, false, {0x0400, 0x1400}, 2, 0x0e,
                             {{FormatKind::Uncompressed, "YUY2", 16,
                               {{640, 480, {333333}}, {320, 240, {333333}}},
                               {{640, 480}, {320, 240}}}}});
        break;
    case VCAM_PROFILE_XU_PINS:
        c.vendor_id = 0x1d6b;
        c.product_id = 0x0108;
        c.extension_pins = true;
        break;
    case VCAM_PROFILE_MULTI_STREAM:
        c = camera(0x1d6b, 0x0109);
        c.streams.push_back({1, 0x82, false, kThermalAlts, 0, 0x0e,
                             {{FormatKind::Uncompressed, "YUY2", 16, {{256, 192, {400000}}}, {}}}});
        // The second stream has its own interface and endpoint, but links to the same output
        // terminal as the first.
        c.streams.push_back({2, 0x83, false, kThermalAlts, 0, 0x0e,
                             {{FormatKind::Uncompressed, "Y16 ", 16, {{256, 192, {400000}}}, {}}}});
        break;
    case VCAM_PROFILE_199E_8101:
        c = camera(0x199e, 0x8101);
        // Control and streaming interfaces both carry the vendor-specific class, so a host that
        // looks for interfaces of class 0x0e finds none. The interface association still says
        // 0x0e.
        c.control_class = 0xff;
        c.streams.push_back({1, 0x82, false, kThermalAlts, 0, 0xff,
                             {{FormatKind::Uncompressed, "YUY2", 16, {{640, 480, {333333}}}, {}}}});
        break;
    case VCAM_PROFILE_199E_8202:
        c = camera(0x199e, 0x8202);
        c.streams.push_back({1, 0x82, false, kThermalAlts, 0, 0x0e,
                             {{FormatKind::Uncompressed, "YUY2", 16, {{640, 480, {333333}}}, {}}}});
        break;
    case VCAM_PROFILE_NON_VIDEO:
        // The thermal plan stays in place, but make_blueprint() uses only its product_string from
        // it.
        break;
    }
    return c;
}

// Profiles not listed have no window, so a new one must be added here to get it. The answer also
// affects the default product name.
bool has_register_window(vcam_profile p) {
    switch (p) {
    case VCAM_PROFILE_THERMAL:
    case VCAM_PROFILE_THERMAL_BULK:
    case VCAM_PROFILE_UVC11:
    case VCAM_PROFILE_UVC15:
    case VCAM_PROFILE_NO_PRODUCT:
    case VCAM_PROFILE_NO_STATUS_EP:
        return true;
    default:
        return false;
    }
}

// A null override keeps the fallback, an empty one removes the string, and other text replaces it.
std::optional<std::string> pick(const char *override_value, std::string fallback) {
    if (!override_value) return fallback;
    if (*override_value == '\0') return std::nullopt;
    return std::string(override_value);
}

}  // namespace

std::optional<Blueprint> make_blueprint(vcam_profile profile, const vcam_device_options *o, int device_id) {
    // The range check relies on these two being the first and last enumerators; a profile added
    // after the last is refused until this line changes.
    if (profile < VCAM_PROFILE_THERMAL || profile > VCAM_PROFILE_NO_STATUS_EP) return std::nullopt;
    Blueprint bp;
    const bool video = profile != VCAM_PROFILE_NON_VIDEO;
    const CameraPlan c = plan_for(profile);
    uint16_t vid = video ? c.vendor_id : 0x1d6b;
    uint16_t pid = video ? c.product_id : 0x01ff;
    // A zero ID keeps the profile's own. The overrides come before the product name is chosen, so
    // a different vendor ID also turns the default name into "Vorla Test Camera".
    if (o && o->vendor_id) vid = o->vendor_id;
    if (o && o->product_id) pid = o->product_id;

    std::string product = "Vorla Thermal Camera";
    if (profile == VCAM_PROFILE_NON_VIDEO) product = "Vorla Bulk Gadget";
    else if (vid != 0x0bda || !has_register_window(profile)) product = "Vorla Test Camera";
    char serial[16];
    // Device 3 becomes "VC0003". Even the longest int fits the buffer.
    std::snprintf(serial, sizeof serial, "VC%04d", device_id);

    bp.strings.push_back(pick(o ? o->manufacturer : nullptr, "Vorla Imaging"));
    // A profile without a product string gets one only from a non-empty override; null and empty
    // both leave it out.
    bp.strings.push_back(c.product_string || (o && o->product && *o->product) ? pick(o ? o->product : nullptr, product)
                                                                             : std::nullopt);
    bp.strings.push_back(pick(o ? o->serial : nullptr, serial));
    const bool product_string = bp.strings[1].has_value();

    if (video) {
        // This class triple announces a device whose functions are grouped by interface
        // associations, as config_descriptor() writes them. The zeros in the other branch leave
        // the class to the interface.
        bp.device_descriptor = device_descriptor(vid, pid, 0xef, 0x02, 0x01, product_string);
        bp.config_descriptor = config_descriptor(c);
    } else {
        bp.device_descriptor = device_descriptor(vid, pid, 0x00, 0x00, 0x00, product_string);
        bp.config_descriptor = non_video_config();
    }
    bp.register_window = has_register_window(profile);
    return bp;
}

}  // namespace vcam
