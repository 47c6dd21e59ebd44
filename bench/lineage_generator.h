// Random lineage trees and model parameters for the benchmarks.
//
// A lineage is grown frame by frame: every cell of a frame continues into the next frame, and
// divides into two cells with probability 1 / divisionEvery. Nodes are numbered in the order they
// appear (frame after frame), as a tracker numbers them, so every child has a larger id than its
// parent, the root (1) has one child and the leaves are the cells of the last frame.
#pragma once

#include <random>

#include "graph/records.h"
#include "numeric/nested_types.h"

namespace quillon_bench {

using quillon::IntMatrix;
using quillon::IntVector;
using quillon::Matrix;

struct lineage {
  IntVector nodeIds;    // 1..n
  IntVector parentIds;  // parentIds[u - 1] = parent of node u; 0 for the root
};

struct transitionModel {
  Matrix initProb;     // k x k, row 0 the root distribution
  Matrix transMatSeq;  // k x k
  Matrix transMatDiv;  // k x k * k, column a * k + b
};

// Pair tables of the complete k * k pairing: the permutation (0-based) swapping the two
// children, the pair-marginal table (0-based) and the 1-based pair table.
struct pairTables {
  IntVector permutation;
  IntMatrix marginalIndex;
  IntMatrix pairs;
};

lineage randomLineage(int n, double divisionEvery, std::mt19937_64& rng);
// Rows are random distributions with every entry positive.
transitionModel randomTransitions(int k, std::mt19937_64& rng);
pairTables completePairTables(int k);
// The record sum-product reads: the division matrix and its children-swapped copy.
quillon::transitionMatrices transitionsOf(const transitionModel& model, const pairTables& tables);
// n x k emission likelihoods, uniform in [0.05, 1).
Matrix randomEmissions(int n, int k, std::mt19937_64& rng);

}  // namespace quillon_bench
