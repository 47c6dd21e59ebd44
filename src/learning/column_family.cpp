#include "learning/column_family.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace quillon {

namespace {

struct columnCache final : familyCache {
  std::vector<double> values;  // per state, per column at its cache offset
};

constexpr double kLowestLog = -18.420680743952367;  // log 1e-8
constexpr double kHighestLog = 18.420680743952367;  // log 1e8

std::string numberText(double x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", x);
  return text;
}

}  // namespace

columnFamily::columnFamily(int k, measurements m, std::size_t parametersPerColumn)
    : k_(static_cast<std::size_t>(k)),
      d_(static_cast<std::size_t>(m.width)),
      obs_(std::move(m.values)),
      p_(parametersPerColumn) {
  if (m.width < 1) throw std::invalid_argument("a measurement family needs a column");
}

void columnFamily::prepareValues(const char* family, const char* support) {
  base_.resize(obs_.size());
  for (std::size_t t = 0; t < obs_.size(); ++t) {
    const scratchArray<double>& x = obs_[t];
    base_[t].assign(x.size() / d_, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (std::isnan(x[i])) continue;
      if (!inSupport(x[i])) {
        throw std::invalid_argument(std::string(family) + " values must be " + support +
                                    ": column " + std::to_string(i % d_ + 1) + " of node " +
                                    std::to_string(i / d_ + 1) + " of tree " +
                                    std::to_string(t + 1) + " is " + numberText(x[i]));
      }
      base_[t][i / d_] += baseMeasure(x[i]);
    }
  }
  statisticOffset_.assign(1, 0);
  cacheOffset_.assign(1, 0);
  for (std::size_t c = 0; c < d_; ++c) {
    statisticOffset_.push_back(statisticOffset_.back() + 1 + ownStatistics(c));
    cacheOffset_.push_back(cacheOffset_.back() + cachedCount(c));
  }
}

std::vector<double> columnFamily::columnValues(std::size_t c) const {
  std::vector<double> out;
  for (const scratchArray<double>& x : obs_) {
    for (std::size_t i = c; i < x.size(); i += d_) {
      if (!std::isnan(x[i])) out.push_back(x[i]);
    }
  }
  return out;
}

std::unique_ptr<familyCache> columnFamily::cache(const std::vector<double>& parameters,
                                                 int& failed) const {
  if (parameters.size() != parameterCount()) {
    throw std::invalid_argument("measurement parameters of the wrong size");
  }
  auto out = std::make_unique<columnCache>();
  out->values.resize(k_ * cacheOffset_.back());
  std::vector<double> theta(p_);
  for (std::size_t st = 0; st < k_; ++st) {
    for (std::size_t c = 0; c < d_; ++c) {
      for (std::size_t j = 0; j < p_; ++j) theta[j] = parameters[(j * k_ + st) * d_ + c];
      if (!derive(c, theta.data(),
                  out->values.data() + st * cacheOffset_.back() + cacheOffset_[c])) {
        failed = static_cast<int>(st);
        return nullptr;
      }
    }
  }
  return out;
}

void columnFamily::addLogDensities(const std::vector<double>&, const familyCache& cache, int tree,
                                   int v, double* logs, double*) const {
  const std::size_t t = static_cast<std::size_t>(tree);
  const std::size_t node = static_cast<std::size_t>(v);
  const std::vector<double>& cached = static_cast<const columnCache&>(cache).values;
  const double base = base_[t][node];
  for (std::size_t st = 0; st < k_; ++st) logs[st] += base;
  for (std::size_t c = 0; c < d_; ++c) {
    const cell x{t, node * d_ + c, c, obs_[t][node * d_ + c]};
    if (std::isnan(x.x)) continue;
    for (std::size_t st = 0; st < k_; ++st) {
      logs[st] += logDensity(x, cached.data() + st * cacheOffset_.back() + cacheOffset_[c]);
    }
  }
}

void columnFamily::accumulate(const std::vector<double>&, const familyCache& cache, int tree,
                              const double* g, double* stats, double*) const {
  const std::size_t t = static_cast<std::size_t>(tree);
  const std::vector<double>& cached = static_cast<const columnCache&>(cache).values;
  const scratchArray<double>& x = obs_[t];
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::isnan(x[i])) continue;
    const std::size_t c = i % d_;
    const double* gv = g + (i / d_) * k_;
    for (std::size_t st = 0; st < k_; ++st) {
      double* s = stats + st * statisticOffset_.back() + statisticOffset_[c];
      s[0] += gv[st];
      add({t, i, c, x[i]}, cached.data() + st * cacheOffset_.back() + cacheOffset_[c], gv[st],
          s + 1);
    }
  }
}

void columnFamily::mStep(const std::vector<double>& stats, const std::vector<double>&,
                         const familyCache&, const emControl& control,
                         std::vector<double>& parameters) const {
  std::vector<double> theta(p_);
  for (std::size_t st = 0; st < k_; ++st) {
    for (std::size_t c = 0; c < d_; ++c) {
      const double* s = stats.data() + st * statisticOffset_.back() + statisticOffset_[c];
      if (!(s[0] > 0.0)) continue;
      for (std::size_t j = 0; j < p_; ++j) theta[j] = parameters[(j * k_ + st) * d_ + c];
      estimate(c, s[0], s + 1, control, theta.data());
      for (std::size_t j = 0; j < p_; ++j) parameters[(j * k_ + st) * d_ + c] = theta[j];
    }
  }
}

double maximiseInLog(double start,
                     const std::function<double(double theta, double& d1, double& d2)>& f) {
  double t = std::clamp(std::log(start), kLowestLog, kHighestLog);
  if (!std::isfinite(t)) t = 0.0;
  double d1 = 0.0, d2 = 0.0;
  double value = f(std::exp(t), d1, d2);
  for (int step = 0; step < 200; ++step) {
    // The derivatives in u = log theta: f_u = theta f', f_uu = theta^2 f'' + theta f'.
    const double theta = std::exp(t);
    const double du = theta * d1;
    const double duu = theta * theta * d2 + du;
    double move = duu < 0.0 ? -du / duu : (du > 0.0 ? 1.0 : -1.0);
    move = std::clamp(move, -1.0, 1.0);
    move = std::clamp(t + move, kLowestLog, kHighestLog) - t;
    double next = value;
    double n1 = 0.0, n2 = 0.0;
    for (int half = 0; half < 60; ++half, move *= 0.5) {
      next = f(std::exp(t + move), n1, n2);
      if (next >= value) break;
    }
    if (!(next >= value)) break;
    t += move;
    value = next;
    d1 = n1;
    d2 = n2;
    if (std::fabs(move) < 1e-12) break;
  }
  return std::exp(t);
}

}  // namespace quillon
