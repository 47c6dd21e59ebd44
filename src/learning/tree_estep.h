// The E-step of one tree: graph, sum-product, posteriors and log-likelihood.
#pragma once

#include <vector>

#include "learning/training_records.h"

namespace quillon {

// Inputs of training that stay fixed across iterations: the trees' structure and the pair tables
// (pair-marginal index and pair permutation 0-based, pair table 1-based).
struct trainingTrees {
  const std::vector<nodeIndices>& nodeIds;
  const std::vector<parentIndices>& parentIds;
  const IntMatrix& pairMarginalIndex;
  const IntMatrix& pairTable;
  const IntVector& pairPermutation;
  int emissionType;
};

// Parameters shared by both emission families; row 0 of initProb is the root distribution.
struct modelTransitions {
  Matrix initProb;
  Matrix transMatSeq;
  Matrix transMatDiv;
};

struct treeEStepResult {
  bool scored = false;  // false when the division test rejected the tree: nothing below is set
  ypsilon nodePosteriors;
  eijSeq sequentialPosteriors;
  eijDiv divisionPosteriors;
  double logLikelihood = 0.0;
};

// Whether a tree's parent ids describe a tree the graph can be built for: no node with three or
// more children, and a root (node 1) with exactly one child. The last condition also rejects a
// tree of a single node, which has no graph.
bool passesTreeTest(const IntVector& parentIds);
// The same with the counts of each parent id kept in `counts`, which allocates nothing when its
// capacity exceeds every parent id: so it can run on any thread.
bool passesTreeTest(const IntVector& parentIds, IntVector& counts);

// Runs the E-step on tree `tree` with the given n x K emission matrix.
treeEStepResult treeEStep(const trainingTrees& trees, int tree, const Matrix& emissions,
                          const modelTransitions& model);

}  // namespace quillon
