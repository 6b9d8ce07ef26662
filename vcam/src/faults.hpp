// Faults scripted by a test for one device.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "uvc_function.hpp"
#include "vcam.h"

namespace vcam {

struct ControlFault {
    int request_type, request, value, index;  // -1 = any
    vcam_control_fault fault;
    int skip;
    int count;  // -1 = every match
    // Short and slow answers: what happens instead of the plain fault.
    enum class Kind { plain, short_answer, slow_answer } kind = Kind::plain;
    unsigned param = 0;  // bytes at most (short) or milliseconds (slow)

    bool matches(const Setup &s) const {
        return (request_type < 0 || request_type == s.request_type) && (request < 0 || request == s.request) &&
               (value < 0 || value == s.value) && (index < 0 || index == s.index);
    }
};

struct StreamFault {
    vcam_stream_fault fault;
    uint32_t first_frame;
    uint32_t last_frame;
    unsigned payload;
    int32_t param;

    bool covers(uint32_t seq) const { return seq >= first_frame && seq <= last_frame; }
};

// A command whose execution makes the device reset itself (drop off the
// bus and come back on a new address), like firmware that reboots.
struct CommandReset {
    uint16_t cmd_id;
    int skip;  // executions that pass before the one that resets
};

// A fault met by a usbfs operation of the host (claim, alternate setting,
// halt clear, URB discard) rather than by a control request it sends.
struct HostOpFault {
    vcam_host_op op;
    int target;  // interface number or endpoint address, -1 = any
    vcam_control_fault fault;
    int skip;
    int count;  // -1 = every match
};

struct Faults {
    std::vector<ControlFault> control;
    std::vector<HostOpFault> host_ops;
    bool halt_survives_alt_setting = false;
    std::vector<CommandReset> resets;
    std::vector<StreamFault> stream;
    bool claim_busy_any = false;
    std::vector<int> claim_busy;
    // Fields of probe/commit answers fixed by a test: byte offset -> value.
    std::vector<std::pair<unsigned, uint32_t>> probe_fields;
    bool status_halted = false;
    bool status_stall_always = false;  // a clear does not end the halt
    std::vector<uint8_t> status_flood;
    int status_flood_count = 0;  // -1 = endless

    // A clear of the status endpoint's halt (or a reset) ends the halt,
    // unless the firmware halts it again whatever the host does.
    void status_halt_cleared() {
        if (!status_stall_always) status_halted = false;
    }

    // The fault for this request, consuming one use of it.
    std::optional<vcam_control_fault> take_control(const Setup &s) {
        if (auto f = take(s, ControlFault::Kind::plain)) return f->fault;
        return std::nullopt;
    }
    // The short or slow answer fault for this request, consuming one use.
    std::optional<ControlFault> take(const Setup &s, ControlFault::Kind kind) {
        for (auto &f : control) {
            if (f.kind != kind || !f.matches(s) || f.count == 0) continue;
            if (f.skip > 0) {
                --f.skip;
                continue;
            }
            if (f.count > 0) --f.count;
            return f;
        }
        return std::nullopt;
    }
    // Writes the fixed fields into an answer of the probe or commit control.
    void patch_probe_answer(std::vector<uint8_t> &answer) const {
        for (const auto &[offset, value] : probe_fields)
            for (unsigned i = 0; i < 4 && offset + i < answer.size(); ++i)
                answer[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // The fault this host operation meets, consuming one use of it.
    std::optional<vcam_control_fault> take_host_op(vcam_host_op op, int target) {
        for (auto &f : host_ops) {
            if (f.op != op || (f.target >= 0 && f.target != target) || f.count == 0) continue;
            if (f.skip > 0) {
                --f.skip;
                continue;
            }
            if (f.count > 0) --f.count;
            return f.fault;
        }
        return std::nullopt;
    }
    bool claim_refused(int ifnum) const {
        if (claim_busy_any) return true;
        for (int i : claim_busy)
            if (i == ifnum) return true;
        return false;
    }
};

}  // namespace vcam
