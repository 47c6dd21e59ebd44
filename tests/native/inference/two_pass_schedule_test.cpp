/*
 * Pins the order in which the two-pass schedule visits a factor graph, and what it does with
 * repeated, missing or unknown ids. recordSchedule passes the schedule two callbacks that log a
 * send and then carry it out, so a test can compare the log, inspect the messages left in the
 * graph, or see the exception raised when a needed message is absent. Upward chains start at the
 * queued leaves and pause at a division until both daughters have reported; the downward pass
 * starts from the root. Each run changes its graph, so runs need fresh ones.
 */
#include "inference/two_pass_schedule.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "brute_force_tree.h"
#include "inference/sum_product.h"
#include "test_support.h"

namespace quillon {
namespace {

using quillon_test::graphOf;
using quillon_test::randomTreeModel;
using quillon_test::transitionsOf;
using quillon_test::TreeModel;

// One send: 'v' for variable to factor, 'f' for factor to variable.
struct Send {
  char kind;
  int factor;
  int variable;
  // Lets EXPECT_EQ compare whole recorded sequences, so a missing, extra or swapped send fails the
  // test.
  bool operator==(const Send& o) const {
    return kind == o.kind && factor == o.factor && variable == o.variable;
  }
};

// Used by GoogleTest to print a failed comparison; the send of variable 4 to factor 3 shows as
// v(3,4), factor first.
std::ostream& operator<<(std::ostream& os, const Send& s) {
  return os << (s.kind == 'v' ? "v" : "f") << "(" << s.factor << "," << s.variable << ")";
}

// Runs the schedule with the sum-product messages and records every send in order.
std::vector<Send> recordSchedule(factorGraph& g, const TreeModel& model, IntVector upQueue,
                                 IntVector downQueue = {1}) {
  // Must live until the schedule returns, because the second callback holds it by reference.
  const transitionMatrices t = transitionsOf(model);
  std::vector<Send> sends;
  runTwoPassSchedule(
      g, std::move(upQueue), std::move(downQueue),
      [&sends](factorGraph& graph, int f, int v) {
        sends.push_back({'v', f, v});
        sendMessageVToFHMT(graph, f, v);
      },
      [&sends, &t](factorGraph& graph, int f, int v) {
        sends.push_back({'f', f, v});
        sendMessageFToVHMT(graph, f, v, t);
      });
  return sends;
}

TreeModel modelFor(const IntVector& parents) {
  // The fixed seed gives the same numbers for the same shape on each call. The tests using this
  // model look at orders, counts and exceptions, not at probabilities.
  std::mt19937_64 rng(7);
  return randomTreeModel(parents, 2, rng);
}

TEST(TwoPassSchedule, OrderOfEverySend) {
  struct Case {
    const char* name;
    IntVector parents;
    IntVector upQueue;
    std::vector<Send> expected;
  };
  // In the first case leaf 2 reports to factor 2, which tells root 1, which tells initial factor
  // 1. The last three sends retrace that path downward, so each edge is used once in each
  // direction.
  const Case cases[] = {
      {"one sequential step",
       {0, 1},
       {2},
       {{'v', 2, 2}, {'f', 2, 1}, {'v', 1, 1}, {'f', 1, 1}, {'v', 2, 1}, {'f', 2, 2}}},
      // Leaf 3's chain stops at division factor 3; leaf 4's carries on to the initial factor.
      {"one division",
       {0, 1, 2, 2},
       {3, 4},
       {{'v', 3, 3},
        {'v', 3, 4},
        {'f', 3, 2},
        {'v', 2, 2},
        {'f', 2, 1},
        {'v', 1, 1},
        {'f', 1, 1},
        {'v', 2, 1},
        {'f', 2, 2},
        {'v', 3, 2},
        {'f', 3, 4},
        {'f', 3, 3}}},
      // Factors 3 and 4 wait in the queue; id 4 is also leaf 4, which climbs a second time.
      {"queued factor id that is also a leaf",
       {0, 1, 2, 2, 3, 3},
       {4, 5, 6},
       {{'v', 3, 4}, {'v', 4, 5}, {'v', 4, 6}, {'f', 4, 3}, {'v', 3, 3}, {'f', 3, 2},
        {'v', 2, 2}, {'f', 2, 1}, {'v', 1, 1}, {'v', 3, 4}, {'f', 3, 2}, {'v', 2, 2},
        {'f', 2, 1}, {'v', 1, 1}, {'f', 1, 1}, {'v', 2, 1}, {'f', 2, 2}, {'v', 3, 2},
        {'f', 3, 4}, {'f', 3, 3}, {'v', 4, 3}, {'f', 4, 6}, {'f', 4, 5}}},
      // Waiting factor 5 is also leaf 5, which climbs again; downward, divisions are revisited
      // in the order chains first reached them (3, 5, 4).
      {"divisions on both sides",
       {0, 1, 2, 2, 3, 3, 4, 4},
       {5, 6, 7, 8},
       {{'v', 4, 5}, {'v', 4, 6}, {'f', 4, 3}, {'v', 3, 3}, {'v', 5, 7}, {'v', 5, 8}, {'f', 5, 4},
        {'v', 3, 4}, {'f', 3, 2}, {'v', 2, 2}, {'f', 2, 1}, {'v', 1, 1}, {'v', 4, 5}, {'f', 4, 3},
        {'v', 3, 3}, {'f', 3, 2}, {'v', 2, 2}, {'f', 2, 1}, {'v', 1, 1}, {'f', 1, 1}, {'v', 2, 1},
        {'f', 2, 2}, {'v', 3, 2}, {'f', 3, 4}, {'v', 5, 4}, {'f', 5, 8}, {'f', 3, 3}, {'v', 4, 3},
        {'f', 4, 6}, {'f', 5, 7}, {'f', 4, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TreeModel model = modelFor(c.parents);
    // A new graph for each case, since the sends append messages and move counters that the next
    // run would otherwise inherit.
    factorGraph g = graphOf(model, 0);
    EXPECT_EQ(recordSchedule(g, model, c.upQueue), c.expected);
  }
}

TEST(TwoPassSchedule, RepeatedClimbAppendsSecondEntriesWithoutChangingResults) {
  auto rng = quillon_test::seededEngine("TwoPassSchedule.RepeatedClimb");
  const TreeModel model = randomTreeModel({0, 1, 2, 2, 3, 3}, 3, rng);
  factorGraph repeated = graphOf(model, 0);
  // Leaf 4 reaches factor 3 first and has to wait for node 3. It climbs again later, so factor 3
  // hears from 4, 3 and 4, and the path above it is sent twice.
  recordSchedule(repeated, model, {4, 5, 6});
  factorGraph plain = graphOf(model, 0);
  // With leaf 4 last, its sister's side is complete when it climbs, and the path to the root is
  // sent once.
  recordSchedule(plain, model, {5, 6, 4});
  EXPECT_EQ(repeated.factorNodes.at(3).receivedFromBelow.size(), 3u);
  EXPECT_EQ(repeated.factorNodes.at(3).sentUp.size(), 2u);
  EXPECT_EQ(repeated.factorNodes.at(2).sentUp.size(), 2u);
  EXPECT_EQ(repeated.factorNodes.at(1).receivedFromBelow.size(), 2u);
  EXPECT_EQ(plain.factorNodes.at(2).sentUp.size(), 1u);
  EXPECT_EQ(repeated.factorNodes.at(2).sentUp[0].values,
            repeated.factorNodes.at(2).sentUp[1].values);
  // Exact equality is meant: the second entries are identical copies, so they must not count as
  // further evidence.
  EXPECT_EQ(treeLogLikelihood(repeated), treeLogLikelihood(plain));
  for (int id = 1; id <= 4; ++id) {
    const factorNode& a = repeated.factorNodes.at(id);
    const factorNode& b = plain.factorNodes.at(id);
    ASSERT_EQ(a.sentDown.size(), b.sentDown.size()) << id;
    for (std::size_t i = 0; i < a.sentDown.size(); ++i) {
      EXPECT_EQ(a.sentDown[i].peerId, b.sentDown[i].peerId);
      EXPECT_EQ(a.sentDown[i].values, b.sentDown[i].values);
    }
  }
}

// A random lineage of n nodes, numbered in depth-first preorder: node 2 hangs below the root and
// every later node below a non-root node with fewer than two children. (Preorder numbering never
// makes a waiting factor's id a leaf that already climbed, so no upward message is repeated.)
IntVector randomLineage(int n, std::mt19937_64& rng) {
  // One more slot than nodes, so that ids from 1 index directly; slot 0 stays empty. Needs n of at
  // least 2, because node 2 is always created.
  IntMatrix children(static_cast<std::size_t>(n) + 1);
  children[1] = {2};
  for (int u = 3; u <= n; ++u) {
    int p = 0;
    // Draws again while the chosen node is full. This ends, because the u - 2 candidates have room
    // for 2(u - 2) children and hold only u - 3 so far. Starting at 2 keeps the root at a single
    // child.
    do {
      p = std::uniform_int_distribution<int>(2, u - 1)(rng);
    } while (children[p].size() == 2);
    children[p].push_back(u);
  }
  IntVector parents(static_cast<std::size_t>(n), 0);
  std::vector<std::pair<int, int>> stack{{1, 0}};  // {original id, new parent id}
  int next = 0;
  while (!stack.empty()) {
    // Copied rather than referenced, since pop_back destroys the entry.
    const auto [u, parent] = stack.back();
    stack.pop_back();
    const int id = ++next;
    parents[id - 1] = parent;
    // Pushed in reverse so that the first child is popped first. With children 1:{2}, 2:{3, 4},
    // 3:{5} the nodes come off as 1, 2, 3, 5, 4, and the result is {0, 1, 2, 3, 2}.
    for (auto c = children[u].rbegin(); c != children[u].rend(); ++c) stack.push_back({*c, id});
  }
  return parents;
}

// Every edge between a factor and a variable carries exactly one message each way.
TEST(TwoPassSchedule, OneMessageEachWayOnEveryEdgeOfLargerTrees) {
  auto rng = quillon_test::seededEngine("TwoPassSchedule.OneMessageEachWay");
  for (int n : {3, 40, 400}) {
    SCOPED_TRACE("nodes " + std::to_string(n));
    const TreeModel model = randomTreeModel(randomLineage(n, rng), 2, rng);
    factorGraph g = graphOf(model, 0);
    std::map<std::tuple<char, int, int>, int> counts;
    for (const Send& s : recordSchedule(g, model, g.leafIds)) {
      ++counts[{s.kind, s.factor, s.variable}];
    }
    int edges = 0;
    for (int v = 1; v <= n; ++v) {
      for (int f : g.variableNodes.at(v).neighborFactors) {
        ++edges;
        // Looking up a send that never happened inserts a count of 0, which fails here.
        EXPECT_EQ((counts[{'v', f, v}]), 1) << "variable " << v << " to factor " << f;
        EXPECT_EQ((counts[{'f', f, v}]), 1) << "factor " << f << " to variable " << v;
      }
    }
    // The lookups above already put two keys per edge in the map, so a larger size means a send
    // along a pair that is no edge. The three-node chain has 5 edges and thus 10 keys.
    EXPECT_EQ(counts.size(), 2u * static_cast<std::size_t>(edges));
  }
}

TEST(TwoPassSchedule, MissingLeavesEndTheUpwardPassAndFailDownward) {
  struct Case {
    const char* name;
    IntVector parents;
    IntVector upQueue;
    bool throws;
  };
  // Going down, a division needs the other daughter's upward message to serve a daughter, so a
  // missing one throws. A chain has no sisters: its downward messages need just what comes from
  // above.
  const Case cases[] = {
      {"empty queue, division", {0, 1, 2, 2}, {}, true},
      {"one leaf of a division missing", {0, 1, 2, 2, 3}, {5}, true},
      {"empty queue, chain", {0, 1, 2, 3}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TreeModel model = modelFor(c.parents);
    factorGraph g = graphOf(model, 0);
    if (c.throws) {
      EXPECT_THROW(recordSchedule(g, model, c.upQueue), std::out_of_range);
    } else {
      recordSchedule(g, model, c.upQueue);
      for (const factorNode& f : g.factorNodes) EXPECT_TRUE(f.sentUp.empty());
      EXPECT_EQ(g.factorNodes.at(4).sentDown.size(), 1u);
    }
  }
}

TEST(TwoPassSchedule, IdsOutsideTheGraphRaiseOutOfRange) {
  const TreeModel model = modelFor({0, 1, 2});
  // The first queue fails after a valid leaf, the second at its first id.
  for (const IntVector& upQueue : {IntVector{3, 50}, IntVector{-1}}) {
    factorGraph g = graphOf(model, 0);
    EXPECT_THROW(recordSchedule(g, model, upQueue), std::out_of_range);
  }
  factorGraph g = graphOf(model, 0);
  EXPECT_THROW(recordSchedule(g, model, g.leafIds, {1, 50}), std::out_of_range);
}

}  // namespace
}  // namespace quillon
