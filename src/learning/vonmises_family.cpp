#include "learning/vonmises_family.h"

#include <cmath>

#include "learning/column_family.h"
#include "numeric/gamma_bessel.h"

namespace quillon {

namespace {

class vonMisesFamily final : public columnFamily {
 public:
  vonMisesFamily(int k, measurements m) : columnFamily(k, std::move(m), 2) {
    prepareValues("von Mises", "finite angles");
  }

 private:
  bool inSupport(double x) const override { return std::isfinite(x); }
  double baseMeasure(double) const override { return -std::log(2.0 * M_PI); }

  // mu, kappa, log I0(kappa)
  std::size_t cachedCount(std::size_t) const override { return 3; }
  bool derive(std::size_t, const double* theta, double* cached) const override {
    if (!(std::isfinite(theta[0]) && theta[1] >= 0.0 && std::isfinite(theta[1]))) return false;
    cached[0] = theta[0];
    cached[1] = theta[1];
    cached[2] = logBesselI0(theta[1]);
    return true;
  }
  double logDensity(const cell& x, const double* cached) const override {
    return cached[1] * std::cos(x.x - cached[0]) - cached[2];
  }

  // sum g cos x, sum g sin x
  std::size_t ownStatistics(std::size_t) const override { return 2; }
  void add(const cell& x, const double*, double g, double* stats) const override {
    stats[0] += g * std::cos(x.x);
    stats[1] += g * std::sin(x.x);
  }
  // The mean direction of the weighted angles, then the concentration maximising the profile
  // per unit weight kappa R - log I0(kappa), R the mean resultant length: its derivative R -
  // I1 / I0 (kappa) falls from R to R - 1. Angles that cancel (R = 0) leave no direction: the
  // state keeps its mu and gets kappa 0. Angles all alike (R = 1) drive kappa to the top of
  // maximiseInLog's range.
  void estimate(std::size_t, double w, const double* stats, const emControl&,
                double* theta) const override {
    const double resultant = std::hypot(stats[0], stats[1]) / w;
    if (!(resultant > 1e-12)) {
      theta[1] = 0.0;
      return;
    }
    theta[0] = std::atan2(stats[1], stats[0]);
    theta[1] = maximiseInLog(theta[1], [&](double kappa, double& d1, double& d2) {
      const double a = besselRatio(kappa);
      d1 = resultant - a;
      d2 = -(1.0 - a / kappa - a * a);
      return kappa * resultant - logBesselI0(kappa);
    });
  }
};

}  // namespace

const familyLayout& vonmisesLayout() {
  static const familyLayout layout{{{"mu", false, false}, {"kappa", false, false}}, false};
  return layout;
}

std::unique_ptr<const measurementFamily> prepareVonMises(int k, measurements m) {
  return std::make_unique<vonMisesFamily>(k, std::move(m));
}

}  // namespace quillon
