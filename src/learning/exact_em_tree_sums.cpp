#include "learning/exact_em_tree_sums.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "learning/flat_estep.h"

namespace quillon {

void resetSums(treeSums& t, const emData& data) {
  const std::size_t k = static_cast<std::size_t>(data.k);
  const std::size_t d = static_cast<std::size_t>(data.d);
  t.impossible = false;
  t.root.assign(k, 0.0);
  t.seq.assign(k * k, 0.0);
  t.div.assign(k * k * k, 0.0);
  t.weight.assign(k, 0.0);
  t.first.assign(k * d, 0.0);
  t.second.assign(k * d * d, 0.0);
  t.counts.assign(k * static_cast<std::size_t>(data.m), 0.0);
  t.observedWeight.assign(k, 0.0);
  t.patternWeight.assign(k * data.patterns.observed.size(), 0.0);
}

void scoreTree(const startState& s, const flatModel& flat, const pairStates& pairs, int tree,
               interfaceScratch& w, treeSums& out) {
  const emData& data = *s.data;
  resetSums(out, data);
  const std::size_t t = static_cast<std::size_t>(tree);
  const double offset = scaledTreeEmissions(data, s.emissions, tree, w);
  if (!std::isfinite(offset)) {
    out.impossible = true;
    out.loglik = -std::numeric_limits<double>::infinity();
    return;
  }
  flatTreeEStep(data.trees[t], flat, pairs, true, w.estep, w.sums);
  out.loglik = w.sums.logLikelihood + offset;
  const std::size_t k = static_cast<std::size_t>(data.k);
  const std::size_t d = static_cast<std::size_t>(data.d);
  const double* g = w.sums.posteriors.data();
  out.root.assign(g, g + k);
  out.seq = w.sums.sequential;
  out.div = w.sums.division;
  const int n = data.trees[t].n;
  std::vector<double>& diff = w.diff;
  const std::size_t patterns = data.patterns.observed.size();
  for (int v = 0; v < n; ++v) {
    const double* gv = g + static_cast<std::size_t>(v) * k;
    for (std::size_t st = 0; st < k; ++st) out.weight[st] += gv[st];
    if (data.gaussian()) {
      const double* x = data.obs[t].data() + static_cast<std::size_t>(v) * d;
      const std::size_t p = static_cast<std::size_t>(data.patterns.nodePattern[t][v]);
      const std::vector<int>& observed = data.patterns.observed[p];
      for (std::size_t st = 0; st < k; ++st) {
        const double* m0 = s.model.mu.data() + st * d;
        double* first = out.first.data() + st * d;
        double* second = out.second.data() + st * d * d;
        // The measurement completed by its conditional expectation given the observed components,
        // about the state's current mean; the conditional covariance is added in the M-step.
        const conditionalGaussian& cond = s.emissions.conditionals[st * patterns + p];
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
        out.patternWeight[st * patterns + p] += gv[st];
        for (std::size_t i = 0; i < d; ++i) {
          const double gi = gv[st] * diff[i];
          first[i] += gi;
          for (std::size_t j = 0; j <= i; ++j) second[i * d + j] += gi * diff[j];
        }
      }
    } else if (data.codes[t][v] != 0) {
      const std::size_t code = static_cast<std::size_t>(data.codes[t][v] - 1);
      for (std::size_t st = 0; st < k; ++st) {
        out.counts[st * static_cast<std::size_t>(data.m) + code] += gv[st];
        out.observedWeight[st] += gv[st];
      }
    }
  }
}

}  // namespace quillon
