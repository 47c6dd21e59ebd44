// The E-step over a forest: the same results, to the last bit, on one thread or several, with or
// without the pair sums, and as the record-based E-step of every tree; trees the shape test
// rejects are skipped.
#include "learning/forest_estep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "lineage_trees.h"
#include "numeric/parallel.h"
#include "record_estep.h"
#include "test_support.h"

namespace quillon_test {
namespace {

using quillon::forestStore;
using quillon::treeEStepSums;

constexpr int kStates = 3;

// What the emission family saw: every call is counted per tree (a tree's slot is written by the
// one worker running it).
struct FamilyLog {
  int prepared = 0;
  int preparedWith = -1;
  std::thread::id preparedOn;
  IntVector emitted;
  IntVector preparedBeforeEmission;  // prepared count when the tree's likelihoods were asked for
  IntVector summarised;
  std::vector<const double*> summarisedFrom;
};

quillon::emissionFamily loggingFamily(const std::vector<TreeModel>& models, int withoutObservations,
                                      FamilyLog& log) {
  const std::size_t count = models.size();
  log.emitted.assign(count, 0);
  log.preparedBeforeEmission.assign(count, 0);
  log.summarised.assign(count, 0);
  log.summarisedFrom.assign(count, nullptr);
  return {0.0,
          [withoutObservations](int tree) { return tree != withoutObservations; },
          0,
          [&log](int first) {
            ++log.prepared;
            log.preparedWith = first;
            log.preparedOn = std::this_thread::get_id();
          },
          [&models, &log](int tree, double* out, double*) {
            ++log.emitted[tree];
            log.preparedBeforeEmission[tree] = log.prepared;
            const std::vector<double> e = flatEmissionsOf(models[tree]);
            std::copy(e.begin(), e.end(), out);
          },
          [&log](int tree, const double* posteriors) {
            ++log.summarised[tree];
            log.summarisedFrom[tree] = posteriors;
          },
          nullptr};
}

// Twelve random trees of 2 to 300 nodes in both numberings and row orders, one of them without
// observations, among three the shape test rejects: a single node, a root with two children and
// a node with three children.
struct Forest {
  std::vector<LineageTree> trees;
  std::vector<TreeModel> models;  // each tree's emission likelihoods
  IntVector skip;
  int withoutObservations = -1;
};

Forest randomForest(std::mt19937_64& rng) {
  const IntVector sizes = {2, 3, 5, 8, 13, 24, 40, 75, 110, 160, 230, 300};
  const std::vector<LineageTree> variants = randomLineageTrees(sizes, rng);
  Forest f;
  auto add = [&](const LineageTree& tree, int skip) {
    f.trees.push_back(tree);
    f.models.push_back(randomTreeModel(tree.parents, kStates, rng));
    f.skip.push_back(skip);
  };
  add(inIdOrder("single node", {0}), 1);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    add(variants[4 * i + i % 4], 0);
    if (i == 3) add(inIdOrder("root with two children", {0, 1, 1, 2}), 1);
    if (i == 7) add(inIdOrder("three children", {0, 1, 2, 2, 2}), 1);
  }
  f.withoutObservations = static_cast<int>(f.trees.size()) - 4;
  f.skip[f.withoutObservations] = 1;
  return f;
}

TEST(ForestEStep, ResultsDoNotDependOnTheThreadCountAndEqualTheRecordEStep) {
  auto rng = seededEngine("ForestEStep.ResultsDoNotDependOnTheThreadCount");
  const Forest f = randomForest(rng);
  const int count = static_cast<int>(f.trees.size());
  const TreeSet set(f.trees, kStates);
  const quillon::trainingTrees trees = set.view();
  const quillon::modelTransitions first = transitionsOfModel(randomTreeModel({0, 1}, kStates, rng));
  const quillon::modelTransitions second =
      transitionsOfModel(randomTreeModel({0, 1}, kStates, rng));
  IntVector scored;
  for (int t = 0; t < count; ++t) {
    if (f.skip[t] == 0) scored.push_back(t);
  }

  std::vector<EStepValues> oneThread(f.trees.size());
  // The first run (one thread, pair sums) is held against the record E-step, the others against it.
  for (int threads : {1, 2, 4}) {
    for (bool withPairs : {true, false}) {
      SCOPED_TRACE(std::to_string(threads) + " threads" + (withPairs ? "" : ", no pair sums"));
      const ThreadCountScope scope(threads);
      FamilyLog log;
      const quillon::emissionFamily family = loggingFamily(f.models, f.withoutObservations, log);
      forestStore store =
          quillon::makeForestStore(trees, count, kStates, kStates * kStates, family, withPairs);
      EXPECT_EQ(store.skip, f.skip);
      EXPECT_EQ(store.order, scored);
      // Two E-steps on one store, as training runs them: the second must not see the first.
      quillon::forestEStep(store, trees, first, family);
      quillon::forestEStep(store, trees, second, family);
      ASSERT_EQ(store.results.size(), f.trees.size());

      EXPECT_EQ(log.prepared, 2);
      EXPECT_EQ(log.preparedWith, scored.front());
      EXPECT_EQ(log.preparedOn, std::this_thread::get_id());
      for (int t = 0; t < count; ++t) {
        SCOPED_TRACE(f.trees[t].name);
        const treeEStepSums& r = store.results[t];
        if (f.skip[t] == 1) {
          EXPECT_EQ(r.posteriors.size() + r.sequential.size() + r.division.size(), 0u);
          EXPECT_EQ(log.emitted[t] + log.summarised[t], 0);
          continue;
        }
        EXPECT_EQ(log.emitted[t], 2);
        EXPECT_EQ(log.preparedBeforeEmission[t], 2);
        EXPECT_EQ(log.summarised[t], 2);
        EXPECT_EQ(log.summarisedFrom[t], r.posteriors.data());
        if (threads == 1 && withPairs) {
          oneThread[t] = valuesOf(r);
          expectSameValues(oneThread[t], recordValues(set, t, f.models[t].emissions, second));
        } else {
          expectSameValues(valuesOf(r), oneThread[t], withPairs);
        }
      }
    }
  }
}

TEST(ForestEStep, AForestWithoutScoredTreesIsLeftAlone) {
  auto rng = seededEngine("ForestEStep.AForestWithoutScoredTreesIsLeftAlone");
  const std::vector<LineageTree> rejected = {inIdOrder("single node", {0}),
                                             inIdOrder("root with two children", {0, 1, 1})};
  std::vector<TreeModel> models;
  for (const LineageTree& tree : rejected) {
    models.push_back(randomTreeModel(tree.parents, kStates, rng));
  }
  const TreeSet set(rejected, kStates);
  FamilyLog log;
  const quillon::emissionFamily family = loggingFamily(models, -1, log);
  forestStore store =
      quillon::makeForestStore(set.view(), 2, kStates, kStates * kStates, family, true);
  EXPECT_EQ(store.skip, (IntVector{1, 1}));
  EXPECT_TRUE(store.order.empty());
  quillon::forestEStep(store, set.view(), transitionsOfModel(models[0]), family);
  EXPECT_EQ(log.prepared, 0);
  EXPECT_EQ(log.emitted, (IntVector{0, 0}));
}

}  // namespace
}  // namespace quillon_test
