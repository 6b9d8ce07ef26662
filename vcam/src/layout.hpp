// The shape of an emulated device as read back from its descriptor bytes.
// Every profile, built-in or replayed from a real camera, is described only by
// its bytes; the model learns interfaces, endpoints and video formats from them
// so that what it answers can never disagree with what it advertised.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vcam {

struct EndpointInfo {
    uint8_t address = 0;
    uint8_t attributes = 0;
    uint16_t max_packet = 0;

    uint8_t transfer_type() const { return attributes & 0x03; }
    // Bytes per (micro)frame, counting high-bandwidth transactions.
    uint32_t capacity() const {
        return static_cast<uint32_t>(max_packet & 0x7ff) * (((max_packet >> 11) & 3) + 1);
    }
};

struct AltSetting {
    uint8_t alternate = 0;
    uint8_t interface_class = 0;
    uint8_t interface_subclass = 0;
    std::vector<EndpointInfo> endpoints;
};

struct InterfaceInfo {
    uint8_t number = 0;
    std::vector<AltSetting> alts;
    const AltSetting *alt(uint8_t a) const {
        for (const auto &s : alts)
            if (s.alternate == a) return &s;
        return nullptr;
    }
};

struct FrameInfo {
    uint8_t subtype = 0;  // 0x05 uncompressed, 0x07 MJPEG, 0x11 frame-based
    uint8_t index = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t max_buffer = 0;  // 0 for frame-based frames
    uint32_t bytes_per_line = 0;
    uint32_t default_interval = 0;
    bool continuous = false;
    uint32_t min_interval = 0, max_interval = 0, step = 0;
    std::vector<uint32_t> intervals;

    bool supports(uint32_t interval) const;
    uint32_t nearest(uint32_t interval) const;
};

struct StillSize {
    uint16_t width = 0;
    uint16_t height = 0;
};

struct FormatInfo {
    uint8_t subtype = 0;  // 0x04 uncompressed, 0x06 MJPEG, 0x10 frame-based
    uint8_t index = 0;
    std::array<uint8_t, 16> guid{};
    uint8_t bits_per_pixel = 0;
    std::vector<FrameInfo> frames;
    std::vector<StillSize> still_sizes;

    const FrameInfo *frame(uint8_t idx) const {
        for (const auto &f : frames)
            if (f.index == idx) return &f;
        return nullptr;
    }
    bool compressed() const { return subtype == 0x06 || (subtype == 0x10 && bits_per_pixel == 0); }
};

struct StreamingInfo {
    uint8_t interface_number = 0;
    uint8_t endpoint = 0;
    uint8_t still_method = 0;
    std::vector<FormatInfo> formats;

    const FormatInfo *format(uint8_t idx) const {
        for (const auto &f : formats)
            if (f.index == idx) return &f;
        return nullptr;
    }
};

struct VideoInfo {
    bool present = false;
    uint8_t control_interface = 0;
    uint16_t bcd_uvc = 0;
    uint32_t clock_frequency = 0;
    uint8_t status_endpoint = 0;
    std::vector<uint8_t> entity_ids;  // terminals and units of the VideoControl interface
    std::vector<StreamingInfo> streams;

    // Length of the VideoStreaming probe/commit block for this class version.
    uint16_t probe_length() const {
        if (bcd_uvc >= 0x0150) return 48;
        if (bcd_uvc >= 0x0110) return 34;
        return 26;
    }
    const StreamingInfo *stream(uint8_t ifnum) const {
        for (const auto &s : streams)
            if (s.interface_number == ifnum) return &s;
        return nullptr;
    }
};

struct Layout {
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint8_t configuration_value = 1;
    std::vector<InterfaceInfo> interfaces;
    VideoInfo video;

    const InterfaceInfo *interface(uint8_t number) const {
        for (const auto &i : interfaces)
            if (i.number == number) return &i;
        return nullptr;
    }
    // The endpoint with this address in the given alt setting of any interface.
    std::optional<EndpointInfo> endpoint(uint8_t address, const std::array<uint8_t, 32> &current_alts) const;
};

// Parse device + configuration descriptor bytes.  Malformed blocks are skipped;
// returns nothing when the two descriptors are unusable altogether.
std::optional<Layout> parse_layout(std::span<const uint8_t> device_descriptor,
                                   std::span<const uint8_t> config_descriptor);

}  // namespace vcam
