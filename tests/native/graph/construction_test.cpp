/*
 * Runs createHMT on small trees, given as node ids with a parallel list of parent ids in which 0
 * marks the root, and compares the factor graph with records worked out by hand. The structural
 * tests go through build, which supplies matching tables and labelled emissions; the seed and
 * rejection tests call createHMT directly to vary its other arguments. The factor below node p has
 * id p + 1 and the root's own factor has id 1, so siblings share one factor. Both node tables have
 * 2N slots indexed by id, and unused slots keep id 0.
 */
#include "graph/construction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "brute_force_tree.h"

namespace quillon {
namespace {

using quillon_test::pairMarginalTable;
using quillon_test::pairPermutationTable;

// Emission row of node u: {u, 10u}, so a misplaced row shows at once.
Matrix labelledEmissions(int n) {
  Matrix rows;
  // Row u - 1 belongs to node u, so node 3 gets {3, 30}. Multiplying by a double avoids an
  // int-to-double narrowing inside the braces, which would not compile.
  for (int u = 1; u <= n; ++u) rows.push_back({1.0 * u, 10.0 * u});
  return rows;
}

factorGraph build(const IntVector& nodeIds, const IntVector& parentIds, int logDomainSeed = 0,
                  int k = 2) {
  factorGraph graph;
  Matrix emissions = labelledEmissions(static_cast<int>(nodeIds.size()));
  createHMT(graph, nodeIds, parentIds, pairMarginalTable(k), logDomainSeed, k,
            pairPermutationTable(k), 'c', emissions, k, 0);
  return graph;
}

// Expected links of one factor. The lists are compared in order, and neighborVariables is the
// parent variables followed by the child variables. emissionRows names the nodes whose emissions
// the factor stores, which are its child variables.
struct FactorExpectation {
  int id;
  IntVector parentFactors, parentVariables, childFactors, childVariables, neighborVariables;
  int isDivision;
  IntVector emissionRows;
};

// Expected links of one variable; both neighbor lists put the parent side before the child side.
struct VariableExpectation {
  int id;
  IntVector parentFactors, parentVariables, childFactors, childVariables, neighborFactors,
      neighborVariables;
  int strainId;
};

// 1 -> 2, 2 divides into 3 and 4, 4 -> 5.
TEST(CreateHMT, WorkedExampleRecordByRecord) {
  const factorGraph g = build({1, 2, 3, 4, 5}, {0, 1, 2, 2, 4});
  ASSERT_EQ(g.factorNodes.size(), 10u);
  ASSERT_EQ(g.variableNodes.size(), 10u);

  const FactorExpectation factors[] = {
      {1, {}, {}, {2}, {1}, {1}, 0, {1}},
      {2, {1}, {1}, {3}, {2}, {1, 2}, 0, {2}},
      {3, {2}, {2}, {4, 5}, {3, 4}, {2, 3, 4}, 1, {3, 4}},
      {5, {3}, {4}, {6}, {5}, {4, 5}, 0, {5}},
  };
  for (const FactorExpectation& e : factors) {
    SCOPED_TRACE("factor " + std::to_string(e.id));
    const factorNode& f = g.factorNodes.at(e.id);
    EXPECT_EQ(f.id, e.id);
    EXPECT_EQ(f.isInitial, e.id == 1 ? 1 : 0);
    EXPECT_EQ(f.isDivision, e.isDivision);
    EXPECT_EQ(f.parentFactors, e.parentFactors);
    EXPECT_EQ(f.parentVariables, e.parentVariables);
    if (e.id != 1) {
      EXPECT_EQ(f.childFactors, e.childFactors);  // never read for the initial factor
    }
    EXPECT_EQ(f.childVariables, e.childVariables);
    EXPECT_EQ(f.neighborVariables, e.neighborVariables);
    EXPECT_EQ(f.numNeighborVariables, static_cast<int>(e.neighborVariables.size()));
    EXPECT_EQ(f.pendingSends, static_cast<int>(e.neighborVariables.size()));
    EXPECT_EQ(f.receivedCount, 0);
    EXPECT_EQ(f.downMark, 0);
    EXPECT_EQ(f.upMark, 0);
    EXPECT_EQ(f.pairPermutation, pairPermutationTable(2));
    EXPECT_EQ(f.pairMarginalIndex, pairMarginalTable(2));
    // The emissions have one slot per possible id, 2 * 5 = 10, and are indexed by node id. Factor
    // 3 holds {3, 30} and {4, 40} at slots 3 and 4, and its other slots stay empty.
    ASSERT_EQ(f.emissions.size(), 10);
    for (int row = 0; row < 10; ++row) {
      const bool stored = std::count(e.emissionRows.begin(), e.emissionRows.end(), row) > 0;
      const RealVector expected = stored ? RealVector{1.0 * row, 10.0 * row} : RealVector{};
      EXPECT_EQ(f.emissions.at(row), expected) << "row " << row;
    }
    EXPECT_TRUE(f.sentUp.empty() && f.sentDown.empty() && f.receivedFromBelow.empty());
    // Only the initial factor starts with something received from above, as it has no parent that
    // could send it; SeededPseudoMessage checks the content.
    EXPECT_EQ(f.receivedFromAbove.size(), e.id == 1 ? 1u : 0u);
  }
  // Nodes 3 and 5 are leaves, so the ids 4 and 6 that factors below them would have remain unused,
  // as do 0 and 7 to 9.
  for (int id : {0, 4, 6, 7, 8, 9}) {
    const factorNode& f = g.factorNodes.at(id);
    EXPECT_EQ(f.id, 0) << "factor " << id;
    EXPECT_TRUE(f.neighborVariables.empty()) << "factor " << id;
    EXPECT_EQ(f.emissions.size(), 0) << "factor " << id;
  }

  const VariableExpectation variables[] = {
      {1, {1}, {}, {2}, {2}, {1, 2}, {2}, 0}, {2, {2}, {1}, {3}, {3, 4}, {2, 3}, {1, 3, 4}, 0},
      {3, {3}, {2}, {}, {}, {3}, {2}, 1},     {4, {3}, {2}, {5}, {5}, {3, 5}, {2, 5}, 2},
      {5, {5}, {4}, {}, {}, {5}, {4}, 2},
  };
  for (const VariableExpectation& e : variables) {
    SCOPED_TRACE("variable " + std::to_string(e.id));
    const variableNode& v = g.variableNodes.at(e.id);
    EXPECT_EQ(v.id, e.id);
    EXPECT_EQ(v.parentFactors, e.parentFactors);
    EXPECT_EQ(v.parentVariables, e.parentVariables);
    EXPECT_EQ(v.childFactors, e.childFactors);
    EXPECT_EQ(v.childVariables, e.childVariables);
    EXPECT_EQ(v.neighborFactors, e.neighborFactors);
    EXPECT_EQ(v.neighborVariables, e.neighborVariables);
    EXPECT_EQ(v.strainId, e.strainId);
    EXPECT_EQ(v.numStates, 2);
    EXPECT_EQ(v.isFixed, 0);
    EXPECT_EQ(v.numNeighborVariables, static_cast<int>(e.neighborVariables.size()));
    EXPECT_EQ(v.numNeighborFactors, static_cast<int>(e.neighborFactors.size()));
    EXPECT_EQ(v.pendingSends, static_cast<int>(e.neighborFactors.size()));
    EXPECT_EQ(v.numChildFactors, static_cast<int>(e.childFactors.size()));
    EXPECT_EQ(v.receivedCount, 0);
  }
  for (int id : {0, 6, 7, 8, 9}) {
    EXPECT_EQ(g.variableNodes.at(id).id, 0) << "variable " << id;
    EXPECT_TRUE(g.variableNodes.at(id).neighborFactors.empty()) << "variable " << id;
  }

  // The initial factor 1 appears in neither the sequential nor the division list.
  EXPECT_EQ(g.seqFactorIds, (IntVector{2, 5}));
  EXPECT_EQ(g.divFactorIds, (IntVector{3}));
  EXPECT_EQ(g.leafIds, (IntVector{3, 5}));
  // Each pair is the parent strain followed by the strain opened from it: the division of node 2,
  // in strain 0, opens 1 and 2.
  EXPECT_EQ(g.strainParentPairs, (IntMatrix{{0, 1}, {0, 2}}));
  EXPECT_EQ(g.maxStrainId, 2);
  EXPECT_EQ(g.maxNodeId, 5);
  EXPECT_TRUE(g.auxIds.empty());
}

TEST(CreateHMT, TwoNodeTree) {
  // The smallest tree that is accepted, since the root needs a child. Without a division no strain
  // opens, so the pairs stay empty and the largest strain id is 0.
  const factorGraph g = build({1, 2}, {0, 1});
  EXPECT_EQ(g.factorNodes.size(), 4u);
  EXPECT_EQ(g.factorNodes.at(1).neighborVariables, (IntVector{1}));
  EXPECT_EQ(g.factorNodes.at(2).neighborVariables, (IntVector{1, 2}));
  EXPECT_EQ(g.factorNodes.at(2).isDivision, 0);
  EXPECT_EQ(g.leafIds, (IntVector{2}));
  EXPECT_EQ(g.seqFactorIds, (IntVector{2}));
  EXPECT_TRUE(g.divFactorIds.empty());
  EXPECT_TRUE(g.strainParentPairs.empty());
  EXPECT_EQ(g.maxStrainId, 0);
}

// Strains open at every child of a division, numbered in node-list order; a sequential child
// keeps its parent's. Tree: 1 -> 2, 2 -> {3, 4}, 3 -> {5, 6}, 4 -> 7, 6 -> 8.
TEST(CreateHMT, StrainsOpenAtDivisionsInNodeListOrder) {
  const factorGraph g = build({1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 2, 3, 3, 4, 6});
  // Entry 0 is padding, as node ids start at 1. Nodes 3 and 4 open strains 1 and 2, and nodes 5
  // and 6 open 3 and 4 from strain 1. Node 7 keeps strain 2 from node 4, and node 8 keeps strain 4
  // from node 6.
  const int expected[] = {0, 0, 0, 1, 2, 3, 4, 2, 4};
  for (int u = 1; u <= 8; ++u) EXPECT_EQ(g.variableNodes.at(u).strainId, expected[u]) << u;
  EXPECT_EQ(g.strainParentPairs, (IntMatrix{{0, 1}, {0, 2}, {1, 3}, {1, 4}}));
  EXPECT_EQ(g.maxStrainId, 4);
  // Ids are the dividing node plus one: nodes 2 and 3 divide, while nodes 1, 4 and 6 have a single
  // child and give 2, 5 and 7.
  EXPECT_EQ(g.divFactorIds, (IntVector{3, 4}));
  EXPECT_EQ(g.seqFactorIds, (IntVector{2, 5, 7}));
  EXPECT_EQ(g.leafIds, (IntVector{5, 7, 8}));
}

TEST(CreateHMT, SeededPseudoMessage) {
  struct Case {
    int logDomainSeed;
    int k;
    double value;
    double logValue;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Seed 0 gives K ones with log value -log K, the log of a uniform 1/K; seed 1 gives zeros with a
  // log value of plus infinity.
  const Case cases[] = {{0, 2, 1.0, -std::log(2.0)}, {0, 3, 1.0, -std::log(3.0)}, {1, 3, 0.0, inf}};
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.logDomainSeed) + ", K " + std::to_string(c.k));
    factorGraph g;
    Matrix emissions(3, RealVector(static_cast<std::size_t>(c.k), 0.5));
    createHMT(g, {1, 2, 3}, {0, 1, 2}, pairMarginalTable(c.k), c.logDomainSeed, c.k,
              pairPermutationTable(c.k), 'd', emissions, c.k, 0);
    const factorNode& initial = g.factorNodes.at(1);
    ASSERT_EQ(initial.receivedFromAbove.size(), 1u);
    EXPECT_EQ(initial.receivedFromAbove[0].peerId, 1);
    EXPECT_EQ(initial.receivedFromAbove[0].values, RealVector(c.k, c.value));
    ASSERT_EQ(initial.receivedFromAboveLog.size(), 1u);
    EXPECT_EQ(initial.receivedFromAboveLog[0].peerId, 1);
    // Two infinities of the same sign compare equal here, so the seed 1 case needs no separate
    // check.
    EXPECT_DOUBLE_EQ(initial.receivedFromAboveLog[0].logValue, c.logValue);
  }
}

TEST(CreateHMT, RejectsTreesItCannotBuild) {
  struct Case {
    const char* name;
    IntVector nodeIds, parentIds;
    // A word the exception text has to contain, which tells the two reasons for rejection apart.
    const char* mentions;
  };
  const Case cases[] = {
      {"empty node list", {}, {}, "empty"},
      {"single root", {1}, {0}, "no child"},
      {"root whose only other node hangs nowhere", {1, 2}, {0, 0}, "no child"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factorGraph g;
    try {
      createHMT(g, c.nodeIds, c.parentIds, pairMarginalTable(2), 0, 2, pairPermutationTable(2), 'c',
                labelledEmissions(3), 2, 0);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
}

TEST(CreateHMT, OutOfRangeIdsRaiseOutOfRange) {
  struct Case {
    const char* name;
    IntVector nodeIds, parentIds;
    int emissionRows;
  };
  // Three nodes give slots 0 to 5, so parent id 6 is the first one past the end. The huge id has
  // to fail the same bounds check, which means that storage is sized by the number of nodes and
  // not by the largest id.
  const Case cases[] = {
      {"parent id at 2N", {1, 2, 3}, {0, 1, 6}, 3},
      {"negative parent id", {1, 2, 3}, {0, 1, -4}, 3},
      {"node without emission row", {1, 2, 3}, {0, 1, 2}, 2},
      {"huge node id", {1, 2, 1 << 30}, {0, 1, 2}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    factorGraph g;
    EXPECT_THROW(createHMT(g, c.nodeIds, c.parentIds, pairMarginalTable(2), 0, 2,
                           pairPermutationTable(2), 'c', labelledEmissions(c.emissionRows), 2, 0),
                 std::out_of_range);
  }
}

}  // namespace
}  // namespace quillon
