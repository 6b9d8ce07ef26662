// Steps of stream negotiation shared by the negotiation and streaming code,
// and the interval rule as a plain function.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "vorla_uvc.h"

namespace vorla::uvc {

// Class-specific requests to an interface (bmRequestType).
inline constexpr std::uint8_t kRequestOut = 0x21;
inline constexpr std::uint8_t kRequestIn = 0xA1;

// VideoStreaming control selectors.
inline constexpr std::uint8_t kVsProbeControl = 0x01;
inline constexpr std::uint8_t kVsCommitControl = 0x02;
inline constexpr std::uint8_t kVsStillProbeControl = 0x03;
inline constexpr std::uint8_t kVsStillCommitControl = 0x04;
inline constexpr std::uint8_t kVsStillImageTriggerControl = 0x05;

// Control transfers of negotiation wait as long as the device needs.
inline constexpr unsigned kNoTimeout = 0;

// The still capture method that the layer supports: the host asks for a
// still frame through the still image trigger control and the device sends
// it within the video stream.
inline constexpr std::uint8_t kStillMethodTrigger = 2;

// The frame interval (100 ns units) to request for `fps` frames per second
// from `frame`, or none when the frame offers no such rate.
//  - Discrete intervals: the first interval i with 10000000 / i == fps; with
//    fps 0 the first interval. Intervals of 0 end the list.
//  - Continuous range: i = 10000000 / fps when it lies in the range on a
//    step. With fps 0 (any rate) the default interval when it lies in the
//    range, else the minimum. A step of 0 admits only the minimum.
// A negative fps matches nothing.
std::optional<std::uint32_t> choose_interval(const UvcFrameDesc &frame, int fps);

// Takes a stream control read from the device (26 or 34 bytes, by the
// device's class version) into `ctrl`: the fields the wire form holds, the
// clock from the VideoControl header for the 26-byte form, and the frame
// descriptor's dwMaxVideoFrameBufferSize when the device left
// dwMaxVideoFrameSize at 0.
void absorb_stream_ctrl(UvcDeviceHandle *devh, std::span<const std::uint8_t> wire,
                        UvcStreamCtrl &ctrl);

// The streaming interface of the tree with this interface number, or null.
UvcStreamingInterface *find_streaming_interface(UvcDeviceHandle *devh,
                                                std::uint8_t interface_number);

}  // namespace vorla::uvc
