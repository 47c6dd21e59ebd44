#include "learning/interface_emissions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace quillon {

flatModel flatModelOf(const emModel& m, int k) {
  const std::size_t kk = static_cast<std::size_t>(k);
  Matrix init(1, RealVector(m.init.begin(), m.init.end()));
  Matrix seq(kk, RealVector(kk));
  Matrix div(kk, RealVector(kk * kk));
  IntVector perm(kk * kk);
  IntMatrix pairs(kk, IntVector(kk));
  for (std::size_t a = 0; a < kk; ++a) {
    for (std::size_t b = 0; b < kk; ++b) {
      seq[a][b] = m.seq[a * kk + b];
      perm[a * kk + b] = static_cast<int>(b * kk + a);
      pairs[a][b] = static_cast<int>(a * kk + b);
    }
    for (std::size_t q = 0; q < kk * kk; ++q) div[a][q] = m.div[a * kk * kk + q];
  }
  return makeFlatModel(init, seq, div, perm, pairs);
}

pairStates standardPairStates(int k) {
  pairStates p;
  for (int a = 0; a < k; ++a) {
    for (int b = 0; b < k; ++b) {
      p.first.push_back(a);
      p.second.push_back(b);
    }
  }
  return p;
}

bool buildEmissionModel(const emData& data, const emModel& model, emissionModel& out, int& failed) {
  out.model = &model;
  out.conditionals.clear();
  if (!data.gaussian()) return true;
  const std::size_t d = static_cast<std::size_t>(data.d);
  const std::size_t patterns = data.patterns.observed.size();
  out.conditionals.resize(static_cast<std::size_t>(data.k) * patterns);
  for (int state = 0; state < data.k; ++state) {
    const std::size_t st = static_cast<std::size_t>(state);
    for (std::size_t p = 0; p < patterns; ++p) {
      if (!makeConditional(model.mu.data() + st * d, model.sigma.data() + st * d * d, data.d,
                           data.patterns.observed[p], out.conditionals[st * patterns + p])) {
        failed = state;
        return false;
      }
    }
  }
  return true;
}

int largestTree(const emData& data) {
  int largest = 0;
  for (const flatTree& t : data.trees) largest = std::max(largest, t.n);
  return largest;
}

void reserveInterfaceScratch(interfaceScratch& w, const emData& data) {
  const int largest = largestTree(data);
  const int k = data.k;
  reserveEStep(w.estep, largest, k, k * k, std::max(data.d, 1));
  reserveSums(w.sums, largest, k, k * k);
  w.logs.resize(static_cast<std::size_t>(k));
  w.gather.resize(static_cast<std::size_t>(std::max(data.d, 1)));
  w.diff.resize(static_cast<std::size_t>(std::max(data.d, 1)));
}

void nodeLogLikelihoods(const emData& data, const emissionModel& e, int tree, int v,
                        interfaceScratch& w) {
  const std::size_t t = static_cast<std::size_t>(tree);
  const std::size_t k = static_cast<std::size_t>(data.k);
  if (data.gaussian()) {
    const double* x = data.obs[t].data() + static_cast<std::size_t>(v) * data.d;
    const std::size_t p = static_cast<std::size_t>(data.patterns.nodePattern[t][v]);
    const std::vector<int>& observed = data.patterns.observed[p];
    if (observed.empty()) {
      std::fill(w.logs.begin(), w.logs.end(), 0.0);
      return;
    }
    for (std::size_t i = 0; i < observed.size(); ++i) w.gather[i] = x[observed[i]];
    const std::size_t patterns = data.patterns.observed.size();
    for (std::size_t st = 0; st < k; ++st) {
      w.logs[st] = logDensityAt(e.conditionals[st * patterns + p].observed, w.gather.data(),
                                w.estep.scratch.data());
    }
    return;
  }
  const int code = data.codes[t][v];
  for (std::size_t st = 0; st < k; ++st) {
    w.logs[st] = code == 0 ? 0.0
                           : std::log(e.model->emission[st * static_cast<std::size_t>(data.m) +
                                                        static_cast<std::size_t>(code - 1)]);
  }
}

double scaledTreeEmissions(const emData& data, const emissionModel& e, int tree,
                           interfaceScratch& w) {
  const std::size_t k = static_cast<std::size_t>(data.k);
  const int n = data.trees[static_cast<std::size_t>(tree)].n;
  double* out = w.estep.emissions.data();
  double offset = 0.0;
  for (int v = 0; v < n; ++v) {
    nodeLogLikelihoods(data, e, tree, v, w);
    const double best = *std::max_element(w.logs.begin(), w.logs.end());
    if (!std::isfinite(best)) return -std::numeric_limits<double>::infinity();
    double* row = out + static_cast<std::size_t>(v) * k;
    for (std::size_t st = 0; st < k; ++st) row[st] = std::exp(w.logs[st] - best);
    offset += best;
  }
  return offset;
}

}  // namespace quillon
