// The array type every analysis entry takes: a C-contiguous uint16 array.
// A uint16 C-contiguous ndarray passes through untouched; anything else is
// converted by NumPy (forced cast, contiguous copy) before native code runs.
#pragma once

#include <pybind11/numpy.h>

#include <cstdint>
#include <span>

namespace vorla {

using RawFrame = pybind11::array_t<std::uint16_t, pybind11::array::c_style | pybind11::array::forcecast>;

inline std::span<const std::uint16_t> values_of(const RawFrame &frame) {
  return {frame.data(), static_cast<std::size_t>(frame.size())};
}

}  // namespace vorla
