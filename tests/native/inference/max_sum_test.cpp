// Max-sum messages and decoding, checked against exhaustive search over all assignments and a
// textbook Viterbi recursion.
#include "inference/max_sum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "brute_force_tree.h"
#include "inference/two_pass_schedule.h"
#include "test_support.h"

namespace quillon_test {
namespace {

using quillon::factorGraph;
using quillon::factorNode;
using quillon::findMessage;
using quillon::maxSumAlgorithm;

constexpr double kInf = std::numeric_limits<double>::infinity();

int nodeCountOf(const TreeModel& m) {
  return static_cast<int>(m.parents.size());
}

// The decoder's graph, built from the nodes in nodeOrder (empty: 1..N).
factorGraph graphInOrder(const TreeModel& m, const IntVector& nodeOrder) {
  if (nodeOrder.empty()) return graphOf(m, 1);
  IntVector parentIds;
  // The parents are listed in the order of nodeOrder, not by id: for the order {1, 2, 4, 3, 6, 5}
  // and parents {0, 1, 2, 2, 3, 4} the list becomes {0, 1, 2, 2, 4, 3}. The emissions are passed
  // on as they stand, without reordering.
  for (int u : nodeOrder) parentIds.push_back(m.parents.at(u - 1));
  factorGraph graph;
  quillon::createHMT(graph, nodeOrder, parentIds, pairMarginalTable(m.k), 1, m.k,
                     pairPermutationTable(m.k), 'c', m.emissions, m.k, 0);
  return graph;
}

IntMatrix decode(const TreeModel& m, const IntVector& nodeOrder = {}) {
  const factorGraph graph = graphInOrder(m, nodeOrder);
  return maxSumAlgorithm(graph, graph.leafIds, {1}, transitionsOf(m), nodeCountOf(m));
}

// 0-based state of every node (index u - 1), read from the decoded rows.
IntVector statesOf(const IntMatrix& rows, int n) {
  // A node without a row keeps -1, which no decoded state can equal, and at() throws for a node id
  // outside 1..n.
  IntVector x(n, -1);
  for (const IntVector& row : rows) x.at(row.at(0) - 1) = row.at(1) - 1;
  return x;
}

// The graph after both max-sum passes, for inspecting the stored messages.
factorGraph passedGraph(const TreeModel& m, const IntVector& nodeOrder = {}) {
  factorGraph graph = graphInOrder(m, nodeOrder);
  const quillon::transitionMatrices t = transitionsOf(m);
  // maxSumAlgorithm leaves its input graph without messages, so the passes are run here on a local
  // graph that is then returned. The lambda supplies the transition matrices, which the schedule
  // does not pass; it holds t by reference, and t lives until the schedule has finished.
  quillon::runTwoPassSchedule(
      graph, graph.leafIds, {1}, quillon::sendMessageVToFMSHMT,
      [&t](factorGraph& g, int f, int v) { quillon::sendMessageFToVMSHMT(g, f, v, t); });
  return graph;
}

// Returns a reference into g, so the graph must outlive the result; callers keep it in a named
// variable. A node that was sent no message makes findMessage return -1, and at() then throws.
const RealVector& sentDownTo(const factorGraph& g, int node) {
  const factorNode& above = g.factorNodes.at(g.variableNodes.at(node).parentFactors.at(0));
  return above.sentDown.at(findMessage(above.sentDown, node)).values;
}

const IntVector& argMaxDownFor(const factorGraph& g, int node) {
  const factorNode& above = g.factorNodes.at(g.variableNodes.at(node).parentFactors.at(0));
  return above.argMaxDown.at(findMessage(above.argMaxDown, node)).indices;
}

// parents[u - 1] is the parent of node u, with 0 for the root. An empty nodeOrder stands for 1..N.
struct treeCase {
  std::string name;
  IntVector parents;
  IntVector nodeOrder;
};

// Chains, single and nested divisions, a node order with the larger child first, and a tree whose
// leaf order makes the upward pass repeat messages (a queued factor id that is also a leaf id).
const std::vector<treeCase> kTrees = {
    {"chain", {0, 1, 2, 3, 4}, {}},
    {"one division", {0, 1, 2, 2}, {}},
    {"division with chains below", {0, 1, 2, 2, 3, 4}, {}},
    {"larger child listed first", {0, 1, 2, 2, 3, 4}, {1, 2, 4, 3, 6, 5}},
    {"nested divisions", {0, 1, 2, 2, 3, 3, 4, 4}, {}},
    {"repeated upward messages", {0, 1, 2, 2, 3, 3}, {}},
    {"division below a division's chain", {0, 1, 2, 2, 4, 5, 5}, {}},
};

TEST(MaxSumDecoding, MatchesExhaustiveSearchOnSmallTrees) {
  std::mt19937_64 rng = seededEngine("MaxSumDecoding.MatchesExhaustiveSearchOnSmallTrees");
  for (const treeCase& tree : kTrees) {
    for (int k : {2, 3}) {
      for (int draw = 0; draw < 5; ++draw) {
        SCOPED_TRACE(tree.name + ", K = " + std::to_string(k) + ", draw " + std::to_string(draw));
        const TreeModel m = randomTreeModel(tree.parents, k, rng);
        const BruteForceResult truth = bruteForce(m);
        const IntMatrix rows = decode(m, tree.nodeOrder);
        ASSERT_EQ(rows.size(), tree.parents.size());
        const IntVector x = statesOf(rows, nodeCountOf(m));
        // The probability is compared with a tolerance and the states exactly. If only the second
        // check fails, the decoder has found a different assignment that is equally good up to
        // rounding.
        EXPECT_TRUE(nearRel(jointProbability(m, childrenOf(m.parents), x), truth.bestProbability));
        EXPECT_EQ(x, truth.bestStates);
      }
    }
  }
}

// log2 of the best joint probability with node u held in state s, at [u - 1][s].
Matrix maxMarginalsLog2(const TreeModel& m) {
  const IntMatrix children = childrenOf(m.parents);
  const int n = nodeCountOf(m);
  Matrix best(n, RealVector(m.k, 0.0));
  IntVector x(n, 0);
  // The last node is the fastest digit: with n = 3 and k = 2, the assignment 011 is followed by
  // 100, because two digits reach k, return to 0 and carry. When the carry leaves the first digit,
  // digit is 0 and the search is complete.
  for (int digit = n; digit > 0;) {
    const double p = jointProbability(m, children, x);
    for (int u = 0; u < n; ++u) best[u][x[u]] = std::fmax(best[u][x[u]], p);
    for (digit = n; digit > 0 && ++x[digit - 1] == m.k;) x[--digit] = 0;
  }
  // The logarithm is increasing, so taking it after the maximum gives the same result with one
  // call per entry instead of one per assignment. An entry still at 0 becomes -inf.
  for (RealVector& row : best)
    for (double& p : row) p = std::log2(p);
  return best;
}

// Around every node, the message from the factor above plus the message from the factor below is
// the node's max-marginal: the best joint score with the node held in each state.
TEST(MaxSumMessages, MessagesAroundEveryNodeGiveItsMaxMarginal) {
  std::mt19937_64 rng = seededEngine("MaxSumMessages.MessagesAroundEveryNodeGiveItsMaxMarginal");
  for (const treeCase& tree : kTrees) {
    for (int k : {2, 3}) {
      SCOPED_TRACE(tree.name + ", K = " + std::to_string(k));
      const TreeModel m = randomTreeModel(tree.parents, k, rng);
      const Matrix truth = maxMarginalsLog2(m);
      const factorGraph g = passedGraph(m, tree.nodeOrder);
      for (int u = 1; u <= nodeCountOf(m); ++u) {
        RealVector score = sentDownTo(g, u);
        // This lookup comes before the leaf check, so factorNodes needs an index u + 1 for leaves
        // too.
        const factorNode& below = g.factorNodes.at(u + 1);
        // A leaf receives nothing from below; the message from above is already its whole
        // max-marginal.
        if (!g.variableNodes.at(u).childFactors.empty()) {
          const RealVector& up = below.sentUp.at(findMessage(below.sentUp, u)).values;
          for (int s = 0; s < k; ++s) score.at(s) += up.at(s);
        }
        for (int s = 0; s < k; ++s) {
          // The messages add logarithms while the reference takes the logarithm of a product, so
          // the two agree only up to rounding.
          EXPECT_TRUE(nearRel(score.at(s), truth[u - 1][s]))
              << "node " << u << " state " << s << ": " << score.at(s) << " vs " << truth[u - 1][s];
        }
      }
    }
  }
}

// Forward recursion with back-pointers over a chain 1 -> 2 -> ... -> n, in natural logs.
IntVector textbookViterbi(const TreeModel& m) {
  const int n = nodeCountOf(m);
  Matrix delta(n, RealVector(m.k));
  IntMatrix back(n, IntVector(m.k, 0));
  // The first node has no predecessor, so its score is prior plus emission, and back[0] is never
  // read.
  for (int s = 0; s < m.k; ++s) delta[0][s] = std::log(m.pi[s]) + std::log(m.emissions[0][s]);
  for (int u = 1; u < n; ++u) {
    for (int s = 0; s < m.k; ++s) {
      double best = -kInf;
      for (int r = 0; r < m.k; ++r) {
        const double cand = delta[u - 1][r] + std::log(m.tseq[r][s]);
        // The strict comparison keeps the lowest predecessor on a tie, the same rule the decoder
        // is tested for in TiesDecodeToTheLowestState.
        if (cand > best) {
          best = cand;
          back[u][s] = r;
        }
      }
      delta[u][s] = best + std::log(m.emissions[u][s]);
    }
  }
  IntVector x(n);
  // x starts zero-filled, so state 0 is the initial candidate for the last node and the loop can
  // begin at 1. A later state must be strictly better to replace it.
  for (int s = 1; s < m.k; ++s) x[n - 1] = delta[n - 1][s] > delta[n - 1][x[n - 1]] ? s : x[n - 1];
  // Each back-pointer is looked up with the state just fixed for the following node, so the trace
  // has to run from the end of the chain to its start.
  for (int u = n - 1; u > 0; --u) x[u - 1] = back[u][x[u]];
  return x;
}

TEST(MaxSumDecoding, LongChainMatchesTextbookViterbi) {
  std::mt19937_64 rng = seededEngine("MaxSumDecoding.LongChainMatchesTextbookViterbi");
  // The vector is zero-filled, which already marks node 1 as the root. With 60 nodes even two
  // states give 2^60 assignments, too many to enumerate, hence the separate recursion as
  // reference.
  IntVector parents(60);
  for (int u = 2; u <= 60; ++u) parents[u - 1] = u - 1;
  for (int k : {2, 3, 4}) {
    for (int draw = 0; draw < 3; ++draw) {
      SCOPED_TRACE("K = " + std::to_string(k) + ", draw " + std::to_string(draw));
      const TreeModel m = randomTreeModel(parents, k, rng);
      EXPECT_EQ(statesOf(decode(m), 60), textbookViterbi(m));
    }
  }
}

struct rowCase {
  std::string name;
  IntVector parents;
  IntMatrix expected;  // {node, strain, parent strain} per row, in walk order
};

// The walk starts at each leaf in turn and climbs until the parent is already decoded. In the last
// case leaf 4 brings in 2 and 1, leaf 5 adds 3 and stops below 2, and leaf 6 adds only itself.
// Strain 0 belongs to the root; the divisions of nodes 2 and 3 hand out 1, 2 and then 3, 4, the
// smaller child first.
TEST(MaxSumDecoding, RowsComeLeafByLeafWithStrains) {
  const std::vector<rowCase> cases = {
      {"chain: leaf, then up to the root", {0, 1, 2}, {{3, 0, 0}, {2, 0, 0}, {1, 0, 0}}},
      {"second leaf stops below the decoded parent",
       {0, 1, 2, 2},
       {{3, 1, 0}, {2, 0, 0}, {1, 0, 0}, {4, 2, 0}}},
      {"nested division",
       {0, 1, 2, 2, 4, 4},
       {{3, 1, 0}, {2, 0, 0}, {1, 0, 0}, {5, 3, 2}, {4, 2, 0}, {6, 4, 2}}},
      {"first leaf is the larger child",
       {0, 1, 2, 2, 3, 3},
       {{4, 2, 0}, {2, 0, 0}, {1, 0, 0}, {5, 3, 1}, {3, 1, 0}, {6, 4, 1}}},
  };
  std::mt19937_64 rng = seededEngine("MaxSumDecoding.RowsComeLeafByLeafWithStrains");
  for (const rowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TreeModel m = randomTreeModel(c.parents, 3, rng);
    const IntMatrix rows = decode(m);
    ASSERT_EQ(rows.size(), c.expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].size(), 4u);
      // Column 1, the state, depends on the random parameters, so it is left out here and only
      // checked to lie in 1..3.
      EXPECT_EQ((IntVector{rows[i][0], rows[i][2], rows[i][3]}), c.expected[i]) << "row " << i;
      EXPECT_GE(rows[i][1], 1);
      EXPECT_LE(rows[i][1], 3);
    }
  }
}

// Every prior and transition is equal, so differences between assignments come from the emissions
// alone. A row of tdiv spreads its weight over k * k child pairs, which makes each entry 1/9 for k
// = 3.
TreeModel uniformModel(const IntVector& parents, int k, const RealVector& emission) {
  TreeModel m;
  m.parents = parents;
  m.k = k;
  m.pi = RealVector(k, 1.0 / k);
  m.tseq = Matrix(k, RealVector(k, 1.0 / k));
  m.tdiv = Matrix(k, RealVector(k * k, 1.0 / (k * k)));
  m.emissions = Matrix(parents.size(), emission);
  return m;
}

TEST(MaxSumDecoding, TiesDecodeToTheLowestState) {
  const IntVector tree = {0, 1, 2, 2, 3};
  struct tieCase {
    RealVector emission;
    int expectedState;  // counted from 1
  };
  // The second case makes state 1 worse than the two tied ones, which separates choosing the
  // lowest of the best states from simply answering 1. The tree has single-child steps above and
  // below a division, so both kinds of factor are covered.
  for (const tieCase& c : {tieCase{{0.5, 0.5, 0.5}, 1}, tieCase{{0.2, 0.5, 0.5}, 2}}) {
    for (const IntVector& row : decode(uniformModel(tree, 3, c.emission))) {
      EXPECT_EQ(row[1], c.expectedState) << "node " << row[0];
    }
  }
}

TEST(MaxSumMessages, ZeroEmissionBlocksEveryPathThroughItsState) {
  // Chain 1 -> 2 -> 3, everything favouring state 0 except that node 2 cannot emit in it.
  TreeModel m = uniformModel({0, 1, 2}, 2, {0.9, 0.1});
  m.emissions[1] = {0.0, 0.1};
  const factorGraph g = passedGraph(m);
  // The emission of 0 has log2 equal to -inf, and adding finite terms cannot lift it, whatever
  // state node 1 is in.
  EXPECT_EQ(sentDownTo(g, 2).at(0), -kInf);
  EXPECT_EQ(argMaxDownFor(g, 2).at(0), 0);  // an all -inf column keeps row 0
  EXPECT_TRUE(std::isfinite(sentDownTo(g, 2).at(1)));
  // Node 2 is forced into its second state, while its neighbours keep the favoured first one
  // because the uniform transitions put no cost on changing state.
  EXPECT_EQ(statesOf(decode(m), 3), (IntVector{0, 1, 0}));
}

TEST(MaxSumMessages, DivisionChildStateWithNoFinitePairTakesTheStartValueOfMax) {
  // 1 -> 2, 2 -> {3, 4}; child 3 cannot be in state 0.
  TreeModel m = uniformModel({0, 1, 2, 2}, 2, {0.9, 0.1});
  m.emissions[2] = {0.0, 0.1};
  const factorGraph g = passedGraph(m);
  const RealVector& toThree = sentDownTo(g, 3);
  // Unlike the chain above, a division factor reports a finite floor of -2^31 here, not -inf: no
  // -inf candidate exceeds the value its maximum starts from.
  EXPECT_EQ(toThree.at(0), -2147483648.0);
  EXPECT_EQ(argMaxDownFor(g, 3).at(0), 0);
  EXPECT_TRUE(std::isfinite(toThree.at(1)));
  EXPECT_GT(toThree.at(1), -2147483648.0);
  // The sibling pairs its own state with child 3's: every state keeps a finite best pair.
  for (double score : sentDownTo(g, 4)) EXPECT_TRUE(std::isfinite(score));
  EXPECT_EQ(statesOf(decode(m), 4), (IntVector{0, 0, 1, 0}));
}

TEST(MaxSumMessages, MessageToTheRootIsSeedPlusPriorPlusEmission) {
  std::mt19937_64 rng = seededEngine("MaxSumMessages.MessageToTheRootIsSeedPlusPriorPlusEmission");
  const TreeModel m = randomTreeModel({0, 1, 2, 2}, 3, rng);
  const factorGraph g = passedGraph(m);
  const factorNode& initial = g.factorNodes.at(1);
  // The seed is read from the message stored at the initial factor, so the test does not depend on
  // its particular value.
  const RealVector& seed =
      initial.receivedFromAbove.at(findMessage(initial.receivedFromAbove, 1)).values;
  const RealVector& toRoot = sentDownTo(g, 1);
  ASSERT_EQ(toRoot.size(), 3u);
  for (int s = 0; s < 3; ++s) {
    // The parentheses follow the order of the additions. The comparison is exact, and a different
    // grouping could change the last bit.
    EXPECT_EQ(toRoot[s], (seed.at(s) + std::log2(m.pi[s])) + std::log2(m.emissions[0][s]));
  }
  // Nothing lies above the root to choose between, so each of its states points to index 0.
  EXPECT_EQ(argMaxDownFor(g, 1), (IntVector{0, 0, 0}));
}

TEST(MaxSumDecoding, LeavesTheCallersGraphUntouched) {
  std::mt19937_64 rng = seededEngine("MaxSumDecoding.LeavesTheCallersGraphUntouched");
  const TreeModel m = randomTreeModel({0, 1, 2, 2, 3}, 2, rng);
  const factorGraph graph = graphOf(m, 1);
  const IntMatrix first = maxSumAlgorithm(graph, graph.leafIds, {1}, transitionsOf(m), 5);
  // Equal results from two runs show that the first left nothing behind that changes the second;
  // the loop then confirms that no messages or counts were stored in the caller's graph.
  EXPECT_EQ(maxSumAlgorithm(graph, graph.leafIds, {1}, transitionsOf(m), 5), first);
  for (const factorNode& f : graph.factorNodes) {
    EXPECT_TRUE(f.sentDown.empty() && f.sentUp.empty() && f.argMaxDown.empty());
    EXPECT_EQ(f.receivedCount, 0);
  }
}

TEST(MaxSumDecoding, RejectsWhatItCannotDecode) {
  std::mt19937_64 rng = seededEngine("MaxSumDecoding.RejectsWhatItCannotDecode");
  // One hidden state leaves every arg-max table below the root empty.
  for (const IntVector& tree : {IntVector{0, 1, 2}, IntVector{0, 1, 2, 2}}) {
    // A chain and a division are both tried, since they use different transition matrices.
    EXPECT_THROW(decode(randomTreeModel(tree, 1, rng)), std::invalid_argument);
  }
  // A node count below the largest node id.
  const TreeModel m = randomTreeModel({0, 1, 2}, 2, rng);
  const factorGraph graph = graphOf(m, 1);
  // The graph itself is valid, with two states and three nodes; only the count of 2 is wrong. This
  // raises std::out_of_range, unlike the std::invalid_argument for a single state.
  EXPECT_THROW(maxSumAlgorithm(graph, graph.leafIds, {1}, transitionsOf(m), 2), std::out_of_range);
}

}  // namespace
}  // namespace quillon_test
