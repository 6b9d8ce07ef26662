// Status packet decoding and the completion rules of the status transfer
// that need no USB: which packets reach which callback, with what values.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "device_handle_private.h"
#include "parsed_tree.h"

namespace uvc_test {
namespace {

// Runs status packets through the decoder without a device and records what the callbacks are
// given. The fixture parses a small configuration into a handle and registers both callbacks with
// one Seen as their user data. complete wraps a packet in a libusb transfer and calls the
// completion function, while two tests call the decoding functions directly. The last test decodes
// on one thread while another keeps replacing the callback.
struct Seen {
  int status_calls = 0;
  // These stay at -1 while the status callback has not run, which is what the table expects for
  // packets that are to be ignored.
  int status_class = -1, event = -1, selector = -1, attribute = -1;
  Bytes value;
  int button_calls = 0;
  int originator = -1, state = -1;
};

void on_status(int cls, int event, int selector, int attribute, const void *data,
               size_t len, void *user) {
  auto *seen = static_cast<Seen *>(user);
  ++seen->status_calls;
  seen->status_class = cls;
  seen->event = event;
  seen->selector = selector;
  seen->attribute = attribute;
  const auto *bytes = static_cast<const std::uint8_t *>(data);
  // Copies the value so that the test can compare it after the callback has returned; a length of
  // 0 leaves it empty.
  seen->value.assign(bytes, bytes + len);
}

void on_button(int originator, int state, void *user) {
  auto *seen = static_cast<Seen *>(user);
  ++seen->button_calls;
  seen->originator = originator;
  seen->state = state;
}

// A handle around a parsed tree: camera terminal 1, processing unit 2,
// selector unit 5, extension unit 3. No USB handle.
class StatusDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unit IDs given here are the originators that the packets name in their second byte.
    const Bytes vc = cat({vc_header(0x0100, 1, {1}), camera_terminal(1, {}),
                          processing_unit(2, 1, {0}), selector_unit(5, {2}),
                          extension_unit(3, guid_of("XUXU"), {5}, {1})});
    auto [r, info] = parse(camera_config(vc, {thermal_vs()}));
    ASSERT_EQ(r, UVC_SUCCESS);
    // Gives up ownership, because the local InfoPtr would otherwise free the tree when SetUp
    // returns, while the handle still points at it.
    handle.pub.info = info.release();
    uvc_set_status_callback(&handle.pub, on_status, &seen);
    uvc_set_button_callback(&handle.pub, on_button, &seen);
  }

  // Completes a status transfer with `packet` and the given libusb status.
  // There is no USB here, so the handle counts as closing: the completion
  // decodes but does not submit again (resubmission is tested on the
  // virtual camera).
  void complete(const Bytes &packet, libusb_transfer_status status) {
    handle.status_closing = true;
    // The copy is not bounded, so a packet must fit the 32 bytes. Shorter packets leave older
    // bytes behind them, which actual_length keeps out of the decoding.
    std::copy(packet.begin(), packet.end(), buffer);
    libusb_transfer transfer{};
    // The completion function receives nothing but the transfer and finds the handle through this
    // field.
    transfer.user_data = &handle.pub;
    transfer.buffer = buffer;
    transfer.length = sizeof buffer;
    transfer.actual_length = static_cast<int>(packet.size());
    transfer.status = status;
    _uvc_status_callback(&transfer);
  }

  UvcDeviceHandlePrivate handle;
  Seen seen;
  std::uint8_t buffer[32] = {};
};

TEST_F(StatusDecode, ControlChangesReachTheStatusCallbackByOriginator) {
  struct Case {
    const char *name;
    Bytes packet;
    int calls;
    int status_class;
  };
  // The bytes are type, originator, event, selector and attribute, then the value. A control
  // change therefore needs 5 bytes, and a packet of exactly 5 is reported with an empty value. The
  // status class follows from the kind of entity the originator names: 2 is the processing unit, 1
  // the camera terminal. The type 0xF1 counts as 0x01, whereas 0x03 is a different type and is
  // ignored.
  const Case cases[] = {
      {"processing unit", {0x01, 2, 0, 2, 0, 0x34, 0x12}, 1, UVC_STATUS_CLASS_CONTROL_PROCESSING},
      {"camera terminal", {0x01, 1, 0, 4, 0, 9}, 1, UVC_STATUS_CLASS_CONTROL_CAMERA},
      {"five bytes, no value", {0x01, 1, 0, 4, 0}, 1, UVC_STATUS_CLASS_CONTROL_CAMERA},
      {"four bytes", {0x01, 2, 0, 2}, 0, -1},
      {"event 1", {0x01, 2, 1, 2, 0, 1}, 0, -1},
      {"originator 0", {0x01, 0, 0, 2, 0, 1}, 0, -1},
      {"extension unit", {0x01, 3, 0, 1, 0, 1}, 0, -1},
      {"selector unit", {0x01, 5, 0, 1, 0, 1}, 0, -1},
      {"status type 3", {0x03, 2, 0, 2, 0, 1}, 0, -1},
      {"high bits of the type are ignored", {0xF1, 2, 0, 2, 0, 1}, 1,
       UVC_STATUS_CLASS_CONTROL_PROCESSING},
  };
  for (const Case &c : cases) {
    // Clears the record so that calls and the -1 defaults count for one packet alone.
    seen = Seen{};
    complete(c.packet, LIBUSB_TRANSFER_COMPLETED);
    EXPECT_EQ(seen.status_calls, c.calls) << c.name;
    EXPECT_EQ(seen.status_class, c.status_class) << c.name;
    EXPECT_EQ(seen.button_calls, 0) << c.name;
  }
}

TEST_F(StatusDecode, ProcessingUnitChangeCarriesSelectorAttributeAndValue) {
  complete({0x01, 2, 0, 2, 0, 0x34, 0x12}, LIBUSB_TRANSFER_COMPLETED);
  ASSERT_EQ(seen.status_calls, 1);
  // Written as a number to pin the value callers receive, not just the name of the constant.
  EXPECT_EQ(seen.status_class, 0x12);
  EXPECT_EQ(seen.event, 0);
  EXPECT_EQ(seen.selector, 2);
  EXPECT_EQ(seen.attribute, 0);
  // The value arrives as raw bytes in packet order, not combined into a number.
  EXPECT_EQ(seen.value, (Bytes{0x34, 0x12}));
}

TEST_F(StatusDecode, ButtonPacketsReachTheButtonCallback) {
  // A button event needs 4 bytes, of which the second is the originator and the fourth the state.
  complete({0x02, 1, 0, 1}, LIBUSB_TRANSFER_COMPLETED);
  EXPECT_EQ(seen.button_calls, 1);
  EXPECT_EQ(seen.originator, 1);
  EXPECT_EQ(seen.state, 1);
  complete({0x02, 1, 0}, LIBUSB_TRANSFER_COMPLETED);   // too short
  complete({0x02, 1, 1, 0}, LIBUSB_TRANSFER_COMPLETED);  // another event
  EXPECT_EQ(seen.button_calls, 1);
  EXPECT_EQ(seen.status_calls, 0);
}

TEST_F(StatusDecode, ReceivedLengthNeverExceedsTheTransferBuffer) {
  std::uint8_t small[6] = {0x01, 2, 0, 2, 0, 7};
  libusb_transfer transfer{};
  transfer.buffer = small;
  transfer.length = sizeof small;
  transfer.actual_length = 4096;  // a count libusb would never give
  uvc_process_status_xfer(&handle.pub, &transfer);
  ASSERT_EQ(seen.status_calls, 1);
  // The received count is cut to the transfer's length of 6; after the 5 leading bytes that leaves
  // one byte of value. Trusting 4096 would read far beyond the array.
  EXPECT_EQ(seen.value, (Bytes{7}));
}

TEST_F(StatusDecode, EndingStatusesDecodeNothingAndLeaveTheTransferIdle) {
  for (const auto status : {LIBUSB_TRANSFER_ERROR, LIBUSB_TRANSFER_CANCELLED,
                            LIBUSB_TRANSFER_NO_DEVICE}) {
    // Cleared in each round, since the 1 left by the round before would let the check pass without
    // the completion having set it.
    handle.status_idle = 0;
    complete({0x01, 2, 0, 2, 0, 1}, status);
    EXPECT_EQ(handle.status_idle, 1) << status;
  }
  EXPECT_EQ(seen.status_calls, 0);
}

TEST_F(StatusDecode, CompletionDuringCloseDecodesButDoesNotResubmit) {
  handle.status_idle = 0;
  handle.status_closing = true;
  complete({0x01, 2, 0, 2, 0, 1}, LIBUSB_TRANSFER_COMPLETED);
  EXPECT_EQ(seen.status_calls, 1);
  EXPECT_EQ(handle.status_idle, 1);
}

TEST_F(StatusDecode, NullCallbacksSilenceTheirEvents) {
  uvc_set_status_callback(&handle.pub, nullptr, nullptr);
  uvc_set_button_callback(&handle.pub, nullptr, nullptr);
  complete({0x01, 2, 0, 2, 0, 1}, LIBUSB_TRANSFER_COMPLETED);
  complete({0x02, 1, 0, 1}, LIBUSB_TRANSFER_COMPLETED);
  EXPECT_EQ(seen.status_calls, 0);
  EXPECT_EQ(seen.button_calls, 0);
}

// The callback and its user data are replaced as one pair: a decoder
// running while the pair changes sees the function of one pair only with
// the user data of the same pair.
TEST_F(StatusDecode, CallbackPairIsReplacedAsOne) {
  struct Tagged {
    int tag;
    std::atomic<int> mismatches{0};
  };
  // Static, so that the lambdas can use both without capturing; a lambda with captures would not
  // convert to the plain function pointer the setter takes.
  static Tagged a{1}, b{2};
  const auto cb_a = [](int, int, int, int, const void *, size_t, void *user) {
    // Counts a call in which this function was handed the other pair's user data.
    if (static_cast<Tagged *>(user)->tag != 1) ++a.mismatches;
  };
  const auto cb_b = [](int, int, int, int, const void *, size_t, void *user) {
    if (static_cast<Tagged *>(user)->tag != 2) ++b.mismatches;
  };
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; !stop; ++i) {
      if (i % 2) uvc_set_status_callback(&handle.pub, cb_a, &a);
      else uvc_set_status_callback(&handle.pub, cb_b, &b);
    }
  });
  const std::uint8_t packet[] = {0x01, 2, 0, 2, 0, 1};
  // Decodes on this thread while the setter swaps pairs. Until its first swap the pair from SetUp
  // is still in place, which adds to neither counter.
  for (int i = 0; i < 20000; ++i) uvc_process_control_status(&handle.pub, packet, sizeof packet);
  stop = true;
  // The setter uses the handle and the local flag, so it must have ended before the test returns.
  setter.join();
  EXPECT_EQ(a.mismatches + b.mismatches, 0);
}

}  // namespace
}  // namespace uvc_test
