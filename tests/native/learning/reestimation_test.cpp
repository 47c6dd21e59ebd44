// The M-step functions on small hand-made posteriors.
#include "learning/reestimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "test_support.h"

namespace quillon {
namespace {

using quillon_test::nearRel;

// Posterior rows of n nodes plus the empty last row.
ypsilon posteriorOf(const Matrix& rows) {
  // The appended row makes prob one entry longer than the tree has nodes, so loops over nodes take
  // their bound from the observations instead.
  ypsilon y{rows};
  y.prob.push_back({});
  return y;
}

TEST(TransitionReestimation, AllMassOnStateZero) {
  const std::vector<ypsilon> nodes{posteriorOf({{1, 0, 0}, {1, 0, 0}})};
  // Rows 1 and 2 sum to zero, which is the case where normalising a row would divide by zero. The
  // empty records on either side of this one add nothing.
  const Matrix stay{{1, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  const std::vector<eijSeq> seq{{{{}, stay, {}}}};
  EXPECT_EQ(calculatePI(3, nodes, {0}), (RealVector{1, 0, 0}));
  // Rows without posterior mass stay zero instead of becoming NaN.
  EXPECT_EQ(calculateTransProbSeq(3, {0}, seq), stay);
  // With no division records at all the result still has its full shape, 3 rows by the 2 columns
  // asked for.
  EXPECT_EQ(calculateTransProbDiv(3, 2, {0}, {{}}), Matrix(3, RealVector(2, 0.0)));
}

TEST(TransitionReestimation, SumsOverIncludedTreesAndNormalisesRows) {
  const std::vector<ypsilon> nodes{posteriorOf({{0.25, 0.75}}), posteriorOf({{0.5, 0.5}}),
                                   posteriorOf({{1.0, 0.0}})};
  // A nonzero entry leaves that tree out. Trees 0 and 2 remain, so the root rows add up to {0.25 +
  // 1.0, 0.75 + 0.0} and are divided by the 2 included trees.
  const IntVector skip{0, 1, 0};
  EXPECT_EQ(calculatePI(2, nodes, skip), (RealVector{1.25 / 2, 0.75 / 2}));
  // Nothing included: the root distribution is 0 / 0.
  for (double p : calculatePI(2, nodes, {1, 1, 1})) EXPECT_TRUE(std::isnan(p));

  // Trees 0 and 2 sum to {{1, 0.25}, {0.75, 1}}, and each row is then divided by its own total,
  // 1.25 and 1.75. The nines belong to the skipped tree and would distort both rows if they were
  // counted.
  const std::vector<eijSeq> seq{{{{}, {{0.5, 0.25}, {0.25, 0}}, {{0.5, 0}, {0.5, 0}}, {}}},
                                {{{{9, 9}, {9, 9}}}},
                                {{{}, {{0, 0}, {0, 1}}}}};
  const Matrix tseq = calculateTransProbSeq(2, skip, seq);
  EXPECT_EQ(tseq, (Matrix{{1.0 / 1.25, 0.25 / 1.25}, {0.75 / 1.75, 1.0 / 1.75}}));

  // Tree 0 sums to {{2, 2, 0}, {0, 0, 1}}, which normalises to {{0.5, 0.5, 0}, {0, 0, 1}}. Tree 2
  // is included but brings no mass.
  const std::vector<eijDiv> div{
      {{{{1, 0, 0}, {0, 0, 1}}, {{1, 2, 0}, {0, 0, 0}}}}, {{{{9, 9, 9}, {9, 9, 9}}}}, {{}}};
  EXPECT_EQ(calculateTransProbDiv(2, 3, skip, div), (Matrix{{0.5, 0.5, 0}, {0, 0, 1}}));
  // A skipped tree's records may be empty.
  EXPECT_EQ(calculateTransProbSeq(2, {0, 1}, {seq[0], {}}).size(), 2u);
  // Here tree 1 is included but has no entry in the list, which raises an exception, unlike the
  // skipped tree with an empty entry above.
  EXPECT_THROW(calculateTransProbSeq(2, {0, 0}, {seq[0]}), std::out_of_range);
}

TEST(GaussianReestimation, VarianceWithOffsetAndDamping) {
  // One state, D = 1, weights 1, observations {1, 3}: mean 2, raw variance 1.
  const std::vector<observationSequence> obs{{{{1.0, 3.0}}}};
  const std::vector<ypsilon> nodes{posteriorOf({{1.0}, {1.0}})};
  // calculateMu takes the skip flags before the posteriors, while calculateSigma takes them the
  // other way round.
  const Matrix mu = calculateMu(obs, 1, {0}, nodes, 1);
  EXPECT_EQ(mu, (Matrix{{2.0}}));
  const Array3 sigma = calculateSigma(obs, 1, nodes, {0}, mu, 0.1, 1, {{{2.0}}});
  ASSERT_EQ(sigma.size(), 1u);
  // The raw variance is (1 + 9) / 2 - 2 * 2 = 1. The offset makes it 1.08, and mixing with the
  // previous value gives 0.8 * 1.08 + 0.2 * 2.0 = 1.264.
  EXPECT_TRUE(nearRel(sigma[0][0][0], 1.264)) << sigma[0][0][0];
}

TEST(GaussianReestimation, OffsetReachesOffDiagonalEntries) {
  // Every node at the mean: the raw covariance is all zeros and becomes 0.08 everywhere.
  const std::vector<observationSequence> obs{{{{1.0, 1.0}, {-2.0, -2.0}}}};
  const std::vector<ypsilon> nodes{posteriorOf({{1.0}, {1.0}})};
  const Matrix mu = calculateMu(obs, 1, {0}, nodes, 2);
  // A zero previous covariance removes the 0.2 share of the mix, so each entry must come out as
  // 0.8 * 0.08 = 0.064, off the diagonal as well as on it.
  const Array3 previous{{{0.0, 0.0}, {0.0, 0.0}}};
  const Array3 sigma = calculateSigma(obs, 1, nodes, {0}, mu, 0.1, 2, previous);
  for (const RealVector& row : sigma.at(0)) {
    for (double x : row) EXPECT_TRUE(nearRel(x, 0.8 * 0.08)) << x;
  }
}

TEST(GaussianReestimation, WeightedMomentsAgainstDirectSums) {
  std::mt19937_64 rng = quillon_test::seededEngine("GaussianReestimation.WeightedMoments");
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int k = 2, d = 2;
  std::vector<observationSequence> obs(3);
  std::vector<ypsilon> nodes(3);
  for (int t = 0; t < 3; ++t) {
    const int n = 3 + t;
    obs[t].obs.assign(d, RealVector(n));
    Matrix rows;
    for (int i = 0; i < n; ++i) {
      for (int c = 0; c < d; ++c) obs[t].obs[c][i] = 4 * u(rng) - 2;
      const double w = u(rng);
      rows.push_back({w, 1 - w});
    }
    nodes[t] = posteriorOf(rows);
  }
  obs[1].obs.clear();  // no observations: passed over even though not skipped
  // Tree 2 is skipped and tree 1 has no observations, so tree 0 alone contributes. That is why the
  // direct sums below read just obs[0] and nodes[0].
  const IntVector skip{0, 0, 1};
  // The two states get different previous matrices, so mixing with the wrong state's matrix would
  // change the result.
  const Array3 previous{{{1, 0.5}, {0.5, 2}}, {{3, 0}, {0, 3}}};
  const Matrix mu = calculateMu(obs, k, skip, nodes, d);
  const Array3 sigma = calculateSigma(obs, k, nodes, skip, mu, 0.1, d, previous);
  for (int s = 0; s < k; ++s) {
    const Matrix& x = obs[0].obs;
    double w = 0, m[2] = {0, 0}, sxx[2][2] = {{0, 0}, {0, 0}};
    for (std::size_t i = 0; i < x[0].size(); ++i) {
      const double g = nodes[0].prob[i][s];
      w += g;
      for (int a = 0; a < d; ++a) {
        m[a] += g * x[a][i];
        for (int b = 0; b < d; ++b) sxx[a][b] += g * x[a][i] * x[b][i];
      }
    }
    for (int a = 0; a < d; ++a) {
      // Means are indexed by dimension and then state, covariances by state and then the two
      // dimensions.
      EXPECT_TRUE(nearRel(mu[a][s], m[a] / w));
      for (int b = 0; b < d; ++b) {
        // The covariance is the weighted mean of the products minus the product of the weighted
        // means.
        const double raw = sxx[a][b] / w - (m[a] / w) * (m[b] / w);
        EXPECT_TRUE(nearRel(sigma[s][a][b], 0.8 * (raw + 0.08) + 0.2 * previous[s][a][b]));
      }
    }
  }
}

TEST(GaussianReestimation, NoContributingTree) {
  const std::vector<observationSequence> obs{{{{1.0, 3.0}}}};
  const std::vector<ypsilon> nodes{posteriorOf({{1.0}, {1.0}})};
  const Matrix mu = calculateMu(obs, 1, {1}, nodes, 1);
  // A tree exists but is skipped, and the mean is still 0 rather than NaN.
  EXPECT_EQ(mu, (Matrix{{0.0}}));
  const Array3 sigma = calculateSigma(obs, 1, nodes, {1}, mu, 0.1, 1, {{{2.0}}});
  ASSERT_EQ(sigma.size(), 1u);
  // The state keeps its slot but holds an empty matrix; the previous covariance of 2.0 is not
  // carried over.
  EXPECT_TRUE(sigma[0].empty());
  // No trees at all: the denominators become 1.
  EXPECT_EQ(calculateMu({}, 2, {}, {}, 1), (Matrix{{0.0, 0.0}}));
}

TEST(DiscreteReestimation, SymbolCodesRunOnePastTheLargest) {
  EXPECT_EQ(findNumberOfDiscreteStates({{{1, 3, 2}}}), (IntVector{1, 2, 3, 4}));
  // The largest code is taken over all trees, here 5 from the last one, and an empty tree in
  // between does no harm.
  EXPECT_EQ(findNumberOfDiscreteStates({{{2}}, {{}}, {{5, 1}}}), (IntVector{1, 2, 3, 4, 5, 6}));
  EXPECT_THROW(findNumberOfDiscreteStates({}), std::out_of_range);
  // An empty first tree raises an exception even though a later tree has a code.
  EXPECT_THROW(findNumberOfDiscreteStates({{{}}, {{1}}}), std::out_of_range);
}

TEST(DiscreteReestimation, EmissionTableFromPosteriors) {
  const std::vector<observationSequenceDiscrete> obs{{{1, 2, 2}}, {{}}, {{3}}};
  const std::vector<ypsilon> nodes{
      posteriorOf({{1.0, 0.0}, {0.5, 0.5}, {0.25, 0.75}}), {}, posteriorOf({{0.0, 1.0}})};
  const IntVector codes{1, 2, 3, 4};
  // The second tree is skipped and has no posteriors at all.
  const Matrix b = calculateBJ(obs, 2, nodes, {0, 1, 0}, codes);
  ASSERT_EQ(b.size(), 2u);
  // State 0 has mass 1.0 + 0.5 + 0.25 = 1.75, with 1.0 of it on code 1 and 0.5 + 0.25 on code 2.
  // Code 4 is never observed, so its column stays zero.
  EXPECT_EQ(b[0], (RealVector{1.0 / 1.75, 0.75 / 1.75, 0.0, 0.0}));
  // State 1 gathers 0.5 + 0.75 on code 2 from the first tree and 1.0 on code 3 from the third,
  // 2.25 in total.
  EXPECT_EQ(b[1], (RealVector{0.0, 1.25 / 2.25, 1.0 / 2.25, 0.0}));
  // A state without posterior mass gets 0 / 0.
  const Matrix none = calculateBJ(obs, 2, nodes, {1, 1, 1}, codes);
  for (const RealVector& row : none) {
    for (double x : row) EXPECT_TRUE(std::isnan(x));
  }
}

}  // namespace
}  // namespace quillon
