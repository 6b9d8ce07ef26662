// Fuzz target: arbitrary configuration descriptor bytes through the
// descriptor walk, the way a device's bytes reach it. Every record of a tree
// that parses is read back, so that a pointer or length gone wrong shows
// under the sanitizers.
#include <cstddef>
#include <cstdint>

#include "device_info_private.h"
#include "vorla_uvc.h"

namespace {

std::uint64_t touch(const UvcDeviceInfo &info) {
  std::uint64_t sum = info.control_interface.bcdUVC + info.control_interface.dwClockFrequency;
  const UvcControlInterface &vc = info.control_interface;
  for (const UvcInputTerminal *t = vc.input_terminals; t; t = t->next) sum += t->bmControls;
  for (const UvcProcessingUnit *u = vc.processing_units; u; u = u->next) sum += u->bmControls;
  for (const UvcExtensionUnit *u = vc.extension_units; u; u = u->next)
    sum += u->bmControls + u->guidExtensionCode[15];
  for (const UvcSelectorUnit *u = vc.selector_units; u; u = u->next) sum += u->bUnitID;
  for (const UvcStreamingInterface *s = info.streaming_interfaces; s; s = s->next) {
    sum += s->bEndpointAddress;
    for (const UvcFormatDesc *f = s->format_descs; f; f = f->next) {
      sum += f->guidFormat[15] + (f->parent == s);
      for (const UvcFrameDesc *fr = f->frames; fr; fr = fr->next) {
        sum += fr->wWidth + (fr->parent == f);
        if (fr->interval_list != nullptr)
          for (const std::uint32_t *i = fr->interval_list; *i != 0; ++i) sum += *i;
      }
      for (const UvcStillFrameDesc *st = f->still_frames; st; st = st->next) {
        for (const UvcStillFrameRes *r = st->image_sizes; r; r = r->next) sum += r->wWidth;
        for (std::size_t i = 0; i < st->bNumCompressionPattern; ++i) sum += st->compression[i];
      }
    }
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  UvcDeviceInfo *info = nullptr;
  if (uvc_parse_config_bytes(data, size, &info) == UVC_SUCCESS) {
    volatile std::uint64_t sink = touch(*info);
    (void)sink;
    uvc_free_device_info(info);
  } else if (info != nullptr) {
    __builtin_trap();  // a failure must hand out nothing
  }
  return 0;
}
