// Opening and closing devices on the virtual camera: claims and kernel
// drivers, failed opens that leave nothing behind, the event thread's life,
// status packets, unplugging, and a caller's libusb context.
#include <atomic>
#include <mutex>
#include <vector>

#include "device_handle_private.h"
#include "vcam_fixture.h"

namespace uvc_test {
namespace {

class DeviceOpen : public VcamTest {};

// Whether a kernel driver is bound to the interface, seen through a handle
// of our own.
int driver_active(UvcDevice *dev, int interface_number) {
  libusb_device_handle *h = nullptr;
  if (libusb_open(dev->usb_device, &h) != 0) return -100;
  const int r = libusb_kernel_driver_active(h, interface_number);
  libusb_close(h);
  return r;
}

TEST_F(DeviceOpen, OpenClaimsControlInterfaceAndCloseGivesItBack) {
  start({VCAM_PROFILE_THERMAL});
  UvcDevice *dev = find(0x0BDA, 0x5840);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(driver_active(dev, 0), 1);  // the model binds its video driver

  UvcDeviceHandle *devh = nullptr;
  ASSERT_EQ(uvc_open(dev, &devh), UVC_SUCCESS);
  EXPECT_EQ(devh->device, dev);
  EXPECT_EQ(uvc_get_libusb_handle(devh), devh->usb_handle);
  EXPECT_EQ(devh->claimed_interfaces, 1u);
  EXPECT_EQ(driver_active(dev, 0), 0);
  EXPECT_EQ(devh->streams, nullptr);
  ASSERT_NE(devh->priv->status_transfer, nullptr);
  EXPECT_EQ(devh->priv->status_transfer->endpoint, 0x81);
  EXPECT_EQ(devh->priv->status_idle, 0);  // submitted

  // Accessors hand out the tree's first records.
  ASSERT_NE(uvc_get_camera_terminal(devh), nullptr);
  EXPECT_EQ(uvc_get_camera_terminal(devh)->bTerminalID, 1);
  EXPECT_EQ(uvc_get_input_terminals(devh), uvc_get_camera_terminal(devh));
  EXPECT_EQ(uvc_get_output_terminals(devh), nullptr);
  ASSERT_NE(uvc_get_processing_units(devh), nullptr);
  EXPECT_EQ(uvc_get_processing_units(devh)->bUnitID, 2);
  ASSERT_NE(uvc_get_extension_units(devh), nullptr);
  EXPECT_EQ(uvc_get_selector_units(devh), nullptr);
  ASSERT_NE(uvc_get_format_descs(devh), nullptr);
  EXPECT_EQ(uvc_get_format_descs(devh)->frames->wWidth, 256);

  // Claiming again and releasing what was never claimed: no requests.
  const int before = vcam_wire_count();
  EXPECT_EQ(uvc_claim_if(devh, 0), UVC_SUCCESS);
  EXPECT_EQ(uvc_release_if(devh, 1), UVC_SUCCESS);
  EXPECT_EQ(vcam_wire_count(), before);
  EXPECT_EQ(devh->claimed_interfaces, 1u);
  // The streaming interface: its driver is detached and the claim recorded;
  // the release re-attaches the driver.
  EXPECT_EQ(uvc_claim_if(devh, 1), UVC_SUCCESS);
  EXPECT_EQ(devh->claimed_interfaces, 3u);
  EXPECT_EQ(driver_active(dev, 1), 0);
  EXPECT_EQ(uvc_release_if(devh, 1), UVC_SUCCESS);
  EXPECT_EQ(devh->claimed_interfaces, 1u);
  EXPECT_EQ(driver_active(dev, 1), 1);
  // Interface numbers the 32-bit claim mask cannot hold.
  EXPECT_EQ(uvc_claim_if(devh, 32), UVC_ERROR_INVALID_PARAM);
  EXPECT_EQ(uvc_claim_if(devh, -1), UVC_ERROR_INVALID_PARAM);

  uvc_close(devh);
  EXPECT_EQ(driver_active(dev, 0), 1);
  EXPECT_EQ(uvc_num_devices(ctx), 0);
  uvc_unref_device(dev);
  finish();
  EXPECT_EQ(vcam_libusb_leak_warnings(), 0);
}

TEST_F(DeviceOpen, ClaimWithoutKernelDriver) {
  start({VCAM_PROFILE_THERMAL});
  UvcDevice *dev = find(0x0BDA, 0x5840);
  ASSERT_NE(dev, nullptr);
  UvcDeviceHandle *devh = nullptr;
  ASSERT_EQ(uvc_open(dev, &devh), UVC_SUCCESS);
  // Take the driver away first: detaching then reports NOT_FOUND, and the
  // claim still happens.
  ASSERT_EQ(libusb_detach_kernel_driver(devh->usb_handle, 1), 0);
  EXPECT_EQ(libusb_kernel_driver_active(devh->usb_handle, 1), 0);
  EXPECT_EQ(uvc_claim_if(devh, 1), UVC_SUCCESS);
  EXPECT_EQ(devh->claimed_interfaces, 3u);
  uvc_close(devh);
  uvc_unref_device(dev);
}

TEST_F(DeviceOpen, FailedOpensLeaveNothingBehind) {
  start({VCAM_PROFILE_THERMAL});
  UvcDevice *dev = find(0x0BDA, 0x5840);
  ASSERT_NE(dev, nullptr);
  struct Case {
    const char *name;
    void (*fault)(int on);
    int result;
  };
  const Case cases[] = {
      {"interface held by another program",
       [](int on) { vcam_fault_claim_busy(0, 0, on); }, UVC_ERROR_BUSY},
      {"no permission on the device node",
       [](int on) { vcam_fault_open_denied(0, on); }, UVC_ERROR_ACCESS},
  };
  for (const Case &c : cases) {
    c.fault(1);
    UvcDeviceHandle *devh = nullptr;
    EXPECT_EQ(uvc_open(dev, &devh), c.result) << c.name;
    c.fault(0);
    EXPECT_EQ(devh, nullptr) << c.name;
    EXPECT_EQ(uvc_num_devices(ctx), 0) << c.name;
    EXPECT_EQ(dev->ref_count, 1) << c.name;
    EXPECT_FALSE(event_thread_running()) << c.name;
    EXPECT_EQ(driver_active(dev, 0), 1) << c.name;  // the driver is back
  }
  // And the device opens normally afterwards.
  UvcDeviceHandle *devh = nullptr;
  ASSERT_EQ(uvc_open(dev, &devh), UVC_SUCCESS);
  uvc_close(devh);
  uvc_unref_device(dev);
  finish();
  EXPECT_EQ(vcam_libusb_leak_warnings(), 0);  // no handle left open
}

TEST_F(DeviceOpen, DeviceWithoutStatusEndpoint) {
  start({VCAM_PROFILE_NO_STATUS_EP});
  UvcDevice *dev = find(0x0BDA, 0x5840);
  ASSERT_NE(dev, nullptr);
  UvcDeviceHandle *devh = nullptr;
  ASSERT_EQ(uvc_open(dev, &devh), UVC_SUCCESS);
  EXPECT_EQ(devh->priv->status_transfer, nullptr);
  EXPECT_EQ(vcam_status_push(0, std::array<std::uint8_t, 4>{2, 1, 0, 1}.data(), 4),
            VCAM_ERROR_NOT_FOUND);
  uvc_close(devh);
  uvc_unref_device(dev);
}

// Records status and button callbacks under a lock.
struct Recorder {
  std::mutex lock;
  std::vector<std::vector<int>> calls;  // {kind, a, b, c, d, value bytes...}
  std::size_t size() {
    const std::lock_guard g(lock);
    return calls.size();
  }
  std::vector<int> at(std::size_t i) {
    const std::lock_guard g(lock);
    return calls.at(i);
  }
};

void record_status(int cls, int event, int selector, int attribute, const void *data,
                   size_t len, void *user) {
  auto *rec = static_cast<Recorder *>(user);
  std::vector<int> call{0, cls, event, selector, attribute};
  for (size_t i = 0; i < len; ++i) call.push_back(static_cast<const std::uint8_t *>(data)[i]);
  const std::lock_guard g(rec->lock);
  rec->calls.push_back(call);
}

void record_button(int originator, int state, void *user) {
  auto *rec = static_cast<Recorder *>(user);
  const std::lock_guard g(rec->lock);
  rec->calls.push_back({1, originator, state});
}

int push(int dev, std::vector<std::uint8_t> packet) {
  return vcam_status_push(dev, packet.data(), packet.size());
}

TEST_F(DeviceOpen, StatusPacketsReachTheRightCallback) {
  start({VCAM_PROFILE_THERMAL});
  UvcDevice *dev = find(0x0BDA, 0x5840);
  ASSERT_NE(dev, nullptr);
  UvcDeviceHandle *devh = nullptr;
  ASSERT_EQ(uvc_open(dev, &devh), UVC_SUCCESS);
  Recorder rec;
  uvc_set_status_callback(devh, record_status, &rec);
  uvc_set_button_callback(devh, record_button, &rec);

  // Ignored packets in between: each completion resubmits, so the packets
  // after them still arrive, in order.
  ASSERT_EQ(push(0, {0x01, 2, 0, 2, 0, 0x34, 0x12}), VCAM_OK);  // processing unit
  ASSERT_EQ(push(0, {0x03, 2, 0, 2, 0, 1}), VCAM_OK);           // status type 3
  ASSERT_EQ(push(0, {0x01, 2, 0, 2}), VCAM_OK);                 // 4 bytes
  ASSERT_EQ(push(0, {0x01, 3, 0, 1, 0, 1}), VCAM_OK);           // extension unit
  ASSERT_EQ(push(0, {0x01, 1, 0, 4, 0, 9}), VCAM_OK);           // camera terminal
  ASSERT_EQ(push(0, {0x02, 1, 0, 1}), VCAM_OK);                 // button pressed
  ASSERT_EQ(push(0, {0x02, 1, 0, 0}), VCAM_OK);                 // released
  ASSERT_TRUE(eventually([&] { return rec.size() == 4; })) << rec.size();
  EXPECT_EQ(rec.at(0), (std::vector<int>{0, 0x12, 0, 2, 0, 0x34, 0x12}));
  EXPECT_EQ(rec.at(1), (std::vector<int>{0, 0x11, 0, 4, 0, 9}));
  EXPECT_EQ(rec.at(2), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(rec.at(3), (std::vector<int>{1, 1, 0}));

  uvc_close(devh);
  uvc_unref_device(dev);
  finish();
  EXPECT_EQ(vcam_libusb_leak_warnings(), 0);
}

TEST_F(DeviceOpen, EventThreadRunsWhileHandlesAreOpen) {
  start({VCAM_PROFILE_THERMAL, VCAM_PROFILE_THERMAL});
  UvcDevice *first = find(0x0BDA, 0x5840, nullptr, 0);
  UvcDevice *second = find(0x0BDA, 0x5840, nullptr, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(event_thread_running());
  UvcDeviceHandle *a = nullptr, *b = nullptr;
  ASSERT_EQ(uvc_open(first, &a), UVC_SUCCESS);
  EXPECT_TRUE(event_thread_running());
  ASSERT_EQ(uvc_open(second, &b), UVC_SUCCESS);
  EXPECT_EQ(uvc_num_devices(ctx), 2);
  uvc_close(a);
  EXPECT_TRUE(event_thread_running());
  uvc_close(b);
  EXPECT_FALSE(event_thread_running());

  // Opened again: the thread runs again and transfers complete.
  ASSERT_EQ(uvc_open(second, &b), UVC_SUCCESS);
  EXPECT_TRUE(event_thread_running());
  Recorder rec;
  uvc_set_button_callback(b, record_button, &rec);
  ASSERT_EQ(push(libusb_order()[1], {0x02, 1, 0, 1}), VCAM_OK);  // `second`: libusb's second
  ASSERT_TRUE(eventually([&] { return rec.size() == 1; }));
  uvc_close(b);
  EXPECT_FALSE(event_thread_running());
  uvc_unref_device(first);
  uvc_unref_device(second);
}

TEST_F(DeviceOpen, ExitClosesHandlesStillOpen) {
  start({VCAM_PROFILE_THERMAL, VCAM_PROFILE_MJPEG});
  UvcDevice *thermal = find(0x0BDA, 0x5840);
  UvcDevice *mjpeg = find(0x1D6B, 0x0102);
  UvcDeviceHandle *a = nullptr, *b = nullptr;
  ASSERT_EQ(uvc_open(thermal, &a), UVC_SUCCESS);
  ASSERT_EQ(uvc_open(mjpeg, &b), UVC_SUCCESS);
  uvc_unref_device(thermal);  // the handles keep their own references
  uvc_unref_device(mjpeg);
  finish();
  EXPECT_EQ(vcam_libusb_leak_warnings(), 0);
}

TEST_F(DeviceOpen, UnplugWhileOpen) {
  start({VCAM_PROFILE_THERMAL});
  UvcDevice *dev = find(0x0BDA, 0x5840);
  ASSERT_NE(dev, nullptr);
  UvcDeviceHandle *devh = nullptr;
  ASSERT_EQ(uvc_open(dev, &devh), UVC_SUCCESS);
  ASSERT_EQ(vcam_unplug(0), VCAM_OK);
  // The status transfer ends with NO_DEVICE and is not submitted again.
  ASSERT_TRUE(eventually([&] { return std::atomic_ref<int>(devh->priv->status_idle).load() == 1; }));
  uvc_close(devh);
  EXPECT_FALSE(event_thread_running());
  EXPECT_EQ(dev->ref_count, 1);
  uvc_unref_device(dev);
  UvcDevice *gone = nullptr;
  EXPECT_EQ(uvc_find_device(ctx, &gone, 0x0BDA, 0x5840, nullptr, 0), UVC_ERROR_NO_DEVICE);
  finish();
  EXPECT_EQ(vcam_libusb_leak_warnings(), 0);
}

// With the caller's libusb context the layer starts no thread and leaves the
// context alive; transfers complete while the caller handles events, and
// close still retires the status transfer when nobody does.
TEST_F(DeviceOpen, CallersLibusbContext) {
  ASSERT_EQ(vcam_testbed_start(), VCAM_OK);
  ASSERT_GE(vcam_add_device(VCAM_PROFILE_THERMAL, nullptr), 0);
  libusb_context *usb = nullptr;
  ASSERT_EQ(libusb_init(&usb), 0);
  ASSERT_EQ(uvc_init(&ctx, usb), UVC_SUCCESS);
  UvcDevice *dev = find(0x0BDA, 0x5840);
  ASSERT_NE(dev, nullptr);
  UvcDeviceHandle *devh = nullptr;
  ASSERT_EQ(uvc_open(dev, &devh), UVC_SUCCESS);
  EXPECT_FALSE(event_thread_running());

  Recorder rec;
  uvc_set_button_callback(devh, record_button, &rec);
  ASSERT_EQ(push(0, {0x02, 1, 0, 1}), VCAM_OK);
  for (int i = 0; i < 100 && rec.size() == 0; ++i) {
    timeval tv{0, 50000};
    libusb_handle_events_timeout_completed(usb, &tv, nullptr);
  }
  EXPECT_EQ(rec.size(), 1u);

  uvc_close(devh);  // nobody handles events now
  EXPECT_EQ(uvc_num_devices(ctx), 0);
  uvc_unref_device(dev);
  finish();
  // The libusb context is still ours: using it works, exiting it is our job.
  libusb_device **list = nullptr;
  EXPECT_GT(libusb_get_device_list(usb, &list), 0);
  libusb_free_device_list(list, 1);
  libusb_exit(usb);
  EXPECT_EQ(vcam_libusb_leak_warnings(), 0);
}

}  // namespace
}  // namespace uvc_test
