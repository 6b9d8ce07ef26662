// Object temperatures from the apparent temperatures a long-wave
// microbolometer measures, for the controls package, which calls it through
// ctypes (the Python module's own surface stays as it is).
//
// The model: the radiometric equation over the sensor's band. What the
// detector receives from a grey object through an atmosphere is
//   W(T_meas) = e*tau*W(T_obj) + (1-e)*tau*W(T_refl) + (1-tau)*W(T_atm)
// where W(T) is Planck's spectral radiance integrated over the band (8 to
// 14 um for an uncooled microbolometer behind germanium optics). Solved for
// the object:
//   W(T_obj) = (W(T_meas) - (1-e)*tau*W(T_refl) - (1-tau)*W(T_atm)) / (e*tau)
// The T^4 law (Stefan-Boltzmann) is the same equation over all wavelengths;
// over 8 to 14 um the in-band radiance grows like T^4.8 near room
// temperature and like T^2.3 near 500 C, so the T^4 law overcorrects a hot,
// shiny object by tens of kelvin. The band integral does not.
//
// W is tabulated once per band in steps of 1/64 K (the raw unit), so the
// radiance of a raw value is one table read; the inverse is a search of the
// table with linear interpolation between neighbouring entries. Planck's constants
// cancel out of the equation, so W is kept without them.
//
// Limits: a grey body (emissivity the same over the band), a uniform
// reflected surrounding, an atmosphere given only by its transmission and
// temperature; object temperatures above kMaxKelvin and pixels whose
// corrected radiance is not positive (the reflection is brighter than
// what was measured: no physical object temperature) come out as NaN.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "vorla_export.h"

VORLA_BEGIN_DECLS

/** The conditions of a measurement (all temperatures in kelvin). */
typedef struct VorlaCorrection {
  double emissivity;    /**< of the object, (0, 1] */
  double transmission;  /**< of the atmosphere between camera and object, (0, 1] */
  double reflected_k;   /**< apparent temperature of what the object reflects, (0, 2048] */
  double atmosphere_k;  /**< temperature of the atmosphere, (0, 2048] */
  double band_low_um;   /**< the sensor's band, micrometres: 0.1 <= low < high <= 1000 */
  double band_high_um;
} VorlaCorrection;

/** Object temperatures of `count` raw apparent temperatures (1/64 K) at
 *  `raw` under the conditions `c`, written as single precision into `out` in
 *  `unit` (0 kelvin, 1 degrees Celsius, 2 degrees Fahrenheit). Emissivity
 *  and transmission 1 give the measured temperatures unchanged.
 *  \returns 0; -1 a NULL pointer (while count is not 0, or `c`); -2 a
 *  condition outside its physical range; -3 an unknown unit. */
VORLA_API int vorla_correct_temperatures(const std::uint16_t *raw, float *out, std::size_t count,
                                         const VorlaCorrection *c, int unit);

VORLA_END_DECLS

namespace {

constexpr double kSecondRadiation = 14387.768775;  // c2 = h c / k, in um K
constexpr double kMaxKelvin = 2048.0;
constexpr std::size_t kStepsPerKelvin = 64;
constexpr std::size_t kEntries = static_cast<std::size_t>(kMaxKelvin) * kStepsPerKelvin + 1;

// Gauss-Legendre nodes and weights of order 8 on [-1, 1].
constexpr std::array<double, 8> kNodes{-0.9602898564975363, -0.7966664774136267, -0.5255324099163290,
                                       -0.1834346424956498, 0.1834346424956498,  0.5255324099163290,
                                       0.7966664774136267,  0.9602898564975363};
constexpr std::array<double, 8> kWeights{0.1012285362903763, 0.2223810344533745, 0.3137066458778873,
                                         0.3626837833783620, 0.3626837833783620, 0.3137066458778873,
                                         0.2223810344533745, 0.1012285362903763};
constexpr int kPanels = 6;

// Planck's radiance integrated over [low, high] um, without its constants.
double band_radiance(double kelvin, double low, double high) {
  if (!(kelvin > 0)) return 0.0;
  const double panel = (high - low) / kPanels;
  double sum = 0.0;
  for (int p = 0; p < kPanels; ++p) {
    const double mid = low + panel * (p + 0.5);
    for (std::size_t k = 0; k < kNodes.size(); ++k) {
      const double lambda = mid + 0.5 * panel * kNodes[k];
      const double x = kSecondRadiation / (lambda * kelvin);
      // Past x = 700 the term is below what a double holds next to the rest.
      if (x < 700.0) sum += kWeights[k] / (std::pow(lambda, 5) * std::expm1(x));
    }
  }
  return sum * 0.5 * panel;
}

struct Table {
  double low = 0, high = 0;
  std::vector<double> radiance;  // entry i: i/64 K
};

// The table of the band asked for last: building one costs tens of
// milliseconds, so it is kept for the next frame.
std::shared_ptr<const Table> table_for(double low, double high) {
  static std::mutex mu;
  static std::shared_ptr<const Table> cached;
  std::lock_guard<std::mutex> lock(mu);
  if (cached && cached->low == low && cached->high == high) return cached;
  auto t = std::make_shared<Table>();
  t->low = low;
  t->high = high;
  t->radiance.resize(kEntries);
  for (std::size_t i = 0; i < kEntries; ++i)
    t->radiance[i] = band_radiance(static_cast<double>(i) / kStepsPerKelvin, low, high);
  cached = std::move(t);
  return cached;
}

double in_unit(double kelvin, int unit) {
  if (unit == 1) return kelvin - 273.15;
  if (unit == 2) return (kelvin - 273.15) * 1.8 + 32.0;
  return kelvin;
}

bool within(double v, double low_exclusive, double high_inclusive) { return v > low_exclusive && v <= high_inclusive; }

}  // namespace

int vorla_correct_temperatures(const std::uint16_t *raw, float *out, std::size_t count, const VorlaCorrection *c,
                               int unit) {
  if (c == nullptr) return -1;
  if (count != 0 && (raw == nullptr || out == nullptr)) return -1;
  if (unit < 0 || unit > 2) return -3;
  // Written so that NaN fails every check.
  if (!within(c->emissivity, 0.0, 1.0) || !within(c->transmission, 0.0, 1.0) ||
      !within(c->reflected_k, 0.0, kMaxKelvin) || !within(c->atmosphere_k, 0.0, kMaxKelvin) ||
      !(c->band_low_um >= 0.1 && c->band_low_um < c->band_high_um && c->band_high_um <= 1000.0))
    return -2;
  if (count == 0) return 0;

  if (c->emissivity == 1.0 && c->transmission == 1.0) {
    // Nothing reflected, nothing absorbed: the measured temperature itself.
    for (std::size_t i = 0; i < count; ++i)
      out[i] = static_cast<float>(in_unit(static_cast<double>(raw[i]) / kStepsPerKelvin, unit));
    return 0;
  }
  const std::shared_ptr<const Table> table = table_for(c->band_low_um, c->band_high_um);
  const std::vector<double> &w = table->radiance;
  const double e = c->emissivity, tau = c->transmission;
  const double gain = 1.0 / (e * tau);
  const double offset = -((1.0 - e) * tau * band_radiance(c->reflected_k, c->band_low_um, c->band_high_um) +
                          (1.0 - tau) * band_radiance(c->atmosphere_k, c->band_low_um, c->band_high_um)) *
                        gain;
  // The result depends on the raw value alone and grows with it, so every
  // value between the frame's coldest and hottest is solved once, walking
  // the table upwards from one to the next, and the pixels are then looked
  // up: one search per frame instead of one per pixel.
  std::uint16_t lo = 0xffff, hi = 0;
  for (std::size_t i = 0; i < count; ++i) {  // two running bounds: vector code at -O3
    lo = std::min(lo, raw[i]);
    hi = std::max(hi, raw[i]);
  }
  std::vector<float> solved(static_cast<std::size_t>(hi - lo) + 1);
  std::size_t at = 0;  // the table entry at or below the last radiance solved
  for (std::size_t r = lo; r <= hi; ++r) {
    // Raw values index the table directly: 65535 / 64 K lies inside it.
    const double object = w[r] * gain + offset;
    double kelvin = std::numeric_limits<double>::quiet_NaN();
    if (object > 0.0 && object <= w.back()) {
      if (at == 0 || w[at] > object)
        at = static_cast<std::size_t>(std::upper_bound(w.begin(), w.end(), object) - w.begin()) - 1;
      while (at + 1 < w.size() && w[at + 1] <= object) ++at;
      kelvin = at + 1 < w.size() ? (static_cast<double>(at) + (object - w[at]) / (w[at + 1] - w[at])) / kStepsPerKelvin
                                 : kMaxKelvin;
    }
    solved[r - lo] = static_cast<float>(in_unit(kelvin, unit));
  }
  for (std::size_t i = 0; i < count; ++i) out[i] = solved[raw[i] - lo];
  return 0;
}
