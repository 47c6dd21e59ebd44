/*
 * Checks belief propagation on small lineage trees against sums over all state assignments, and
 * pins how messages and their scales are stored. A TreeModel becomes a factor graph through
 * graphOf, runSumProduct fills that graph with messages, and the helpers read posteriors back from
 * the factors' lists. Other tests fix a variable or make single sends by hand, where a factor
 * needs the messages of its other neighbours before it can send. Variable and factor ids start at
 * 1, with factor 1 the initial factor above the root, while the model's vectors are indexed from
 * 0.
 */
#include "inference/sum_product.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "brute_force_tree.h"
#include "test_support.h"

namespace quillon {
namespace {

using quillon_test::bruteForce;
using quillon_test::graphOf;
using quillon_test::nearRel;
using quillon_test::randomTreeModel;
using quillon_test::transitionsOf;
using quillon_test::TreeModel;

// The returned reference points into the list, so the graph must outlive it. A negative index
// would turn into a huge one through the cast, and at() would throw rather than read outside the
// list.
const msgD& firstTo(const std::vector<msgD>& list, int peer) {
  return list.at(static_cast<std::size_t>(findMessage(list, peer)));
}

// The downward pass starts from root variable 1. The messages are in the returned graph, not in
// the local one.
factorGraph runSumProduct(const TreeModel& model) {
  const factorGraph graph = graphOf(model, 0);
  return sumProductAlgorithm(graph, graph.leafIds, {1}, transitionsOf(model));
}

// Posterior of node v: the message from the factor above times the one from the factor below.
RealVector nodePosterior(const factorGraph& g, int v) {
  const variableNode& node = g.variableNodes.at(v);
  // A copy, because the loop below multiplies into it while the graph stays const.
  RealVector p = firstTo(g.factorNodes.at(node.parentFactors.at(0)).sentDown, v).values;
  // A leaf has no factor below; its own upward message is uniform, so leaving it out does not
  // change the posterior.
  if (!node.childFactors.empty()) {
    const RealVector& up = firstTo(g.factorNodes.at(node.childFactors[0]).sentUp, v).values;
    for (std::size_t s = 0; s < p.size(); ++s) p[s] *= up[s];
  }
  // Both messages sum to 1 but their product does not. For {0.6, 0.4} and {0.25, 0.75} the
  // products are 0.15 and 0.3, the total is 0.45 and the posterior is {1/3, 2/3}.
  double total = 0.0;
  for (double x : p) total += x;
  for (double& x : p) x /= total;
  return p;
}

struct Shape {
  const char* name;
  // Entry i is the parent of node i + 1, and 0 marks the root: in {0, 1, 2, 2} node 2 hangs below
  // node 1, and nodes 3 and 4 are the daughters of node 2.
  IntVector parents;
};

const Shape kShapes[] = {
    {"chain", {0, 1, 2, 3, 4}},
    {"one division below the root's child", {0, 1, 2, 2}},
    {"worked example", {0, 1, 2, 2, 4}},
    {"nested divisions", {0, 1, 2, 2, 3, 3, 4, 6, 6}},
    {"divisions after a run", {0, 1, 2, 3, 3, 4, 5, 7, 7}},
};

TEST(SumProduct, LikelihoodAndPosteriorsMatchSumsOverAllAssignments) {
  // One engine feeds all the draws in turn, so adding or reordering shapes changes the models of
  // the cases after them.
  auto rng = quillon_test::seededEngine("SumProduct.MatchesBruteForce");
  for (const Shape& shape : kShapes) {
    for (int k : {2, 3}) {
      for (int draw = 0; draw < 3; ++draw) {
        SCOPED_TRACE(std::string(shape.name) + ", K " + std::to_string(k) + ", draw " +
                     std::to_string(draw));
        const TreeModel model = randomTreeModel(shape.parents, k, rng);
        const auto expected = bruteForce(model);
        const factorGraph g = runSumProduct(model);
        const double logLik = treeLogLikelihood(g);
        EXPECT_TRUE(nearRel(logLik, std::log(expected.likelihood))) << logLik;
        for (int v = 1; v <= static_cast<int>(shape.parents.size()); ++v) {
          const RealVector p = nodePosterior(g, v);
          for (int s = 0; s < k; ++s) {
            EXPECT_TRUE(nearRel(p[s], expected.nodeMarginals[v - 1][s]))
                << "node " << v << " state " << s << ": " << p[s] << " vs "
                << expected.nodeMarginals[v - 1][s];
          }
        }
      }
    }
  }
}

// Every stored message sums to 1 and each upward value * exp(logValue) recovers the unscaled
// message: the product of its normaliser and those of the messages it came from.
TEST(SumProduct, StoredMessagesAreNormalisedWithMatchingScales) {
  auto rng = quillon_test::seededEngine("SumProduct.Normalised");
  const TreeModel model = randomTreeModel({0, 1, 2, 2, 3, 3, 4, 6, 6}, 3, rng);
  const factorGraph g = runSumProduct(model);
  for (const factorNode& f : g.factorNodes) {
    ASSERT_EQ(f.sentUp.size(), f.sentUpScale.size());
    ASSERT_EQ(f.sentDown.size(), f.sentDownScale.size());
    // The list holds pointers so that the message vectors are not copied into it.
    for (const auto* list : {&f.sentUp, &f.sentDown, &f.receivedFromBelow}) {
      for (const msgD& m : *list) {
        double total = 0.0;
        for (double x : m.values) total += x;
        EXPECT_NEAR(total, 1.0, 1e-12);
      }
    }
    // A downward log value covers the factor's own normaliser alone; it does not gather those of
    // earlier messages as the upward one does.
    for (std::size_t i = 0; i < f.sentDown.size(); ++i) {
      EXPECT_DOUBLE_EQ(f.sentDownLog[i].logValue, std::log(f.sentDownScale[i]));
    }
  }
}

TEST(SumProduct, LeafSendsUniformUpAndRootGetsPriorTimesEmission) {
  auto rng = quillon_test::seededEngine("SumProduct.LeafAndRoot");
  const TreeModel model = randomTreeModel({0, 1, 2, 2}, 3, rng);
  const factorGraph g = runSumProduct(model);
  for (int leaf : {3, 4}) {
    const factorNode& f = g.factorNodes.at(3);
    const msgD& up = firstTo(f.receivedFromBelow, leaf);
    // An unscaled leaf message is all ones. Its sum is 3, so each value is stored as 1/3 with log
    // value log 3, and 1/3 * exp(log 3) gives back 1. The expected value is written as a product
    // with the reciprocal so that exact equality holds.
    EXPECT_EQ(up.values, RealVector(3, 1.0 * (1.0 / 3.0)));
    EXPECT_DOUBLE_EQ(f.receivedFromBelowLog.at(findMessage(f.receivedFromBelowLog, leaf)).logValue,
                     std::log(3.0));
  }
  // Normalised by multiplying with the reciprocal of the sum, to the last bit.
  RealVector raw(3);
  double s = 0.0;
  // The order of the factors and of the additions matters, since the checks below compare exactly.
  // With raw {0.1, 0.3, 0.1} the sum is 0.5, the message {0.2, 0.6, 0.2} and the stored scale 0.5.
  for (int i = 0; i < 3; ++i) s += (raw[i] = model.emissions[0][i] * (1.0 * model.pi[i]));
  const factorNode& initial = g.factorNodes.at(1);
  ASSERT_EQ(initial.sentDown.size(), 1u);
  EXPECT_EQ(initial.sentDown[0].peerId, 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(initial.sentDown[0].values[i], raw[i] * (1.0 / s));
  EXPECT_EQ(initial.sentDownScale[0], s);
  EXPECT_EQ(initial.sentDownLog[0].logValue, std::log(s));
}

// With one state every message is {1}; the evidence survives in the scales and log values.
TEST(SumProduct, OneStateKeepsTheLikelihoodInTheLogValues) {
  TreeModel model{{0, 1, 2, 2, 4}, 1, {1.0}, {{1.0}}, {{1.0}}, {{0.5}, {0.2}, {0.3}, {0.7}, {0.9}}};
  const factorGraph g = runSumProduct(model);
  for (const factorNode& f : g.factorNodes) {
    for (const auto* list : {&f.sentUp, &f.sentDown}) {
      for (const msgD& m : *list) EXPECT_EQ(m.values, RealVector{1.0});
    }
  }
  // The product is 0.0189, one emission factor per node, as the prior and both kinds of transition
  // are 1.
  EXPECT_TRUE(nearRel(treeLogLikelihood(g), std::log(0.5 * 0.2 * 0.3 * 0.7 * 0.9)));
}

TEST(SumProduct, FixedVariableSendsUniformBothWays) {
  auto rng = quillon_test::seededEngine("SumProduct.Fixed");
  const TreeModel model = randomTreeModel({0, 1, 2}, 2, rng);
  factorGraph g = graphOf(model, 0);
  // Must be set before the run. Node 2 sits between factor 2 above and factor 3 below, so the two
  // uniform messages keep evidence from crossing it in either direction.
  g.variableNodes.at(2).isFixed = 1;
  g = sumProductAlgorithm(std::move(g), {3}, {1}, transitionsOf(model));
  const msgD& up = firstTo(g.factorNodes.at(2).receivedFromBelow, 2);
  const msgD& down = firstTo(g.factorNodes.at(3).receivedFromAbove, 2);
  EXPECT_EQ(up.values, (RealVector{0.5, 0.5}));
  EXPECT_EQ(down.values, (RealVector{0.5, 0.5}));
  EXPECT_EQ(g.factorNodes.at(3).receivedFromAboveLog.at(0).logValue, std::log(2.0));
}

TEST(SumProduct, SendingTwiceAppendsAnIdenticalEntry) {
  auto rng = quillon_test::seededEngine("SumProduct.Twice");
  const TreeModel model = randomTreeModel({0, 1, 2, 2}, 3, rng);
  const transitionMatrices t = transitionsOf(model);
  factorGraph g = graphOf(model, 0);
  // Both daughters must report first, or factor 3 could not form its message to node 2.
  for (int leaf : {3, 4}) sendMessageVToFHMT(g, 3, leaf);
  sendMessageFToVHMT(g, 3, 2, t);
  sendMessageFToVHMT(g, 3, 2, t);
  const factorNode& f = g.factorNodes.at(3);
  ASSERT_EQ(f.sentUp.size(), 2u);
  EXPECT_EQ(f.sentUp[0].values, f.sentUp[1].values);
  EXPECT_EQ(f.sentUpLog[0].logValue, f.sentUpLog[1].logValue);
  // The repeated send counts in the bookkeeping too: node 2 has received two messages, while
  // factor 3's own count of 2 comes from leaves 3 and 4. The mark stays at 1 after two sends.
  EXPECT_EQ(f.pendingSends, 1);
  EXPECT_EQ(g.variableNodes.at(2).receivedCount, 2);
  EXPECT_EQ(f.receivedCount, 2);
  EXPECT_EQ(f.upMark, 1);
  EXPECT_EQ(f.downMark, 0);
}

TEST(SumProduct, MissingMessagesAndMatricesRaiseOutOfRange) {
  auto rng = quillon_test::seededEngine("SumProduct.Missing");
  const TreeModel model = randomTreeModel({0, 1, 2, 2}, 2, rng);
  const transitionMatrices t = transitionsOf(model);
  factorGraph g = graphOf(model, 0);
  sendMessageVToFHMT(g, 3, 3);
  // Factor 3 has heard from child 3 only: its upward message needs child 4's.
  EXPECT_THROW(sendMessageFToVHMT(g, 3, 2, t), std::out_of_range);
  EXPECT_THROW(sendMessageFToVHMT(g, 20, 2, t), std::out_of_range);
  EXPECT_THROW(sendMessageVToFHMT(g, 3, 20), std::out_of_range);
  // Completes the upward input, so that the last throw comes from the missing division matrices
  // and not from a missing message.
  sendMessageVToFHMT(g, 3, 4);
  transitionMatrices noDivision = t;
  noDivision.divMatrices.clear();
  EXPECT_THROW(sendMessageFToVHMT(g, 3, 2, noDivision), std::out_of_range);
}

TEST(SumProduct, CallersGraphIsUnchangedAndMovingGivesTheSameResult) {
  auto rng = quillon_test::seededEngine("SumProduct.Copy");
  const TreeModel model = randomTreeModel({0, 1, 2, 2, 4}, 3, rng);
  const factorGraph graph = graphOf(model, 0);
  const factorGraph copied = sumProductAlgorithm(graph, graph.leafIds, {1}, transitionsOf(model));
  for (const factorNode& f : graph.factorNodes) {
    EXPECT_TRUE(f.sentUp.empty() && f.sentDown.empty() && f.receivedFromBelow.empty());
  }
  // The graph is built with one message already waiting above the initial factor, which is why the
  // loop above does not ask for receivedFromAbove to be empty.
  EXPECT_EQ(graph.factorNodes.at(1).receivedFromAbove.size(), 1u);
  factorGraph own = graphOf(model, 0);
  // Copied out before the move: arguments are initialised in no fixed order, so own.leafIds could
  // otherwise be read after own has been emptied.
  const IntVector leaves = own.leafIds;
  const factorGraph moved = sumProductAlgorithm(std::move(own), leaves, {1}, transitionsOf(model));
  EXPECT_EQ(treeLogLikelihood(moved), treeLogLikelihood(copied));
  for (std::size_t id = 0; id < copied.factorNodes.size(); ++id) {
    const factorNode& a = copied.factorNodes[id];
    const factorNode& b = moved.factorNodes[id];
    ASSERT_EQ(a.sentDown.size(), b.sentDown.size());
    for (std::size_t i = 0; i < a.sentDown.size(); ++i) {
      EXPECT_EQ(a.sentDown[i].values, b.sentDown[i].values);
    }
  }
}

TEST(TreeLogLikelihood, NeedsAFullRun) {
  auto rng = quillon_test::seededEngine("TreeLogLikelihood.NeedsAFullRun");
  // The graph is built but no message has been sent, so there is no likelihood to read; the call
  // must throw instead of returning a number.
  const factorGraph g = graphOf(randomTreeModel({0, 1}, 2, rng), 0);
  EXPECT_THROW(treeLogLikelihood(g), std::out_of_range);
  EXPECT_THROW(treeLogLikelihood(factorGraph{}), std::out_of_range);
}

}  // namespace
}  // namespace quillon
