#include "learning/lifetime_laws.h"

#include <cmath>

#include "numeric/gamma_bessel.h"
#include "numeric/incomplete_gamma.h"

namespace quillon {

namespace {

// Shape a, rate b; u = (log a, log b).
double gammaLog(double x, bool censored, const double* theta, double* gradient) {
  const double a = theta[0], b = theta[1];
  if (!censored) {
    if (gradient) {
      gradient[0] = a * (std::log(b) - digamma(a) + std::log(x));
      gradient[1] = a - b * x;
    }
    return a * std::log(b) - std::lgamma(a) + (a - 1.0) * std::log(x) - b * x;
  }
  const double z = b * x;
  const double value = logUpperGamma(a, z);
  if (gradient) {
    // d log Q / d log a has no closed form: central differences in log a at steps h and h / 2,
    // combined by Richardson's extrapolation, leave an error of order h^4 = 1e-12 against a
    // rounding error of order 1e-16 / h.
    const double h = 1e-3;
    auto central = [&](double step) {
      return (logUpperGamma(a * std::exp(step), z) - logUpperGamma(a * std::exp(-step), z)) /
             (2.0 * step);
    };
    gradient[0] = (4.0 * central(0.5 * h) - central(h)) / 3.0;
    // dQ/dz = -z^(a - 1) e^(-z) / Gamma(a), and d z / d log b = z.
    gradient[1] = -std::exp(logGammaKernel(a, z) - value);
  }
  return value;
}

// Shape k, scale s; u = (log k, log s); r = (x / s)^k, S = e^(-r).
double weibullLog(double x, bool censored, const double* theta, double* gradient) {
  const double k = theta[0], s = theta[1];
  const double y = std::log(x / s);
  const double r = std::exp(k * y);
  if (censored) {
    if (gradient) {
      gradient[0] = -k * y * r;
      gradient[1] = k * r;
    }
    return -r;
  }
  if (gradient) {
    gradient[0] = 1.0 + k * y * (1.0 - r);
    gradient[1] = k * (r - 1.0);
  }
  return std::log(k) - std::log(s) + (k - 1.0) * y - r;
}

// log of the normal upper tail at z, by its asymptotic series where erfc underflows.
double logNormalTail(double z) {
  if (z < 35.0) return std::log(0.5 * std::erfc(z / std::sqrt(2.0)));
  const double w = 1.0 / (z * z);
  return -0.5 * z * z - std::log(z * std::sqrt(2.0 * M_PI)) +
         std::log1p(w * (-1.0 + w * (3.0 - 15.0 * w)));
}

// meanlog m, sdlog s; u = (m, log s); z = (log x - m) / s.
double lognormalLog(double x, bool censored, const double* theta, double* gradient) {
  const double m = theta[0], s = theta[1];
  const double z = (std::log(x) - m) / s;
  if (censored) {
    const double value = logNormalTail(z);
    if (gradient) {
      // The hazard of z, phi(z) / (1 - Phi(z)).
      const double hazard = std::exp(-0.5 * z * z - 0.5 * std::log(2.0 * M_PI) - value);
      gradient[0] = hazard / s;
      gradient[1] = hazard * z;
    }
    return value;
  }
  if (gradient) {
    gradient[0] = z / s;
    gradient[1] = z * z - 1.0;
  }
  return -std::log(x) - 0.5 * std::log(2.0 * M_PI) - std::log(s) - 0.5 * z * z;
}

// Rate b; u = log b.
double exponentialLog(double x, bool censored, const double* theta, double* gradient) {
  const double b = theta[0];
  if (gradient) gradient[0] = (censored ? 0.0 : 1.0) - b * x;
  return (censored ? 0.0 : std::log(b)) - b * x;
}

}  // namespace

const lifetimeLaw& gammaLifetime() {
  static const lifetimeLaw law{"gamma lifetime", 2, "shape", "rate", true, gammaLog};
  return law;
}

const lifetimeLaw& weibullLifetime() {
  static const lifetimeLaw law{"Weibull lifetime", 2, "shape", "scale", true, weibullLog};
  return law;
}

const lifetimeLaw& lognormalLifetime() {
  static const lifetimeLaw law{"log-normal lifetime", 2, "meanlog", "sdlog", false, lognormalLog};
  return law;
}

const lifetimeLaw& exponentialLifetime() {
  static const lifetimeLaw law{"exponential lifetime", 1, "rate", nullptr, true, exponentialLog};
  return law;
}

}  // namespace quillon
