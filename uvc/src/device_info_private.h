// Storage behind a UvcDeviceInfo tree. The C records of the tree point at
// one another with plain pointers; every record, array and the configuration
// descriptor itself is owned here and released together when the tree is
// freed. Deques keep element addresses stable while the walk appends.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include "raw_config.h"
#include "usb_ptr.h"
#include "vorla_uvc.h"

struct UvcDeviceInfoPrivate {
  UvcDeviceInfo pub{};

  // Exactly one of these holds the configuration that pub.config_descriptor
  // points at: libusb's own parse for a real device, or ours for bytes
  // handed to uvc_parse_config_bytes().
  vorla::uvc::ConfigDescriptorPtr usb_config;
  std::unique_ptr<vorla::uvc::RawConfig> raw_config;

  std::deque<UvcInputTerminal> input_terminals;
  std::deque<UvcSelectorUnit> selector_units;
  std::deque<UvcProcessingUnit> processing_units;
  std::deque<UvcExtensionUnit> extension_units;
  std::deque<UvcStreamingInterface> streaming_interfaces;
  std::deque<UvcFormatDesc> formats;
  std::deque<UvcFrameDesc> frames;
  std::deque<UvcStillFrameDesc> still_frames;
  std::deque<UvcStillFrameRes> still_sizes;
  std::deque<std::vector<std::uint32_t>> interval_lists;
  std::deque<std::vector<std::uint8_t>> compression_lists;

  // Last node of each list, keyed by the address of the list's head
  // pointer, so that appending does not walk lists that a hostile
  // configuration can make thousands of entries long.
  std::unordered_map<const void *, void *> list_tails;

  UvcDeviceInfoPrivate() { pub.priv = this; }
  UvcDeviceInfoPrivate(const UvcDeviceInfoPrivate &) = delete;
  UvcDeviceInfoPrivate &operator=(const UvcDeviceInfoPrivate &) = delete;
};

namespace vorla::uvc {

// Appends `node` at the end of the singly linked list that starts at `head`.
template <typename Node>
void append_node(UvcDeviceInfoPrivate &info, Node *&head, Node *node) {
  node->next = nullptr;
  const auto tail = info.list_tails.find(&head);
  if (head == nullptr) {
    head = node;
  } else if (tail != info.list_tails.end()) {
    static_cast<Node *>(tail->second)->next = node;
  } else {
    Node *last = head;
    while (last->next != nullptr) last = last->next;
    last->next = node;
  }
  info.list_tails[&head] = node;
}

// Last node of the list starting at `head`, or nullptr when it is empty.
template <typename Node>
Node *last_node(const UvcDeviceInfoPrivate &info, Node *const &head) {
  if (head == nullptr) return nullptr;
  const auto tail = info.list_tails.find(&head);
  if (tail != info.list_tails.end()) return static_cast<Node *>(tail->second);
  Node *last = head;
  while (last->next != nullptr) last = last->next;
  return last;
}

// The private side of a tree, or nullptr for a record the layer did not
// build.
inline UvcDeviceInfoPrivate *owner_of(const UvcDeviceInfo *info) {
  return info == nullptr ? nullptr : info->priv;
}

// The tree that a streaming interface belongs to, or nullptr for a record
// that the layer did not build.
inline UvcDeviceInfoPrivate *owner_of(const UvcStreamingInterface *stream_if) {
  if (stream_if == nullptr || stream_if->parent == nullptr) return nullptr;
  return stream_if->parent->priv;
}

// Parses the VideoControl and VideoStreaming descriptors of an already
// stored configuration (pub.config_descriptor set): the common tail of
// uvc_get_device_info() and uvc_parse_config_bytes().
int build_tree(UvcDeviceInfoPrivate &info);

}  // namespace vorla::uvc

VORLA_BEGIN_DECLS

/*
 * Parses a complete configuration descriptor (as sent by a device for
 * GET_DESCRIPTOR(CONFIGURATION), wTotalLength bytes) into a tree, without
 * any USB access, exactly as uvc_get_device_info() does for a device.
 * For tests and fuzzing; not exported. Returns the results of
 * uvc_get_device_info(); bytes that do not form a configuration descriptor
 * give UVC_ERROR_IO (what libusb reports for an unreadable configuration).
 */
int uvc_parse_config_bytes(const uint8_t *bytes, size_t size,
                           UvcDeviceInfo **info);

VORLA_END_DECLS
