#include "learning/lifetime_family.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "learning/column_family.h"
#include "learning/lifetime_laws.h"
#include "learning/lifetime_search.h"

namespace quillon {

namespace {

constexpr std::size_t kValues = 3;                  // lifetime, right flag, left flag
constexpr double kLowestLog = -18.420680743952367;  // log 1e-8
constexpr double kHighestLog = 18.420680743952367;  // log 1e8
constexpr double kMeanLogBound = 1e3;

// The lifetimes alone, n x d per tree, for the frame.
measurements lifetimesOf(const measurements& m) {
  measurements out;
  out.width = m.width;
  for (const scratchArray<double>& x : m.values) {
    scratchArray<double>& y = out.values.emplace_back(x.size() / kValues);
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = x[i * kValues];
  }
  return out;
}

// Per tree and place (node * d + column): whether the lifetime is censored. A missing flag
// reads as 0.
std::vector<std::vector<char>> censoringOf(const measurements& m) {
  std::vector<std::vector<char>> out;
  for (std::size_t t = 0; t < m.values.size(); ++t) {
    const scratchArray<double>& x = m.values[t];
    std::vector<char>& c = out.emplace_back(x.size() / kValues, 0);
    for (std::size_t i = 0; i < c.size(); ++i) {
      for (std::size_t f = 1; f < kValues; ++f) {
        const double flag = x[i * kValues + f];
        if (std::isnan(flag) || flag == 0.0) continue;
        if (flag != 1.0) {
          throw std::invalid_argument(
              std::string("censoring flags must be 0 or 1: the ") + (f == 1 ? "right" : "left") +
              " flag of column " + std::to_string(i % static_cast<std::size_t>(m.width) + 1) +
              " of node " + std::to_string(i / static_cast<std::size_t>(m.width) + 1) +
              " of tree " + std::to_string(t + 1) + " is not");
        }
        c[i] = 1;
      }
    }
  }
  return out;
}

class lifetimeFamily final : public columnFamily {
 public:
  lifetimeFamily(int k, const measurements& m, const lifetimeLaw& law)
      : columnFamily(k, lifetimesOf(m), law.size), law_(law), censored_(censoringOf(m)) {
    cells_.resize(d_);
    index_.resize(obs_.size());
    for (std::size_t t = 0; t < obs_.size(); ++t) {
      index_[t].assign(obs_[t].size(), 0);
      for (std::size_t i = 0; i < obs_[t].size(); ++i) {
        if (std::isnan(obs_[t][i])) continue;
        std::vector<lifetime>& column = cells_[i % d_];
        index_[t][i] = column.size();
        column.push_back({obs_[t][i], censored_[t][i] != 0});
      }
    }
    // After cells_, which sizes the statistics.
    prepareValues(law.name, "positive");
  }

 private:
  struct lifetime {
    double x;
    bool censored;
  };

  bool inSupport(double x) const override { return x > 0.0 && std::isfinite(x); }

  std::size_t cachedCount(std::size_t) const override { return law_.size; }
  bool derive(std::size_t, const double* theta, double* cached) const override {
    for (std::size_t j = 0; j < law_.size; ++j) {
      const bool positive = j > 0 || law_.logFirst;
      if (!std::isfinite(theta[j]) || (positive && !(theta[j] > 0.0))) return false;
      cached[j] = theta[j];
    }
    return true;
  }
  double logDensity(const cell& x, const double* cached) const override {
    return law_.logLikelihood(x.x, censored_[x.tree][x.at] != 0, cached, nullptr);
  }

  // The posterior weight of every measured lifetime of the column, in the order of cells_: the
  // survival terms of censored lifetimes have no sufficient statistics.
  std::size_t ownStatistics(std::size_t c) const override { return cells_[c].size(); }
  void add(const cell& x, const double*, double g, double* stats) const override {
    stats[index_[x.tree][x.at]] += g;
  }

  void estimate(std::size_t c, double, const double* stats, const emControl&,
                double* theta) const override {
    const std::vector<lifetime>& column = cells_[c];
    if (law_.size == 1) {
      // The exponential's closed form: the weight of the lifetimes seen to end over the
      // weighted time at risk.
      double events = 0.0, exposure = 0.0;
      for (std::size_t i = 0; i < column.size(); ++i) {
        if (!column[i].censored) events += stats[i];
        exposure += stats[i] * column[i].x;
      }
      theta[0] = std::clamp(events / exposure, std::exp(kLowestLog), std::exp(kHighestLog));
      return;
    }
    double u[2] = {law_.logFirst ? std::log(theta[0]) : theta[0], std::log(theta[1])};
    const double lo[2] = {law_.logFirst ? kLowestLog : -kMeanLogBound, kLowestLog};
    const double hi[2] = {law_.logFirst ? kHighestLog : kMeanLogBound, kHighestLog};
    auto thetaAt = [&](const double* at, double* out) {
      out[0] = law_.logFirst ? std::exp(at[0]) : at[0];
      out[1] = std::exp(at[1]);
    };
    maximiseNewton2(u, lo, hi, [&](const double* at, double* gradient) {
      double t[2], one[2];
      thetaAt(at, t);
      double value = 0.0;
      gradient[0] = gradient[1] = 0.0;
      for (std::size_t i = 0; i < column.size(); ++i) {
        if (stats[i] == 0.0) continue;
        value += stats[i] * law_.logLikelihood(column[i].x, column[i].censored, t, one);
        gradient[0] += stats[i] * one[0];
        gradient[1] += stats[i] * one[1];
      }
      return value;
    });
    thetaAt(u, theta);
  }

  const lifetimeLaw& law_;
  std::vector<std::vector<char>> censored_;      // per tree and place
  std::vector<std::vector<std::size_t>> index_;  // per tree and place: its place in cells_
  std::vector<std::vector<lifetime>> cells_;     // per column, its measured lifetimes
};

familyLayout layoutOf(const lifetimeLaw& law) {
  familyLayout out{{{law.first, false, false}}, false};
  if (law.second) out.blocks.push_back({law.second, false, false});
  out.valuesPerColumn = static_cast<int>(kValues);
  return out;
}

}  // namespace

std::unique_ptr<const measurementFamily> prepareGammaLifetime(int k, measurements m) {
  return std::make_unique<lifetimeFamily>(k, m, gammaLifetime());
}
std::unique_ptr<const measurementFamily> prepareWeibullLifetime(int k, measurements m) {
  return std::make_unique<lifetimeFamily>(k, m, weibullLifetime());
}
std::unique_ptr<const measurementFamily> prepareLognormalLifetime(int k, measurements m) {
  return std::make_unique<lifetimeFamily>(k, m, lognormalLifetime());
}
std::unique_ptr<const measurementFamily> prepareExponentialLifetime(int k, measurements m) {
  return std::make_unique<lifetimeFamily>(k, m, exponentialLifetime());
}

const familyLayout& gammaLifetimeLayout() {
  static const familyLayout layout = layoutOf(gammaLifetime());
  return layout;
}
const familyLayout& weibullLifetimeLayout() {
  static const familyLayout layout = layoutOf(weibullLifetime());
  return layout;
}
const familyLayout& lognormalLifetimeLayout() {
  static const familyLayout layout = layoutOf(lognormalLifetime());
  return layout;
}
const familyLayout& exponentialLifetimeLayout() {
  static const familyLayout layout = layoutOf(exponentialLifetime());
  return layout;
}

}  // namespace quillon
