#include "numpy_frame.h"

#include <bit>

namespace vorla {
namespace {

namespace detail = pybind11::detail;

constexpr int kRequiredFlags =
    detail::npy_api::NPY_ARRAY_C_CONTIGUOUS_ | detail::npy_api::NPY_ARRAY_ALIGNED_;

// The byte order NumPy writes for a dtype that is explicitly non-native.
constexpr char kForeignByteOrder = std::endian::native == std::endian::little ? '>' : '<';

}  // namespace

bool Frame::adopt(pybind11::handle object, Frame &frame) {
  // The first array argument imports NumPy here; if that fails its
  // ImportError propagates to the caller.
  const auto &api = detail::npy_api::get();
  if (!api.PyArray_Check_(object.ptr())) return false;
  const auto *array = detail::array_proxy(object.ptr());
  const auto *descr = detail::array_descriptor_proxy(array->descr);
  if (descr->type_num != detail::npy_api::NPY_UINT16_ || descr->byteorder == kForeignByteOrder ||
      (array->flags & kRequiredFlags) != kRequiredFlags) {
    return false;
  }
  frame.bind(pybind11::reinterpret_borrow<pybind11::object>(object));
  return true;
}

bool Frame::convert(pybind11::handle object, Frame &frame) {
  RawFrame converted = RawFrame::ensure(object);
  if (!converted) return false;
  frame.bind(std::move(converted));
  return true;
}

void Frame::bind(pybind11::object array) {
  const auto *proxy = detail::array_proxy(array.ptr());
  data_ = reinterpret_cast<const std::uint16_t *>(proxy->data);
  ndim_ = proxy->nd;
  shape_ = proxy->dimensions;
  size_ = 1;
  for (int axis = 0; axis < ndim_; ++axis) size_ *= static_cast<std::size_t>(shape_[axis]);
  array_ = std::move(array);
}

}  // namespace vorla
