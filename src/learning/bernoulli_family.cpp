#include "learning/bernoulli_family.h"

#include <algorithm>
#include <cmath>

#include "learning/column_family.h"

namespace quillon {

namespace {

class bernoulliFamily final : public columnFamily {
 public:
  bernoulliFamily(int k, measurements m) : columnFamily(k, std::move(m), 1) {
    prepareValues("Bernoulli", "between 0 and 1");
  }

 private:
  bool inSupport(double x) const override { return x >= 0.0 && x <= 1.0; }

  // log p, log(1 - p)
  std::size_t cachedCount(std::size_t) const override { return 2; }
  bool derive(std::size_t, const double* theta, double* cached) const override {
    cached[0] = std::log(theta[0]);
    cached[1] = std::log1p(-theta[0]);
    return theta[0] >= 0.0 && theta[0] <= 1.0;
  }
  // Each term only where its weight is positive, so that p = 0 or 1 scores 0 * log 0 as 0.
  double logDensity(const cell& x, const double* cached) const override {
    double out = 0.0;
    if (x.x > 0.0) out += x.x * cached[0];
    if (x.x < 1.0) out += (1.0 - x.x) * cached[1];
    return out;
  }

  // sum g x
  std::size_t ownStatistics(std::size_t) const override { return 1; }
  void add(const cell& x, const double*, double g, double* stats) const override {
    stats[0] += g * x.x;
  }
  void estimate(std::size_t, double w, const double* stats, const emControl&,
                double* theta) const override {
    // Rounding may carry the mean of values at 1 just past 1.
    theta[0] = std::min(1.0, stats[0] / w);
  }
};

}  // namespace

const familyLayout& bernoulliLayout() {
  static const familyLayout layout{{{"p", false, true}}, false};
  return layout;
}

std::unique_ptr<const measurementFamily> prepareBernoulli(int k, measurements m) {
  return std::make_unique<bernoulliFamily>(k, std::move(m));
}

}  // namespace quillon
