// Faults scripted by a test for one device.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "uvc_function.hpp"
#include "vcam.h"

namespace vcam {

struct ControlFault {
    int request_type, request, value, index;  // -1 = any
    vcam_control_fault fault;
    int skip;
    int count;  // -1 = every match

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

    // Both ends count: first_frame 3 with last_frame 3 covers just frame 3.
    bool covers(uint32_t seq) const { return seq >= first_frame && seq <= last_frame; }
};

struct Faults {
    std::vector<ControlFault> control;
    std::vector<StreamFault> stream;
    bool claim_busy_any = false;
    std::vector<int> claim_busy;

    // The fault for this request, consuming one use of it.
    std::optional<vcam_control_fault> take_control(const Setup &s) {
        // The first rule in list order that matches and is neither spent nor still skipping wins.
        // A skipping rule uses up one skip and lets the search go on, so a later rule can still
        // fire on the same request. With skip 2 and count 1, the first two matches to reach the
        // rule pass, the third takes the fault, and later ones find it spent.
        for (auto &f : control) {
            if (!f.matches(s) || f.count == 0) continue;
            if (f.skip > 0) {
                --f.skip;
                continue;
            }
            // A count of -1 is left alone, so it never runs out.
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
