#include "learning/exact_em_mstep.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "learning/group_pools.h"
#include "learning/transition_covariates.h"

namespace quillon {

namespace {

// A state whose total posterior weight falls below this share of the nodes has nothing left to
// estimate its parameters from.
constexpr double kEmptyStateShare = 1e-8;

// Normalises each row of x (rows of `width`), after forcing the structural zeros. Fixed entries
// keep their previous values and the free ones share the mass the fixed leave in proportion to
// their weights, the constrained maximum-likelihood estimate (without fixed entries, the plain
// frequencies); free entries without any weight keep their previous values.
void normaliseRows(std::vector<double>& x, const std::vector<double>& previous,
                   const std::vector<char>& zeros, const std::vector<char>& fixed,
                   std::size_t width) {
  const auto held = [&](std::size_t i) { return !fixed.empty() && fixed[i]; };
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (zeros[i]) x[i] = 0.0;
  }
  for (std::size_t r = 0; r * width < x.size(); ++r) {
    double total = 0.0, taken = 0.0;
    for (std::size_t j = 0; j < width; ++j) {
      const std::size_t i = r * width + j;
      if (held(i)) {
        taken += previous[i];
      } else {
        total += x[i];
      }
    }
    // Rounding can take fixed entries a hair past 1.
    const double mass = std::max(0.0, 1.0 - taken);
    for (std::size_t j = 0; j < width; ++j) {
      const std::size_t i = r * width + j;
      x[i] = !held(i) && total > 0.0 ? mass * (x[i] / total) : previous[i];
    }
  }
}

// The sums of the pool's trees, in tree order.
std::vector<double> sumOver(const std::vector<treeSums>& trees, const blockPool& pool,
                            lineVector<double> treeSums::*field, std::size_t size) {
  std::vector<double> total(size, 0.0);
  for (int t : pool.trees) {
    const lineVector<double>& x = trees[static_cast<std::size_t>(t)].*field;
    for (std::size_t i = 0; i < size; ++i) total[i] += x[i];
  }
  return total;
}

// The first state whose weight has (almost) vanished in `nodes` nodes, or -1.
int lostState(const std::vector<double>& weight, double nodes) {
  for (std::size_t st = 0; st < weight.size(); ++st) {
    if (!(weight[st] >= kEmptyStateShare * nodes)) return static_cast<int>(st);
  }
  return -1;
}

// One transition block of every pool: the pool's sums, turned into row weights by `rows`, then
// normalised against the previous values, the structural zeros of the pool's first group (a
// shared block is the same in every group) and the fixed entries, and copied to each of its
// groups.
void transitionBlock(startState& s, const std::vector<blockPool>& pools,
                     std::vector<double> emModel::*values,
                     std::vector<char> structuralZeros::*zeros, lineVector<double> treeSums::*sums,
                     const std::vector<char>& fixed, std::size_t width,
                     const std::function<std::vector<double>(const std::vector<double>&)>& rows) {
  for (const blockPool& pool : pools) {
    const std::size_t first = static_cast<std::size_t>(pool.groups.front());
    const std::vector<double>& previous = s.model[first].*values;
    std::vector<double> x = rows(sumOver(s.trees, pool, sums, previous.size()));
    normaliseRows(x, previous, s.zeros[first].*zeros, fixed, width);
    for (int g : pool.groups) s.model[static_cast<std::size_t>(g)].*values = x;
  }
}

// The division counts of every parent state in the form the division model keeps of them.
std::vector<double> divisionRows(const emControl& control, std::size_t k,
                                 const std::vector<double>& n) {
  const std::size_t c = k * k;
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
  return div;
}

// The family's M-step of every pool from the sums of its trees. A pool in which some state has
// (almost) no weight keeps its parameters: the family's M-step needs weight in every state.
void emissionBlock(const emData& data, const emControl& control, startState& s,
                   const std::vector<blockPool>& pools) {
  const std::size_t k = static_cast<std::size_t>(data.k);
  for (const blockPool& pool : pools) {
    const std::vector<double> weight = sumOver(s.trees, pool, &treeSums::weight, k);
    if (pool.trees.empty() || lostState(weight, pool.nodes) >= 0) continue;
    const std::vector<double> stats =
        sumOver(s.trees, pool, &treeSums::emission, data.family->statisticCount());
    const std::size_t first = static_cast<std::size_t>(pool.groups.front());
    std::vector<double> next = s.model[first].emission;
    data.family->mStep(stats, weight, *s.emissions[first].cache, control, next);
    for (int g : pool.groups) s.model[static_cast<std::size_t>(g)].emission = next;
  }
}

// The covariate logits of the transitions, common to every group, from the expected counts of
// every transition class summed over all trees in tree order.
void covariateBlock(const emData& data, const emControl& control, startState& s) {
  const transitionDesign& design = *data.covariates;
  const std::size_t k = static_cast<std::size_t>(data.k);
  const std::size_t seqSize = k * k, divSize = k * k * k;
  std::vector<double> seq(static_cast<std::size_t>(design.classes) * seqSize, 0.0);
  std::vector<double> div(static_cast<std::size_t>(design.classes) * divSize, 0.0);
  for (std::size_t t = 0; t < s.trees.size(); ++t) {
    const treeSums& sums = s.trees[t];
    if (sums.impossible) continue;
    const std::vector<int>& classes = data.trees[t].slotClass;
    for (std::size_t slot = 0; slot < classes.size(); ++slot) {
      const std::size_t j = static_cast<std::size_t>(classes[slot]);
      for (std::size_t i = 0; i < seqSize; ++i)
        seq[j * seqSize + i] += sums.seq[slot * seqSize + i];
      for (std::size_t i = 0; i < divSize; ++i)
        div[j * divSize + i] += sums.div[slot * divSize + i];
    }
  }
  emModel& lead = s.model.front();
  covariateTransitionStep(design, data.k, control.division, seq, div, lead);
  for (emModel& m : s.model) {
    m.seqCoef = lead.seqCoef;
    m.divCoef = lead.divCoef;
  }
}

}  // namespace

void mStep(const emData& data, const emControl& control, startState& s, double nodes) {
  const std::size_t k = static_cast<std::size_t>(data.k);
  const std::size_t groups = s.model.size();
  const fixedParameters& fixed = control.fixed;
  const auto counted = [](const std::vector<double>& x) { return x; };
  transitionBlock(s, blockPools(data, groups, control.shared.init), &emModel::init,
                  &structuralZeros::init, &treeSums::root, fixed.init, k, counted);
  if (data.covariates) {
    covariateBlock(data, control, s);
  } else {
    transitionBlock(s, blockPools(data, groups, control.shared.sequential), &emModel::seq,
                    &structuralZeros::seq, &treeSums::seq, fixed.seq, k, counted);
    transitionBlock(s, blockPools(data, groups, control.shared.division), &emModel::div,
                    &structuralZeros::div, &treeSums::div, fixed.div, k * k,
                    [&](const std::vector<double>& n) { return divisionRows(control, k, n); });
  }
  // A state without weight only stops the family's M-step, which a fixed emission skips.
  if (!fixed.emission) {
    const std::vector<blockPool> everything = blockPools(data, groups, true);
    const int lost = lostState(sumOver(s.trees, everything.front(), &treeSums::weight, k), nodes);
    if (lost >= 0) {
      stopStart(s, "empty_state",
                stateText(lost) + " lost its posterior weight at iteration " +
                    std::to_string(s.result.iterations + 1));
      return;
    }
    emissionBlock(data, control, s, blockPools(data, groups, control.shared.emission));
  }
  s.result.iterations += 1;
}

}  // namespace quillon
