// Builds configuration descriptor bytes for parser tests: each helper makes
// one descriptor in wire order, so a test reads like the device's dump.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace uvc_test {

using Bytes = std::vector<std::uint8_t>;

Bytes le16(std::uint16_t v);
Bytes le32(std::uint32_t v);
// Concatenation of parts.
Bytes cat(std::initializer_list<Bytes> parts);
// One descriptor: its length byte, then the parts.
Bytes blk(std::initializer_list<Bytes> parts);
Bytes guid_of(std::string_view fourcc);

Bytes interface(std::uint8_t number, std::uint8_t alt, std::uint8_t endpoints,
                std::uint8_t cls, std::uint8_t subclass);
Bytes endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t max_packet);

// VideoControl blocks.
Bytes vc_header(std::uint16_t bcd, std::uint32_t clock, const Bytes &interfaces);
Bytes camera_terminal(std::uint8_t id, const Bytes &controls);
Bytes input_terminal(std::uint8_t id, std::uint16_t type);
Bytes output_terminal(std::uint8_t id, std::uint8_t source);
Bytes processing_unit(std::uint8_t id, std::uint8_t source, const Bytes &controls);
Bytes selector_unit(std::uint8_t id, const Bytes &sources);
Bytes extension_unit(std::uint8_t id, const Bytes &guid, const Bytes &sources,
                     const Bytes &controls);

// VideoStreaming blocks.
Bytes vs_input_header(std::uint8_t formats, std::uint8_t endpoint, std::uint8_t terminal,
                      std::uint8_t still_method);
Bytes format_uncompressed(std::uint8_t index, std::string_view fourcc, std::uint8_t bpp,
                          std::uint8_t frames);
Bytes format_mjpeg(std::uint8_t index, std::uint8_t frames);
Bytes format_frame_based(std::uint8_t index, std::string_view fourcc, std::uint8_t bpp,
                         std::uint8_t frames, std::uint8_t variable_size);
// Uncompressed (0x05) or MJPEG (0x07) frame with discrete intervals.
Bytes frame(std::uint8_t subtype, std::uint8_t index, std::uint16_t w, std::uint16_t h,
            const std::vector<std::uint32_t> &intervals);
// The same with a continuous range.
Bytes frame_continuous(std::uint8_t index, std::uint16_t w, std::uint16_t h,
                       std::uint32_t min, std::uint32_t max, std::uint32_t step);
// Frame-based frame (0x11) with discrete intervals.
Bytes frame_frame_based(std::uint8_t index, std::uint16_t w, std::uint16_t h,
                        std::uint32_t bytes_per_line,
                        const std::vector<std::uint32_t> &intervals);
Bytes still_frame(std::uint8_t endpoint,
                  const std::vector<std::pair<std::uint16_t, std::uint16_t>> &sizes,
                  const Bytes &compression);

// A whole configuration: the VideoControl interface 0 (with a status
// endpoint 0x81 unless `status_endpoint` is false) carrying `vc_extra`, and
// one streaming interface per entry of `vs_extras`, numbered from 1, each
// with alternate setting 0 carrying the extra bytes and alternate setting 1
// with an isochronous endpoint.
Bytes camera_config(const Bytes &vc_extra, const std::vector<Bytes> &vs_extras,
                    bool status_endpoint = true);

// The common camera: UVC `bcd`, camera terminal 1, processing unit 2,
// output terminal 3, one YUY2 256x384 stream with interval 400000.
Bytes thermal_vc(std::uint16_t bcd = 0x0100);
Bytes thermal_vs();

}  // namespace uvc_test
