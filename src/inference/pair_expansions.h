// Laying K-vectors over the K * K pair index of a division, and naming a division's children.
// Pair index a * K + b: a is the state of the child with the smaller id, b that of the other.
#pragma once

#include <utility>

#include "graph/records.h"
#include "numeric/nested_types.h"

namespace quillon {

// The k * k vector whose entry a * k + b holds x[a].
RealVector repeatExpansion(const RealVector& x, int k);
// The repeat expansion rearranged by the pair permutation: entry c holds x[pairPermutation[c] / k].
RealVector permutedExpansion(const RealVector& x, int k, const IntVector& pairPermutation);
// x written out `copies` times in a row: entry c holds x[c mod K].
RealVector tiling(const RealVector& x, int copies);
// The smaller and the larger child of a division factor: its neighbours without the smallest
// (the parent). Fewer than two children raise std::out_of_range.
std::pair<int, int> divisionChildren(const factorNode& factor);

}  // namespace quillon
