#include "learning/exact_em_tree_sums.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "learning/flat_estep.h"
#include "learning/group_pools.h"

namespace quillon {

void resetSums(treeSums& t, const emData& data) {
  const std::size_t k = static_cast<std::size_t>(data.k);
  t.impossible = false;
  t.root.assign(k, 0.0);
  t.seq.assign(k * k, 0.0);
  t.div.assign(k * k * k, 0.0);
  t.weight.assign(k, 0.0);
  t.emission.assign(data.family->statisticCount(), 0.0);
}

void scoreTree(const startState& s, const std::vector<flatModel>& flats, const pairStates& pairs,
               int tree, interfaceScratch& w, treeSums& out) {
  const emData& data = *s.data;
  resetSums(out, data);
  const std::size_t t = static_cast<std::size_t>(tree);
  const std::size_t group = static_cast<std::size_t>(groupOf(data, tree));
  const emissionModel& e = s.emissions[group];
  const double offset = treeLogEmissions(data, e, tree, w);
  if (!std::isfinite(offset)) {
    out.impossible = true;
    out.loglik = -std::numeric_limits<double>::infinity();
    return;
  }
  flatTreeEStep(data.trees[t], flats[group], pairs, true, w.estep, w.sums, true);
  out.loglik = w.sums.logLikelihood + offset;
  const std::size_t k = static_cast<std::size_t>(data.k);
  const double* g = w.sums.posteriors.data();
  out.root.assign(g, g + k);
  const flatTree& shape = data.trees[t];
  const std::size_t slots = static_cast<std::size_t>(shape.slots());
  out.seq.assign(w.sums.sequential.begin(),
                 w.sums.sequential.begin() + static_cast<std::ptrdiff_t>(slots * k * k));
  out.div.assign(w.sums.division.begin(),
                 w.sums.division.begin() + static_cast<std::ptrdiff_t>(slots * k * k * k));
  const std::size_t n = static_cast<std::size_t>(data.trees[t].n);
  // State by state, so that the sum stays in a register.
  for (std::size_t st = 0; st < k; ++st) {
    double weight = out.weight[st];
    for (std::size_t v = 0; v < n; ++v) weight += g[v * k + st];
    out.weight[st] = weight;
  }
  data.family->accumulate(e.model->emission, *e.cache, tree, g, out.emission.data(),
                          w.family.data());
}

}  // namespace quillon
