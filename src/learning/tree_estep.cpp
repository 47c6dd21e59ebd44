// The E-step of one tree.
#include "learning/tree_estep.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <utility>

#include "graph/construction.h"
#include "inference/sum_product.h"
#include "learning/posteriors.h"
#include "numeric/vector_helpers.h"

namespace quillon {

namespace {

// A parent strain listed three or more times has more than two children.
bool passesDivisionTest(const IntMatrix& strainParentPairs) {
  if (strainParentPairs.empty()) return true;
  return max(tabulate(getColumn(strainParentPairs, 0))).value < 3.0;
}

factorGraph treeGraph(const trainingTrees& trees, int tree, const Matrix& emissions, int k, int c) {
  factorGraph graph;
  createHMT(graph, trees.nodeIds.at(static_cast<std::size_t>(tree)).ids,
            trees.parentIds.at(static_cast<std::size_t>(tree)).ids, trees.pairMarginalIndex, 0, k,
            trees.pairPermutation, static_cast<char>(trees.emissionType), emissions, k, c);
  return graph;
}

}  // namespace

bool passesTreeTest(const IntVector& parentIds) {
  IntVector counts;
  return passesTreeTest(parentIds, counts);
}

bool passesTreeTest(const IntVector& parentIds, IntVector& counts) {
  // The counts of every id from 0 to the largest, as tabulate makes them; an id counted three
  // times is a node with three children.
  if (parentIds.empty()) throw std::bad_alloc();
  const int largest = *std::max_element(parentIds.begin(), parentIds.end());
  counts.assign(largest >= 0 ? static_cast<std::size_t>(largest) + 1 : 0, 0);
  int most = 0;
  for (int e : parentIds) {
    if (e < 0) throw std::out_of_range("tabulate: negative element");
    most = std::max(most, ++counts[static_cast<std::size_t>(e)]);
  }
  return most < 3 && countIndex(parentIds, 1) == 1;
}

treeEStepResult treeEStep(const trainingTrees& trees, int tree, const Matrix& emissions,
                          const modelTransitions& model) {
  const int n = static_cast<int>(emissions.size());
  const int k = static_cast<int>(model.transMatSeq.size());
  const int c = static_cast<int>(model.transMatDiv.at(0).size());
  const transitionMatrices t{
      {model.transMatDiv, arrangeItems(model.transMatDiv, trees.pairPermutation)},
      {model.transMatSeq},
      {model.initProb}};
  factorGraph graph = treeGraph(trees, tree, emissions, k, c);
  IntVector leaves = graph.leafIds;
  const factorGraph g = sumProductAlgorithm(std::move(graph), std::move(leaves), {1}, t);

  treeEStepResult result;
  result.scored = passesDivisionTest(g.strainParentPairs);
  if (!result.scored) return result;
  result.sequentialPosteriors.prob = calculateEijSeq(g, model.transMatSeq, emissions, n);
  result.divisionPosteriors.prob =
      calculateEijDiv(g, model.transMatDiv, emissions, trees.pairTable, n, k, c);
  result.nodePosteriors.prob = calculateYpsilon(g, emissions, n);
  result.logLikelihood = treeLogLikelihood(g);
  return result;
}

}  // namespace quillon
