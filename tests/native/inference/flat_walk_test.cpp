// The flat sweeps and the flat decoding walk against the record-based schedule, which they
// reproduce to the last bit, and the decoding against exhaustive search on small trees.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "brute_force_tree.h"
#include "inference/flat_max_sum.h"
#include "inference/flat_sum_product.h"
#include "inference/max_sum.h"
#include "inference/sum_product.h"
#include "lineage_trees.h"
#include "test_support.h"

namespace quillon_test {
namespace {

using quillon::factorGraph;
using quillon::factorNode;
using quillon::findMessage;
using quillon::flatTree;
using quillon::sumProductStore;

// Keep the largest size last: the sum-product test reserves its shared store from kSizes.back().
const IntVector kSizes = {2, 3, 4, 6, 9, 15, 28, 57, 120, 300};
const Parameters kKinds[] = {Parameters::kRandom, Parameters::kTied, Parameters::kSparse};

std::string traceOf(const LineageTree& tree, int k, Parameters kind) {
  return tree.name + ", K " + std::to_string(k) + ", " + nameOf(kind) + " parameters";
}

// Every node's messages from the factor above and the factor below, with the upward log values,
// against those the record schedule stored.
::testing::AssertionResult sameMessages(const flatTree& tree, const sumProductStore& s,
                                        const factorGraph& g) {
  const int k = s.k;
  for (int v = 1; v <= tree.n; ++v) {
    // Factor 1 sits above the root and factor u + 1 below node u, so a node with parent 3 gets its
    // downward message from factor 4.
    const factorNode& above = g.factorNodes.at(v == 1 ? 1 : tree.parent[v] + 1);
    // findMessage returns -1 when the peer is absent. Converted to an unsigned index this is out
    // of range, so at() throws and a missing message cannot pass unnoticed.
    const RealVector& down = above.sentDown.at(findMessage(above.sentDown, v)).values;
    // The store hands out a pointer to k consecutive values. Copying them into a vector allows an
    // exact comparison, with no tolerance.
    if (RealVector(s.down(v), s.down(v) + k) != down) {
      return ::testing::AssertionFailure() << "message from above to node " << v;
    }
    // A leaf has no factor below that sends it a message, so only its downward message is
    // compared.
    if (tree.isLeaf(v)) continue;
    const factorNode& below = g.factorNodes.at(v + 1);
    const RealVector& up = below.sentUp.at(findMessage(below.sentUp, v)).values;
    const double upLog = below.sentUpLog.at(findMessage(below.sentUpLog, v)).logValue;
    if (RealVector(s.up(v), s.up(v) + k) != up || s.upFactorLog[v] != upLog) {
      return ::testing::AssertionFailure() << "message from below to node " << v;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(FlatSumProduct, MessagesAndLikelihoodEqualTheRecordSchedule) {
  auto rng = seededEngine("FlatSumProduct.MessagesAndLikelihoodEqualTheRecordSchedule");
  const std::vector<LineageTree> trees = randomLineageTrees(kSizes, rng);
  for (int k = 2; k <= 4; ++k) {
    // One store for every tree, sized for the largest, as a worker keeps it.
    sumProductStore store;
    // The store is reused without being cleared, so each sweep must overwrite whatever it reads;
    // values left by an earlier tree would otherwise show up as a mismatch. The last argument is k
    // * k because a division has one entry for each ordered pair of child states.
    quillon::reserveSumProduct(store, kSizes.back(), k, k * k);
    for (const LineageTree& tree : trees) {
      for (Parameters kind : kKinds) {
        SCOPED_TRACE(traceOf(tree, k, kind));
        const TreeModel m = modelOf(tree.parents, k, kind, rng);
        factorGraph built = graphInRows(m, tree.rows, 0);
        // The leaf ids are copied out first, because built is moved into the algorithm in the next
        // statement and must not be read afterwards.
        const IntVector leaves = built.leafIds;
        const factorGraph g =
            quillon::sumProductAlgorithm(std::move(built), leaves, {1}, transitionsOf(m));
        const flatTree flat = flatTreeOf(tree);
        const std::vector<double> e = flatEmissionsOf(m);
        quillon::sumProductSweeps(flat, flatModelOf(m), e.data(), store);
        // Equality is exact on purpose. Floating-point sums depend on the order of their terms, so
        // regrouping an addition in just one of the two implementations can fail this test.
        EXPECT_EQ(quillon::flatLogLikelihood(store), quillon::treeLogLikelihood(g));
        EXPECT_TRUE(sameMessages(flat, store, g));
      }
    }
  }
}

IntVector flattened(const IntMatrix& rows) {
  IntVector out;
  for (const IntVector& row : rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

// Only the model goes through log2FlatModel; the emissions are the same array that the sum-product
// sweeps take.
quillon::decodedTree flatDecode(const LineageTree& tree, const TreeModel& m) {
  return quillon::maxSumDecode(flatTreeOf(tree), quillon::log2FlatModel(flatModelOf(m)),
                               flatEmissionsOf(m));
}

TEST(FlatDecoding, PathAndStrainPairsEqualTheRecordWalk) {
  auto rng = seededEngine("FlatDecoding.PathAndStrainPairsEqualTheRecordWalk");
  for (const LineageTree& tree : randomLineageTrees(kSizes, rng)) {
    const int n = static_cast<int>(tree.parents.size());
    for (int k = 2; k <= 4; ++k) {
      for (Parameters kind : kKinds) {
        SCOPED_TRACE(traceOf(tree, k, kind));
        const TreeModel m = modelOf(tree.parents, k, kind, rng);
        const factorGraph graph = graphInRows(m, tree.rows, 1);
        const IntMatrix rows =
            quillon::maxSumAlgorithm(graph, graph.leafIds, {1}, transitionsOf(m), n);
        const quillon::decodedTree flat = flatDecode(tree, m);
        // The record walk returns one row of four integers per node and the flat walk a single
        // sequence, so equality covers the order of the nodes as well as their values.
        EXPECT_EQ(IntVector(flat.path.begin(), flat.path.end()), flattened(rows));
        EXPECT_EQ(flat.strainPairs, flattened(graph.strainParentPairs));
      }
    }
  }
}

// The best joint probability of the assignments other than `best`.
double runnerUp(const TreeModel& m, const IntVector& best) {
  const IntMatrix children = childrenOf(m.parents);
  const int n = static_cast<int>(m.parents.size());
  IntVector x(static_cast<std::size_t>(n), 0);
  double second = 0.0;
  // Counts through all k^n assignments like an odometer with the last node as the fastest digit.
  // For n = 2 and k = 2 the order is 00, 01, 10, 11; the next increment carries out of the first
  // digit, leaves digit at 0 and ends the loop.
  for (int digit = n; digit > 0;) {
    if (x != best) second = std::fmax(second, jointProbability(m, children, x));
    for (digit = n; digit > 0 && ++x[digit - 1] == m.k;) x[--digit] = 0;
  }
  return second;
}

TEST(FlatDecoding, FindsTheUniqueBestAssignmentOfSmallTrees) {
  auto rng = seededEngine("FlatDecoding.FindsTheUniqueBestAssignmentOfSmallTrees");
  int compared = 0;
  for (const IntVector& parents : bruteForceTrees()) {
    const int n = static_cast<int>(parents.size());
    const LineageTree tree = inIdOrder("", parents);
    for (int k : {2, 3}) {
      for (Parameters kind : {Parameters::kRandom, Parameters::kSparse}) {
        const TreeModel m = modelOf(parents, k, kind, rng);
        SCOPED_TRACE(::testing::PrintToString(parents) + ", K " + std::to_string(k) + ", " +
                     nameOf(kind) + " parameters");
        const BruteForceResult truth = bruteForce(m);
        // Skips cases where another assignment comes within a relative 1e-9 of the best, as
        // rounding could then favour either. The >= also skips a model whose best probability is
        // 0, where every assignment ties.
        if (runnerUp(m, truth.bestStates) * (1.0 + 1e-9) >= truth.bestProbability) continue;
        const quillon::decodedTree decoded = flatDecode(tree, m);
        const std::vector<int> path(decoded.path.begin(), decoded.path.end());
        ASSERT_EQ(path.size(), 4u * n);
        // States start at -1, so a node that the path never visits cannot match the expected
        // assignment. Each group of four begins with the node id and its state, both counted from
        // 1.
        IntVector states(static_cast<std::size_t>(n), -1);
        for (std::size_t row = 0; row < path.size(); row += 4) {
          states.at(path[row] - 1) = path[row + 1] - 1;
        }
        EXPECT_EQ(states, truth.bestStates);
        ++compared;
      }
    }
  }
  // Near ties are rare under these parameters: nearly all of the 480 cases are compared.
  EXPECT_GT(compared, 470);
}

TEST(FlatDecoding, OneStateIsRefused) {
  auto rng = seededEngine("FlatDecoding.OneStateIsRefused");
  const IntVector parents = {0, 1, 2, 2};
  const LineageTree tree = inIdOrder("", parents);
  // The tree contains both a single-child step and a division.
  EXPECT_THROW(flatDecode(tree, randomTreeModel(parents, 1, rng)), std::invalid_argument);
}

}  // namespace
}  // namespace quillon_test
