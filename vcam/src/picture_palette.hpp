// The camera's picture in its pseudo-colour palette: the picture half of a
// frame is painted from the scene's temperatures through the palette that
// pseudo_color_set chose, as YUYV. Palette 1 (the camera's default) is white
// hot, the grey picture; the others give a change of palette a visible,
// testable effect. Their colours are this model's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "command_processor.hpp"

namespace vcam {

class Scene;

// Repaints `pixels` YUYV pixels whose luma (16..235) encodes the temperature
// from cold to hot, in palette `id` (1 to 11; 1 leaves them grey).
void paint_palette(std::span<uint8_t> yuyv, size_t pixels, uint8_t id);

// Wraps the pseudo-colour setter so that the scene paints with the palette
// of the picture stream (selector 0) once the camera accepted it.
void install_palette(CommandProcessor &processor, Scene &scene);

}  // namespace vcam
