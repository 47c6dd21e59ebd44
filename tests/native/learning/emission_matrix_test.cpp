// Emission matrices of one tree.
#include "learning/emission_matrix.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "emission/multivariate_gaussian.h"
#include "emission/reference_normal.h"
#include "numeric/numeric_error.h"
#include "test_support.h"

namespace quillon {
namespace {

TEST(GaussianEmissionMatrix, EqualsAFreshDensityPerNodeAndState) {
  std::mt19937_64 rng = quillon_test::seededEngine("GaussianEmissionMatrix.FreshDensity");
  const int k = 3, d = 2, n = 7;
  const auto [mu, sigma] = quillon_test::randomGaussianParameters(k, d, rng);
  Matrix obs(d, RealVector(n));
  for (RealVector& row : obs) row = quillon_test::randomVector(n, rng, -3.0, 3.0);
  obs.push_back(RealVector(n, 99.0));  // a surplus component is not scored

  const Matrix e = gaussianEmissionMatrix(obs, mu, sigma, k);
  ASSERT_EQ(e.size(), static_cast<std::size_t>(n));
  int start[] = {0, 1};
  for (int u = 0; u < n; ++u) {
    RealVector x{obs[0][u], obs[1][u]};
    for (int s = 0; s < k; ++s) {
      // Built the straightforward way, one density per (node, state): the same bits.
      MultivariateGaussian fresh(
          quillon_test::gaussianContainer({mu[0][s], mu[1][s]}, sigma[s], start).release());
      EXPECT_EQ(e[u][s], fresh.calcEmissionProbability(x.data(), 0, 0));
      EXPECT_TRUE(quillon_test::nearRel(
          e[u][s], quillon_test::referenceDensity(x, {mu[0][s], mu[1][s]}, sigma[s]), 1e-9));
    }
  }
}

TEST(GaussianEmissionMatrix, Failures) {
  const Matrix mu{{0.0}};
  // Fewer components than the covariance dimension.
  EXPECT_THROW(gaussianEmissionMatrix({{1.0}}, {{0.0}, {0.0}}, {{{1, 0}, {0, 1}}}, 1),
               std::out_of_range);
  EXPECT_THROW(gaussianEmissionMatrix({{1.0}}, mu, {}, 1), std::out_of_range);
  // Means or covariances for fewer states than asked for.
  EXPECT_THROW(gaussianEmissionMatrix({{1.0}}, mu, {{{1.0}}}, 2), std::out_of_range);
  try {
    gaussianEmissionMatrix({{0.0}}, mu, {{{1e-45}}}, 1);
    ADD_FAILURE() << "no error";
  } catch (const NumericError& e) {
    EXPECT_STREQ(e.what(), "Ill-conditioned covariance matrix!\n");
  }
}

TEST(DiscreteEmissionMatrix, LooksUpTheTableByCode) {
  const Matrix table{{0.1, 0.2, 0.7}, {0.5, 0.4, 0.1}};
  EXPECT_EQ(discreteEmissionMatrix({3, 1, 1}, table, 2),
            (Matrix{{0.7, 0.1}, {0.1, 0.5}, {0.1, 0.5}}));
  EXPECT_TRUE(discreteEmissionMatrix({}, table, 2).empty());
  for (int bad : {0, -1, 4}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(discreteEmissionMatrix({1, bad}, table, 2), std::out_of_range);
  }
  EXPECT_THROW(discreteEmissionMatrix({1}, table, 3), std::out_of_range);
}

}  // namespace
}  // namespace quillon
