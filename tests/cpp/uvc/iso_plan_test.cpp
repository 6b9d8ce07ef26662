// The isochronous alternate setting and transfer shape, without USB:
// capacities (high-bandwidth and SuperSpeed), the bandwidth factor, packets
// per transfer, and the requirements that must not lead to empty transfers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "stream_internal.h"

namespace uvc_test {
namespace {

// Describes interfaces in memory with hand-filled libusb structures and hands them to
// altsetting_capacity, required_bytes_per_packet and choose_iso_plan. endpoint() and companion()
// make the descriptors and their trailing bytes, and Interface joins them into the pointer-linked
// shape that libusb uses. These structures only borrow what they point to, so the companion bytes
// and the Interface must outlive the call under test. The last tests take the planner as a whole:
// scaled requirement, then alternate setting, then packet count.
constexpr std::uint8_t kEndpoint = 0x82;

// The descriptor keeps a pointer into extra and copies nothing, so that vector must stay alive and
// unchanged as long as any copy of the descriptor is in use.
libusb_endpoint_descriptor endpoint(std::uint8_t address, std::uint16_t max_packet,
                                    const std::vector<std::uint8_t> *extra = nullptr) {
  libusb_endpoint_descriptor ep{};
  ep.bLength = 7;
  ep.bDescriptorType = LIBUSB_DT_ENDPOINT;
  ep.bEndpointAddress = address;
  // Bits 0 and 1 hold the transfer type, and 1 is isochronous; bits 2 and 3 hold the
  // synchronisation type, here asynchronous.
  ep.bmAttributes = 0x05;
  ep.wMaxPacketSize = max_packet;
  if (extra != nullptr) {
    ep.extra = extra->data();
    ep.extra_length = static_cast<int>(extra->size());
  }
  return ep;
}

// SuperSpeed endpoint companion with this wBytesPerInterval.
std::vector<std::uint8_t> companion(std::uint16_t bytes_per_interval) {
  // Length, descriptor type, burst and attributes come first, then the 16-bit count with its low
  // byte first: 5120 is 0x1400 and gives 0x00, 0x14.
  return {6, 0x30, 0, 0, static_cast<std::uint8_t>(bytes_per_interval),
          static_cast<std::uint8_t>(bytes_per_interval >> 8)};
}

// One streaming interface (number 1) with one alternate setting per entry,
// each with the endpoints given.
class Interface {
 public:
  // Takes the endpoint lists over before any pointer into them is formed. A copy of the finished
  // object would still point into the vectors of the original, so use it where it was built.
  explicit Interface(std::vector<std::vector<libusb_endpoint_descriptor>> alts)
      : endpoints_(std::move(alts)) {
    for (std::size_t i = 0; i < endpoints_.size(); ++i) {
      libusb_interface_descriptor d{};
      d.bInterfaceNumber = 1;
      d.bAlternateSetting = static_cast<std::uint8_t>(i);
      d.bNumEndpoints = static_cast<std::uint8_t>(endpoints_[i].size());
      d.endpoint = endpoints_[i].empty() ? nullptr : endpoints_[i].data();
      alts_.push_back(d);
    }
    // Must follow the loop: each push_back may move the array, and a pointer taken earlier would
    // dangle.
    iface_.altsetting = alts_.data();
    iface_.num_altsetting = static_cast<int>(alts_.size());
  }
  const libusb_interface &get() const { return iface_; }
  const libusb_interface_descriptor &alt(std::size_t i) const { return alts_[i]; }

 private:
  std::vector<std::vector<libusb_endpoint_descriptor>> endpoints_;
  std::vector<libusb_interface_descriptor> alts_;
  libusb_interface iface_{};
};

// In wMaxPacketSize bits 0 to 10 are the packet size and bits 11 and 12 the extra transactions per
// microframe. 0x1400 is 1024 with 2 extra, so 3 x 1024 = 3072. The reserved value 3 is not refused
// but counted like the others: 0x1C00 gives 4 x 1024 = 4096.
TEST(IsoPlan, CapacityOfAnAlternateSetting) {
  const auto ss = companion(5120);
  const struct {
    const char *name;
    std::vector<libusb_endpoint_descriptor> endpoints;
    std::uint32_t capacity;
  } cases[] = {
      {"no endpoint", {}, 0},
      {"full-size packet", {endpoint(kEndpoint, 0x0400)}, 1024},
      {"two transactions", {endpoint(kEndpoint, 0x0C00)}, 2048},
      {"high bandwidth 0x1400", {endpoint(kEndpoint, 0x1400)}, 3072},
      {"odd size, three transactions", {endpoint(kEndpoint, 0x13FF)}, 1023 * 3},
      {"reserved transaction bits", {endpoint(kEndpoint, 0x1C00)}, 4096},
      {"another endpoint is passed over", {endpoint(0x81, 0x1400)}, 0},
      {"the video endpoint after another", {endpoint(0x81, 0x0400), endpoint(kEndpoint, 0x0C00)}, 2048},
      {"companion decides whatever the address", {endpoint(0x81, 0x0400, &ss)}, 5120},
  };
  for (const auto &c : cases) {
    Interface i({c.endpoints});
    EXPECT_EQ(vorla::uvc::altsetting_capacity(i.alt(0), kEndpoint), c.capacity) << c.name;
  }
}

// Converting a NaN, negative or too large float to an unsigned integer is undefined in C++, so
// such results must be caught before the cast: the first two become 0, the last stays at the
// 32-bit maximum.
TEST(IsoPlan, RequiredBytesPerPacketScaledByTheFactor) {
  const struct {
    std::uint32_t payload;
    float factor;
    std::uint32_t required;
  } cases[] = {
      {3072, 1.0f, 3072},
      {3072, 0.5f, 1536},
      {3072, 0.3f, 921},  // 921.6 truncated
      {3072, 0.0f, 0},
      {3072, -0.5f, 0},
      {3072, std::numeric_limits<float>::quiet_NaN(), 0},
      {0xFFFFFFFFu, 2.0f, 0xFFFFFFFFu},
      {0, 1.0f, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(vorla::uvc::required_bytes_per_packet(c.payload, c.factor), c.required)
        << c.payload << " x " << c.factor;
}

TEST(IsoPlan, FirstAlternateSettingLargeEnoughForTheScaledPayload) {
  // Capacities 0, 1024, 3072, 5120 (the last through a SuperSpeed companion).
  const auto ss = companion(5120);
  // The index in this list is the alternate setting number, so the order of the entries is part of
  // the expectations below.
  const Interface iface({{}, {endpoint(kEndpoint, 0x0400)}, {endpoint(kEndpoint, 0x1400)},
                         {endpoint(kEndpoint, 0x0400, &ss)}});
  // The search takes the first sufficient setting in list order. Factor 0.5 needs 1536 bytes,
  // which passes over 1024 and takes 3072; factor 0.3 needs 921, so 1024 is enough. 6000 exceeds
  // even 5120 and has no plan.
  const struct {
    float factor;
    std::uint32_t payload;
    int result;
    std::uint8_t alt;
    std::uint32_t capacity;
  } cases[] = {
      {1.0f, 3072, UVC_SUCCESS, 2, 3072},
      {0.5f, 3072, UVC_SUCCESS, 2, 3072},
      {0.3f, 3072, UVC_SUCCESS, 1, 1024},
      {1.0f, 5000, UVC_SUCCESS, 3, 5120},
      {1.0f, 6000, UVC_ERROR_INVALID_MODE, 0, 0},
      // Nothing required: the first setting that has bandwidth at all, never
      // alternate setting 0 with its capacity of 0.
      {0.0f, 3072, UVC_SUCCESS, 1, 1024},
      {1.0f, 0, UVC_SUCCESS, 1, 1024},
  };
  for (const auto &c : cases) {
    vorla::uvc::IsoPlan plan;
    const int r = vorla::uvc::choose_iso_plan(iface.get(), kEndpoint, c.payload, c.factor, 196608, plan);
    EXPECT_EQ(r, c.result) << "factor " << c.factor << " payload " << c.payload;
    // After a failure the plan is not looked at, so the zeros in the failing row are never
    // compared.
    if (r != UVC_SUCCESS) continue;
    EXPECT_EQ(plan.interface_number, 1);
    EXPECT_EQ(plan.alternate_setting, c.alt) << "factor " << c.factor << " payload " << c.payload;
    EXPECT_EQ(plan.capacity, c.capacity);
  }
}

// Both settings have capacity 0: one has no endpoint, the other only a foreign one. A plain
// "capacity >= required" would accept them when 0 bytes are required, and every packet would then
// be empty.
TEST(IsoPlan, AnInterfaceWithoutBandwidthHasNoPlan) {
  const Interface iface({{}, {endpoint(0x81, 0x0400)}});
  vorla::uvc::IsoPlan plan;
  EXPECT_EQ(vorla::uvc::choose_iso_plan(iface.get(), kEndpoint, 0, 0.0f, 1000, plan),
            UVC_ERROR_INVALID_MODE);
}

// The count is the frame size divided by the capacity, rounded up and capped: 6000 / 3072 gives 2,
// and 98304 / 1024 gives 96, cut to 32.
TEST(IsoPlan, PacketsPerTransferCoverOneFrameAtMost32) {
  const struct {
    std::uint16_t max_packet;
    std::uint32_t frame_size;
    std::uint32_t packets;
  } cases[] = {
      {0x1400, 98304, 32},   // exactly 32 x 3072
      {0x0400, 98304, 32},   // 96 needed, 32 used
      {0x1400, 196608, 32},  // 64 needed
      {0x1400, 6000, 2},
      {0x1400, 3072, 1},
      {0x1400, 1, 1},
      {0x1400, 0, 32},  // unknown frame size: the largest transfer, never empty
  };
  for (const auto &c : cases) {
    // A requirement of 1024 bytes is met by setting 1 in every row, so the capacity is 3072 or
    // 1024 as max_packet says.
    const Interface iface({{}, {endpoint(kEndpoint, c.max_packet)}});
    vorla::uvc::IsoPlan plan;
    ASSERT_EQ(vorla::uvc::choose_iso_plan(iface.get(), kEndpoint, 1024, 1.0f, c.frame_size, plan),
              UVC_SUCCESS);
    EXPECT_EQ(plan.packets, c.packets) << c.frame_size << " / " << plan.capacity;
    EXPECT_EQ(plan.transfer_bytes(), static_cast<std::size_t>(c.packets) * plan.capacity);
  }
}

}  // namespace
}  // namespace uvc_test
