// Configuration descriptor bytes to libusb's record layout, grouping the
// descriptors as libusb does: class-specific descriptors after an interface
// descriptor become that alternate setting's extra bytes, those after an
// endpoint descriptor the endpoint's; consecutive interface descriptors with
// one bInterfaceNumber are the alternate settings of one interface.
#include "raw_config.h"

#include <algorithm>

#include "byte_reader.h"

namespace vorla::uvc {
namespace {

constexpr std::size_t kHeaderBytes = 2;
constexpr std::size_t kConfigBytes = LIBUSB_DT_CONFIG_SIZE;
constexpr std::size_t kInterfaceBytes = LIBUSB_DT_INTERFACE_SIZE;
constexpr std::size_t kEndpointBytes = LIBUSB_DT_ENDPOINT_SIZE;
constexpr std::size_t kAudioEndpointBytes = LIBUSB_DT_ENDPOINT_AUDIO_SIZE;
constexpr int kMaxInterfaces = 32;
constexpr int kMaxEndpoints = 32;

// These types end a run of extra bytes, since each opens or closes a level of the configuration
// tree; other types are carried along as raw bytes.
bool is_structural(std::uint8_t type) {
  return type == LIBUSB_DT_ENDPOINT || type == LIBUSB_DT_INTERFACE ||
         type == LIBUSB_DT_CONFIG || type == LIBUSB_DT_DEVICE;
}

// Callers treat the two failures differently: kShort ends the walk but keeps what was read so far,
// while kInvalid makes parse() refuse the whole configuration.
enum class Skip { kOk, kShort, kInvalid };

// Skips class- and vendor-specific descriptors up to the next structural
// one; `pos` ends on it. kShort: a descriptor runs past the end (libusb
// stops parsing there); kInvalid: a descriptor shorter than its header.
Skip skip_extra(Bytes bytes, std::size_t &pos) {
  // Needs pos <= bytes.size(), or the unsigned subtraction wraps. With fewer than two bytes left
  // the result is kOk and pos may rest on a stray byte, so callers check again before reading.
  while (bytes.size() - pos >= kHeaderBytes) {
    const std::size_t length = bytes[pos];
    // This check also guarantees progress: a zero length would leave pos where it is and loop
    // forever.
    if (length < kHeaderBytes) return Skip::kInvalid;
    if (length > bytes.size() - pos) return Skip::kShort;
    if (is_structural(bytes[pos + 1])) break;
    pos += length;
  }
  return Skip::kOk;
}

}  // namespace

// One cursor, pos, moves through nested loops over interfaces, alternate settings and endpoints,
// filling owned storage; link() then sets the pointers. The descriptor points into the returned
// object and is valid only as long as it lives.
std::unique_ptr<RawConfig> RawConfig::parse(std::span<const std::uint8_t> input) {
  if (input.size() < kConfigBytes) return nullptr;
  const std::size_t total = u16_at(input, 2);
  if (input[1] != LIBUSB_DT_CONFIG || input[0] < kConfigBytes ||
      total < kConfigBytes)
    return nullptr;
  // The smaller size wins: 60 input bytes with a total of 40 are read as 40, and 30 with a total
  // of 40 as 30. wTotalLength still reports the declared 40.
  const Bytes bytes = input.first(std::min(input.size(), total));
  // Keeps the starting pos, which is bLength, within bytes, as the remaining-size subtractions
  // below require.
  if (input[0] > bytes.size()) return nullptr;

  auto raw = std::make_unique<RawConfig>();
  libusb_config_descriptor &config = raw->config_;
  config.bLength = bytes[0];
  config.bDescriptorType = bytes[1];
  config.wTotalLength = static_cast<std::uint16_t>(total);
  config.bNumInterfaces = bytes[4];
  config.bConfigurationValue = bytes[5];
  config.iConfiguration = bytes[6];
  config.bmAttributes = bytes[7];
  config.MaxPower = bytes[8];
  if (config.bNumInterfaces > kMaxInterfaces) return nullptr;

  std::size_t pos = config.bLength;
  int parsed_interfaces = 0;
  for (; parsed_interfaces < config.bNumInterfaces; ++parsed_interfaces) {
    const std::size_t begin = pos;
    const Skip skip = skip_extra(bytes, pos);
    if (skip == Skip::kInvalid) return nullptr;
    if (skip == Skip::kShort) break;
    // Only the first non-empty run is kept as the configuration's extra bytes; a later one is
    // skipped without being stored.
    if (pos > begin && raw->config_extra_.empty())
      raw->config_extra_.assign(bytes.begin() + begin, bytes.begin() + pos);

    Interface &iface = raw->interfaces_.emplace_back();
    // -1 means no alternate setting read yet; it cannot clash with a real number, which is 0 to
    // 255.
    int interface_number = -1;
    bool stop = false;
    while (bytes.size() - pos >= kInterfaceBytes) {
      const Bytes desc = bytes.subspan(pos);
      if (desc[1] != LIBUSB_DT_INTERFACE) break;
      if (desc[0] < kInterfaceBytes) return nullptr;
      if (desc[0] > desc.size()) { stop = true; break; }
      if (desc[4] > kMaxEndpoints) return nullptr;
      // pos stays on this descriptor, so the next outer pass opens a new interface with it.
      // Numbers 0, 1, 1 give two interfaces, with one and two alternate settings.
      if (interface_number >= 0 && desc[2] != interface_number) break;
      interface_number = desc[2];

      AltSetting &alt = iface.alts.emplace_back();
      alt.desc.bLength = desc[0];
      alt.desc.bDescriptorType = desc[1];
      alt.desc.bInterfaceNumber = desc[2];
      alt.desc.bAlternateSetting = desc[3];
      alt.desc.bNumEndpoints = desc[4];
      alt.desc.bInterfaceClass = desc[5];
      alt.desc.bInterfaceSubClass = desc[6];
      alt.desc.bInterfaceProtocol = desc[7];
      alt.desc.iInterface = desc[8];
      pos += desc[0];

      const std::size_t extra_begin = pos;
      const Skip alt_skip = skip_extra(bytes, pos);
      if (alt_skip == Skip::kInvalid) return nullptr;
      alt.extra.assign(bytes.begin() + extra_begin, bytes.begin() + pos);
      if (alt_skip == Skip::kShort) { stop = true; break; }

      for (int e = 0; e < alt.desc.bNumEndpoints; ++e) {
        // Running out of bytes while endpoints are still owed refuses the configuration, whereas a
        // different descriptor type or an overlong endpoint just ends the list.
        if (bytes.size() - pos < kHeaderBytes) return nullptr;
        const Bytes ep = bytes.subspan(pos);
        if (ep[1] != LIBUSB_DT_ENDPOINT) break;
        if (ep[0] < kEndpointBytes) return nullptr;
        if (ep[0] > ep.size()) break;
        libusb_endpoint_descriptor &endpoint = alt.endpoints.emplace_back();
        endpoint.bLength = ep[0];
        endpoint.bDescriptorType = ep[1];
        endpoint.bEndpointAddress = ep[2];
        endpoint.bmAttributes = ep[3];
        endpoint.wMaxPacketSize = u16_at(ep, 4);
        endpoint.bInterval = ep[6];
        // The shorter 7-byte form lacks these two fields, which then stay zero.
        if (ep[0] >= kAudioEndpointBytes) {
          endpoint.bRefresh = ep[7];
          endpoint.bSynchAddress = ep[8];
        }
        pos += ep[0];
        const std::size_t ep_extra_begin = pos;
        const Skip ep_skip = skip_extra(bytes, pos);
        if (ep_skip == Skip::kInvalid) return nullptr;
        // Added even when empty, so that endpoint_extras[e] belongs to endpoints[e], as link()
        // assumes.
        alt.endpoint_extras.emplace_back(bytes.begin() + ep_extra_begin,
                                         bytes.begin() + pos);
        if (ep_skip == Skip::kShort) break;
      }
      alt.desc.bNumEndpoints = static_cast<std::uint8_t>(alt.endpoints.size());
    }
    // No interface descriptor stood at pos, so the empty entry goes; every stored interface has at
    // least one alternate setting.
    if (iface.alts.empty()) {
      raw->interfaces_.pop_back();
      break;
    }
    if (stop) {
      ++parsed_interfaces;
      break;
    }
  }
  // Counts the interfaces stored, not declared: four declared with two present gives 2.
  config.bNumInterfaces = static_cast<std::uint8_t>(raw->interfaces_.size());
  raw->link();
  return raw;
}

// Points libusb's records at the storage, now that nothing moves any more.
void RawConfig::link() {
  for (Interface &iface : interfaces_) {
    iface.alt_records.clear();
    for (AltSetting &alt : iface.alts) {
      for (std::size_t e = 0; e < alt.endpoints.size(); ++e) {
        const std::vector<std::uint8_t> &extra = alt.endpoint_extras[e];
        alt.endpoints[e].extra = extra.empty() ? nullptr : extra.data();
        alt.endpoints[e].extra_length = static_cast<int>(extra.size());
      }
      alt.desc.endpoint = alt.endpoints.empty() ? nullptr : alt.endpoints.data();
      alt.desc.extra = alt.extra.empty() ? nullptr : alt.extra.data();
      alt.desc.extra_length = static_cast<int>(alt.extra.size());
      // Copied only after the pointers in desc are set, because libusb's users read this
      // contiguous copy and not the deque.
      iface.alt_records.push_back(alt.desc);
    }
    // Taken once alt_records is complete, since push_back may move its elements; the same holds
    // for interface_records_ below.
    interface_records_.push_back(
        {iface.alt_records.data(), static_cast<int>(iface.alt_records.size())});
  }
  config_.interface = interface_records_.empty() ? nullptr : interface_records_.data();
  config_.extra = config_extra_.empty() ? nullptr : config_extra_.data();
  config_.extra_length = static_cast<int>(config_extra_.size());
}

}  // namespace vorla::uvc
