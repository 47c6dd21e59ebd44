// The rules of both Baum-Welch drivers that do not depend on the numbers: which trees are scored,
// what unscored trees record, when the loop stops, the shape of the emission table and the
// progress text.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "emission/reference_normal.h"
#include "learning/baum_welch.h"
#include "learning/em_loop.h"
#include "learning/tree_estep.h"
#include "test_support.h"
#include "training_fixture.h"

namespace quillon {
namespace {

using quillon_test::TrainingTrees;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(ProgressText, TruncatesTowardZeroAndGivesLimitsForValuesWithoutAnInt) {
  struct Case {
    double total;
    const char* text;
  };
  const Case cases[] = {
      {-12.7, "Log-Likelihood: -12"},
      {12.7, "Log-Likelihood: 12"},
      {-0.5, "Log-Likelihood: 0"},
      {0.0, "Log-Likelihood: 0"},
      {2147483647.9, "Log-Likelihood: 2147483647"},
      {-2147483648.9, "Log-Likelihood: -2147483648"},
      // No int counterpart: the nearest int limit, and INT_MIN for NaN.
      {3e9, "Log-Likelihood: 2147483647"},
      {-3e9, "Log-Likelihood: -2147483648"},
      {kInf, "Log-Likelihood: 2147483647"},
      {-kInf, "Log-Likelihood: -2147483648"},
      {kNaN, "Log-Likelihood: -2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(progressText(c.total), c.text) << c.total;
}

// Trees 0 and 3 are usable; the others fail the tree test: node 1 with two children, a node with
// three children, and a single node (it has no graph).
const std::vector<IntVector> kMixedShapes{
    {0, 1, 2, 2, 4}, {0, 1, 1}, {0, 1, 2, 2, 2}, {0}, {0, 1, 2, 3, 3}};
const std::vector<IntVector> kUsableShapes{kMixedShapes[0], kMixedShapes[4]};
const bool kUsable[] = {true, false, false, false, true};

std::vector<IntVector> codesFor(const std::vector<IntVector>& shapes) {
  std::vector<IntVector> codes;
  for (const IntVector& p : shapes) {
    IntVector c;
    for (std::size_t u = 0; u < p.size(); ++u) c.push_back(1 + static_cast<int>(u % 3));
    codes.push_back(c);
  }
  return codes;
}

std::vector<IntVector> usableOnly(const std::vector<IntVector>& all) {
  std::vector<IntVector> kept;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (kUsable[i]) kept.push_back(all[i]);
  }
  return kept;
}

TrainingTrees withShapes(TrainingTrees t, const std::vector<IntVector>& shapes) {
  t.parents = shapes;
  return t;
}

// Unscored trees record 0.0 in every E-step and change nothing else: the run equals one on the
// usable trees alone, to the last bit.
TEST(DiscreteBaumWelch, TreesFailingTheTreeTestAreSkippedInEveryIteration) {
  std::mt19937_64 rng = quillon_test::seededEngine("DiscreteBaumWelch.SkippedTrees");
  const TrainingTrees mixed = quillon_test::randomTrainingTrees(kMixedShapes, 2, rng);
  const Matrix table{{0.5, 0.3, 0.2}, {0.1, 0.3, 0.6}};
  const std::vector<IntVector> codes = codesFor(kMixedShapes);
  const outputD all = quillon_test::trainDiscrete(mixed, codes, table);
  const outputD usable =
      quillon_test::trainDiscrete(withShapes(mixed, kUsableShapes), usableOnly(codes), table);

  ASSERT_EQ(all.loglikTrees.size(), all.loglik.size());
  EXPECT_EQ(all.loglik, usable.loglik);
  for (std::size_t step = 0; step < all.loglikTrees.size(); ++step) {
    const RealVector& row = all.loglikTrees[step];
    ASSERT_EQ(row.size(), kMixedShapes.size());
    EXPECT_EQ(row[0], usable.loglikTrees[step][0]);
    EXPECT_EQ(row[4], usable.loglikTrees[step][1]);
    for (int tree : {1, 2, 3}) EXPECT_EQ(row[tree], 0.0) << "step " << step << " tree " << tree;
  }
  EXPECT_EQ(all.initProb, usable.initProb);
  EXPECT_EQ(all.transMatSeq, usable.transMatSeq);
  EXPECT_EQ(all.transMatDiv, usable.transMatDiv);
  EXPECT_EQ(all.emission, usable.emission);
}

TEST(GaussianBaumWelch, TreesFailingTheTreeTestOrWithoutObservationsRecordNaN) {
  std::mt19937_64 rng = quillon_test::seededEngine("GaussianBaumWelch.SkippedTrees");
  const int k = 2, d = 2;
  std::vector<IntVector> shapes = kMixedShapes;
  shapes.push_back({0, 1, 2});  // usable shape, but no observations
  const TrainingTrees mixed = quillon_test::randomTrainingTrees(shapes, k, rng);
  const auto [mu, sigma] = quillon_test::randomGaussianParameters(k, d, rng);
  std::vector<Matrix> obs;
  for (const IntVector& p : shapes) {
    const int n = static_cast<int>(p.size());
    obs.push_back({quillon_test::randomVector(n, rng), quillon_test::randomVector(n, rng)});
  }
  obs.back().clear();
  const outputC all = quillon_test::trainGaussian(mixed, obs, mu, sigma);
  const outputC usable =
      quillon_test::trainGaussian(withShapes(mixed, kUsableShapes), {obs[0], obs[4]}, mu, sigma);

  EXPECT_EQ(all.loglik, usable.loglik);
  for (std::size_t step = 0; step < all.loglikTrees.size(); ++step) {
    const RealVector& row = all.loglikTrees[step];
    ASSERT_EQ(row.size(), shapes.size());
    EXPECT_EQ(row[0], usable.loglikTrees[step][0]);
    EXPECT_EQ(row[4], usable.loglikTrees[step][1]);
    for (int tree : {1, 2, 3, 5}) {
      EXPECT_TRUE(std::isnan(row[tree])) << "step " << step << " tree " << tree;
    }
  }
  EXPECT_EQ(all.mu, usable.mu);
  EXPECT_EQ(all.sigma, usable.sigma);
  EXPECT_EQ(all.transMatDiv, usable.transMatDiv);
}

// With no trees every total is 0: the second E-step sees no change and the run stops after one
// M-step on empty posteriors.
TEST(GaussianBaumWelch, NoTreesGiveTwoZeroTotals) {
  std::mt19937_64 rng = quillon_test::seededEngine("GaussianBaumWelch.NoTrees");
  const TrainingTrees none = quillon_test::randomTrainingTrees({}, 2, rng);
  const Array3 sigma{{{1.0}}, {{2.0}}};
  const outputC out = quillon_test::trainGaussian(none, {}, {{0.5, -0.5}}, sigma);
  EXPECT_EQ(out.loglik, (RealVector{0.0, 0.0}));
  EXPECT_EQ(out.loglikTrees, (Matrix{{}, {}}));
  EXPECT_EQ(out.mu, (Matrix{{0.0, 0.0}}));
}

// The discrete M-step is exact EM, so the log-likelihood never falls from one E-step to the next.
TEST(DiscreteBaumWelch, LogLikelihoodHistoryNeverDecreases) {
  std::mt19937_64 rng = quillon_test::seededEngine("DiscreteBaumWelch.Monotone");
  const std::vector<IntVector> shapes{
      {0, 1, 2, 2, 3, 3, 4, 7}, {0, 1, 2, 3, 3, 5, 5}, {0, 1, 2, 3, 4, 5}};
  for (int k : {2, 3}) {
    for (int draw = 0; draw < 3; ++draw) {
      SCOPED_TRACE("K " + std::to_string(k) + ", draw " + std::to_string(draw));
      const TrainingTrees t = quillon_test::randomTrainingTrees(shapes, k, rng);
      std::vector<IntVector> codes;
      std::uniform_int_distribution<int> code(1, 3);
      for (const IntVector& p : shapes) {
        IntVector c(p.size());
        for (int& x : c) x = code(rng);
        codes.push_back(c);
      }
      Matrix table;
      for (int s = 0; s < k; ++s) table.push_back(quillon_test::randomTreeModel({0}, 3, rng).pi);
      const outputD out = quillon_test::trainDiscrete(t, codes, table);
      ASSERT_GE(out.loglik.size(), 2u);
      for (std::size_t i = 1; i < out.loglik.size(); ++i) {
        EXPECT_GE(out.loglik[i], out.loglik[i - 1] - 1e-9 * std::fabs(out.loglik[i - 1]))
            << "E-step " << i;
      }
    }
  }
}

// The table gains one column past the largest code, and that column is zero.
TEST(DiscreteBaumWelch, EmissionTableEndsInAZeroColumn) {
  std::mt19937_64 rng = quillon_test::seededEngine("DiscreteBaumWelch.ZeroColumn");
  const TrainingTrees t = quillon_test::randomTrainingTrees({{0, 1, 2, 2}}, 2, rng);
  const outputD out = quillon_test::trainDiscrete(t, {{1, 2, 2, 1}}, {{0.6, 0.4}, {0.3, 0.7}});
  ASSERT_EQ(out.emission.size(), 2u);
  for (const RealVector& row : out.emission) {
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row[2], 0.0);
    EXPECT_TRUE(quillon_test::nearRel(row[0] + row[1], 1.0));
  }
}

// A zero likelihood makes every total non-finite; the relative change is then never small, so
// the loop runs its 32 E-steps, and each progress text carries the value given to NaN.
TEST(DiscreteBaumWelch, NonFiniteTotalsRunAllIterationsAndPrintDefinedText) {
  std::mt19937_64 rng = quillon_test::seededEngine("DiscreteBaumWelch.NonFinite");
  const TrainingTrees t = quillon_test::randomTrainingTrees({{0, 1, 2}}, 2, rng);
  testing::internal::CaptureStdout();
  const outputD out = quillon_test::trainDiscrete(t, {{1, 2, 1}}, {{0.0, 1.0}, {0.0, 1.0}});
  const std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(out.loglik.size(), 32u);
  for (double total : out.loglik) EXPECT_FALSE(std::isfinite(total));
  std::string expected = "Log-Likelihood: -2147483648";
  for (int m = 1; m < 31; ++m) expected += "Log-Likelihood: -2147483648";
  EXPECT_EQ(printed, expected);
}

// One progress text per M-step, each without a line break.
TEST(DiscreteBaumWelch, ProgressTextsFollowEachOtherOnOneLine) {
  std::mt19937_64 rng = quillon_test::seededEngine("DiscreteBaumWelch.Progress");
  const TrainingTrees t = quillon_test::randomTrainingTrees({{0, 1, 2, 2, 4}}, 2, rng);
  testing::internal::CaptureStdout();
  const outputD out =
      quillon_test::trainDiscrete(t, {{1, 2, 2, 1, 3}}, {{0.2, 0.5, 0.3}, {0.6, 0.1, 0.3}});
  const std::string printed = testing::internal::GetCapturedStdout();
  std::string expected;
  for (std::size_t m = 0; m + 1 < out.loglik.size(); ++m) expected += progressText(out.loglik[m]);
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(printed.find('\n'), std::string::npos);
}

TEST(TreeTest, ScoresTreesWhoseNodesDivideInTwoAndWhoseRootContinues) {
  struct Case {
    IntVector parents;
    bool scored;
  };
  const Case cases[] = {
      {{0, 1, 2, 3}, true},           // a chain
      {{0, 1, 2, 2, 3, 4}, true},     // a division below the root
      {{0, 1, 1, 2}, false},          // the root divides at once
      {{0, 1, 2, 2, 2}, false},       // three children
      {{0}, false},                   // a single node
      {{0, 1, 2, 3, 4, 5, 6}, true},  // longer than the trees before, then shorter again
      {{0, 1, 2, 2}, true},
  };
  // One buffer for every tree, as each worker keeps one: its counts from a longer tree must not
  // leak into a shorter one.
  IntVector counts;
  counts.reserve(16);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.parents));
    EXPECT_EQ(passesTreeTest(c.parents), c.scored);
    EXPECT_EQ(passesTreeTest(c.parents, counts), c.scored);
    EXPECT_EQ(counts.capacity(), 16u);
  }
  EXPECT_THROW(passesTreeTest(IntVector{0, 1, -1}, counts), std::out_of_range);
}

}  // namespace
}  // namespace quillon
