// Digamma, trigamma and the Bessel ratios against the standard library's Bessel functions and
// log-gamma, on both sides of the point where the Bessel functions change from their power series
// to their asymptotic series, and against known values of digamma and trigamma.
#include "numeric/gamma_bessel.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"

namespace quillon_test {
namespace {

constexpr double kEulerGamma = 0.57721566490153286;

TEST(GammaBessel, BesselFunctionsMatchTheStandardLibrary) {
  for (double x : {0.0, 0.3, 1.0, 7.5, 30.0, 49.9, 50.0, 50.1, 120.0, 600.0}) {
    SCOPED_TRACE(x);
    const double i0 = std::cyl_bessel_i(0.0, x), i1 = std::cyl_bessel_i(1.0, x);
    EXPECT_PRED3(nearRel, quillon::logBesselI0(x), std::log(i0), 1e-13);
    EXPECT_PRED3(nearRel, quillon::besselRatio(x), i1 / i0, 1e-13);
  }
  // Near 0, where log of I0 itself would lose the digits: log I0(x) = x^2 / 4 - x^4 / 64 + ...
  EXPECT_PRED3(nearRel, quillon::logBesselI0(1e-6), 2.5e-13, 1e-12);
  // Far beyond overflow of I0 itself: log I0(x) = x - log(2 pi x) / 2 + 1 / (8x) + O(x^-2).
  const double x = 1e6;
  EXPECT_PRED3(nearRel, quillon::logBesselI0(x), x - 0.5 * std::log(2.0 * M_PI * x) + 0.125 / x,
               1e-15);
  EXPECT_PRED3(nearRel, quillon::besselRatio(x), 1.0 - 0.5 / x - 0.125 / (x * x), 1e-15);
}

TEST(GammaBessel, DigammaAndTrigammaMatchKnownValuesAndLogGamma) {
  EXPECT_PRED3(nearRel, quillon::digamma(1.0), -kEulerGamma, 1e-14);
  EXPECT_PRED3(nearRel, quillon::digamma(0.5), -kEulerGamma - 2.0 * std::log(2.0), 1e-14);
  EXPECT_PRED3(nearRel, quillon::trigamma(1.0), M_PI * M_PI / 6.0, 1e-14);
  EXPECT_PRED3(nearRel, quillon::trigamma(0.5), M_PI * M_PI / 2.0, 1e-14);
  // Central differences of log-gamma, accurate to about h^2.
  for (double x : {1e-3, 0.2, 3.7, 9.99, 10.0, 42.0, 1e5}) {
    SCOPED_TRACE(x);
    const double h = 1e-4 * x;
    const double up = std::lgamma(x + h), mid = std::lgamma(x), down = std::lgamma(x - h);
    EXPECT_PRED3(nearRel, quillon::digamma(x), (up - down) / (2.0 * h), 1e-7);
    EXPECT_PRED3(nearRel, quillon::trigamma(x), (up - 2.0 * mid + down) / (h * h), 1e-4);
  }
}

}  // namespace
}  // namespace quillon_test
