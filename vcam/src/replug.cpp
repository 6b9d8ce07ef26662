// A device that drops off the bus and comes back on a new address: the
// unplug, the power-up state it comes back in, a reset scripted on a vendor
// command, and the engine's plugging back when the device is due.
#include <algorithm>

#include "clock.hpp"
#include "model.hpp"

namespace vcam {

void Device::schedule_replug(uint64_t delay_ns) {
    unplug_locked();
    replug_pending = true;
    replug_due_ns = now_ns() + delay_ns;
    owner->cv.notify_all();
}

void Device::reset_if_scripted(size_t ran_before) {
    if (!window || unplugged) return;
    const auto &log = window->log();
    bool reset = false;
    for (size_t i = ran_before; i < log.size(); ++i) {
        const uint16_t id = log[i].kind == VCAM_BLOCK_SHORT ? log[i].block[0] : log[i].cmd_id;
        for (auto &r : faults.resets) {
            if (r.cmd_id != id || r.skip < 0) continue;
            if (r.skip-- == 0) reset = true;  // this execution resets; later ones pass
        }
    }
    if (reset) schedule_replug(replug_delay_ns);
}

void Device::power_up() {
    firmware_hung = false;
    alts = {};
    claimed = 0;
    status_packets.clear();
    make_video_function();
    stream.active = false;
    stream.in_frame = false;
    stream.frame_faults.clear();
    stream.payload_index = 0;
    stream.repeat.clear();
    stream.repeat_pending = false;
    stream.halted = false;  // a reset clears a halted endpoint
    faults.status_halt_cleared();  // the status endpoint's too
    stream.halt_due_ns = 0;
    stream.bus_ns = 0;
    init_stream_geometry();
    if (window) window->power_up();
}

uint64_t Testbed::plug_back_due(uint64_t now) {
    std::vector<Device *> due;
    uint64_t next = UINT64_MAX;
    {
        std::lock_guard lock(mu);
        for (auto &d : devices) {
            if (!d->replug_pending) continue;
            if (d->replug_due_ns <= now) due.push_back(d.get());
            else next = std::min(next, d->replug_due_ns);
        }
    }
    for (Device *d : due) plug_back(*d);
    return next;
}

}  // namespace vcam
