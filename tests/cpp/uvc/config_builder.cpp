/*
 * Assembles USB configuration descriptors as byte vectors, from little-endian integers up to a
 * whole configuration. The class-specific builders hand their parts to blk, which puts the length
 * in front, while the interface, endpoint and configuration headers carry a literal length.
 * camera_config joins the finished pieces and fills in the total size last. The functions share no
 * state and do not check that ids, endpoints or frame counts agree, so matching them is up to the
 * caller.
 */
#include "config_builder.h"

namespace uvc_test {

Bytes le16(std::uint16_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}
Bytes le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes blk(std::initializer_list<Bytes> parts) {
  Bytes body = cat(parts);
  // The length byte counts itself: 12 bytes of parts give 13. It is a single byte, so the parts
  // may hold at most 254.
  body.insert(body.begin(), static_cast<std::uint8_t>(body.size() + 1));
  return body;
}
Bytes guid_of(std::string_view fourcc) {
  Bytes g{0, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  // Only the first four bytes depend on the argument, which must have at least four characters.
  for (std::size_t i = 0; i < 4; ++i) g[i] = static_cast<std::uint8_t>(fourcc[i]);
  return g;
}

Bytes interface(std::uint8_t number, std::uint8_t alt, std::uint8_t endpoints,
                std::uint8_t cls, std::uint8_t subclass) {
  return {9, 0x04, number, alt, endpoints, cls, subclass, 0, 0};
}
Bytes endpoint(std::uint8_t address, std::uint8_t attributes, std::uint16_t max_packet) {
  return cat({{7, 0x05, address, attributes}, le16(max_packet), {1}});
}

// The 16-bit field after bcd stays 0 whatever blocks follow; only the number of interfaces is
// derived from the arguments.
Bytes vc_header(std::uint16_t bcd, std::uint32_t clock, const Bytes &interfaces) {
  return blk({{0x24, 0x01}, le16(bcd), le16(0), le32(clock),
              {static_cast<std::uint8_t>(interfaces.size())}, interfaces});
}
Bytes camera_terminal(std::uint8_t id, const Bytes &controls) {
  // The byte before the controls is their size, so a three-byte bitmap gives an 18-byte
  // descriptor.
  return blk({{0x24, 0x02, id}, le16(0x0201), {0, 0}, le16(10), le16(20), le16(30),
              {static_cast<std::uint8_t>(controls.size())}, controls});
}
Bytes input_terminal(std::uint8_t id, std::uint16_t type) {
  return blk({{0x24, 0x02, id}, le16(type), {0, 0}});
}
Bytes output_terminal(std::uint8_t id, std::uint8_t source) {
  return blk({{0x24, 0x03, id}, le16(0x0101), {0, source, 0}});
}
Bytes processing_unit(std::uint8_t id, std::uint8_t source, const Bytes &controls) {
  return blk({{0x24, 0x05, id, source}, le16(0),
              {static_cast<std::uint8_t>(controls.size())}, controls, {0}});
}
Bytes selector_unit(std::uint8_t id, const Bytes &sources) {
  return blk({{0x24, 0x04, id, static_cast<std::uint8_t>(sources.size())}, sources, {0}});
}
Bytes extension_unit(std::uint8_t id, const Bytes &guid, const Bytes &sources,
                     const Bytes &controls) {
  // The 4 is a literal that does not follow the arguments; the counts before sources and controls
  // do.
  return blk({{0x24, 0x06, id}, guid, {4, static_cast<std::uint8_t>(sources.size())}, sources,
              {static_cast<std::uint8_t>(controls.size())}, controls, {0}});
}

Bytes vs_input_header(std::uint8_t formats, std::uint8_t endpoint, std::uint8_t terminal,
                      std::uint8_t still_method) {
  // One zero control byte per format, matching the literal 1 that ends the fixed part as the size
  // of each entry. The descriptor is 13 bytes plus one per format.
  Bytes controls(formats, 0);
  return blk({{0x24, 0x01, formats}, le16(0), {endpoint, 0, terminal, still_method, 0, 0, 1},
              controls});
}
Bytes format_uncompressed(std::uint8_t index, std::string_view fourcc, std::uint8_t bpp,
                          std::uint8_t frames) {
  return blk({{0x24, 0x04, index, frames}, guid_of(fourcc), {bpp, 1, 16, 9, 0, 0}});
}
Bytes format_mjpeg(std::uint8_t index, std::uint8_t frames) {
  return blk({{0x24, 0x06, index, frames, 1, 1, 4, 3, 0, 0}});
}
Bytes format_frame_based(std::uint8_t index, std::string_view fourcc, std::uint8_t bpp,
                         std::uint8_t frames, std::uint8_t variable_size) {
  return blk({{0x24, 0x10, index, frames}, guid_of(fourcc), {bpp, 1, 0, 0, 0, 0, variable_size}});
}
Bytes frame(std::uint8_t subtype, std::uint8_t index, std::uint16_t w, std::uint16_t h,
            const std::vector<std::uint32_t> &intervals) {
  // The first interval doubles as the default, so an empty list makes at() throw. The frame size
  // assumes two bytes per pixel, 256 x 384 giving 196608, and is widened first because the product
  // of two 16-bit values can overflow an int.
  Bytes out = cat({{0x24, subtype, index, 0}, le16(w), le16(h), le32(1000), le32(2000),
                   le32(static_cast<std::uint32_t>(w) * h * 2), le32(intervals.at(0)),
                   {static_cast<std::uint8_t>(intervals.size())}});
  for (std::uint32_t i : intervals) out = cat({out, le32(i)});
  // Wrapped only after the intervals are appended, so the length covers them: 26 bytes plus 4 per
  // interval.
  return blk({out});
}
Bytes frame_continuous(std::uint8_t index, std::uint16_t w, std::uint16_t h,
                       std::uint32_t min, std::uint32_t max, std::uint32_t step) {
  // The 0 in place of the interval count marks a continuous range; minimum, maximum and step
  // follow instead of a list. The minimum is also the default interval.
  return blk({{0x24, 0x05, index, 0}, le16(w), le16(h), le32(1000), le32(2000),
              le32(static_cast<std::uint32_t>(w) * h * 2), le32(min), {0}, le32(min),
              le32(max), le32(step)});
}
Bytes frame_frame_based(std::uint8_t index, std::uint16_t w, std::uint16_t h,
                        std::uint32_t bytes_per_line,
                        const std::vector<std::uint32_t> &intervals) {
  // Unlike the other frame kinds this one has no frame size field, and its bytes per line come
  // after the interval count.
  Bytes out = cat({{0x24, 0x11, index, 0}, le16(w), le16(h), le32(1000), le32(2000),
                   le32(intervals.at(0)), {static_cast<std::uint8_t>(intervals.size())},
                   le32(bytes_per_line)});
  for (std::uint32_t i : intervals) out = cat({out, le32(i)});
  return blk({out});
}
Bytes still_frame(std::uint8_t endpoint,
                  const std::vector<std::pair<std::uint16_t, std::uint16_t>> &sizes,
                  const Bytes &compression) {
  Bytes out{0x24, 0x03, endpoint, static_cast<std::uint8_t>(sizes.size())};
  for (auto [w, h] : sizes) out = cat({out, le16(w), le16(h)});
  return blk({out, {static_cast<std::uint8_t>(compression.size())}, compression});
}

Bytes camera_config(const Bytes &vc_extra, const std::vector<Bytes> &vs_extras,
                    bool status_endpoint) {
  const auto count = static_cast<std::uint8_t>(1 + vs_extras.size());
  // The endpoint count announced here has to match the status endpoint appended after vc_extra.
  Bytes body = cat({interface(0, 0, status_endpoint ? 1 : 0, 0x0E, 0x01), vc_extra});
  if (status_endpoint) body = cat({body, endpoint(0x81, 0x03, 16)});
  std::uint8_t number = 1;
  for (const Bytes &extra : vs_extras) {
    // Endpoint addresses follow the interface number: the first stream gets 0x82, the second 0x83.
    // 0x81 stays reserved for the status endpoint even when that is left out.
    body = cat({body, interface(number, 0, 0, 0x0E, 0x02), extra,
                interface(number, 1, 1, 0x0E, 0x02),
                endpoint(static_cast<std::uint8_t>(0x81 + number), 0x05, 0x1400)});
    ++number;
  }
  Bytes config = cat({{9, 0x02}, le16(0), {count, 1, 0, 0x80, 250}, body});
  // The total length covers the 9-byte header too and is known only now, so it replaces the zeros
  // written above, low byte first: 300 becomes 2c 01.
  config[2] = static_cast<std::uint8_t>(config.size());
  config[3] = static_cast<std::uint8_t>(config.size() >> 8);
  return config;
}

Bytes thermal_vc(std::uint16_t bcd) {
  // The ids form a chain: terminal 1 feeds unit 2, which feeds output terminal 3. The header lists
  // streaming interface 1, the number camera_config gives its first stream.
  return cat({vc_header(bcd, 48000000, {1}), camera_terminal(1, {0x0A, 0, 0}),
              processing_unit(2, 1, {0x5B, 0x17}), output_terminal(3, 2)});
}
Bytes thermal_vs() {
  // Endpoint 0x82 and terminal 3 tie this stream to the first streaming interface and to the
  // output terminal of thermal_vc.
  return cat({vs_input_header(1, 0x82, 3, 0), format_uncompressed(1, "YUY2", 16, 1),
              frame(0x05, 1, 256, 384, {400000})});
}

}  // namespace uvc_test
