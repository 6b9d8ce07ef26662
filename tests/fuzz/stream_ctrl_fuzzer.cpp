// Fuzz target: the stream control record as a device answers a GET of the
// probe or commit control, taken into the caller's record the way
// uvc_query_stream_ctrl takes it. The device decides how many bytes it sends
// and what they say; a plain model of the rules runs alongside and the record
// must match it field by field, so that a field taken from bytes the device
// never sent fails as surely as a buffer overrun.
//
// Input: [received][received is an error when bit 7 of this byte is set]
//        [34 answer bytes][configuration descriptor bytes...]
// The configuration gives the descriptor tree: its class version decides the
// request length (26 or 34 bytes), its frames the frame-size fix-up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ctrl_wire.h"
#include "device_info_private.h"
#include "device_tree_input.hpp"
#include "negotiation.h"
#include "vorla_uvc.h"

namespace {

constexpr std::size_t kHead = 2 + vorla::uvc::kStreamCtrlLong;

std::uint32_t le(const std::uint8_t *p, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}

// A record whose every byte is 0xA5, so that a field left alone is told from
// one written with zeros.
UvcStreamCtrl patterned() {
  UvcStreamCtrl c;
  std::memset(&c, 0xA5, sizeof c);
  return c;
}

bool same(const UvcStreamCtrl &a, const UvcStreamCtrl &b) {
  return a.bmHint == b.bmHint && a.bFormatIndex == b.bFormatIndex &&
         a.bFrameIndex == b.bFrameIndex && a.dwFrameInterval == b.dwFrameInterval &&
         a.wKeyFrameRate == b.wKeyFrameRate && a.wPFrameRate == b.wPFrameRate &&
         a.wCompQuality == b.wCompQuality && a.wCompWindowSize == b.wCompWindowSize &&
         a.wDelay == b.wDelay && a.dwMaxVideoFrameSize == b.dwMaxVideoFrameSize &&
         a.dwMaxPayloadTransferSize == b.dwMaxPayloadTransferSize &&
         a.dwClockFrequency == b.dwClockFrequency && a.bmFramingInfo == b.bmFramingInfo &&
         a.bPreferedVersion == b.bPreferedVersion && a.bMinVersion == b.bMinVersion &&
         a.bMaxVersion == b.bMaxVersion && a.bInterfaceNumber == b.bInterfaceNumber;
}

// The frame buffer size of the first frame (interfaces and formats in tree
// order) with these indexes, or none.
bool frame_buffer_size(const UvcDeviceInfo &info, std::uint8_t format, std::uint8_t frame,
                       std::uint32_t &size) {
  for (const UvcStreamingInterface *s = info.streaming_interfaces; s; s = s->next)
    for (const UvcFormatDesc *f = s->format_descs; f; f = f->next) {
      if (f->bFormatIndex != format) continue;
      for (const UvcFrameDesc *fr = f->frames; fr; fr = fr->next)
        if (fr->bFrameIndex == frame) {
          size = fr->dwMaxVideoFrameBufferSize;
          return true;
        }
    }
  return false;
}

// What the record must hold after the answer, written plainly from the
// rules; returns the expected result.
int expect(const UvcDeviceInfo &info, const std::uint8_t *answer, std::size_t asked,
           int received, UvcStreamCtrl &c) {
  if (received < 0) return received;
  std::size_t got = static_cast<std::size_t>(received);
  if (got > asked) got = asked;
  if (got < 26) return UVC_ERROR_IO;
  c.bmHint = static_cast<std::uint16_t>(le(answer, 2));
  c.bFormatIndex = answer[2];
  c.bFrameIndex = answer[3];
  c.dwFrameInterval = le(answer + 4, 4);
  c.wKeyFrameRate = static_cast<std::uint16_t>(le(answer + 8, 2));
  c.wPFrameRate = static_cast<std::uint16_t>(le(answer + 10, 2));
  c.wCompQuality = static_cast<std::uint16_t>(le(answer + 12, 2));
  c.wCompWindowSize = static_cast<std::uint16_t>(le(answer + 14, 2));
  c.wDelay = static_cast<std::uint16_t>(le(answer + 16, 2));
  c.dwMaxVideoFrameSize = le(answer + 18, 4);
  c.dwMaxPayloadTransferSize = le(answer + 22, 4);
  if (got >= 34) {
    c.dwClockFrequency = le(answer + 26, 4);
    c.bmFramingInfo = answer[30];
    c.bPreferedVersion = answer[31];
    c.bMinVersion = answer[32];
    c.bMaxVersion = answer[33];
  } else if (asked == 26) {
    // A UVC 1.0 block has no clock: the header's.
    c.dwClockFrequency = info.control_interface.dwClockFrequency;
  }  // else a short answer to a 34-byte request: the rest stays as it was
  std::uint32_t size = 0;
  if (c.dwMaxVideoFrameSize == 0 && frame_buffer_size(info, c.bFormatIndex, c.bFrameIndex, size))
    c.dwMaxVideoFrameSize = size;
  return UVC_SUCCESS;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  UvcDeviceInfo *info = fuzz::device_tree_after(data, size, kHead);
  if (info == nullptr) return 0;
  UvcDeviceHandle devh{};
  devh.info = info;

  const std::size_t asked = vorla::uvc::stream_ctrl_length(info->control_interface.bcdUVC);
  // Only the bytes of the request exist: the sanitizers see any read past them.
  std::vector<std::uint8_t> answer(data + 2, data + 2 + asked);
  const int received = (data[1] & 0x80) != 0 ? -static_cast<int>(data[0] % 12) - 1 : data[0];

  UvcStreamCtrl got = patterned();
  UvcStreamCtrl want = patterned();
  const int r = vorla::uvc::take_stream_ctrl_answer(&devh, answer, received, got);
  const int expected = expect(*info, data + 2, asked, received, want);
  if (r != expected || !same(got, want)) __builtin_trap();

  uvc_free_device_info(info);
  return 0;
}
