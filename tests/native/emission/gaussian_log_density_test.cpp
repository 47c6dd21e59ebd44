// The log-space normal density and the conditional normal of missing components, against the
// textbook formulas of reference_normal.h.
#include "emission/gaussian_log_density.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "emission/gaussian_missing.h"
#include "emission/reference_normal.h"
#include "test_support.h"

namespace quillon_test {
namespace {

using quillon::conditionalGaussian;
using quillon::gaussianLogDensity;

// Row-major copy: element (i, j) of a d x d matrix lands at i * d + j, the layout in which the
// functions under test are given a covariance.
Vec flat(const Mat& m) {
  Vec out;
  for (const Vec& row : m) out.insert(out.end(), row.begin(), row.end());
  return out;
}

// The submatrix at the given rows and columns, in the order listed. An empty cols yields rows of
// length zero, which the pattern without observed components relies on.
Mat block(const Mat& m, const std::vector<int>& rows, const std::vector<int>& cols) {
  Mat out(rows.size(), Vec(cols.size()));
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < cols.size(); ++j) out[i][j] = m[rows[i]][cols[j]];
  return out;
}

TEST(GaussianLogDensity, EqualsTheLogOfTheTextbookDensityAtEveryScale) {
  std::mt19937_64 rng = seededEngine("GaussianLogDensity.Textbook");
  for (int d = 1; d <= 4; ++d) {
    for (double scale : {1e-3, 1.0, 1e3}) {
      Mat sigma = randomSpd(d, rng);
      // Multiplying the covariance by scale squared, and mean and point by scale, is a change of
      // units: the quadratic form stays the same and the log density shifts by -d * log(scale). At
      // d = 4 and scale 1e-3 the determinant shrinks by a factor of 1e-24, which must not cost
      // accuracy.
      for (Vec& row : sigma)
        for (double& v : row) v *= scale * scale;
      Vec mu = randomVector(d, rng);
      Vec x = randomVector(d, rng);
      for (int i = 0; i < d; ++i) {
        mu[i] *= scale;
        x[i] *= scale;
      }
      gaussianLogDensity g;
      ASSERT_TRUE(quillon::makeGaussianLogDensity(mu.data(), flat(sigma).data(), d, g));
      Vec scratch(d);
      EXPECT_TRUE(nearRel(quillon::logDensityAt(g, x.data(), scratch.data()),
                          std::log(referenceDensity(x, mu, sigma)), 1e-12))
          << "d = " << d << ", scale = " << scale;
    }
  }
  // Far in the tail the density underflows, its logarithm does not.
  gaussianLogDensity g;
  // The squared distance is 1e12, so the density would be exp(-5e11), which is 0 in double
  // precision, and taking its logarithm afterwards would give minus infinity.
  const double zero = 0.0, one = 1.0, far = 1e6;
  ASSERT_TRUE(quillon::makeGaussianLogDensity(&zero, &one, 1, g));
  double scratch = 0.0;
  EXPECT_TRUE(
      nearRel(quillon::logDensityAt(g, &far, &scratch), -0.5 * (std::log(2 * M_PI) + 1e12)));
}

TEST(GaussianLogDensity, RefusesWhatIsNotPositiveDefinite) {
  const double mean[2] = {0.0, 0.0};
  // In order: indefinite (determinant 1 - 4 = -3), singular, a negative variance, and a NaN entry.
  // The NaN case matters because a comparison such as pivot <= 0 is false for NaN and would let it
  // through. Refusal is reported by the return value.
  for (const Vec& cov : {Vec{1, 2, 2, 1}, Vec{0, 0, 0, 1}, Vec{-1, 0, 0, 1},
                         Vec{std::numeric_limits<double>::quiet_NaN(), 0, 0, 1}}) {
    gaussianLogDensity g;
    EXPECT_FALSE(quillon::makeGaussianLogDensity(mean, cov.data(), 2, g));
  }
}

TEST(ConditionalGaussian, RegressionResidualAndMarginalOfEveryPattern) {
  std::mt19937_64 rng = seededEngine("ConditionalGaussian.Patterns");
  const int d = 4;
  const Mat sigma = randomSpd(d, rng);
  const Vec mu = randomVector(d, rng);
  const Vec x = randomVector(d, rng);
  // Each mask is one subset of the four components, from none observed (0) to all observed (15).
  // Bit i set means component i is observed: mask 5 gives observed {0, 2} and missing {1, 3}.
  for (unsigned mask = 0; mask < (1u << d); ++mask) {
    std::vector<int> observed, missing;
    for (int i = 0; i < d; ++i) (mask >> i & 1u ? observed : missing).push_back(i);
    conditionalGaussian c;
    ASSERT_TRUE(quillon::makeConditional(mu.data(), flat(sigma).data(), d, observed, c));
    ASSERT_EQ(c.missing, missing);
    // Textbook: R = S_uo S_oo^-1, residual = S_uu - R S_ou, marginal N(x_o; mu_o, S_oo).
    const Mat inv = observed.empty() ? Mat{} : referenceInverse(block(sigma, observed, observed));
    // With nothing observed, inv is empty and the loops over o do not run, so the expected
    // residual is simply the covariance block of the missing components.
    const Mat suo = block(sigma, missing, observed);
    for (size_t u = 0; u < missing.size(); ++u) {
      for (size_t o = 0; o < observed.size(); ++o) {
        double r = 0.0;
        for (size_t j = 0; j < observed.size(); ++j) r += suo[u][j] * inv[j][o];
        // The regression matrix is row-major with one row per missing and one column per observed
        // component, so the row stride is observed.size(), whereas the residual below uses
        // missing.size().
        EXPECT_TRUE(nearRel(c.regression[u * observed.size() + o], r, 1e-9)) << "mask " << mask;
      }
      for (size_t w = 0; w < missing.size(); ++w) {
        double residual = sigma[missing[u]][missing[w]];
        for (size_t o = 0; o < observed.size(); ++o) {
          double r = 0.0;
          for (size_t j = 0; j < observed.size(); ++j) r += suo[u][j] * inv[j][o];
          residual -= r * sigma[observed[o]][missing[w]];
        }
        // The tolerance is absolute here, as an off-diagonal residual can cancel to nearly zero,
        // where a relative bound would mean little.
        EXPECT_NEAR(c.residual[u * missing.size() + w], residual, 1e-9) << "mask " << mask;
      }
    }
    // Without an observed component there is no marginal to evaluate. At the other end, mask 15
    // compares the full four-dimensional density.
    if (observed.empty()) continue;
    Vec xo, muo;
    for (int i : observed) {
      xo.push_back(x[i]);
      muo.push_back(mu[i]);
    }
    Vec scratch(observed.size());
    EXPECT_TRUE(nearRel(quillon::logDensityAt(c.observed, xo.data(), scratch.data()),
                        std::log(referenceDensity(xo, muo, block(sigma, observed, observed))),
                        1e-12))
        << "mask " << mask;
  }
}

TEST(MissingPatterns, OnePatternPerDistinctSetOfObservedComponents) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Two components per node: the first tree holds (1, 2), (NaN, 3), (4, 5) and the second (NaN,
  // NaN), (6, NaN). Numbers follow first appearance across trees, so the nodes read 0, 1, 0 and
  // then 2, 3; a node with nothing observed gets a pattern of its own.
  const quillon::missingPatterns p =
      quillon::findPatterns({{1, 2, nan, 3, 4, 5}, {nan, nan, 6, nan}}, 2);
  ASSERT_EQ(p.observed.size(), 4u);
  EXPECT_EQ(p.observed[0], (std::vector<int>{0, 1}));
  EXPECT_EQ(p.observed[1], (std::vector<int>{1}));
  EXPECT_EQ(p.observed[2], (std::vector<int>{}));
  EXPECT_EQ(p.observed[3], (std::vector<int>{0}));
  EXPECT_EQ(std::vector<int>(p.nodePattern[0].begin(), p.nodePattern[0].end()),
            (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(std::vector<int>(p.nodePattern[1].begin(), p.nodePattern[1].end()),
            (std::vector<int>{2, 3}));
}

TEST(MissingPatterns, LargeTreesReadInRunsNumberPatternsAsOneScan) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> component(0, 2);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Rare patterns, so that some first appear late in a large tree or in a tree after it.
  std::vector<quillon::scratchArray<double>> obs;
  for (std::size_t n : {std::size_t{70000}, std::size_t{5}, std::size_t{40000}}) {
    quillon::scratchArray<double> x(3 * n);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 1.0;
    for (std::size_t v = 0; v < n; ++v) {
      // About one node in a thousand loses a component, so roughly 70 in the first tree and 40 in
      // the last.
      if (unit(rng) >= 0.001) continue;
      x[3 * v + static_cast<std::size_t>(component(rng))] = nan;
      // The second draw may hit the component already missing, which leaves just one NaN. No node
      // loses all three components.
      if (unit(rng) < 0.3) x[3 * v + static_cast<std::size_t>(component(rng))] = nan;
    }
    obs.push_back(std::move(x));
  }
  // The numbering of one scan over tree after tree.
  std::map<std::vector<int>, int> index;
  std::vector<std::vector<int>> observed, nodes(obs.size());
  for (std::size_t t = 0; t < obs.size(); ++t) {
    for (std::size_t v = 0; v < obs[t].size() / 3; ++v) {
      std::vector<int> seen;
      for (int i = 0; i < 3; ++i) {
        if (!std::isnan(obs[t][3 * v + static_cast<std::size_t>(i)])) seen.push_back(i);
      }
      // emplace inserts only a set not met before, and observed.size() is then the next free
      // number. For a known set the stored number comes back and observed stays as it is.
      const auto found = index.emplace(seen, static_cast<int>(observed.size()));
      if (found.second) observed.push_back(seen);
      nodes[t].push_back(found.first->second);
    }
  }
  // At most seven patterns can occur (complete, three with one missing, three with two), so this
  // asks for at least six and guards against a draw too poor to test the numbering.
  ASSERT_GT(observed.size(), 5u);
  // The numbering must equal the single scan's whatever the thread count, including the order in
  // which patterns are listed.
  for (int threads : {1, 3}) {
    const ThreadCountScope scope(threads);
    const quillon::missingPatterns p = quillon::findPatterns(obs, 3);
    EXPECT_EQ(p.observed, observed);
    for (std::size_t t = 0; t < obs.size(); ++t) {
      EXPECT_EQ(std::vector<int>(p.nodePattern[t].begin(), p.nodePattern[t].end()), nodes[t])
          << "tree " << t << ", " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace quillon_test
