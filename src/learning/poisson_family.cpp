#include "learning/poisson_family.h"

#include <cmath>
#include <limits>

#include "learning/column_family.h"

namespace quillon {

namespace {

class poissonFamily final : public columnFamily {
 public:
  poissonFamily(int k, measurements m) : columnFamily(k, std::move(m), 1) {
    prepareValues("Poisson", "whole numbers >= 0");
  }

 private:
  bool inSupport(double x) const override {
    return x >= 0.0 && x == std::floor(x) && std::isfinite(x);
  }
  double baseMeasure(double x) const override { return -std::lgamma(x + 1.0); }

  // lambda, log lambda
  std::size_t cachedCount(std::size_t) const override { return 2; }
  bool derive(std::size_t, const double* theta, double* cached) const override {
    cached[0] = theta[0];
    cached[1] = std::log(theta[0]);
    return theta[0] >= 0.0 && std::isfinite(theta[0]);
  }
  // A rate of 0 gives the count 0 probability 1.
  double logDensity(const cell& x, const double* cached) const override {
    if (x.x == 0.0) return -cached[0];
    return cached[0] > 0.0 ? x.x * cached[1] - cached[0] : -std::numeric_limits<double>::infinity();
  }

  // sum g x
  std::size_t ownStatistics(std::size_t) const override { return 1; }
  void add(const cell& x, const double*, double g, double* stats) const override {
    stats[0] += g * x.x;
  }
  void estimate(std::size_t, double w, const double* stats, const emControl&,
                double* theta) const override {
    theta[0] = stats[0] / w;
  }
};

}  // namespace

const familyLayout& poissonLayout() {
  static const familyLayout layout{{{"lambda", false, false}}, false};
  return layout;
}

std::unique_ptr<const measurementFamily> preparePoisson(int k, measurements m) {
  return std::make_unique<poissonFamily>(k, std::move(m));
}

}  // namespace quillon
