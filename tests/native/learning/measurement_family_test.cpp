// The measurement families through their interface, on data small enough to work out by hand:
// the registry, the scores of partly missing measurements and one M-step of each family.
#include "learning/measurement_family.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "learning/exact_em_types.h"

namespace quillon_test {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(MeasurementFamily, EveryRegisteredNamePreparesAndOthersAreRefused) {
  for (const std::string& name : quillon::familyNames()) {
    quillon::measurements m;
    m.width = 2;
    m.values = {{1.0, 1.0}};  // in the support of every family
    EXPECT_NE(quillon::prepareFamily(name, 2, m), nullptr) << name;
  }
  EXPECT_THROW(quillon::prepareFamily("weibull", 2, {}), std::invalid_argument);
}

// One state, mean 0, covariance [1 .5; .5 1]. Tree 1: (2, 1) and (0, missing); tree 2: a node
// without measurements. The missing component of node 2 is completed by its conditional
// expectation .5 * 0 with residual variance .75, so with weight 1 at both nodes of tree 1
// W = 2, delta = (1, .5), scatter = [4 - 2, 2 - 1; ., 1 + .75 - .5] and the covariance is
// scatter / 2 plus the ridge .1 times each component's variance over its observed values (1, 0).
TEST(MeasurementFamily, GaussianCompletesMissingComponentsByTheirConditionalExpectation) {
  quillon::measurements m;
  m.width = 2;
  m.values = {{2.0, 1.0, 0.0, kNan}, {kNan, kNan}};
  const auto family = quillon::prepareFamily("gaussian", 1, m);
  std::vector<double> parameters = {0.0, 0.0, 1.0, 0.5, 0.5, 1.0};
  int failed = -1;
  const auto cache = family->cache(parameters, failed);
  ASSERT_NE(cache, nullptr);
  std::vector<double> scratch(family->scratchSize());

  double log = 0.0;
  family->addLogDensities(parameters, *cache, 0, 1, &log, scratch.data());
  EXPECT_DOUBLE_EQ(log, -0.5 * std::log(2.0 * M_PI));
  log = 0.0;
  family->addLogDensities(parameters, *cache, 1, 0, &log, scratch.data());
  EXPECT_EQ(log, 0.0);

  std::vector<double> stats(family->statisticCount(), 0.0);
  const std::vector<double> g = {1.0, 1.0};
  family->accumulate(parameters, *cache, 0, g.data(), stats.data(), scratch.data());
  quillon::emControl control;
  control.ridge = 0.1;
  for (quillon::covarianceModel covariance :
       {quillon::covarianceModel::full, quillon::covarianceModel::diagonal}) {
    control.covariance = covariance;
    std::vector<double> next = parameters;
    family->mStep(stats, {2.0}, *cache, control, next);
    const double off = covariance == quillon::covarianceModel::full ? 0.5 : 0.0;
    const std::vector<double> expected = {1.0, 0.5, 1.1, off, off, 0.625};
    ASSERT_EQ(next.size(), expected.size());
    for (std::size_t i = 0; i < next.size(); ++i) EXPECT_DOUBLE_EQ(next[i], expected[i]) << i;
  }
}

TEST(MeasurementFamily, GaussianReportsTheStateWhoseCovarianceIsNotPositiveDefinite) {
  quillon::measurements m;
  m.width = 1;
  m.values = {{1.0}};
  const auto family = quillon::prepareFamily("gaussian", 2, m);
  int failed = -1;
  EXPECT_EQ(family->cache({0.0, 0.0, 1.0, 0.0}, failed), nullptr);
  EXPECT_EQ(failed, 1);
  EXPECT_THROW(family->cache({0.0, 1.0}, failed), std::invalid_argument);
}

// Two states, three symbols, codes 1, 3, missing, 3; state 2 has weight only at the node without
// a symbol, so it keeps its probabilities.
TEST(MeasurementFamily, DiscreteCountsTheNodesWithASymbol) {
  quillon::measurements m;
  m.width = 3;
  m.values = {{1.0, 3.0, kNan, 3.0}};
  const auto family = quillon::prepareFamily("discrete", 2, m);
  std::vector<double> parameters = {0.5, 0.25, 0.25, 0.2, 0.3, 0.5};
  int failed = -1;
  const auto cache = family->cache(parameters, failed);
  ASSERT_NE(cache, nullptr);

  std::vector<double> logs = {0.0, 0.0};
  family->addLogDensities(parameters, *cache, 0, 2, logs.data(), nullptr);
  EXPECT_EQ(logs, std::vector<double>({0.0, 0.0}));
  family->addLogDensities(parameters, *cache, 0, 1, logs.data(), nullptr);
  EXPECT_EQ(logs, std::vector<double>({std::log(0.25), std::log(0.5)}));

  std::vector<double> stats(family->statisticCount(), 0.0);
  const std::vector<double> g = {1.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0, 0.0};
  family->accumulate(parameters, *cache, 0, g.data(), stats.data(), nullptr);
  family->mStep(stats, {3.0, 1.0}, *cache, quillon::emControl{}, parameters);
  EXPECT_EQ(parameters, std::vector<double>({1.0 / 3.0, 0.0, 2.0 / 3.0, 0.2, 0.3, 0.5}));
}

}  // namespace
}  // namespace quillon_test
