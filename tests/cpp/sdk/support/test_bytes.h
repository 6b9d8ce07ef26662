// Byte buffers as test data for the vdcmd tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace sdk_test {

using Bytes = std::vector<std::uint8_t>;

// n bytes counting up from `first`, as test data.
inline Bytes counting(std::size_t n, std::uint8_t first = 0) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

// The n bytes of `b` from `offset` on.
inline Bytes slice(const Bytes &b, std::size_t offset, std::size_t n) {
  return Bytes(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset + n));
}

}  // namespace sdk_test
