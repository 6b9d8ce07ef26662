// Parsing configuration bytes into an owned tree, and reading the tree's
// lists as vectors.
#pragma once

#include <memory>
#include <vector>

#include "config_builder.h"
#include "device_info_private.h"
#include "vorla_uvc.h"

namespace uvc_test {

// Puts the C parser's result under a unique_ptr that releases it through uvc_free_device_info, so
// a test that stops early still gives the tree back. The list helpers return pointers into that
// tree, which stay valid while the InfoPtr lives. describe walks from the control interface down
// to formats, frames and still images with those helpers and writes text, so that two trees can be
// compared as two strings.
struct InfoFree {
  void operator()(UvcDeviceInfo *info) const { uvc_free_device_info(info); }
};
using InfoPtr = std::unique_ptr<UvcDeviceInfo, InfoFree>;

// Parses `config`; on failure the result code and an empty pointer.
inline std::pair<int, InfoPtr> parse(const Bytes &config) {
  // Starts null so that a parse that fails without setting it gives an empty pointer; unique_ptr
  // does not call its deleter on null.
  UvcDeviceInfo *info = nullptr;
  const int r = uvc_parse_config_bytes(config.data(), config.size(), &info);
  return {r, InfoPtr(info)};
}

// Keeps the list's own order; a null head gives an empty vector.
template <typename Node>
std::vector<const Node *> nodes(const Node *head) {
  std::vector<const Node *> out;
  for (; head != nullptr; head = head->next) out.push_back(head);
  return out;
}

inline std::vector<std::uint32_t> intervals(const UvcFrameDesc &frame) {
  std::vector<std::uint32_t> out;
  if (frame.interval_list == nullptr) return out;
  // The bound is inclusive, so the list must hold bFrameIntervalType + 1 values: a count of 2
  // reads entries 0, 1 and 2, and a count of 0 still reads one.
  for (std::size_t i = 0; i <= frame.bFrameIntervalType; ++i) out.push_back(frame.interval_list[i]);
  return out;
}

}  // namespace uvc_test

#include <sstream>
#include <string>

namespace uvc_test {

// Every field of a tree as text, for comparing two trees whole.
inline std::string describe(const UvcDeviceInfo &info) {
  std::ostringstream out;
  const UvcControlInterface &vc = info.control_interface;
  // Byte-sized fields go through int() because a stream prints a std::uint8_t as a character.
  out << "vc bcd=" << vc.bcdUVC << " clock=" << vc.dwClockFrequency
      << " status=" << int(vc.status_endpoint) << " index=" << int(vc.interface_index) << "\n";
  for (const auto *t : nodes(vc.input_terminals))
    out << " it " << int(t->bTerminalID) << " " << t->wTerminalType << " "
        << t->wObjectiveFocalLengthMin << " " << t->wObjectiveFocalLengthMax << " "
        << t->wOcularFocalLength << " " << t->bmControls << "\n";
  for (const auto *u : nodes(vc.processing_units))
    out << " pu " << int(u->bUnitID) << " " << int(u->bSourceID) << " " << u->bmControls << "\n";
  for (const auto *u : nodes(vc.selector_units)) out << " su " << int(u->bUnitID) << "\n";
  for (const auto *u : nodes(vc.extension_units)) {
    out << " xu " << int(u->bUnitID) << " " << u->bmControls << " guid";
    for (std::uint8_t b : u->guidExtensionCode) out << " " << int(b);
    out << "\n";
  }
  // Formats, frames and still images are written inside the loop of their owner, so an item moved
  // to another owner changes the text even if its own fields stay equal.
  for (const auto *s : nodes(info.streaming_interfaces)) {
    out << "vs " << int(s->bInterfaceNumber) << " ep=" << int(s->bEndpointAddress)
        << " link=" << int(s->bTerminalLink) << " still=" << int(s->bStillCaptureMethod) << "\n";
    for (const auto *f : nodes(s->format_descs)) {
      out << " format " << f->bDescriptorSubtype << " " << int(f->bFormatIndex) << " "
          << int(f->bNumFrameDescriptors) << " bpp=" << int(f->bBitsPerPixel) << " "
          << int(f->bDefaultFrameIndex) << " " << int(f->bAspectRatioX) << " "
          << int(f->bAspectRatioY) << " " << int(f->bmInterlaceFlags) << " "
          << int(f->bCopyProtect) << " " << int(f->bVariableSize) << " guid";
      for (std::uint8_t b : f->guidFormat) out << " " << int(b);
      out << "\n";
      for (const auto *fr : nodes(f->frames)) {
        out << "  frame " << fr->bDescriptorSubtype << " " << int(fr->bFrameIndex) << " "
            << int(fr->bmCapabilities) << " " << fr->wWidth << "x" << fr->wHeight << " "
            << fr->dwMinBitRate << " " << fr->dwMaxBitRate << " "
            << fr->dwMaxVideoFrameBufferSize << " " << fr->dwDefaultFrameInterval << " "
            << fr->dwMinFrameInterval << " " << fr->dwMaxFrameInterval << " "
            << fr->dwFrameIntervalStep << " " << int(fr->bFrameIntervalType) << " "
            << fr->dwBytesPerLine << " intervals";
        // A frame without an interval list leaves the bare word, which differs from a list with
        // values.
        for (std::uint32_t i : intervals(*fr)) out << " " << i;
        out << "\n";
      }
      for (const auto *st : nodes(f->still_frames)) {
        out << "  still " << int(st->bEndpointAddress);
        for (const auto *r : nodes(st->image_sizes))
          out << " " << int(r->bResolutionIndex) << ":" << r->wWidth << "x" << r->wHeight;
        out << " compression";
        for (int i = 0; i < st->bNumCompressionPattern; ++i) out << " " << int(st->compression[i]);
        out << "\n";
      }
    }
  }
  return out.str();
}

}  // namespace uvc_test
