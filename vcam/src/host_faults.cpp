// Faults the host meets in its own operations rather than in the device's
// answers: a device that drops off while the host claims an interface,
// changes an alternate setting, clears a halt or cancels a transfer; an
// alternate-setting request the device stalls or never answers; a halt
// that outlives an alternate-setting change; firmware that stalls a vendor
// command it does not know; and suspend and resume.
#include <errno.h>

#include <cstring>
#include <mutex>

#include "clock.hpp"
#include "model.hpp"
#include "testbed.hpp"
#include "vcam.h"

namespace vcam {

namespace {

// The kernel's wait for a control request on the host's behalf
// (USB_CTRL_SET_TIMEOUT); usbfs ioctls that send one give up after it.
constexpr uint64_t kKernelControlTimeoutNs = 5'000'000'000ull;

int errno_of(vcam_control_fault fault) {
    switch (fault) {
    case VCAM_FAULT_STALL: return -EPIPE;
    case VCAM_FAULT_IO_ERROR: return -EPROTO;
    case VCAM_FAULT_TIMEOUT: return -ETIMEDOUT;
    case VCAM_FAULT_UNPLUG:
    case VCAM_FAULT_REPLUG: return -ENODEV;
    }
    return -EIO;
}

int wire_result_of(vcam_control_fault fault) {
    switch (fault) {
    case VCAM_FAULT_STALL: return VCAM_WIRE_STALL;
    case VCAM_FAULT_TIMEOUT: return VCAM_WIRE_TIMEOUT;
    case VCAM_FAULT_IO_ERROR: return VCAM_WIRE_ERROR;
    case VCAM_FAULT_UNPLUG:
    case VCAM_FAULT_REPLUG: return VCAM_WIRE_NO_DEVICE;
    }
    return VCAM_WIRE_ERROR;
}

}  // namespace

std::optional<int> host_op_fault(Device &d, vcam_host_op op, int target, const uint8_t *setup) {
    const auto fault = d.faults.take_host_op(op, target);
    if (!fault) return std::nullopt;
    if (setup) {  // the request the kernel sends for this operation
        vcam_wire_entry e{};
        e.time_ns = now_ns();
        e.kind = VCAM_WIRE_CONTROL;
        e.device = d.id;
        std::memcpy(e.setup, setup, 8);
        e.result = wire_result_of(*fault);
        d.owner->wire.add(e, {});
    }
    switch (*fault) {
    case VCAM_FAULT_UNPLUG: d.unplug_locked(); break;
    case VCAM_FAULT_REPLUG: d.schedule_replug(d.replug_delay_ns); break;
    case VCAM_FAULT_TIMEOUT: d.ioctl_delay_ns = kKernelControlTimeoutNs; break;
    default: break;
    }
    return errno_of(*fault);
}

void Device::suspend_locked() {
    if (suspended || unplugged) return;
    suspended = true;
    // Suspending, the kernel flushes every endpoint: what was in flight
    // ends with -ESHUTDOWN, which libusb reports as a vanished device.
    for (Urb &u : pending) {
        u.urb->actual_length = 0;
        if (u.urb->type == USBDEVFS_URB_TYPE_ISO)
            for (int i = 0; i < u.urb->number_of_packets; ++i) u.urb->iso_frame_desc[i].actual_length = 0;
        if (u.urb->type == USBDEVFS_URB_TYPE_CONTROL && u.wire_index) owner->wire.finish(u.wire_index, VCAM_WIRE_NO_DEVICE, {});
        complete(u, -ESHUTDOWN);
    }
    pending.clear();
    stream.in_frame = false;  // the frame being sent is abandoned
    stream.repeat_pending = false;
}

void Device::resume_locked(bool lost_power) {
    if (!suspended) return;
    suspended = false;
    if (lost_power) {
        // A reset-resume: the device starts afresh on the same address, and
        // the host's claims of its interfaces (and the kernel driver's
        // unbinding) carry over.
        const uint32_t kept_claims = claimed, kept_bound = driver_bound;
        power_up();
        claimed = kept_claims;
        driver_bound = kept_bound;
    }
    stream.next_due_ns = now_ns();
    stream_settings_changed();
    owner->cv.notify_all();
}

}  // namespace vcam

using namespace vcam;

namespace {

template <typename Fn>
int on_device(int dev, Fn fn) {
    Testbed *tb = current_testbed();
    if (!tb) return VCAM_ERROR_STATE;
    std::lock_guard lock(tb->mu);
    Device *d = tb->device(dev);
    if (!d) return VCAM_ERROR_NOT_FOUND;
    return fn(*d);
}

}  // namespace

extern "C" {

int vcam_fault_host_op(int dev, enum vcam_host_op op, int target, enum vcam_control_fault fault, int skip,
                       int count) {
    if (op < VCAM_HOST_CLAIM_INTERFACE || op > VCAM_HOST_DISCARD_URB) return VCAM_ERROR_INVALID_PARAM;
    if (fault < VCAM_FAULT_STALL || fault > VCAM_FAULT_REPLUG) return VCAM_ERROR_INVALID_PARAM;
    const bool sends_request = op == VCAM_HOST_SET_INTERFACE || op == VCAM_HOST_CLEAR_HALT;
    if (!sends_request && fault != VCAM_FAULT_UNPLUG && fault != VCAM_FAULT_REPLUG) return VCAM_ERROR_INVALID_PARAM;
    return on_device(dev, [&](Device &d) {
        d.faults.host_ops.push_back(HostOpFault{op, target, fault, skip, count});
        return int{VCAM_OK};
    });
}

int vcam_fault_halt_survives_alt_setting(int dev, int on) {
    return on_device(dev, [&](Device &d) {
        d.faults.halt_survives_alt_setting = on != 0;
        return int{VCAM_OK};
    });
}

int vcam_fault_unknown_command_stalls(int dev, int on) {
    return on_device(dev, [&](Device &d) {
        if (!d.window) return int{VCAM_ERROR_NOT_FOUND};
        d.window->set_refuse_unknown(on != 0);
        return int{VCAM_OK};
    });
}

int vcam_suspend(int dev) {
    return on_device(dev, [&](Device &d) {
        if (d.unplugged) return int{VCAM_ERROR_STATE};
        d.suspend_locked();
        return int{VCAM_OK};
    });
}

int vcam_resume(int dev, int lost_power) {
    return on_device(dev, [&](Device &d) {
        if (!d.suspended) return int{VCAM_ERROR_STATE};
        d.resume_locked(lost_power != 0);
        return int{VCAM_OK};
    });
}

}  // extern "C"
