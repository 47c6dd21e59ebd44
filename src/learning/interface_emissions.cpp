#include "learning/interface_emissions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "learning/exact_em_start.h"
#include "learning/group_pools.h"
#include "learning/transition_covariates.h"

namespace quillon {

flatModel flatModelOf(const emData& data, const emModel& m) {
  const int k = data.k;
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
  flatModel flat = makeFlatModel(init, seq, div, perm, pairs);
  if (data.covariates) {
    std::vector<double> classSeq, classDiv;
    classTransitions(*data.covariates, k, m, classSeq, classDiv);
    setClassTransitions(flat, std::move(classSeq), std::move(classDiv), data.covariates->classes);
  }
  return flat;
}

std::vector<flatModel> flatModelsOf(const emData& data, const std::vector<emModel>& groups) {
  std::vector<flatModel> out;
  out.reserve(groups.size());
  for (const emModel& m : groups) out.push_back(flatModelOf(data, m));
  return out;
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

bool buildEmissionModels(const emData& data, const std::vector<emModel>& groups,
                         std::vector<emissionModel>& out, int& failedState, int& failedGroup) {
  out.resize(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    out[g].model = &groups[g];
    out[g].cache = data.family->cache(groups[g].emission, failedState);
    if (!out[g].cache) {
      failedGroup = static_cast<int>(g);
      return false;
    }
  }
  return true;
}

std::vector<emissionModel> checkedEmissionModels(const emData& data,
                                                 const std::vector<emModel>& groups) {
  checkGroups(data, groups.size());
  std::vector<emissionModel> e;
  int failed = 0, group = 0;
  if (!buildEmissionModels(data, groups, e, failed, group)) {
    throw std::invalid_argument("the covariance of " + stateText(failed) +
                                groupText(group, groups.size()) + " is not positive definite");
  }
  return e;
}

int largestTree(const emData& data) {
  int largest = 0;
  for (const flatTree& t : data.trees) largest = std::max(largest, t.n);
  return largest;
}

int mostSlots(const emData& data) {
  int most = 1;
  for (const flatTree& t : data.trees) most = std::max(most, t.slots());
  return most;
}

void reserveInterfaceScratch(interfaceScratch& w, const emData& data) {
  reserveInterfaceScratch(w, data, largestTree(data), mostSlots(data));
}

void reserveInterfaceScratch(interfaceScratch& w, const emData& data, int largest, int slots) {
  const int k = data.k;
  // The interface's emissions score through the family's scratch, not the E-step's.
  reserveEStep(w.estep, largest, k, k * k, 0);
  reserveSums(w.sums, largest, k, k * k, slots);
  w.family.resize(data.family->scratchSize());
  w.node.resize(static_cast<std::size_t>(k));
}

double treeLogEmissions(const emData& data, const emissionModel& e, int tree, interfaceScratch& w) {
  const std::size_t k = static_cast<std::size_t>(data.k);
  const int n = data.trees[static_cast<std::size_t>(tree)].n;
  double* out = w.estep.emissions.data();
  std::fill(out, out + static_cast<std::size_t>(n) * k, 0.0);
  data.family->addTreeLogDensities(e.model->emission, *e.cache, tree, n, data.k, out,
                                   w.family.data());
  double offset = 0.0;
  for (int v = 0; v < n; ++v) {
    const double* row = out + static_cast<std::size_t>(v) * k;
    const double best = *std::max_element(row, row + k);
    if (!std::isfinite(best)) return -std::numeric_limits<double>::infinity();
    offset += best;
  }
  return offset;
}

}  // namespace quillon
