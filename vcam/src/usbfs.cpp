// The usbfs ioctls of an emulated device node, as libusb's Linux backend uses
// them: URB submit/discard/reap, interface claim and alt settings, the kernel
// driver binding, capabilities.
#include <errno.h>
#include <string.h>
#include <umockdev.h>

#include <algorithm>
#include <cstring>

#include "foreign_clients.hpp"
#include "clock.hpp"
#include "model.hpp"

namespace vcam {

namespace {

constexpr uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
constexpr const char *kDriverName = "uvcvideo";

void *arg_pointer(UMockdevIoctlClient *client) {
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    void *p = nullptr;
    if (arg && arg->data && arg->data_len >= static_cast<int>(sizeof p)) std::memcpy(&p, arg->data, sizeof p);
    return p;
}

int wire_result(int status) {
    switch (status) {
    case 0: return VCAM_WIRE_OK;
    case -EPIPE: return VCAM_WIRE_STALL;
    case -ENOENT: return VCAM_WIRE_CANCELLED;
    case -ENODEV:
    case -ESHUTDOWN: return VCAM_WIRE_NO_DEVICE;
    default: return VCAM_WIRE_ERROR;
    }
}

bool video_interface(const Device &d, uint8_t ifnum) {
    if (!d.layout.video.present) return false;
    return ifnum == d.layout.video.control_interface || d.layout.video.stream(ifnum) != nullptr;
}

Setup setup_of(const usbdevfs_urb *urb) {
    const auto *buf = static_cast<const uint8_t *>(urb->buffer);
    return Setup{buf[0], buf[1], static_cast<uint16_t>(buf[2] | (buf[3] << 8)),
                 static_cast<uint16_t>(buf[4] | (buf[5] << 8)), static_cast<uint16_t>(buf[6] | (buf[7] << 8))};
}

bool probe_or_commit_get(const Device &d, const Setup &s) {
    const uint8_t selector = static_cast<uint8_t>(s.value >> 8);
    return s.request_type == 0xa1 && (selector == 1 || selector == 2) &&
           d.layout.video.stream(static_cast<uint8_t>(s.index & 0xff)) != nullptr;
}

bool clears_halt_of(const Setup &s, uint8_t endpoint) {
    return s.request_type == 0x02 && s.request == 0x01 && s.value == 0 && (s.index & 0xff) == endpoint;
}

// A control URB as the model reads it: its setup packet and its data stage,
// cut to what the URB's buffer holds after the setup.
struct ControlUrb {
    Setup setup;
    bool in;
    std::span<uint8_t> data;

    explicit ControlUrb(usbdevfs_urb *urb) : setup(setup_of(urb)), in((setup.request_type & 0x80) != 0) {
        const size_t room = static_cast<size_t>(urb->buffer_length) - 8;
        data = std::span<uint8_t>(static_cast<uint8_t *>(urb->buffer) + 8, std::min<size_t>(setup.length, room));
    }
    // What the wire log keeps of the request: the data of an OUT request.
    std::span<const uint8_t> sent() const { return in ? std::span<const uint8_t>{} : std::span<const uint8_t>(data); }
};

// Answers a control URB from the model: the reply (cut to `max_bytes` for a
// short-answer fault) or a stall. `late_entry` is the log entry made when a
// late answer's request arrived (none: log it now).
int answer_control(Device &d, Urb u, vcam_wire_entry e, std::optional<uint64_t> late_entry,
                   std::optional<unsigned> max_bytes) {
    usbdevfs_urb *urb = u.urb;
    const ControlUrb c(urb);
    const Setup &s = c.setup;
    const auto log = [&](int result, std::span<const uint8_t> bytes) {
        e.result = result;
        if (late_entry) d.owner->wire.finish(*late_entry, result, bytes);
        else d.owner->wire.add(e, bytes);
    };

    const size_t ran_before = d.window ? d.window->log().size() : 0;
    auto reply = handle_control(d, s, c.sent());
    if (d.unplugged) {
        if (late_entry) d.complete(u, -ESHUTDOWN);  // no longer among the pending URBs
        return -ENODEV;
    }
    if (!reply) {
        log(VCAM_WIRE_STALL, c.sent());
        urb->actual_length = 0;
        d.complete(u, -EPIPE);
        return 0;
    }
    if (d.layout.video.status_endpoint && clears_halt_of(s, d.layout.video.status_endpoint))
        d.faults.status_halt_cleared();
    if (c.in && probe_or_commit_get(d, s)) d.faults.patch_probe_answer(*reply);
    size_t moved = c.data.size();
    if (c.in) {
        moved = std::min(moved, reply->size());
        if (max_bytes) moved = std::min<size_t>(moved, *max_bytes);
        if (moved > 0) std::memcpy(c.data.data(), reply->data(), moved);
    }
    log(VCAM_WIRE_OK, std::span<const uint8_t>(c.data.data(), moved));
    urb->actual_length = static_cast<int>(moved);
    d.complete(u, 0);
    d.reset_if_scripted(ran_before);
    return 0;
}

// A control URB: answered at once unless a fault holds it.
int submit_control(Device &d, Urb u) {
    usbdevfs_urb *urb = u.urb;
    if (urb->buffer_length < 8 || !urb->buffer) return -EINVAL;
    const auto *buf = static_cast<const uint8_t *>(urb->buffer);
    const ControlUrb c(urb);
    const Setup &s = c.setup;

    vcam_wire_entry e{};
    e.time_ns = now_ns();
    e.kind = VCAM_WIRE_CONTROL;
    e.device = d.id;
    std::memcpy(e.setup, buf, 8);

    if (auto fault = d.faults.take_control(s)) {
        switch (*fault) {
        case VCAM_FAULT_UNPLUG:
        case VCAM_FAULT_REPLUG:
            e.result = VCAM_WIRE_NO_DEVICE;
            d.owner->wire.add(e, c.sent());
            if (*fault == VCAM_FAULT_REPLUG) d.schedule_replug(d.replug_delay_ns);
            else d.unplug_locked();
            return -ENODEV;
        case VCAM_FAULT_TIMEOUT:
            e.result = VCAM_WIRE_TIMEOUT;
            u.wire_index = d.owner->wire.add(e, c.sent());
            d.pending.push_back(u);  // stays until libusb gives up and discards it
            return 0;
        case VCAM_FAULT_STALL:
        case VCAM_FAULT_IO_ERROR: {
            const int status = *fault == VCAM_FAULT_STALL ? -EPIPE : -EPROTO;
            e.result = wire_result(status);
            d.owner->wire.add(e, c.sent());
            urb->actual_length = 0;
            d.complete(u, status);
            return 0;
        }
        }
    }

    if (auto slow = d.faults.take(s, ControlFault::Kind::slow_answer)) {
        // Logged as timed out until the late answer replaces the outcome.
        e.result = VCAM_WIRE_TIMEOUT;
        u.wire_index = d.owner->wire.add(e, c.sent());
        u.answer_due_ns = e.time_ns + uint64_t{slow->param} * 1000000u;
        d.pending.push_back(u);
        d.owner->cv.notify_all();
        return 0;
    }
    std::optional<unsigned> max_bytes;
    if (auto cut = d.faults.take(s, ControlFault::Kind::short_answer)) max_bytes = cut->param;
    return answer_control(d, u, e, std::nullopt, max_bytes);
}

int submit(Device &d, UMockdevIoctlClient *client, usbdevfs_urb *urb) {
    if (!urb) return -EFAULT;
    Urb u{urb, client, 0, 0, 0, d.plug};
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL) return submit_control(d, u);
    const auto ep = d.layout.endpoint(urb->endpoint, d.alts);
    if (!ep) return -ENOENT;  // not in the current alt setting (iso at alt 0, for one)
    const uint8_t want = urb->type == USBDEVFS_URB_TYPE_ISO ? 1 : urb->type == USBDEVFS_URB_TYPE_BULK ? 2 : 3;
    if (ep->transfer_type() != want) return -EINVAL;
    if (urb->type == USBDEVFS_URB_TYPE_ISO && (urb->number_of_packets < 1 || urb->number_of_packets > 128))
        return -EINVAL;
    urb->status = -EINPROGRESS;
    urb->actual_length = 0;
    if (!(urb->endpoint & 0x80)) {  // OUT data is taken as sent
        urb->actual_length = urb->buffer_length;
        d.complete(u, 0);
        return 0;
    }
    const bool status = d.layout.video.status_endpoint && urb->endpoint == d.layout.video.status_endpoint;
    if (status) ++d.status_urbs;
    if (status && d.faults.status_halted) {
        d.complete(u, -EPIPE);
        return 0;
    }
    d.pending.push_back(u);
    if (status) d.deliver_status();
    else d.owner->cv.notify_all();
    return 0;
}

int discard(Device &d, usbdevfs_urb *urb) {
    auto it = std::find_if(d.pending.begin(), d.pending.end(), [&](const Urb &u) { return u.urb == urb; });
    if (it == d.pending.end()) return -EINVAL;  // already complete: libusb reaps it as it is
    Urb u = *it;
    d.pending.erase(it);
    if (u.urb->type == USBDEVFS_URB_TYPE_CONTROL && u.wire_index) d.owner->wire.finish(u.wire_index, VCAM_WIRE_TIMEOUT, {});
    d.complete(u, -ENOENT);
    return 0;
}

int reap(Device &d, UMockdevIoctlClient *client, void *arg) {
    auto it = std::find_if(d.done.begin(), d.done.end(), [&](const Urb &u) { return u.client == client; });
    if (it == d.done.end()) return -EAGAIN;
    usbdevfs_urb *urb = it->urb;
    d.done.erase(it);
    d.update_ready();
    std::memcpy(arg, &urb, sizeof urb);
    return 0;
}

// Ends every URB of an interface whose endpoints go away (alt setting change
// or release), as the kernel does when it disables the endpoints.
void flush_interface(Device &d, uint8_t ifnum) {
    const InterfaceInfo *itf = d.layout.interface(ifnum);
    if (!itf) return;
    const AltSetting *alt = itf->alt(d.alts[ifnum & 31]);
    if (!alt) return;
    for (auto it = d.pending.begin(); it != d.pending.end();) {
        const bool hit = std::any_of(alt->endpoints.begin(), alt->endpoints.end(),
                                     [&](const EndpointInfo &ep) { return ep.address == it->urb->endpoint; });
        if (hit && it->urb->type != USBDEVFS_URB_TYPE_CONTROL) {
            Urb u = *it;
            it = d.pending.erase(it);
            d.complete(u, -ESHUTDOWN);
        } else {
            ++it;
        }
    }
}

int set_interface(Device &d, unsigned ifnum, unsigned alt) {
    const InterfaceInfo *itf = d.layout.interface(static_cast<uint8_t>(ifnum));
    if (!itf || ifnum >= 32 || !itf->alt(static_cast<uint8_t>(alt))) return -EINVAL;
    flush_interface(d, static_cast<uint8_t>(ifnum));
    d.alts[ifnum] = static_cast<uint8_t>(alt);
    d.stream_settings_changed();
    return 0;
}

int claim(Device &d, unsigned ifnum) {
    if (ifnum >= 32 || !d.layout.interface(static_cast<uint8_t>(ifnum))) return -ENOENT;
    if (d.faults.claim_refused(static_cast<int>(ifnum))) return -EBUSY;
    if (d.driver_bound & (1u << ifnum)) return -EBUSY;  // the kernel driver holds it
    d.claimed |= 1u << ifnum;
    return 0;
}

int release(Device &d, unsigned ifnum) {
    if (ifnum >= 32 || !(d.claimed & (1u << ifnum))) return -EINVAL;
    flush_interface(d, static_cast<uint8_t>(ifnum));
    d.claimed &= ~(1u << ifnum);
    d.alts[ifnum] = 0;
    d.stream_settings_changed();
    return 0;
}

int driver_ioctl(Device &d, usbdevfs_ioctl *cmd) {
    if (!cmd || cmd->ifno < 0 || cmd->ifno >= 32) return -EINVAL;
    const uint32_t bit = 1u << cmd->ifno;
    if (static_cast<unsigned>(cmd->ioctl_code) == USBDEVFS_DISCONNECT) {
        if (!(d.driver_bound & bit)) return -ENODATA;
        d.driver_bound &= ~bit;
        return 0;
    }
    if (static_cast<unsigned>(cmd->ioctl_code) == USBDEVFS_CONNECT) {
        if (d.claimed & bit) return -EBUSY;
        if (!video_interface(d, static_cast<uint8_t>(cmd->ifno))) return 0;  // no driver wants it
        d.driver_bound |= bit;
        return 1;  // a driver is bound again
    }
    return -ENOTTY;
}

int dispatch(Device &d, UMockdevIoctlClient *client, unsigned long request, bool stale) {
    void *arg = arg_pointer(client);
    // After an unplug, URBs that had completed (and those the disconnect
    // killed) can still be reaped; everything else fails.  So it goes on
    // the node of an earlier plug-in once the device is back elsewhere.
    if ((d.unplugged || stale) && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB) return -ENODEV;
    switch (request) {
    case USBDEVFS_SUBMITURB:
        return submit(d, client, static_cast<usbdevfs_urb *>(arg));
    case USBDEVFS_DISCARDURB:
        return discard(d, static_cast<usbdevfs_urb *>(arg));
    case USBDEVFS_REAPURBNDELAY:
    case USBDEVFS_REAPURB:
        return reap(d, client, arg);
    case USBDEVFS_GET_CAPABILITIES:
        std::memcpy(arg, &kCapabilities, sizeof kCapabilities);
        return 0;
    case USBDEVFS_CLAIMINTERFACE:
        return claim(d, *static_cast<unsigned *>(arg));
    case USBDEVFS_RELEASEINTERFACE:
        return release(d, *static_cast<unsigned *>(arg));
    case USBDEVFS_SETINTERFACE: {
        auto *si = static_cast<usbdevfs_setinterface *>(arg);
        return set_interface(d, si->interface, si->altsetting);
    }
    case USBDEVFS_SETCONFIGURATION:
        return 0;
    case USBDEVFS_GETDRIVER: {
        auto *gd = static_cast<usbdevfs_getdriver *>(arg);
        if (gd->interface >= 32 || !(d.driver_bound & (1u << gd->interface))) return -ENODATA;
        std::strncpy(gd->driver, kDriverName, sizeof gd->driver - 1);
        gd->driver[sizeof gd->driver - 1] = '\0';
        return 0;
    }
    case USBDEVFS_IOCTL:
        return driver_ioctl(d, static_cast<usbdevfs_ioctl *>(arg));
    case USBDEVFS_DISCONNECT_CLAIM: {
        auto *dc = static_cast<usbdevfs_disconnect_claim *>(arg);
        if (dc->interface >= 32) return -EINVAL;
        d.driver_bound &= ~(1u << dc->interface);
        return claim(d, dc->interface);
    }
    case USBDEVFS_CLEAR_HALT:
        if (arg && d.layout.video.status_endpoint && *static_cast<unsigned *>(arg) == d.layout.video.status_endpoint) {
            ++d.status_halt_clears;
            d.faults.status_halt_cleared();
        }
        return d.clear_halt(*static_cast<unsigned *>(arg));
    case USBDEVFS_RESETEP:
        return 0;
    case USBDEVFS_RESET:
        for (uint8_t i = 0; i < 32; ++i)
            if (d.alts[i]) {
                flush_interface(d, i);
                d.alts[i] = 0;
            }
        d.stream_settings_changed();
        return 0;
    case USBDEVFS_GET_SPEED:
        return d.speed_mbps >= 5000 ? 5 : d.speed_mbps >= 480 ? 3 : 2;
    default:
        return -ENOTTY;
    }
}

}  // namespace

void Device::complete(Urb u, int status) {
    u.urb->status = status;
    done.push_back(u);
    update_ready();
}

void Device::update_ready() {
    // Only URBs of this plug-in make its node ready; those of an earlier
    // one are reaped through the old node, which has hung up.
    if (!unplugged)
        pty.set_ready(std::any_of(done.begin(), done.end(), [&](const Urb &u) { return u.plug == plug; }));
}

void Device::deliver_status() {
    const auto is_status = [&](const Urb &u) { return u.urb->endpoint == layout.video.status_endpoint; };
    const auto fill = [&](Urb u, const std::vector<uint8_t> &pkt) {
        const size_t n = std::min<size_t>(pkt.size(), static_cast<size_t>(std::max(0, u.urb->buffer_length)));
        if (n > 0) std::memcpy(u.urb->buffer, pkt.data(), n);
        u.urb->actual_length = static_cast<int>(n);
        complete(u, 0);
    };
    while (!status_packets.empty()) {
        auto it = std::find_if(pending.begin(), pending.end(), is_status);
        if (it == pending.end()) return;
        Urb u = *it;
        pending.erase(it);
        fill(u, status_packets.front());
        status_packets.pop_front();
    }
    while (faults.status_flood_count != 0) {
        auto it = std::find_if(pending.begin(), pending.end(), is_status);
        if (it == pending.end()) return;
        Urb u = *it;
        pending.erase(it);
        if (faults.status_flood_count > 0) --faults.status_flood_count;
        fill(u, faults.status_flood);
    }
}

void Device::halt_status() {
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->urb->endpoint == layout.video.status_endpoint && it->urb->type != USBDEVFS_URB_TYPE_CONTROL) {
            Urb u = *it;
            it = pending.erase(it);
            u.urb->actual_length = 0;
            complete(u, -EPIPE);
        } else {
            ++it;
        }
    }
}

uint64_t Device::answer_late_controls(uint64_t now) {
    uint64_t next = UINT64_MAX;
    if (unplugged) return next;
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->answer_due_ns == 0) {
            ++it;
            continue;
        }
        if (it->answer_due_ns > now) {
            next = std::min(next, it->answer_due_ns);
            ++it;
            continue;
        }
        Urb u = *it;
        it = pending.erase(it);
        vcam_wire_entry e{};
        answer_control(*this, u, e, u.wire_index, std::nullopt);  // logged on arrival
        if (unplugged) return UINT64_MAX;
        it = pending.begin();  // answering may have changed the list
    }
    return next;
}

void Device::unplug_locked() {
    if (unplugged) return;
    unplugged = true;
    // Like the kernel, the disconnect kills what was in flight with
    // -ESHUTDOWN; libusb reaps those and the completed ones when it sees
    // the hang-up.  The model writes into no URB after this.
    for (Urb &u : pending) {
        u.urb->actual_length = 0;
        if (u.urb->type == USBDEVFS_URB_TYPE_ISO)
            for (int i = 0; i < u.urb->number_of_packets; ++i) u.urb->iso_frame_desc[i].actual_length = 0;
        u.urb->status = -ESHUTDOWN;
        done.push_back(u);
    }
    pending.clear();
    stream.active = false;
    owner->removals.push_back(id);
    owner->cv.notify_all();
}

int on_usb_ioctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, void *user) {
    const auto *link = static_cast<const PlugLink *>(user);
    Device *d = link->device;
    if (is_foreign(client)) {  // its pointers mean nothing here
        umockdev_ioctl_client_complete(client, -1, EACCES);
        return 1;
    }
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    long result;
    bool gone;
    {
        std::lock_guard lock(d->owner->mu);
        const bool stale = link->plug != d->plug;
        result = dispatch(*d, client, request, stale);
        gone = !stale && d->unplugged && !d->announced;
    }
    // A fault unplugged the device during this request: it is gone before
    // the request returns.
    if (gone) d->owner->announce_removal(*d, link->plug);
    if (result < 0) umockdev_ioctl_client_complete(client, -1, static_cast<int>(-result));
    else umockdev_ioctl_client_complete(client, result, 0);
    return 1;
}

}  // namespace vcam
