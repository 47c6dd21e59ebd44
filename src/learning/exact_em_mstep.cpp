#include "learning/exact_em_mstep.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace quillon {

namespace {

// A state whose total posterior weight falls below this share of the nodes has nothing left to
// estimate its parameters from.
constexpr double kEmptyStateShare = 1e-8;

// Normalises each row of x (rows of `width`), after forcing the structural zeros; a row whose
// total is 0 keeps the previous values.
void normaliseRows(std::vector<double>& x, const std::vector<double>& previous,
                   const std::vector<char>& zeros, std::size_t width) {
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (zeros[i]) x[i] = 0.0;
  }
  for (std::size_t r = 0; r * width < x.size(); ++r) {
    double total = 0.0;
    for (std::size_t j = 0; j < width; ++j) total += x[r * width + j];
    for (std::size_t j = 0; j < width; ++j) {
      double& e = x[r * width + j];
      e = total > 0.0 ? e / total : previous[r * width + j];
    }
  }
}

std::vector<double> sumOver(const std::vector<treeSums>& trees,
                            std::vector<double> treeSums::*field, std::size_t size) {
  std::vector<double> total(size, 0.0);
  for (const treeSums& t : trees) {
    const std::vector<double>& x = t.*field;
    for (std::size_t i = 0; i < size; ++i) total[i] += x[i];
  }
  return total;
}

// Stops the start when some state's total posterior weight has (almost) vanished.
bool keepsWeight(const std::vector<double>& weight, startState& s, double nodes) {
  for (std::size_t st = 0; st < weight.size(); ++st) {
    if (!(weight[st] >= kEmptyStateShare * nodes)) {
      stopStart(s, "empty_state",
                stateText(static_cast<int>(st)) + " lost its posterior weight at iteration " +
                    std::to_string(s.result.iterations + 1));
      return false;
    }
  }
  return true;
}

void divisionStep(const emData& data, const emControl& control, startState& s) {
  const std::size_t k = static_cast<std::size_t>(data.k);
  const std::size_t c = k * k;
  const std::vector<double> n = sumOver(s.trees, &treeSums::div, k * c);
  std::vector<double> div(k * c, 0.0);
  for (std::size_t p = 0; p < k; ++p) {
    const double* row = n.data() + p * c;
    double* out = div.data() + p * c;
    switch (control.division) {
      case divisionModel::ordered:
        for (std::size_t q = 0; q < c; ++q) out[q] = row[q];
        break;
      case divisionModel::exchangeable:
        for (std::size_t a = 0; a < k; ++a) {
          for (std::size_t b = 0; b < k; ++b)
            out[a * k + b] = 0.5 * (row[a * k + b] + row[b * k + a]);
        }
        break;
      case divisionModel::independent: {
        std::vector<double> q(k, 0.0);
        double total = 0.0;
        for (std::size_t a = 0; a < k; ++a) {
          for (std::size_t b = 0; b < k; ++b) q[a] += row[a * k + b] + row[b * k + a];
          total += q[a];
        }
        if (!(total > 0.0)) {
          for (std::size_t x = 0; x < c; ++x) out[x] = 0.0;
          break;
        }
        for (std::size_t a = 0; a < k; ++a) {
          for (std::size_t b = 0; b < k; ++b) out[a * k + b] = (q[a] / total) * (q[b] / total);
        }
        break;
      }
    }
  }
  normaliseRows(div, s.model.div, s.zeroDiv, c);
  s.model.div = std::move(div);
}

// New means and covariances from the sums about the old means m0: with delta = sum g (x - m0) /
// W, the new mean is m0 + delta and the scatter about it sum g (x - m0)(x - m0)^T - W delta
// delta^T.
bool gaussianStep(const emData& data, const emControl& control, startState& s, double nodes) {
  const std::size_t k = static_cast<std::size_t>(data.k);
  const std::size_t d = static_cast<std::size_t>(data.d);
  const std::vector<double> weight = sumOver(s.trees, &treeSums::weight, k);
  const std::vector<double> first = sumOver(s.trees, &treeSums::first, k * d);
  std::vector<double> second = sumOver(s.trees, &treeSums::second, k * d * d);
  // The conditional covariance of the missing components, once per node's weight.
  const std::size_t patterns = data.patterns.observed.size();
  const std::vector<double> patternWeight =
      sumOver(s.trees, &treeSums::patternWeight, k * patterns);
  for (std::size_t st = 0; st < k; ++st) {
    for (std::size_t p = 0; p < patterns; ++p) {
      const conditionalGaussian& cond = s.emissions.conditionals[st * patterns + p];
      const std::size_t u = cond.missing.size();
      const double w = patternWeight[st * patterns + p];
      for (std::size_t a = 0; a < u; ++a) {
        for (std::size_t b = 0; b <= a; ++b) {
          const std::size_t ia = static_cast<std::size_t>(cond.missing[a]);
          const std::size_t ib = static_cast<std::size_t>(cond.missing[b]);
          second[(st * d + std::max(ia, ib)) * d + std::min(ia, ib)] +=
              w * cond.residual[a * u + b];
        }
      }
    }
  }
  std::vector<double> scatter(k * d * d, 0.0);
  double pooledWeight = 0.0;
  if (!keepsWeight(weight, s, nodes)) return false;
  for (std::size_t st = 0; st < k; ++st) {
    pooledWeight += weight[st];
    double* mu = s.model.mu.data() + st * d;
    std::vector<double> delta(d);
    for (std::size_t i = 0; i < d; ++i) {
      delta[i] = first[st * d + i] / weight[st];
      mu[i] += delta[i];
    }
    for (std::size_t i = 0; i < d; ++i) {
      for (std::size_t j = 0; j <= i; ++j) {
        const double value = second[(st * d + i) * d + j] - weight[st] * delta[i] * delta[j];
        scatter[(st * d + i) * d + j] = value;
        scatter[(st * d + j) * d + i] = value;
      }
    }
  }
  for (std::size_t st = 0; st < k; ++st) {
    double* sigma = s.model.sigma.data() + st * d * d;
    for (std::size_t i = 0; i < d; ++i) {
      for (std::size_t j = 0; j < d; ++j) {
        double value = 0.0;
        if (control.covariance == covarianceModel::tied) {
          for (std::size_t other = 0; other < k; ++other) value += scatter[(other * d + i) * d + j];
          value /= pooledWeight;
        } else {
          value = scatter[(st * d + i) * d + j] / weight[st];
        }
        if (i != j && control.covariance == covarianceModel::diagonal) value = 0.0;
        if (i == j) value += control.ridge * data.variance[i];
        sigma[i * d + j] = value;
      }
    }
  }
  return true;
}

bool discreteStep(const emData& data, startState& s, double nodes) {
  const std::size_t k = static_cast<std::size_t>(data.k);
  const std::size_t m = static_cast<std::size_t>(data.m);
  const std::vector<double> weight = sumOver(s.trees, &treeSums::weight, k);
  const std::vector<double> counts = sumOver(s.trees, &treeSums::counts, k * m);
  const std::vector<double> observed = sumOver(s.trees, &treeSums::observedWeight, k);
  if (!keepsWeight(weight, s, nodes)) return false;
  for (std::size_t st = 0; st < k; ++st) {
    // A state seen only at nodes without a symbol keeps its emission row.
    if (!(observed[st] > 0.0)) continue;
    for (std::size_t x = 0; x < m; ++x) {
      s.model.emission[st * m + x] = counts[st * m + x] / observed[st];
    }
  }
  return true;
}

}  // namespace

void mStep(const emData& data, const emControl& control, startState& s, double nodes) {
  const std::size_t k = static_cast<std::size_t>(data.k);
  std::vector<double> init = sumOver(s.trees, &treeSums::root, k);
  normaliseRows(init, s.model.init, s.zeroInit, k);
  std::vector<double> seq = sumOver(s.trees, &treeSums::seq, k * k);
  normaliseRows(seq, s.model.seq, s.zeroSeq, k);
  s.model.init = std::move(init);
  s.model.seq = std::move(seq);
  divisionStep(data, control, s);
  const bool ok =
      data.gaussian() ? gaussianStep(data, control, s, nodes) : discreteStep(data, s, nodes);
  if (ok) s.result.iterations += 1;
}

}  // namespace quillon
