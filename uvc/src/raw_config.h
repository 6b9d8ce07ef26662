// A configuration descriptor parsed from raw bytes into libusb's own record
// layout, so that descriptor parsing can run on bytes without a device (tests
// and fuzzing) through the very code that serves real devices. Interfaces,
// alternate settings, endpoints and their class-specific "extra" bytes are
// grouped the way libusb groups them.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

namespace vorla::uvc {

class RawConfig {
 public:
  // Parses `bytes`; nullptr when they do not start with a valid
  // configuration descriptor or an interface or endpoint descriptor inside
  // is malformed (libusb refuses such a configuration too).
  static std::unique_ptr<RawConfig> parse(std::span<const std::uint8_t> bytes);

  const libusb_config_descriptor *descriptor() const { return &config_; }

  RawConfig() = default;
  RawConfig(const RawConfig &) = delete;
  RawConfig &operator=(const RawConfig &) = delete;

 private:

  struct AltSetting {
    libusb_interface_descriptor desc{};
    std::vector<std::uint8_t> extra;
    std::vector<libusb_endpoint_descriptor> endpoints;
    std::deque<std::vector<std::uint8_t>> endpoint_extras;
  };
  struct Interface {
    std::deque<AltSetting> alts;
    std::vector<libusb_interface_descriptor> alt_records;
  };

  void link();

  libusb_config_descriptor config_{};
  std::vector<std::uint8_t> config_extra_;
  std::deque<Interface> interfaces_;
  std::vector<libusb_interface> interface_records_;
};

}  // namespace vorla::uvc
