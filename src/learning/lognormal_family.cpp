#include "learning/lognormal_family.h"

#include <algorithm>
#include <cmath>

#include "learning/column_family.h"
#include "learning/exact_em_types.h"

namespace quillon {

namespace {

class lognormalFamily final : public columnFamily {
 public:
  lognormalFamily(int k, measurements m) : columnFamily(k, std::move(m), 2) {
    prepareValues("log-normal", "positive");
    for (std::size_t c = 0; c < d_; ++c) {
      const std::vector<double> x = columnValues(c);
      double mean = 0.0, variance = 0.0;
      for (double v : x) mean += std::log(v);
      if (!x.empty()) mean /= static_cast<double>(x.size());
      for (double v : x) variance += (std::log(v) - mean) * (std::log(v) - mean);
      if (!x.empty()) variance /= static_cast<double>(x.size());
      logVariance_.push_back(variance);
    }
  }

 private:
  bool inSupport(double x) const override { return x > 0.0 && std::isfinite(x); }
  double baseMeasure(double x) const override { return -std::log(x) - 0.5 * std::log(2.0 * M_PI); }

  // meanlog, 1 / sdlog, log sdlog
  std::size_t cachedCount(std::size_t) const override { return 3; }
  bool derive(std::size_t, const double* theta, double* cached) const override {
    cached[0] = theta[0];
    cached[1] = 1.0 / theta[1];
    cached[2] = std::log(theta[1]);
    return std::isfinite(theta[0]) && theta[1] > 0.0 && std::isfinite(theta[1]);
  }
  double logDensity(const cell& x, const double* cached) const override {
    const double z = (std::log(x.x) - cached[0]) * cached[1];
    return -cached[2] - 0.5 * z * z;
  }

  // sum g (log x - m0) and sum g (log x - m0)^2 about the state's current meanlog m0, as the
  // Gaussian family does, so the scatter stays accurate however far log x lies from 0.
  std::size_t ownStatistics(std::size_t) const override { return 2; }
  void add(const cell& x, const double* cached, double g, double* stats) const override {
    const double e = std::log(x.x) - cached[0];
    stats[0] += g * e;
    stats[1] += g * e * e;
  }
  // The weighted mean and variance of log x, plus the ridge times the column's variance of log x.
  void estimate(std::size_t c, double w, const double* stats, const emControl& control,
                double* theta) const override {
    const double delta = stats[0] / w;
    theta[0] += delta;
    theta[1] =
        std::sqrt(std::max(0.0, stats[1] / w - delta * delta) + control.ridge * logVariance_[c]);
  }

  std::vector<double> logVariance_;  // per column, over its observed values
};

}  // namespace

const familyLayout& lognormalLayout() {
  static const familyLayout layout{{{"meanlog", false, false}, {"sdlog", false, false}}, false};
  return layout;
}

std::unique_ptr<const measurementFamily> prepareLognormal(int k, measurements m) {
  return std::make_unique<lognormalFamily>(k, std::move(m));
}

}  // namespace quillon
