// The flat E-step of one tree against the record-based posteriors, which it reproduces to the
// last bit, and against sums over every joint assignment of states on small trees.
#include "learning/flat_estep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "brute_force_tree.h"
#include "lineage_trees.h"
#include "record_estep.h"
#include "test_support.h"

namespace quillon_test {
namespace {

using quillon::eStepWorkspace;
using quillon::pairStatesOf;
using quillon::treeEStepSums;

const Parameters kKinds[] = {Parameters::kRandom, Parameters::kTied, Parameters::kSparse};

// The E-step of one tree in a workspace reserved for trees of up to `largest` nodes.
class FlatEStepRun {
 public:
  FlatEStepRun(int largest, int k) : k_(k), pairs_(pairStatesOf(pairTableOf(k), k, k * k)) {
    quillon::reserveEStep(workspace_, largest, k, k * k, 0);
  }
  EStepValues operator()(const LineageTree& tree, const TreeModel& m) {
    const std::vector<double> e = flatEmissionsOf(m);
    std::copy(e.begin(), e.end(), workspace_.emissions.begin());
    treeEStepSums out;
    quillon::reserveSums(out, static_cast<int>(tree.parents.size()), k_, k_ * k_);
    quillon::flatTreeEStep(flatTreeOf(tree), flatModelOf(m), pairs_, true, workspace_, out);
    return valuesOf(out);
  }

 private:
  int k_;
  quillon::pairStates pairs_;
  eStepWorkspace workspace_;
};

TEST(FlatEStep, EqualsTheRecordPosteriorsAndPairSums) {
  auto rng = seededEngine("FlatEStep.EqualsTheRecordPosteriorsAndPairSums");
  const IntVector sizes = {2, 3, 4, 6, 9, 15, 28, 57, 120, 300};
  const std::vector<LineageTree> trees = randomLineageTrees(sizes, rng);
  for (int k = 2; k <= 4; ++k) {
    // One workspace for every tree, as a worker keeps it across the trees of a forest.
    FlatEStepRun run(sizes.back(), k);
    for (const LineageTree& tree : trees) {
      for (Parameters kind : kKinds) {
        SCOPED_TRACE(tree.name + ", K " + std::to_string(k) + ", " + nameOf(kind) + " parameters");
        const TreeModel m = modelOf(tree.parents, k, kind, rng);
        expectSameValues(run(tree, m), recordValues(m, tree));
      }
    }
  }
}

::testing::AssertionResult nearValues(const char* what, const std::vector<double>& actual,
                                      const std::vector<double>& expected) {
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << what << ": size";
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (!nearRel(actual[i], expected[i])) {
      return ::testing::AssertionFailure()
             << what << "[" << i << "]: " << actual[i] << ", expected " << expected[i];
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(FlatEStep, MatchesSumsOverAllAssignmentsOfSmallTrees) {
  auto rng = seededEngine("FlatEStep.MatchesSumsOverAllAssignmentsOfSmallTrees");
  for (int k : {2, 3}) {
    FlatEStepRun run(8, k);
    for (const IntVector& parents : bruteForceTrees()) {
      for (Parameters kind : {Parameters::kRandom, Parameters::kSparse}) {
        SCOPED_TRACE(::testing::PrintToString(parents) + ", K " + std::to_string(k) + ", " +
                     nameOf(kind) + " parameters");
        const TreeModel m = modelOf(parents, k, kind, rng);
        const BruteForceResult truth = bruteForce(m);
        const EStepValues flat = run(inIdOrder("", parents), m);
        EXPECT_TRUE(nearRel(flat.logLikelihood, std::log(truth.likelihood)))
            << flat.logLikelihood << " vs " << std::log(truth.likelihood);
        std::vector<double> posteriors;
        for (const RealVector& row : truth.nodeMarginals) {
          posteriors.insert(posteriors.end(), row.begin(), row.end());
        }
        EXPECT_TRUE(nearValues("posteriors", flat.posteriors, posteriors));
        // Pair a * k + b of the standard pair table is column a * k + b of the brute force.
        std::vector<double> sequential(k * k, 0.0);
        std::vector<double> division(k * k * k, 0.0);
        for (const auto& [child, x] : truth.seqPairMarginals) {
          for (int i = 0; i < k; ++i) {
            for (int j = 0; j < k; ++j) sequential[i * k + j] += x[i][j];
          }
        }
        for (const auto& [parent, x] : truth.divPairMarginals) {
          for (int i = 0; i < k; ++i) {
            for (int col = 0; col < k * k; ++col) division[i * k * k + col] += x[i][col];
          }
        }
        EXPECT_TRUE(nearValues("sequential sums", flat.sequential, sequential));
        EXPECT_TRUE(nearValues("division sums", flat.division, division));
      }
    }
  }
}

TEST(PairStates, TablesThatDoNotCoverThePairsAreRangeErrors) {
  const IntMatrix full = pairTableOf(2);
  EXPECT_NO_THROW(pairStatesOf(full, 2, 4));
  EXPECT_THROW(pairStatesOf(IntMatrix(full.begin(), full.begin() + 3), 2, 4), std::out_of_range);
  for (const IntVector& bad : {IntVector{0, 1}, IntVector{1, 3}, IntVector{3, 1}, IntVector{2}}) {
    IntMatrix table = full;
    table[2] = bad;
    EXPECT_THROW(pairStatesOf(table, 2, 4), std::out_of_range) << ::testing::PrintToString(bad);
  }
}

}  // namespace
}  // namespace quillon_test
