/*
 * Checks the plain-scale normal density against reference formulas and against hand-derived values
 * for missing components, the flag argument and bad covariances. A small helper wraps mean,
 * covariance and an index array in a parameter container and hands that to a density, which the
 * tests then call through the EmissionFunction interface. The last two tests cover ownership: a
 * density releases its container, and an array of densities is freed element by element before the
 * array itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "emission/multivariate_gaussian.h"
#include "numeric/numeric_error.h"
#include "reference_normal.h"
#include "test_support.h"

namespace quillon {
namespace {

using quillon_test::gaussianContainer;
using quillon_test::Mat;
using quillon_test::nearRel;
using quillon_test::Vec;

// Normalising constant of one dimension: the standard normal at its mean is 1 / kC, and a density
// over three components divides by kC cubed.
constexpr double kC = 2.5066282746310002;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// release() passes the container on to the density, which deletes it in its own destructor, so
// callers hold a single owner.
std::unique_ptr<EmissionFunction> density(const Vec& mu, const Mat& sigma, int* start) {
  return std::make_unique<MultivariateGaussian>(gaussianContainer(mu, sigma, start).release());
}

TEST(GaussianDensity, MatchesTextbookNormal) {
  auto rng = quillon_test::seededEngine("GaussianDensity.MatchesTextbookNormal");
  for (int D : {1, 2, 3}) {
    for (int trial = 0; trial < 20; ++trial) {
      const Mat sigma = quillon_test::randomSpd(D, rng);
      const Vec mu = quillon_test::randomVector(D, rng);
      const Vec x = quillon_test::randomVector(D, rng);
      std::vector<int> start(D);
      for (int i = 0; i < D; ++i) start[i] = i;
      auto f = density(mu, sigma, start.data());
      Vec obs = x;
      EXPECT_TRUE(nearRel(f->calcEmissionProbability(obs.data(), 0, 0),
                          quillon_test::referenceDensity(x, mu, sigma), 1e-9))
          << "D " << D << " trial " << trial;
    }
  }
}

TEST(GaussianDensity, ComponentsAreReadThroughStart) {
  auto rng = quillon_test::seededEngine("GaussianDensity.ComponentsAreReadThroughStart");
  const Mat sigma = quillon_test::randomSpd(2, rng);
  const Vec mu = {0.3, -0.4};
  int start[] = {3, 1};
  auto f = density(mu, sigma, start);
  // With start = {3, 1} component 0 is obs[3] = 1.25 and component 1 is obs[1] = 0.5. The values
  // 99 and -99 sit at unused positions and would push the density to practically zero if they were
  // read.
  double obs[] = {99.0, 0.5, -99.0, 1.25};
  EXPECT_TRUE(nearRel(f->calcEmissionProbability(obs, 0, 0),
                      quillon_test::referenceDensity({1.25, 0.5}, mu, sigma), 1e-9));
}

struct DensityCase {
  const char* name;
  Vec mu;
  Mat sigma;
  Vec x;
  int flag;
  double expected;
};

TEST(GaussianDensity, FixedCases) {
  const Mat sigma3 = {{2.0, 0.5, 0.1}, {0.5, 1.0, 0.2}, {0.1, 0.2, 3.0}};
  const double det3 = quillon_test::referenceDet(sigma3);
  const double inv00 = quillon_test::referenceInverse(sigma3)[0][0];
  const double c3 = kC * kC * kC;
  // A NaN ends the exponent at that component but leaves the constant at full dimension. In the
  // third case x[0] - mu[0] = 0.5, so the exponent is -0.5 * inv00 * 0.25; the 7.0 after the NaN
  // does not count. With NaN first, the exponent is empty and exp(0) = 1 leaves the bare constant.
  const std::vector<DensityCase> cases = {
      {"standard normal at its mean", {0.0}, {{1.0}}, {0.0}, 0, 1.0 / kC},
      {"first component NaN gives the maximum",
       {1.0, 2.0, 3.0},
       sigma3,
       {kNaN, 5.0, -1.0},
       0,
       1.0 / (c3 * std::sqrt(det3))},
      {"second of three NaN: first component only, full constant",
       {1.0, 2.0, 3.0},
       sigma3,
       {1.5, kNaN, 7.0},
       0,
       std::exp(-0.5 * inv00 * 0.25) / (std::sqrt(det3) * c3)},
      {"flag returns one", {0.0}, {{1.0}}, {40.0}, 1, 1.0},
      {"flag returns one also for NaN", {0.0, 0.0}, {{1, 0}, {0, 1}}, {kNaN, kNaN}, 1, 1.0},
  };
  for (const DensityCase& c : cases) {
    std::vector<int> start(c.mu.size());
    for (size_t i = 0; i < start.size(); ++i) start[i] = static_cast<int>(i);
    auto f = density(c.mu, c.sigma, start.data());
    Vec x = c.x;
    EXPECT_TRUE(nearRel(f->calcEmissionProbability(x.data(), c.flag, 0), c.expected)) << c.name;
  }
}

TEST(GaussianDensity, TinyVarianceIsIllConditioned) {
  int start[] = {0};
  // 1 / (c sqrt(1e-42)) is about 4e20.
  auto f = density({2.0}, {{1e-42}}, start);
  double x[] = {2.0};
  try {
    f->calcEmissionProbability(x, 0, 0);
    FAIL() << "no exception";
  } catch (const NumericError& e) {
    // The whole message is compared, trailing newline included, so rewording it in the density
    // breaks this test.
    EXPECT_STREQ(e.what(), "Ill-conditioned covariance matrix!\n");
  }
  // Just below the threshold the value is returned.
  auto g = density({2.0}, {{1e-40}}, start);
  // The root of 1e-40 is 1e-20, which gives about 4e19 at the mean, a tenth of the refused value;
  // the limit lies between the two.
  EXPECT_TRUE(nearRel(g->calcEmissionProbability(x, 0, 0), 1e20 / kC));
}

TEST(GaussianDensity, NegativeDeterminantGivesNaN) {
  int start[] = {0, 1};
  // The determinant is 1 * 1 - 2 * 2 = -3, whose square root is NaN. The caller gets that NaN back
  // and no NumericError.
  auto f = density({0.0, 0.0}, {{1.0, 2.0}, {2.0, 1.0}}, start);
  double x[] = {0.1, 0.2};
  EXPECT_TRUE(std::isnan(f->calcEmissionProbability(x, 0, 0)));
}

TEST(GaussianDensity, InterfaceExposesContainerAndEmptyList) {
  int start[] = {0};
  // The raw pointer is kept only to compare identities; after the next line the density owns the
  // container, so it must not be deleted here.
  ParamContainerEmissions* p = gaussianContainer({0.0}, {{1.0}}, start).release();
  std::unique_ptr<EmissionFunction> f = std::make_unique<MultivariateGaussian>(p);
  EXPECT_EQ(f->getParameter(), p);
  EXPECT_TRUE(f->getEmissionFunctionList().empty());
  // Deleting through the interface releases the container (checked by the sanitizer run).
}

TEST(GaussianDensity, DensityVectorHoldsPointers) {
  int start[] = {0};
  EmissionFunction** v = allocateEmissionFunctionVector(1);
  v[0] = new MultivariateGaussian(gaussianContainer({0.0}, {{1.0}}, start).release());
  double x[] = {0.0};
  EXPECT_TRUE(nearRel(v[0]->calcEmissionProbability(x, 0, 0), 1.0 / kC));
  // Each density goes first, since its pointer is read out of the array that the next line frees.
  delete v[0];
  delete[] v;
}

}  // namespace
}  // namespace quillon
