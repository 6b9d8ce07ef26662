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

// How long one control transfer of negotiation (probe, commit, still
// controls and trigger) may take before it fails with LIBUSB_ERROR_TIMEOUT.
// Devices answer in milliseconds; one that does not answer at all would
// otherwise hold the caller (and the Python interpreter above it) forever.
inline constexpr unsigned kControlTimeoutMs = 1000;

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

// Takes the answer of a GET of the stream control: `received` is what the
// transfer returned (libusb's error, or the number of bytes the device sent
// into `answer`, which holds the `asked` bytes of the request). The device
// decides how much it sends, so:
//  - an error is returned as it is, and `ctrl` is left unchanged;
//  - fewer than 26 bytes are no record at all: UVC_ERROR_IO, `ctrl`
//    unchanged (an empty answer must not read as success);
//  - 26 to 33 bytes of a 34-byte request (a UVC 1.1 device sending the
//    UVC 1.0 block): the 26 common fields are taken, and dwClockFrequency
//    and the one-byte fields after it keep the values they had instead of
//    reading as zeros the device never sent.
// Returns UVC_SUCCESS when a record was taken.
int take_stream_ctrl_answer(UvcDeviceHandle *devh, std::span<const std::uint8_t> answer,
                            int received, UvcStreamCtrl &ctrl);

// The streaming interface of the tree with this interface number, or null.
UvcStreamingInterface *find_streaming_interface(UvcDeviceHandle *devh,
                                                std::uint8_t interface_number);

}  // namespace vorla::uvc
