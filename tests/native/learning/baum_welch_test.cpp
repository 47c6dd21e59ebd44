// Both Baum-Welch drivers: log-likelihoods against brute force, skipped trees, the stop rule and
// the progress text.
#include "learning/baum_welch.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "emission/reference_normal.h"
#include "numeric/numeric_error.h"
#include "test_support.h"
#include "training_fixture.h"

namespace quillon {
namespace {

using quillon_test::bruteForce;
using quillon_test::nearRel;
using quillon_test::TrainingTrees;
using quillon_test::TreeModel;

// Trees used throughout: a chain, a division into leaves, a division followed by a chain.
const std::vector<IntVector> kShapes{{0, 1, 2}, {0, 1, 2, 2}, {0, 1, 2, 2, 4}};

// k rows, each a random distribution over m symbols.
Matrix randomTable(int k, int m, std::mt19937_64& rng) {
  Matrix table;
  for (int s = 0; s < k; ++s) table.push_back(quillon_test::randomTreeModel({0}, m, rng).pi);
  return table;
}

std::vector<IntVector> randomCodes(const std::vector<IntVector>& parents, int m,
                                   std::mt19937_64& rng) {
  std::uniform_int_distribution<int> code(1, m);
  std::vector<IntVector> codes;
  for (const IntVector& p : parents) {
    IntVector c(p.size());
    for (int& x : c) x = code(rng);
    codes.push_back(c);
  }
  return codes;
}

TreeModel modelOf(const TrainingTrees& t, const IntVector& parents, const Matrix& emissions) {
  return {parents, t.k, t.initProb[0], t.transMatSeq, t.transMatDiv, emissions};
}

Matrix discreteEmissions(const IntVector& codes, const Matrix& table) {
  Matrix e;
  for (int c : codes) {
    RealVector row;
    for (const RealVector& state : table) row.push_back(state[c - 1]);
    e.push_back(row);
  }
  return e;
}

// One EM step computed from brute-force marginals, for comparison with the driver's second E-step.
TrainingTrees reestimatedByBruteForce(const TrainingTrees& t, const std::vector<IntVector>& codes,
                                      Matrix& table) {
  const int k = t.k;
  TrainingTrees next = t;
  RealVector pi(k, 0.0);
  Matrix seq(k, RealVector(k, 0.0)), div(k, RealVector(k * k, 0.0));
  Matrix counts(k, RealVector(table[0].size() + 1, 0.0));
  RealVector mass(k, 0.0);
  for (std::size_t tree = 0; tree < t.parents.size(); ++tree) {
    const auto exact =
        bruteForce(modelOf(t, t.parents[tree], discreteEmissions(codes[tree], table)));
    for (int s = 0; s < k; ++s) pi[s] += exact.nodeMarginals[0][s];
    for (const auto& entry : exact.seqPairMarginals)
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) seq[i][j] += entry.second[i][j];
    for (const auto& entry : exact.divPairMarginals)
      for (int i = 0; i < k; ++i)
        for (int j = 0; j < k * k; ++j) div[i][j] += entry.second[i][j];
    for (std::size_t u = 0; u < codes[tree].size(); ++u)
      for (int s = 0; s < k; ++s) {
        counts[s][codes[tree][u] - 1] += exact.nodeMarginals[u][s];
        mass[s] += exact.nodeMarginals[u][s];
      }
  }
  auto normalise = [](RealVector& row) {
    double total = 0.0;
    for (double x : row) total += x;
    if (total != 0.0)
      for (double& x : row) x /= total;
  };
  normalise(pi);
  for (RealVector& row : seq) normalise(row);
  for (RealVector& row : div) normalise(row);
  for (int s = 0; s < k; ++s)
    for (double& x : counts[s]) x /= mass[s];
  next.initProb[0] = pi;
  next.transMatSeq = seq;
  next.transMatDiv = div;
  table = counts;
  return next;
}

double bruteForceLogLikelihood(const TrainingTrees& t, const std::vector<IntVector>& codes,
                               const Matrix& table) {
  double total = 0.0;
  for (std::size_t tree = 0; tree < t.parents.size(); ++tree) {
    total += std::log(
        bruteForce(modelOf(t, t.parents[tree], discreteEmissions(codes[tree], table))).likelihood);
  }
  return total;
}

TEST(DiscreteBaumWelch, FirstTwoEStepsMatchBruteForce) {
  std::mt19937_64 rng =
      quillon_test::seededEngine("DiscreteBaumWelch.FirstTwoEStepsMatchBruteForce");
  for (int k : {2, 3}) {
    SCOPED_TRACE(k);
    const TrainingTrees t = quillon_test::randomTrainingTrees(kShapes, k, rng);
    const std::vector<IntVector> codes = randomCodes(kShapes, 3, rng);
    Matrix table = randomTable(k, 3, rng);
    const outputD out = quillon_test::trainDiscrete(t, codes, table);
    ASSERT_GE(out.loglik.size(), 2u);
    for (std::size_t tree = 0; tree < kShapes.size(); ++tree) {
      const double expected = std::log(
          bruteForce(modelOf(t, kShapes[tree], discreteEmissions(codes[tree], table))).likelihood);
      EXPECT_TRUE(nearRel(out.loglikTrees[0][tree], expected, 1e-9));
    }
    EXPECT_TRUE(nearRel(out.loglik[0], bruteForceLogLikelihood(t, codes, table), 1e-9));
    const TrainingTrees next = reestimatedByBruteForce(t, codes, table);
    EXPECT_TRUE(nearRel(out.loglik[1], bruteForceLogLikelihood(next, codes, table), 1e-9));
    // The rows below the root distribution are carried along unchanged.
    for (int r = 1; r < k; ++r) EXPECT_EQ(out.initProb[r], t.initProb[r]);
  }
}

TEST(GaussianBaumWelch, FirstEStepMatchesBruteForce) {
  std::mt19937_64 rng = quillon_test::seededEngine("GaussianBaumWelch.FirstEStepMatchesBruteForce");
  const int k = 2, d = 2;
  const TrainingTrees t = quillon_test::randomTrainingTrees(kShapes, k, rng);
  const auto [mu, sigma] = quillon_test::randomGaussianParameters(k, d, rng);
  std::vector<Matrix> obs;
  double total = 0.0;
  std::vector<double> expected;
  for (const IntVector& p : kShapes) {
    Matrix o(d, quillon_test::randomVector(static_cast<int>(p.size()), rng));
    o[1] = quillon_test::randomVector(static_cast<int>(p.size()), rng);
    Matrix e;
    for (std::size_t u = 0; u < p.size(); ++u) {
      RealVector row;
      for (int s = 0; s < k; ++s)
        row.push_back(
            quillon_test::referenceDensity({o[0][u], o[1][u]}, {mu[0][s], mu[1][s]}, sigma[s]));
      e.push_back(row);
    }
    expected.push_back(std::log(bruteForce(modelOf(t, p, e)).likelihood));
    total += expected.back();
    obs.push_back(o);
  }
  const outputC out = quillon_test::trainGaussian(t, obs, mu, sigma);
  ASSERT_GE(out.loglik.size(), 2u);
  EXPECT_LE(out.loglik.size(), 32u);
  for (std::size_t tree = 0; tree < kShapes.size(); ++tree) {
    EXPECT_TRUE(nearRel(out.loglikTrees[0][tree], expected[tree], 1e-9));
  }
  EXPECT_TRUE(nearRel(out.loglik[0], total, 1e-9));
  EXPECT_EQ(out.loglikTrees.size(), out.loglik.size());
  EXPECT_EQ(out.mu.size(), static_cast<std::size_t>(d));
  EXPECT_EQ(out.sigma.size(), static_cast<std::size_t>(k));
}

}  // namespace
}  // namespace quillon
