#include "learning/negbin_family.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "learning/column_family.h"
#include "numeric/gamma_bessel.h"

namespace quillon {

namespace {

// The size's M-step needs sums of log Gamma(x + r) over the data for every r it tries, so the
// statistics of a column are its weighted counts of each distinct value, and the cache holds the
// log-probability of each.
class negbinFamily final : public columnFamily {
 public:
  negbinFamily(int k, measurements m) : columnFamily(k, std::move(m), 2) {
    for (std::size_t c = 0; c < d_; ++c) {
      std::vector<double> x = columnValues(c);
      std::sort(x.begin(), x.end());
      x.erase(std::unique(x.begin(), x.end()), x.end());
      levels_.push_back(std::move(x));
    }
    prepareValues("negative binomial", "whole numbers >= 0");
    for (const scratchArray<double>& x : obs_) {
      std::vector<int>& level = level_.emplace_back(x.size(), -1);
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (std::isnan(x[i])) continue;
        const std::vector<double>& column = levels_[i % d_];
        level[i] =
            static_cast<int>(std::lower_bound(column.begin(), column.end(), x[i]) - column.begin());
      }
    }
  }

 private:
  bool inSupport(double x) const override {
    return x >= 0.0 && x == std::floor(x) && std::isfinite(x);
  }
  double baseMeasure(double x) const override { return -std::lgamma(x + 1.0); }

  // log f(x) + log x! of each distinct value of the column
  std::size_t cachedCount(std::size_t c) const override { return levels_[c].size(); }
  bool derive(std::size_t c, const double* theta, double* cached) const override {
    const double mu = theta[0], r = theta[1];
    if (!(mu >= 0.0 && r > 0.0 && std::isfinite(mu) && std::isfinite(r))) return false;
    const double lgammaR = std::lgamma(r);
    const double zero = -r * std::log1p(mu / r);  // r log(r / (r + mu))
    const double success = std::log(mu) - std::log(r + mu);
    for (std::size_t j = 0; j < levels_[c].size(); ++j) {
      const double x = levels_[c][j];
      cached[j] = x == 0.0   ? zero
                  : mu > 0.0 ? std::lgamma(x + r) - lgammaR + zero + x * success
                             : -std::numeric_limits<double>::infinity();
    }
    return true;
  }
  double logDensity(const cell& x, const double* cached) const override {
    return cached[level_[x.tree][x.at]];
  }

  std::size_t ownStatistics(std::size_t c) const override { return levels_[c].size(); }
  void add(const cell& x, const double*, double g, double* stats) const override {
    stats[level_[x.tree][x.at]] += g;
  }
  // The weighted mean is the mean's estimate whatever the size. Given it, the profile
  // sum w [log Gamma(x + r) - log Gamma(r)] + W r log(r / (r + mu)) + sum w x log(mu / (r + mu))
  // gives the size, by maximiseInLog from the current one. Data no more spread than a Poisson's
  // drive the size to the top of its range; with only zeros under the weight every size fits
  // alike and the state keeps its own.
  void estimate(std::size_t c, double w, const double* stats, const emControl&,
                double* theta) const override {
    const std::vector<double>& x = levels_[c];
    double total = 0.0;
    for (std::size_t j = 0; j < x.size(); ++j) total += stats[j] * x[j];
    const double mu = total / w;
    theta[0] = mu;
    if (!(mu > 0.0)) return;
    theta[1] = maximiseInLog(theta[1], [&](double r, double& d1, double& d2) {
      const double lgammaR = std::lgamma(r), digammaR = digamma(r), trigammaR = trigamma(r);
      double value = w * -r * std::log1p(mu / r) + total * (std::log(mu) - std::log(r + mu));
      d1 = -w * std::log1p(mu / r);
      d2 = w * mu / (r * (r + mu));
      for (std::size_t j = 0; j < x.size(); ++j) {
        if (x[j] == 0.0 || stats[j] == 0.0) continue;
        value += stats[j] * (std::lgamma(x[j] + r) - lgammaR);
        d1 += stats[j] * (digamma(x[j] + r) - digammaR);
        d2 += stats[j] * (trigamma(x[j] + r) - trigammaR);
      }
      return value;
    });
  }

  std::vector<std::vector<double>> levels_;  // per column, its distinct values in order
  std::vector<std::vector<int>> level_;      // per tree and value, its place in levels_
};

}  // namespace

const familyLayout& negbinLayout() {
  static const familyLayout layout{{{"mu", false, false}, {"size", false, false}}, false};
  return layout;
}

std::unique_ptr<const measurementFamily> prepareNegbin(int k, measurements m) {
  return std::make_unique<negbinFamily>(k, std::move(m));
}

}  // namespace quillon
