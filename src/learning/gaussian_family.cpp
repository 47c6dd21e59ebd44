#include "learning/gaussian_family.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "emission/gaussian_missing.h"
#include "learning/exact_em_types.h"
#include "numeric/cache_lines.h"
#include "numeric/parallel.h"

namespace quillon {

namespace {

// Per state and pattern of observed components (index state * patterns + pattern).
struct gaussianCache final : familyCache {
  std::vector<conditionalGaussian> conditionals;
};

class gaussianFamily final : public measurementFamily {
 public:
  gaussianFamily(int k, measurements m)
      : k_(static_cast<std::size_t>(k)),
        d_(static_cast<std::size_t>(m.width)),
        obs_(std::move(m.values)),
        patterns_(findPatterns(obs_, m.width)) {}

  std::size_t parameterCount() const override { return k_ * d_ + k_ * d_ * d_; }

  // The sums about the state's current mean m0 (so that the scatter about the new mean stays
  // accurate however far the data lie from 0): k x d sum g (x - m0), k x d x d sum g (x - m0)(x -
  // m0)^T, then k x patterns sum g per pattern of observed components.
  std::size_t statisticCount() const override {
    return k_ * d_ + k_ * d_ * d_ + k_ * patterns_.observed.size();
  }

  // A node's observed components, then the solve of a density or the completed measurement.
  std::size_t scratchSize() const override { return 2 * d_; }

  std::unique_ptr<familyCache> cache(const std::vector<double>& parameters,
                                     int& failed) const override {
    if (parameters.size() != parameterCount()) {
      throw std::invalid_argument("Gaussian parameters of the wrong size");
    }
    auto out = std::make_unique<gaussianCache>();
    const std::size_t patterns = patterns_.observed.size();
    out->conditionals.resize(k_ * patterns);
    for (std::size_t st = 0; st < k_; ++st) {
      for (std::size_t p = 0; p < patterns; ++p) {
        if (!makeConditional(mean(parameters, st), covariance(parameters, st), static_cast<int>(d_),
                             patterns_.observed[p], out->conditionals[st * patterns + p])) {
          failed = static_cast<int>(st);
          return nullptr;
        }
      }
    }
    return out;
  }

  void addLogDensities(const std::vector<double>&, const familyCache& cache, int tree, int v,
                       double* logs, double* scratch) const override {
    addNode(static_cast<const gaussianCache&>(cache).conditionals, static_cast<std::size_t>(tree),
            static_cast<std::size_t>(v), logs, scratch);
  }

  void addTreeLogDensities(const std::vector<double>&, const familyCache& cache, int tree, int n,
                           int k, double* logs, double* scratch) const override {
    const std::vector<conditionalGaussian>& conditionals =
        static_cast<const gaussianCache&>(cache).conditionals;
    const std::size_t t = static_cast<std::size_t>(tree);
    const std::size_t rows = static_cast<std::size_t>(n);
    const std::size_t width = static_cast<std::size_t>(k);
    switch (d_) {
      case 1:
        return addTree<1>(conditionals, t, rows, width, logs, scratch);
      case 2:
        return addTree<2>(conditionals, t, rows, width, logs, scratch);
      case 3:
        return addTree<3>(conditionals, t, rows, width, logs, scratch);
      default:
        return addTree<0>(conditionals, t, rows, width, logs, scratch);
    }
  }

  void accumulate(const std::vector<double>& parameters, const familyCache& cache, int tree,
                  const double* g, double* stats, double* scratch) const override {
    const std::vector<conditionalGaussian>& conditionals =
        static_cast<const gaussianCache&>(cache).conditionals;
    const std::size_t t = static_cast<std::size_t>(tree);
    for (std::size_t st = 0; st < k_; ++st) {
      switch (d_) {
        case 1:
          accumulateState<1>(parameters, conditionals, t, st, g, stats, scratch);
          break;
        case 2:
          accumulateState<2>(parameters, conditionals, t, st, g, stats, scratch);
          break;
        case 3:
          accumulateState<3>(parameters, conditionals, t, st, g, stats, scratch);
          break;
        default:
          accumulateState<0>(parameters, conditionals, t, st, g, stats, scratch);
      }
    }
  }

  // New means and covariances from the sums about the old means m0: with delta = sum g (x - m0) /
  // W, the new mean is m0 + delta and the scatter about it sum g (x - m0)(x - m0)^T - W delta
  // delta^T.
  void mStep(const std::vector<double>& stats, const std::vector<double>& weight,
             const familyCache& cache, const emControl& control,
             std::vector<double>& parameters) const override {
    const std::size_t k = k_;
    const std::size_t d = d_;
    const double* first = stats.data();
    std::vector<double> second(stats.begin() + static_cast<std::ptrdiff_t>(k * d),
                               stats.begin() + static_cast<std::ptrdiff_t>(k * d + k * d * d));
    const double* patternWeight = stats.data() + k * d + k * d * d;
    // The conditional covariance of the missing components, once per node's weight.
    const std::vector<conditionalGaussian>& conditionals =
        static_cast<const gaussianCache&>(cache).conditionals;
    const std::size_t patterns = patterns_.observed.size();
    for (std::size_t st = 0; st < k; ++st) {
      for (std::size_t p = 0; p < patterns; ++p) {
        const conditionalGaussian& cond = conditionals[st * patterns + p];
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
    for (std::size_t st = 0; st < k; ++st) {
      pooledWeight += weight[st];
      double* mu = mean(parameters, st);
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
      double* sigma = covariance(parameters, st);
      for (std::size_t i = 0; i < d; ++i) {
        for (std::size_t j = 0; j < d; ++j) {
          double value = 0.0;
          if (control.covariance == covarianceModel::tied) {
            for (std::size_t other = 0; other < k; ++other) {
              value += scatter[(other * d + i) * d + j];
            }
            value /= pooledWeight;
          } else {
            value = scatter[(st * d + i) * d + j] / weight[st];
          }
          if (i != j && control.covariance == covarianceModel::diagonal) value = 0.0;
          if (i == j) value += control.ridge * variance()[i];
          sigma[i * d + j] = value;
        }
      }
    }
  }

 private:
  // The sums of state st over the nodes of tree t, in node order. D > 0 is the number of
  // components fixed at compile time, so that the sums stay in registers; D = 0 reads it from the
  // family and sums in place.
  template <std::size_t D>
  void accumulateState(const std::vector<double>& parameters,
                       const std::vector<conditionalGaussian>& conditionals, std::size_t t,
                       std::size_t st, const double* g, double* stats, double* scratch) const {
    const std::size_t d = D > 0 ? D : d_;
    const std::size_t patterns = patterns_.observed.size();
    const double* m0 = mean(parameters, st);
    double* first = stats + st * d;
    double* second = stats + k_ * d + st * d * d;
    double* patternWeight = stats + k_ * d + k_ * d * d + st * patterns;
    double ownFirst[D > 0 ? D : 1];
    double ownSecond[D > 0 ? D * D : 1];
    double ownDiff[D > 0 ? D : 1];
    double* sumFirst = D > 0 ? ownFirst : first;
    double* sumSecond = D > 0 ? ownSecond : second;
    double* diff = D > 0 ? ownDiff : scratch + d;
    if (D > 0) {
      std::copy(first, first + d, sumFirst);
      std::copy(second, second + d * d, sumSecond);
    }
    const scratchArray<int>& nodePattern = patterns_.nodePattern[t];
    const double* obs = obs_[t].data();
    for (std::size_t v = 0; v < nodePattern.size(); ++v) {
      const double gv = g[v * k_ + st];
      const double* x = obs + v * d;
      const std::size_t p = static_cast<std::size_t>(nodePattern[v]);
      const std::vector<int>& observed = patterns_.observed[p];
      // The measurement completed by its conditional expectation given the observed components,
      // about the state's current mean; the conditional covariance is added in the M-step.
      const conditionalGaussian& cond = conditionals[st * patterns + p];
      if (observed.size() == d) {
        for (std::size_t c = 0; c < d; ++c) diff[c] = x[c] - m0[c];
      } else {
        for (std::size_t i = 0; i < observed.size(); ++i) {
          const std::size_t c = static_cast<std::size_t>(observed[i]);
          diff[c] = x[c] - m0[c];
        }
        for (std::size_t u = 0; u < cond.missing.size(); ++u) {
          double value = 0.0;
          for (std::size_t i = 0; i < observed.size(); ++i) {
            value += cond.regression[u * observed.size() + i] *
                     diff[static_cast<std::size_t>(observed[i])];
          }
          diff[static_cast<std::size_t>(cond.missing[u])] = value;
        }
      }
      patternWeight[p] += gv;
      for (std::size_t i = 0; i < d; ++i) {
        const double gi = gv * diff[i];
        sumFirst[i] += gi;
        for (std::size_t j = 0; j <= i; ++j) sumSecond[i * d + j] += gi * diff[j];
      }
    }
    if (D > 0) {
      std::copy(sumFirst, sumFirst + d, first);
      std::copy(sumSecond, sumSecond + d * d, second);
    }
  }

  // Adds the log-densities of the first n nodes of tree t to logs (rows of width). D > 0 is the
  // number of components fixed at compile time, for the nodes with every component observed.
  template <std::size_t D>
  void addTree(const std::vector<conditionalGaussian>& conditionals, std::size_t t, std::size_t n,
               std::size_t width, double* logs, double* scratch) const {
    const std::size_t patterns = patterns_.observed.size();
    const scratchArray<int>& nodePattern = patterns_.nodePattern[t];
    for (std::size_t v = 0; v < n; ++v) {
      double* row = logs + v * width;
      const std::size_t p = static_cast<std::size_t>(nodePattern[v]);
      if (D == 0 || patterns_.observed[p].size() != D) {
        addNode(conditionals, t, v, row, scratch);
        continue;
      }
      const double* x = obs_[t].data() + v * D;
      double solved[D > 0 ? D : 1];
      for (std::size_t st = 0; st < k_; ++st) {
        row[st] += logDensityAt<D>(conditionals[st * patterns + p].observed, x, solved);
      }
    }
  }

  // Adds the log-density of node v of tree t under every state to logs.
  void addNode(const std::vector<conditionalGaussian>& conditionals, std::size_t t, std::size_t v,
               double* logs, double* scratch) const {
    const double* x = obs_[t].data() + v * d_;
    const std::size_t p = static_cast<std::size_t>(patterns_.nodePattern[t][v]);
    const std::vector<int>& observed = patterns_.observed[p];
    if (observed.empty()) return;
    double* gather = scratch;
    for (std::size_t i = 0; i < observed.size(); ++i) gather[i] = x[observed[i]];
    const std::size_t patterns = patterns_.observed.size();
    for (std::size_t st = 0; st < k_; ++st) {
      logs[st] += logDensityAt(conditionals[st * patterns + p].observed, gather, scratch + d_);
    }
  }

  const double* mean(const std::vector<double>& parameters, std::size_t st) const {
    return parameters.data() + st * d_;
  }
  double* mean(std::vector<double>& parameters, std::size_t st) const {
    return parameters.data() + st * d_;
  }
  const double* covariance(const std::vector<double>& parameters, std::size_t st) const {
    return parameters.data() + k_ * d_ + st * d_ * d_;
  }
  double* covariance(std::vector<double>& parameters, std::size_t st) const {
    return parameters.data() + k_ * d_ + st * d_ * d_;
  }

  // Each component's variance over its observed values in all trees (divided by their number),
  // the scale of the ridge: worked out by the first M-step, as posteriors and decoding need none.
  const std::vector<double>& variance() const {
    std::call_once(varianceDone_, [this] { variance_ = measurementVariance(); });
    return variance_;
  }

  // Two passes (mean, then squared deviations), each summing every tree's values on the workers
  // and the trees' sums in tree order, so the value does not depend on the number of threads.
  std::vector<double> measurementVariance() const {
    const std::size_t d = d_;
    const std::size_t trees = obs_.size();
    // Per tree d sums, then d counts, on cache lines of the tree's own.
    const std::size_t lineValues = kCacheLine / sizeof(double);
    const std::size_t stride = (2 * d + lineValues - 1) / lineValues * lineValues;
    lineVector<double> perTree(trees * stride);
    auto overTrees = [&](const double* centre) {
      std::fill(perTree.begin(), perTree.end(), 0.0);
      parallelFor(static_cast<int>(trees), threadCount(), [&](int tree, int) {
        const scratchArray<double>& obs = obs_[static_cast<std::size_t>(tree)];
        double* sum = perTree.data() + static_cast<std::size_t>(tree) * stride;
        double* n = sum + d;
        for (std::size_t at = 0; at < obs.size(); at += d) {
          for (std::size_t i = 0; i < d; ++i) {
            if (std::isnan(obs[at + i])) continue;
            const double e = centre ? obs[at + i] - centre[i] : obs[at + i];
            sum[i] += centre ? e * e : e;
            n[i] += 1.0;
          }
        }
      });
      std::vector<double> total(2 * d, 0.0);
      for (std::size_t t = 0; t < trees; ++t) {
        for (std::size_t i = 0; i < 2 * d; ++i) total[i] += perTree[t * stride + i];
      }
      for (std::size_t i = 0; i < d; ++i) {
        total[i] = total[d + i] > 0.0 ? total[i] / total[d + i] : 0.0;
      }
      total.resize(d);
      return total;
    };
    const std::vector<double> average = overTrees(nullptr);
    return overTrees(average.data());
  }

  std::size_t k_;
  std::size_t d_;
  std::vector<scratchArray<double>> obs_;
  mutable std::once_flag varianceDone_;
  mutable std::vector<double> variance_;
  missingPatterns patterns_;
};

}  // namespace

const familyLayout& gaussianLayout() {
  static const familyLayout layout{{{"mu", false, false}, {"sigma", true, false}}, false};
  return layout;
}

std::unique_ptr<const measurementFamily> prepareGaussian(int k, measurements m) {
  if (m.width < 1) throw std::invalid_argument("a Gaussian measurement needs a component");
  return std::make_unique<gaussianFamily>(k, std::move(m));
}

}  // namespace quillon
