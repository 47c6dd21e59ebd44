#include "numeric/gamma_bessel.h"

#include <cmath>

namespace quillon {

namespace {

// Below this the power series of I0 and I1 is summed; above it their asymptotic series, whose
// smallest term there is far below double precision.
constexpr double kBesselSeriesLimit = 50.0;

// The power series of I0(x) - 1 (kept apart from the 1, so log I0 keeps its digits for small x)
// and of I1(x); every term is positive, so nothing cancels.
void besselSeries(double x, double& i0Less1, double& i1) {
  const double q = 0.25 * x * x;
  double term0 = 1.0;      // (x/2)^(2m) / (m!)^2
  double term1 = 0.5 * x;  // (x/2)^(2m+1) / (m! (m+1)!)
  i0Less1 = 0.0;
  i1 = term1;
  for (int m = 1; m < 500; ++m) {
    term0 *= q / (static_cast<double>(m) * m);
    term1 *= q / (static_cast<double>(m) * (m + 1));
    i0Less1 += term0;
    i1 += term1;
    if (m > x && term0 < 1e-17 * (1.0 + i0Less1)) break;
  }
}

// sqrt(2 pi x) e^-x I_nu(x) for large x: 1 - (mu - 1) / (8x) + (mu - 1)(mu - 9) / (2! (8x)^2) - ...
// with mu = 4 nu^2, summed while its terms fall.
double asymptoticBessel(double x, int nu) {
  const double mu = 4.0 * nu * nu;
  double term = 1.0;
  double total = 1.0;
  for (int j = 1; j < 60; ++j) {
    const double odd = 2.0 * j - 1.0;
    const double next = -term * (mu - odd * odd) / (j * 8.0 * x);
    if (std::fabs(next) >= std::fabs(term)) break;
    term = next;
    total += term;
    if (std::fabs(term) < 1e-17 * total) break;
  }
  return total;
}

}  // namespace

// Recurrence up to x >= 10, then the asymptotic series, whose first omitted term is below 1e-16
// there.
double digamma(double x) {
  double shift = 0.0;
  for (; x < 10.0; x += 1.0) shift -= 1.0 / x;
  const double r = 1.0 / (x * x);
  return shift + std::log(x) - 0.5 / x -
         r * (1.0 / 12 -
              r * (1.0 / 120 -
                   r * (1.0 / 252 -
                        r * (1.0 / 240 - r * (1.0 / 132 - r * (691.0 / 32760 - r / 12))))));
}

double trigamma(double x) {
  double shift = 0.0;
  for (; x < 10.0; x += 1.0) shift += 1.0 / (x * x);
  const double r = 1.0 / (x * x);
  return shift + 1.0 / x + 0.5 * r +
         r / x *
             (1.0 / 6 - r * (1.0 / 30 -
                             r * (1.0 / 42 - r * (1.0 / 30 - r * (5.0 / 66 - r * (691.0 / 2730 -
                                                                                  r * 7.0 / 6))))));
}

double logBesselI0(double x) {
  if (x < kBesselSeriesLimit) {
    double i0Less1 = 0.0, i1 = 0.0;
    besselSeries(x, i0Less1, i1);
    return std::log1p(i0Less1);
  }
  return x - 0.5 * std::log(2.0 * M_PI * x) + std::log(asymptoticBessel(x, 0));
}

double besselRatio(double x) {
  if (x < kBesselSeriesLimit) {
    double i0Less1 = 0.0, i1 = 0.0;
    besselSeries(x, i0Less1, i1);
    return i1 / (1.0 + i0Less1);
  }
  return asymptoticBessel(x, 1) / asymptoticBessel(x, 0);
}

}  // namespace quillon
