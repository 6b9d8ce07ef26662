// The VideoControl interface: finding it, its header, and the terminals and
// units that the layer keeps.
#include <cstring>

#include "c_edge.h"
#include "descriptor_walk.h"
#include "device_info_private.h"
#include "vorla_uvc.h"

namespace vorla::uvc {
namespace {

constexpr std::uint8_t kCsInterface = 0x24;
constexpr std::uint8_t kClassVideo = 0x0E;
// Accepted beside the video class when uvc_scan_control looks for the control interface.
constexpr std::uint8_t kClassVendor = 0xFF;
constexpr std::uint8_t kSubclassControl = 0x01;

// Header: bcdUVC at 3, dwClockFrequency at 7, interface numbers from 12.
constexpr std::size_t kHeaderBytes = 12;
// Input terminal: wTerminalType at 4, bControlSize at 14, bmControls at 15.
constexpr std::size_t kTerminalTypeEnd = 6;
// Reaches just past the size byte at 14; the bmControls bytes after it are checked separately
// against that size.
constexpr std::size_t kCameraTerminalBytes = 15;
// Processing unit: bControlSize at 7, bmControls at 8.
constexpr std::size_t kProcessingUnitBytes = 8;
// Selector unit: bUnitID at 3.
constexpr std::size_t kSelectorUnitBytes = 4;
// Extension unit: GUID at 4, bNrInPins at 21, bControlSize at 22 + pins.
constexpr std::size_t kExtensionUnitBytes = 22;

}  // namespace
}  // namespace vorla::uvc

using vorla::uvc::Bytes;

extern "C" {

// Takes the first interface that matches, then feeds its class-specific blocks to uvc_parse_vc in
// order. Streaming interfaces are not searched for here: they are reached through the header
// block, whose parser calls uvc_scan_streaming. An error ends the scan, but entries appended
// before it stay in `info`.
int uvc_scan_control(UvcDeviceInfo *info) {
  if (vorla::uvc::owner_of(info) == nullptr || info->config_descriptor == nullptr)
    return UVC_ERROR_INVALID_PARAM;
  const libusb_config_descriptor &config = *info->config_descriptor;
  const libusb_interface_descriptor *control = nullptr;
  int position = 0;
  for (; position < config.bNumInterfaces; ++position) {
    const libusb_interface &iface = config.interface[position];
    // Alternate setting 0 is read below, so an interface without one is passed over.
    if (iface.num_altsetting < 1) continue;
    const libusb_interface_descriptor &alt = iface.altsetting[0];
    if ((alt.bInterfaceClass == vorla::uvc::kClassVideo ||
         alt.bInterfaceClass == vorla::uvc::kClassVendor) &&
        alt.bInterfaceSubClass == vorla::uvc::kSubclassControl) {
      control = &alt;
      break;
    }
  }
  if (control == nullptr) return UVC_ERROR_INVALID_DEVICE;

  // This is the index into config.interface, not the descriptor's bInterfaceNumber. bNumInterfaces
  // is a single byte, so the cast loses nothing.
  info->control_interface.interface_index = static_cast<uint8_t>(position);
  // Only the first endpoint is considered; without one, status_endpoint keeps its earlier value.
  if (control->bNumEndpoints > 0 && control->endpoint != nullptr)
    info->control_interface.status_endpoint = control->endpoint[0].bEndpointAddress;

  return vorla::uvc::walk_blocks(vorla::uvc::extra_bytes(*control), [&](Bytes block) {
    return uvc_parse_vc(info, block.data(), block.size());
  });
}

// Dispatches one block by its subtype byte. Output terminals are accepted but not stored, and an
// unknown subtype refuses the device, whereas uvc_parse_vs skips unknown ones. Each parser called
// from here repeats the owner and length checks, so it does not depend on having been reached this
// way.
int uvc_parse_vc(UvcDeviceInfo *info, const uint8_t *data, size_t size) {
  if (vorla::uvc::owner_of(info) == nullptr) return UVC_ERROR_INVALID_PARAM;
  const Bytes block = vorla::uvc::block_bytes(data, size);
  // Without a subtype there is nothing to dispatch on.
  if (block.size() < 3 || block[1] != vorla::uvc::kCsInterface) return UVC_SUCCESS;
  switch (block[2]) {
    case UVC_VC_HEADER:
      return uvc_parse_vc_header(info, block.data(), block.size());
    case UVC_VC_INPUT_TERMINAL:
      return uvc_parse_vc_input_terminal(info, block.data(), block.size());
    case UVC_VC_OUTPUT_TERMINAL:
      return UVC_SUCCESS;
    case UVC_VC_SELECTOR_UNIT:
      return uvc_parse_vc_selector_unit(info, block.data(), block.size());
    case UVC_VC_PROCESSING_UNIT:
      return uvc_parse_vc_processing_unit(info, block.data(), block.size());
    case UVC_VC_EXTENSION_UNIT:
      return uvc_parse_vc_extension_unit(info, block.data(), block.size());
    default:
      return UVC_ERROR_INVALID_DEVICE;
  }
}

// Records the version and clock, then scans each streaming interface the header lists. bcdUVC is
// stored before the version is judged, so it remains readable after UVC_ERROR_NOT_SUPPORTED.
int uvc_parse_vc_header(UvcDeviceInfo *info, const uint8_t *data, size_t size) {
  if (vorla::uvc::owner_of(info) == nullptr) return UVC_ERROR_INVALID_PARAM;
  const Bytes block = vorla::uvc::block_bytes(data, size);
  if (block.size() < vorla::uvc::kHeaderBytes) return UVC_ERROR_INVALID_DEVICE;
  const uint16_t bcd = vorla::uvc::u16_at(block, 3);
  info->control_interface.bcdUVC = bcd;
  switch (bcd) {
    case 0x0100:
    case 0x010A:
      info->control_interface.dwClockFrequency = vorla::uvc::u32_at(block, 7);
      break;
    // For this version bytes 7 to 10 are ignored and the clock is set to 0.
    case 0x0110:
      info->control_interface.dwClockFrequency = 0;
      break;
    default:
      return UVC_ERROR_NOT_SUPPORTED;
  }
  // The block's length decides how many entries are followed: 14 bytes give the entries at 12 and
  // 13, while 12 bytes give none and still succeed. The first failing interface ends the loop and,
  // through walk_blocks, the whole scan.
  for (size_t i = vorla::uvc::kHeaderBytes; i < block.size(); ++i) {
    const int r = uvc_scan_streaming(info, block[i]);
    if (r != UVC_SUCCESS) return r;
  }
  return UVC_SUCCESS;
}

// Keeps camera terminals only. Other types succeed after the six bytes needed to read the type, so
// the longer camera length is demanded only once the type is known.
int uvc_parse_vc_input_terminal(UvcDeviceInfo *info, const uint8_t *data, size_t size) {
  UvcDeviceInfoPrivate *owner = vorla::uvc::owner_of(info);
  if (owner == nullptr) return UVC_ERROR_INVALID_PARAM;
  const Bytes block = vorla::uvc::block_bytes(data, size);
  if (block.size() < vorla::uvc::kTerminalTypeEnd) return UVC_ERROR_INVALID_DEVICE;
  const uint16_t type = vorla::uvc::u16_at(block, 4);
  if (type != UVC_ITT_CAMERA) return UVC_SUCCESS;
  if (block.size() < vorla::uvc::kCameraTerminalBytes) return UVC_ERROR_INVALID_DEVICE;
  const size_t control_size = block[14];
  // All announced control bytes must be present, even those beyond the 8 that controls_at keeps. A
  // size of 3 needs a block of at least 18 bytes.
  if (!vorla::uvc::fits(block, 15, control_size)) return UVC_ERROR_INVALID_DEVICE;
  return vorla::uvc::guarded([&] {
    // Every length check comes before this point, so a refused block leaves no half-filled entry
    // behind.
    UvcInputTerminal &term = owner->input_terminals.emplace_back();
    term.bTerminalID = block[3];
    term.wTerminalType = type;
    term.wObjectiveFocalLengthMin = vorla::uvc::u16_at(block, 8);
    term.wObjectiveFocalLengthMax = vorla::uvc::u16_at(block, 10);
    term.wOcularFocalLength = vorla::uvc::u16_at(block, 12);
    term.bmControls = vorla::uvc::controls_at(block, 15, control_size);
    vorla::uvc::append_node(*owner, info->control_interface.input_terminals, &term);
    return static_cast<int>(UVC_SUCCESS);
  });
}

// Only the unit's ID is kept, so four bytes are enough and the input pins are not read.
int uvc_parse_vc_selector_unit(UvcDeviceInfo *info, const uint8_t *data, size_t size) {
  UvcDeviceInfoPrivate *owner = vorla::uvc::owner_of(info);
  if (owner == nullptr) return UVC_ERROR_INVALID_PARAM;
  const Bytes block = vorla::uvc::block_bytes(data, size);
  if (block.size() < vorla::uvc::kSelectorUnitBytes) return UVC_ERROR_INVALID_DEVICE;
  return vorla::uvc::guarded([&] {
    UvcSelectorUnit &unit = owner->selector_units.emplace_back();
    unit.bUnitID = block[3];
    vorla::uvc::append_node(*owner, info->control_interface.selector_units, &unit);
    return static_cast<int>(UVC_SUCCESS);
  });
}

// Works like the camera terminal, with the size byte at 7 and the bits from 8. A size of 2 with
// bytes 0x7F 0x14 gives bmControls 0x147F and needs at least 10 bytes.
int uvc_parse_vc_processing_unit(UvcDeviceInfo *info, const uint8_t *data, size_t size) {
  UvcDeviceInfoPrivate *owner = vorla::uvc::owner_of(info);
  if (owner == nullptr) return UVC_ERROR_INVALID_PARAM;
  const Bytes block = vorla::uvc::block_bytes(data, size);
  if (block.size() < vorla::uvc::kProcessingUnitBytes) return UVC_ERROR_INVALID_DEVICE;
  const size_t control_size = block[7];
  if (!vorla::uvc::fits(block, 8, control_size)) return UVC_ERROR_INVALID_DEVICE;
  return vorla::uvc::guarded([&] {
    UvcProcessingUnit &unit = owner->processing_units.emplace_back();
    unit.bUnitID = block[3];
    unit.bSourceID = block[4];
    unit.bmControls = vorla::uvc::controls_at(block, 8, control_size);
    vorla::uvc::append_node(*owner, info->control_interface.processing_units, &unit);
    return static_cast<int>(UVC_SUCCESS);
  });
}

// The pin count moves everything after byte 21, so the block is checked in three steps, each
// making the next read possible. With 1 pin the control size is at 23 and the bits start at 24; a
// control size of 2 then needs at least 26 bytes.
int uvc_parse_vc_extension_unit(UvcDeviceInfo *info, const uint8_t *data, size_t size) {
  UvcDeviceInfoPrivate *owner = vorla::uvc::owner_of(info);
  if (owner == nullptr) return UVC_ERROR_INVALID_PARAM;
  const Bytes block = vorla::uvc::block_bytes(data, size);
  if (block.size() < vorla::uvc::kExtensionUnitBytes) return UVC_ERROR_INVALID_DEVICE;
  const size_t pins = block[21];
  // bControlSize sits after the pins' source IDs, bmControls after it.
  if (!vorla::uvc::fits(block, 22 + pins, 1)) return UVC_ERROR_INVALID_DEVICE;
  const size_t control_size = block[22 + pins];
  if (!vorla::uvc::fits(block, 23 + pins, control_size)) return UVC_ERROR_INVALID_DEVICE;
  return vorla::uvc::guarded([&] {
    UvcExtensionUnit &unit = owner->extension_units.emplace_back();
    unit.bUnitID = block[3];
    // Bytes 4 to 19 are copied in descriptor order, without swapping the GUID's parts. The 22-byte
    // minimum covers them.
    std::memcpy(unit.guidExtensionCode, block.subspan(4, 16).data(), 16);
    unit.bmControls = vorla::uvc::controls_at(block, 23 + pins, control_size);
    vorla::uvc::append_node(*owner, info->control_interface.extension_units, &unit);
    return static_cast<int>(UVC_SUCCESS);
  });
}

}  // extern "C"
