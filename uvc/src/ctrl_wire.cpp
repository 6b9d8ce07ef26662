// Serialising the probe/commit and still controls.
#include "ctrl_wire.h"

#include "byte_reader.h"

namespace vorla::uvc {
namespace {

// Writes little-endian values one after another into a fixed array.
template <std::size_t N>
class WireWriter {
 public:
  explicit WireWriter(std::array<std::uint8_t, N> &out) : out_(out) {}
  // Emits the low `width` bytes, least significant first: put(0x0110, 2) writes 0x10, then 0x01.
  // Higher bytes of `value` are dropped. Nothing compares pos_ with N, so the widths passed for
  // one record must not add up to more than N, and a width above 8 would shift past the 64-bit
  // value.
  void put(std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
      out_[pos_++] = static_cast<std::uint8_t>(value >> (8 * i));
  }

 private:
  std::array<std::uint8_t, N> &out_;
  std::size_t pos_ = 0;
};

}  // namespace

StreamCtrlWire serialize(const UvcStreamCtrl &c) {
  StreamCtrlWire wire{};
  // N is deduced from the array type. The widths below add up to 34: 26 up to
  // dwMaxPayloadTransferSize, then 4 and four single bytes.
  WireWriter w(wire);
  w.put(c.bmHint, 2);
  w.put(c.bFormatIndex, 1);
  w.put(c.bFrameIndex, 1);
  w.put(c.dwFrameInterval, 4);
  w.put(c.wKeyFrameRate, 2);
  w.put(c.wPFrameRate, 2);
  w.put(c.wCompQuality, 2);
  w.put(c.wCompWindowSize, 2);
  w.put(c.wDelay, 2);
  w.put(c.dwMaxVideoFrameSize, 4);
  w.put(c.dwMaxPayloadTransferSize, 4);
  w.put(c.dwClockFrequency, 4);
  w.put(c.bmFramingInfo, 1);
  w.put(c.bPreferedVersion, 1);
  w.put(c.bMinVersion, 1);
  w.put(c.bMaxVersion, 1);
  return wire;
}

void deserialize(std::span<const std::uint8_t> wire, UvcStreamCtrl &c) {
  const Bytes b = wire;
  // A shorter record changes nothing in `c`, and the caller gets no sign of it.
  if (b.size() < kStreamCtrlShort) return;
  c.bmHint = u16_at(b, 0);
  c.bFormatIndex = u8_at(b, 2);
  c.bFrameIndex = u8_at(b, 3);
  c.dwFrameInterval = u32_at(b, 4);
  c.wKeyFrameRate = u16_at(b, 8);
  c.wPFrameRate = u16_at(b, 10);
  c.wCompQuality = u16_at(b, 12);
  c.wCompWindowSize = u16_at(b, 14);
  c.wDelay = u16_at(b, 16);
  c.dwMaxVideoFrameSize = u32_at(b, 18);
  c.dwMaxPayloadTransferSize = u32_at(b, 22);
  // Lengths from 26 to 33 count as the short form; a partial tail is not read.
  if (b.size() < kStreamCtrlLong) return;
  c.dwClockFrequency = u32_at(b, 26);
  c.bmFramingInfo = u8_at(b, 30);
  c.bPreferedVersion = u8_at(b, 31);
  c.bMinVersion = u8_at(b, 32);
  c.bMaxVersion = u8_at(b, 33);
}

StillCtrlWire serialize(const UvcStillCtrl &c) {
  StillCtrlWire wire{};
  WireWriter w(wire);
  // The widths add up to 11, which is kStillCtrlBytes.
  w.put(c.bFormatIndex, 1);
  w.put(c.bFrameIndex, 1);
  w.put(c.bCompressionIndex, 1);
  w.put(c.dwMaxVideoFrameSize, 4);
  w.put(c.dwMaxPayloadTransferSize, 4);
  return wire;
}

// The span's fixed extent guarantees 11 bytes, so no length check is needed.
void deserialize(std::span<const std::uint8_t, kStillCtrlBytes> wire, UvcStillCtrl &c) {
  const Bytes b = wire;
  c.bFormatIndex = u8_at(b, 0);
  c.bFrameIndex = u8_at(b, 1);
  c.bCompressionIndex = u8_at(b, 2);
  c.dwMaxVideoFrameSize = u32_at(b, 3);
  c.dwMaxPayloadTransferSize = u32_at(b, 7);
}

}  // namespace vorla::uvc
