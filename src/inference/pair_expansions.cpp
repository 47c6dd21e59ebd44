/*
 * Spreads per-state vectors over the pairs of a division and picks out its two children by id.
 */
#include "inference/pair_expansions.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "numeric/vector_helpers.h"

namespace quillon {

// With k = 2, {5, 7} becomes {5, 5, 7, 7}; the swap {0, 2, 1, 3} then makes it {5, 7, 5, 7} in
// permutedExpansion.
RealVector repeatExpansion(const RealVector& x, int k) {
  RealVector out;
  out.reserve(static_cast<std::size_t>(std::max(k, 0)) * static_cast<std::size_t>(std::max(k, 0)));
  for (int c = 0; c < k * k; ++c) out.push_back(x.at(static_cast<std::size_t>(c / k)));
  return out;
}

RealVector permutedExpansion(const RealVector& x, int k, const IntVector& pairPermutation) {
  return arrangeItems(repeatExpansion(x, k), pairPermutation);
}

RealVector tiling(const RealVector& x, int copies) {
  RealVector out;
  for (int n = 0; n < copies; ++n) out.insert(out.end(), x.begin(), x.end());
  return out;
}

std::pair<int, int> divisionChildren(const factorNode& factor) {
  IntVector children = factor.neighborVariables;
  if (children.size() < 3) {
    throw std::out_of_range("division factor " + std::to_string(factor.id) +
                            " has fewer than two children");
  }
  // The parent has the smallest id. The erase works on a copy, so the factor's own list keeps it.
  children.erase(std::min_element(children.begin(), children.end()));
  const auto [smaller, larger] = std::minmax_element(children.begin(), children.end());
  return {*smaller, *larger};
}

}  // namespace quillon
