#include "numeric/incomplete_gamma.h"

#include <cmath>

namespace quillon {

namespace {

constexpr double kEpsilon = 1e-17;
constexpr double kTiny = 1e-300;

}  // namespace

double logGammaKernel(double a, double x) {
  return a * std::log(x) - x - std::lgamma(a);
}

double logUpperGamma(double a, double x) {
  if (!(x > 0.0)) return 0.0;
  if (x < a + 1.0) {
    // P = kernel * sum x^n / (a (a + 1) ... (a + n)); Q = 1 - P is not small here.
    double term = 1.0 / a, sum = term;
    for (int n = 1; n < 10000; ++n) {
      term *= x / (a + n);
      sum += term;
      if (std::fabs(term) < std::fabs(sum) * kEpsilon) break;
    }
    return std::log1p(-std::exp(logGammaKernel(a, x)) * sum);
  }
  // Lentz's evaluation of the continued fraction Q = kernel / (x + 1 - a - 1 (1 - a) / (x + 3 -
  // a - ...)).
  double b = x + 1.0 - a, c = 1.0 / kTiny, d = 1.0 / b, h = d;
  for (int i = 1; i < 10000; ++i) {
    const double an = -i * (i - a);
    b += 2.0;
    d = an * d + b;
    if (std::fabs(d) < kTiny) d = kTiny;
    c = b + an / c;
    if (std::fabs(c) < kTiny) c = kTiny;
    d = 1.0 / d;
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) < kEpsilon) break;
  }
  return logGammaKernel(a, x) + std::log(h);
}

}  // namespace quillon
