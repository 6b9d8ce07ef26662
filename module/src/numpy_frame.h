// The array type every analysis entry takes: a read-only view of a
// C-contiguous, aligned, native-endian uint16 NumPy array.
//
// Such an ndarray is used as it is, checked in a few field reads. Anything
// else goes through NumPy's own conversion (forced cast to uint16, C-order
// copy), so native code always sees exactly the values that indexing the
// argument in Python would show. The general path is pybind11's array_t
// conversion; it is only taken when needed because asking NumPy to convert
// an array that already fits still costs more than the smaller analyses.
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace vorla {

// pybind11's typed array with the conversion flags the analysis needs.
using RawFrame =
    pybind11::array_t<std::uint16_t, pybind11::array::c_style | pybind11::array::forcecast |
                                         pybind11::detail::npy_api::NPY_ARRAY_ALIGNED_>;

class Frame {
 public:
  Frame() = default;

  // Accepts `object` as a Frame if it already has the required layout.
  static bool adopt(pybind11::handle object, Frame &frame);
  // Converts anything NumPy can turn into a uint16 array; false (with no
  // Python error set) if NumPy cannot.
  static bool convert(pybind11::handle object, Frame &frame);

  int ndim() const { return ndim_; }
  pybind11::ssize_t shape(int axis) const { return shape_[axis]; }
  std::size_t size() const { return size_; }
  const std::uint16_t *data() const { return data_; }
  std::span<const std::uint16_t> values() const { return {data_, size_}; }

 private:
  void bind(pybind11::object array);

  // Keeps the values alive. A plain object: pybind11::array's default
  // constructor would allocate an empty array for every call.
  pybind11::object array_;
  const std::uint16_t *data_ = nullptr;
  const pybind11::ssize_t *shape_ = nullptr;
  std::size_t size_ = 0;
  int ndim_ = 0;
};

}  // namespace vorla

namespace pybind11::detail {

template <>
struct type_caster<vorla::Frame> {
  // Shown in signatures exactly as pybind11 shows its own uint16 arrays.
  PYBIND11_TYPE_CASTER(vorla::Frame, handle_type_name<vorla::RawFrame>::name);

  bool load(handle src, bool convert) {
    return vorla::Frame::adopt(src, value) || (convert && vorla::Frame::convert(src, value));
  }
};

}  // namespace pybind11::detail
