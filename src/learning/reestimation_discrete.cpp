// Re-estimation of the discrete emission table and the list of its symbol codes.
#include <cstddef>
#include <limits>
#include <map>
#include <new>

#include "learning/reestimation.h"
#include "numeric/vector_helpers.h"

namespace quillon {

namespace {

// post(tree, r, s): the posterior of state s at node r + 1 of tree.
template <typename Posterior>
Matrix emissionTable(const std::vector<observationSequenceDiscrete>& obs, int k,
                     const IntVector& skip, const IntVector& codes, Posterior post) {
  const int m = static_cast<int>(codes.size());
  // Positions in codes of every code value, so that each node is matched in one lookup.
  std::map<int, IntVector> positions;
  for (int c = 0; c < m; ++c) positions[codes[c]].push_back(c);

  RealVector den = zeros(k);
  Matrix a = zeros(m, k);
  for (int state = 0; state < k; ++state) {
    for (std::size_t tree = 0; tree < obs.size(); ++tree) {
      if (skip.at(tree) != 0) continue;
      const IntVector& symbols = obs[tree].obs;
      for (std::size_t r = 0; r < symbols.size(); ++r) den[state] += post(tree, r, state);
    }
  }
  for (int state = 0; state < k; ++state) {
    for (std::size_t tree = 0; tree < obs.size(); ++tree) {
      if (skip.at(tree) != 0) continue;
      const IntVector& symbols = obs[tree].obs;
      for (std::size_t r = 0; r < symbols.size(); ++r) {
        const auto found = positions.find(symbols[r]);
        if (found == positions.end()) continue;
        for (int c : found->second) a[c][state] += post(tree, r, state);
      }
    }
  }
  Matrix b = zeros(k, m);
  for (int state = 0; state < k; ++state) {
    for (int c = 0; c < m; ++c) b[state][c] = a[c][state] / den[state];
  }
  return b;
}

}  // namespace

Matrix calculateBJ(const std::vector<observationSequenceDiscrete>& obs, int k,
                   const std::vector<ypsilon>& posteriors, const IntVector& skip,
                   const IntVector& codes) {
  return emissionTable(obs, k, skip, codes, [&posteriors](std::size_t tree, std::size_t r, int s) {
    return posteriors.at(tree).prob.at(r).at(static_cast<std::size_t>(s));
  });
}

Matrix emissionTableFrom(const std::vector<observationSequenceDiscrete>& obs, int k,
                         const std::vector<const double*>& posteriors, const IntVector& skip,
                         const IntVector& codes) {
  const std::size_t kk = static_cast<std::size_t>(k);
  return emissionTable(obs, k, skip, codes,
                       [&posteriors, kk](std::size_t tree, std::size_t r, int s) {
                         return posteriors[tree][r * kk + static_cast<std::size_t>(s)];
                       });
}

IntVector findNumberOfDiscreteStates(const std::vector<observationSequenceDiscrete>& obs) {
  int largest = obs.at(0).obs.at(0);
  for (const observationSequenceDiscrete& tree : obs) {
    for (int code : tree.obs) {
      if (code > largest) largest = code;
    }
  }
  // The list runs one past the largest code; a code at the int limit has no such list.
  if (largest == std::numeric_limits<int>::max()) throw std::bad_alloc();
  return createSequence(largest + 1, 1, largest + 1);
}

}  // namespace quillon
