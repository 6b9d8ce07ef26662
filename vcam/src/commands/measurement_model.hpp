// The camera's own temperature measurement: the frame's hottest and coldest
// pixel, a point, a line and a rectangle, answered from the temperatures of
// the latest frame the scene showed (what its temperature half carries in
// temperature mode, whatever mode the stream is in). Values are raw
// temperatures (1/64 K), big-endian, as the frames carry them. Installed
// with the hardware model; handlers run with the model locked.
#pragma once

#include "../command_processor.hpp"
#include "../scene.hpp"

namespace vcam {

void install_measurement(CommandProcessor &processor, Scene &scene);

}  // namespace vcam
