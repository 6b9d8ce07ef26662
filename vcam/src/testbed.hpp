#pragma once
#include <string>

#include "model.hpp"
#include "profiles.hpp"

namespace vcam {
int testbed_start(std::string &error);
void testbed_stop();
// Registers a device with umockdev; returns its id or a negative vcam_error.
int add_blueprint(Blueprint bp, std::string &error);
}  // namespace vcam
