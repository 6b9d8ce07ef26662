// Wire forms of the VideoStreaming probe/commit and still probe/commit
// controls: little-endian fields in record order, nothing between them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "vorla_uvc.h"

namespace vorla::uvc {

// Stream control lengths: UVC 1.0/1.0a devices use the first 26 bytes
// (bmHint to dwMaxPayloadTransferSize), UVC 1.1 devices 34 (to bMaxVersion).
inline constexpr std::size_t kStreamCtrlShort = 26;
inline constexpr std::size_t kStreamCtrlLong = 34;
inline constexpr std::size_t kStillCtrlBytes = 11;
inline constexpr std::uint16_t kBcdUvc11 = 0x0110;

using StreamCtrlWire = std::array<std::uint8_t, kStreamCtrlLong>;
using StillCtrlWire = std::array<std::uint8_t, kStillCtrlBytes>;

constexpr std::size_t stream_ctrl_length(std::uint16_t bcd_uvc) {
  return bcd_uvc < kBcdUvc11 ? kStreamCtrlShort : kStreamCtrlLong;
}

// All 34 bytes; the caller sends the first stream_ctrl_length() of them.
StreamCtrlWire serialize(const UvcStreamCtrl &ctrl);

// Reads the 26 common fields and, when `wire` holds 34 bytes, also
// dwClockFrequency and the four one-byte fields after it; fields outside
// `wire` are left as they are.
void deserialize(std::span<const std::uint8_t> wire, UvcStreamCtrl &ctrl);

StillCtrlWire serialize(const UvcStillCtrl &ctrl);
void deserialize(std::span<const std::uint8_t, kStillCtrlBytes> wire, UvcStillCtrl &ctrl);

}  // namespace vorla::uvc
