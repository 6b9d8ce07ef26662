// Built-in device profiles: descriptor bytes and strings for each camera the
// tests need, produced by a small descriptor builder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vcam.h"

namespace vcam {

struct Blueprint {
    std::vector<uint8_t> device_descriptor;
    std::vector<uint8_t> config_descriptor;
    // String descriptors 1..n; an empty optional leaves that index unanswered.
    std::vector<std::optional<std::string>> strings;
    unsigned speed_mbps = 480;
    bool register_window = false;  // the thermal camera's vendor command window
};

// Builds the blueprint of a built-in profile; nullopt for an unknown profile.
std::optional<Blueprint> make_blueprint(vcam_profile profile, const vcam_device_options *options,
                                        int device_id);

}  // namespace vcam
