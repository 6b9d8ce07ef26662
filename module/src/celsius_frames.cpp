// Whole frames of raw temperatures to degrees Celsius, for the controls
// package, which calls it through ctypes (the Python module's own surface
// stays as it is). Each value is converted exactly as temp_to_celsius()
// converts one: in double precision, then rounded to single precision, so a
// frame converted here equals the per-value conversion pixel for pixel.
// The loop has no dependencies between iterations, so the compiler turns it
// into vector code at -O3; one pass reads the frame and writes the result.
#include <cstddef>
#include <cstdint>

#include "temperature_processor.h"
#include "vorla_export.h"

VORLA_BEGIN_DECLS

/** Converts `count` raw temperatures (1/64 K) at `raw` into single-precision
 *  degrees Celsius at `out` (raw * 0.015625 - 273.15, rounded once).
 *  \returns 0; -1 when `raw` or `out` is NULL while count is not 0. */
VORLA_API int vorla_raw_to_celsius(const std::uint16_t *raw, float *out, std::size_t count);

VORLA_END_DECLS

int vorla_raw_to_celsius(const std::uint16_t *raw, float *out, std::size_t count) {
  if (count == 0) return 0;
  if (raw == nullptr || out == nullptr) return -1;
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<float>(vorla::raw_to_celsius(raw[i]));
  return 0;
}
