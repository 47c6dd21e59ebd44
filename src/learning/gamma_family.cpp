#include "learning/gamma_family.h"

#include <cmath>

#include "learning/column_family.h"
#include "numeric/gamma_bessel.h"

namespace quillon {

namespace {

class gammaFamily final : public columnFamily {
 public:
  gammaFamily(int k, measurements m) : columnFamily(k, std::move(m), 2) {
    prepareValues("gamma", "positive");
  }

 private:
  bool inSupport(double x) const override { return x > 0.0 && std::isfinite(x); }

  // a log b - log Gamma(a), a - 1, b
  std::size_t cachedCount(std::size_t) const override { return 3; }
  bool derive(std::size_t, const double* theta, double* cached) const override {
    const double a = theta[0], b = theta[1];
    if (!(a > 0.0 && b > 0.0 && std::isfinite(a) && std::isfinite(b))) return false;
    cached[0] = a * std::log(b) - std::lgamma(a);
    cached[1] = a - 1.0;
    cached[2] = b;
    return true;
  }
  double logDensity(const cell& x, const double* cached) const override {
    return cached[0] + cached[1] * std::log(x.x) - cached[2] * x.x;
  }

  // sum g x, sum g log x
  std::size_t ownStatistics(std::size_t) const override { return 2; }
  void add(const cell& x, const double*, double g, double* stats) const override {
    stats[0] += g * x.x;
    stats[1] += g * std::log(x.x);
  }
  // Given the shape a, the rate a / mean maximises; the shape maximises the profile per unit
  // weight a log(a / mean) - log Gamma(a) + (a - 1) meanlog - a, whose derivative log a -
  // digamma(a) - (log mean - meanlog) falls from +inf to -(log mean - meanlog). With every value
  // alike under the weight (log mean = meanlog) the shape runs to the top of maximiseInLog's range.
  void estimate(std::size_t, double w, const double* stats, const emControl&,
                double* theta) const override {
    const double mean = stats[0] / w;
    const double meanLog = stats[1] / w;
    const double spread = std::log(mean) - meanLog;
    theta[0] = maximiseInLog(theta[0], [&](double a, double& d1, double& d2) {
      d1 = std::log(a) - digamma(a) - spread;
      d2 = 1.0 / a - trigamma(a);
      return a * (std::log(a) - spread) - std::lgamma(a) - a;
    });
    theta[1] = theta[0] / mean;
  }
};

}  // namespace

const familyLayout& gammaLayout() {
  static const familyLayout layout{{{"shape", false, false}, {"rate", false, false}}, false};
  return layout;
}

std::unique_ptr<const measurementFamily> prepareGamma(int k, measurements m) {
  return std::make_unique<gammaFamily>(k, std::move(m));
}

}  // namespace quillon
