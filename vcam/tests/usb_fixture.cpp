/*
 * Sets up and tears down the virtual testbed with a libusb context for each test, and gives it
 * ways to find, open and claim devices. `start` must come first, since the lookups use the context
 * it creates; `open` records each handle so that `TearDown` can close it. Transfers complete only
 * while something handles libusb events, which is what `EventThread` does in the background.
 */
#include "usb_fixture.hpp"

#include "uvc_helpers.hpp"

namespace vcam_test {

void UsbTest::start(std::initializer_list<vcam_profile> profiles) {
    ASSERT_EQ(vcam_testbed_start(), VCAM_OK) << vcam_last_error();
    for (vcam_profile p : profiles) ASSERT_GE(vcam_add_device(p, nullptr), 0) << vcam_last_error();
    ASSERT_EQ(libusb_init(&ctx), 0);
}

void UsbTest::TearDown() {
    // Handles close before their context exits, and the testbed stops last because the devices
    // behind them live in it. `ctx` is still null if `start` stopped before libusb was
    // initialised.
    for (auto *h : handles) libusb_close(h);
    handles.clear();
    if (ctx) libusb_exit(ctx);
    ctx = nullptr;
    vcam_testbed_stop();
}

std::vector<libusb_device *> UsbTest::list_devices() {
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    std::vector<libusb_device *> out;
    for (ssize_t i = 0; i < n; ++i) out.push_back(list[i]);
    libusb_free_device_list(list, 1);
    return out;  // the pointers are for identity checks only: no references held
}

libusb_device_handle *UsbTest::open(uint16_t vid, uint16_t pid, int nth) {
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    libusb_device_handle *h = nullptr;
    int seen = 0;
    for (ssize_t i = 0; i < n && !h; ++i) {
        libusb_device_descriptor dd{};
        libusb_get_device_descriptor(list[i], &dd);
        // `seen` advances only on an id match, because `&&` stops earlier otherwise. With nth = 1,
        // the first match compares 0 and moves on, the second compares 1 and is opened.
        if (dd.idVendor == vid && dd.idProduct == pid && seen++ == nth) {
            const int r = libusb_open(list[i], &h);
            EXPECT_EQ(r, 0) << libusb_error_name(r);
        }
    }
    // Dropping the list's references is fine here: an open handle holds its own reference to the
    // device.
    libusb_free_device_list(list, 1);
    if (h) handles.push_back(h);
    else ADD_FAILURE() << "device " << std::hex << vid << ":" << pid << " #" << nth << " not opened";
    return h;
}

libusb_device_handle *UsbTest::open_thermal_negotiated(vcam_pacing pacing, ProbeCtrl &c) {
    start({VCAM_PROFILE_THERMAL});
    EXPECT_EQ(vcam_set_pacing(0, pacing), 0);
    libusb_device_handle *h = open(0x0bda, 0x5840);
    if (!h) return nullptr;
    EXPECT_EQ(claim(h, 0), 0);
    EXPECT_EQ(claim(h, 1), 0);
    EXPECT_EQ(negotiate(h, 1, 26, c), 0);
    return h;
}

std::vector<UsbTest::Wire> UsbTest::wire() {
    std::vector<Wire> out;
    const int n = vcam_wire_count();
    for (int i = 0; i < n; ++i) {
        Wire w{};
        uint8_t buf[4096];
        const int len = vcam_wire_get(i, &w.entry, buf, sizeof buf);
        if (len < 0) break;
        // `len` may exceed the buffer, so at most 4096 bytes of an entry are kept.
        w.data.assign(buf, buf + std::min<int>(len, sizeof buf));
        out.push_back(std::move(w));
    }
    return out;
}

EventThread::EventThread(libusb_context *ctx) : ctx_(ctx), thread_([this] {
    while (!stop_.load()) {
        timeval tv{0, 100000};
        libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
    }
}) {}

EventThread::~EventThread() {
    stop_ = 1;
    // Wakes the thread from its event wait, so the join need not sit out the 100 ms timeout.
    libusb_interrupt_event_handler(ctx_);
    thread_.join();
}

int claim(libusb_device_handle *h, int ifnum) {
    const int d = libusb_detach_kernel_driver(h, ifnum);
    // NOT_FOUND means that no driver was bound, so the claim can go ahead.
    if (d != 0 && d != LIBUSB_ERROR_NOT_FOUND) return d;
    return libusb_claim_interface(h, ifnum);
}

}  // namespace vcam_test
