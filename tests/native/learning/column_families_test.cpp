// The one-column measurement families and their composite against brute force over every hidden
// assignment of small trees: the log-likelihood and the node posteriors at fixed parameters, and
// one M-step from the exact posteriors against closed forms or, for the parameters Newton's
// method finds, a golden-section search of the expected complete-data log-likelihood.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "brute_force_forest.h"
#include "interface_forest.h"
#include "learning/composite_family.h"
#include "learning/interface_passes.h"
#include "record_estep.h"
#include "test_support.h"

namespace quillon_test {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kStates = kEmStates;
constexpr std::size_t kColumns = 2;
constexpr double kRidge = 0.01;

// One family with two columns: parameters in its layout (a block of states x columns per
// parameter), a draw of one value and log f(x) under one state's parameters of a column. The
// M-step is held to 1e-12 where it has a closed form, to 1e-5, what a search by values of the
// function reaches, where Newton's method finds it.
struct columnCase {
  const char* family;
  double tolerance;
  std::vector<double> parameters;
  std::function<double(std::mt19937_64&)> draw;
  std::function<double(double x, const double* theta)> logDensity;
};

std::vector<columnCase> columnCases() {
  return {
      {"poisson",
       1e-12,
       {1.5, 4.0, 0.7, 9.0},
       [](std::mt19937_64& rng) { return std::poisson_distribution<int>(3.0)(rng); },
       [](double x, const double* t) { return x * std::log(t[0]) - t[0] - std::lgamma(x + 1.0); }},
      {"negbin",
       1e-5,
       {2.0, 5.0, 1.0, 8.0, 0.8, 3.0, 10.0, 1.5},
       [](std::mt19937_64& rng) { return std::negative_binomial_distribution<int>(1, 0.15)(rng); },
       [](double x, const double* t) {
         const double mu = t[0], r = t[1];
         return std::lgamma(x + r) - std::lgamma(r) - std::lgamma(x + 1.0) +
                r * std::log(r / (r + mu)) + x * std::log(mu / (r + mu));
       }},
      {"bernoulli",
       1e-12,
       {0.2, 0.7, 0.9, 0.4},
       [](std::mt19937_64& rng) {
         const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
         return u < 0.35 ? 0.0 : u < 0.7 ? 1.0 : u;  // some shares strictly between 0 and 1
       },
       [](double x, const double* t) {
         return x * std::log(t[0]) + (1.0 - x) * std::log(1.0 - t[0]);
       }},
      {"lognormal",
       1e-12,
       {0.0, 1.0, -0.5, 2.0, 0.5, 1.2, 0.8, 0.3},
       [](std::mt19937_64& rng) { return std::lognormal_distribution<double>(0.5, 1.0)(rng); },
       [](double x, const double* t) {
         const double z = (std::log(x) - t[0]) / t[1];
         return -std::log(x * t[1] * std::sqrt(2.0 * M_PI)) - 0.5 * z * z;
       }},
      {"gamma",
       1e-5,
       {2.0, 0.7, 5.0, 1.3, 1.0, 0.5, 3.0, 2.0},
       [](std::mt19937_64& rng) { return std::gamma_distribution<double>(2.0, 1.5)(rng); },
       [](double x, const double* t) {
         return t[0] * std::log(t[1]) - std::lgamma(t[0]) + (t[0] - 1.0) * std::log(x) - t[1] * x;
       }},
      {"vonmises",
       1e-5,
       {0.3, -2.0, 3.0, 1.0, 1.0, 4.0, 0.2, 10.0},
       [](std::mt19937_64& rng) { return std::normal_distribution<double>(1.0, 1.0)(rng); },
       [](double x, const double* t) {
         return t[1] * std::cos(x - t[0]) - std::log(2.0 * M_PI * std::cyl_bessel_i(0.0, t[1]));
       }},
  };
}

std::size_t blocksOf(const columnCase& c) {
  return c.parameters.size() / (kStates * kColumns);
}

// A state's parameters of column col, in block order.
std::vector<double> thetaOf(const std::vector<double>& parameters, std::size_t blocks,
                            std::size_t st, std::size_t col) {
  std::vector<double> theta;
  for (std::size_t j = 0; j < blocks; ++j) {
    theta.push_back(parameters[(j * kStates + st) * kColumns + col]);
  }
  return theta;
}

// A chain, a division, a single node, a root with two daughters and a random tree of 8 nodes.
std::vector<LineageTree> smallTrees(std::mt19937_64& rng) {
  return {inIdOrder("chain", {0, 1, 2, 3, 4}), inIdOrder("division", {0, 1, 2, 2, 3, 4}),
          inIdOrder("single node", {0}), inIdOrder("root with two daughters", {0, 1, 1}),
          inIdOrder("8 nodes", randomParents(8, Numbering::kPreorder, rng))};
}

// width values per node, each missing with probability `missing`.
quillon::measurements drawValues(const std::vector<LineageTree>& trees, std::size_t width,
                                 const std::function<double(std::mt19937_64&)>& draw,
                                 std::mt19937_64& rng, double missing = 0.25) {
  std::bernoulli_distribution lost(missing);
  quillon::measurements m;
  m.width = static_cast<int>(width);
  for (const LineageTree& tree : trees) {
    quillon::scratchArray<double>& x = m.values.emplace_back(tree.parents.size() * width);
    for (double& v : x) v = draw(rng);
    for (double& v : x) {
      if (lost(rng)) v = kNan;
    }
  }
  return m;
}

quillon::emData dataOf(const std::vector<LineageTree>& trees,
                       std::shared_ptr<const quillon::measurementFamily> family) {
  quillon::emData data;
  data.k = kEmStates;
  for (const LineageTree& tree : trees) data.trees.push_back(flatTreeOf(tree));
  data.family = std::move(family);
  return data;
}

quillon::emModel modelWith(std::vector<double> emission) {
  quillon::emModel m = startingModel(1.0, Measurements::kDiscrete);
  m.emission = std::move(emission);
  return m;
}

// Brute force of every tree, with the emission likelihoods exp(nodeLog(tree, v, st)).
std::vector<BruteForceResult> exactTrees(
    const std::vector<LineageTree>& trees, const quillon::emModel& model,
    const std::function<double(std::size_t tree, std::size_t v, std::size_t st)>& nodeLog) {
  std::vector<BruteForceResult> out;
  for (std::size_t t = 0; t < trees.size(); ++t) {
    out.push_back(exactTree(trees[t], model, kEmStates,
                            [&](std::size_t v, std::size_t st) { return nodeLog(t, v, st); }));
  }
  return out;
}

// The family's M-step from the statistics of every tree under the posteriors g.
std::vector<double> mStepFrom(const quillon::measurementFamily& family,
                              const std::vector<double>& parameters,
                              const std::vector<std::vector<double>>& g) {
  int failed = -1;
  const auto cache = family.cache(parameters, failed);
  EXPECT_NE(cache, nullptr);
  std::vector<double> stats(family.statisticCount(), 0.0);
  std::vector<double> scratch(family.scratchSize());
  std::vector<double> weight(kStates, 0.0);
  for (std::size_t t = 0; t < g.size(); ++t) {
    for (std::size_t i = 0; i < g[t].size(); ++i) weight[i % kStates] += g[t][i];
    family.accumulate(parameters, *cache, static_cast<int>(t), g[t].data(), stats.data(),
                      scratch.data());
  }
  quillon::emControl control;
  control.ridge = kRidge;
  control.covariance = quillon::covarianceModel::diagonal;
  std::vector<double> next = parameters;
  family.mStep(stats, weight, *cache, control, next);
  return next;
}

// One state's new parameters of one column from the measured values x, their posterior weights
// g and the column's variance of log x over its measured values: weighted moments, and for the
// shape, the size and the concentration the maximiser in log space of sum g log f(x) with the
// other parameter at its closed form given it (infinite where the search ends at its top).
std::vector<double> referenceFit(const columnCase& c, const std::vector<double>& x,
                                 const std::vector<double>& g, double logVariance) {
  double w = 0.0, mean = 0.0, meanLog = 0.0, cosine = 0.0, sine = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    w += g[i];
    mean += g[i] * x[i];
    if (x[i] > 0.0) meanLog += g[i] * std::log(x[i]);
    cosine += g[i] * std::cos(x[i]);
    sine += g[i] * std::sin(x[i]);
  }
  mean /= w;
  meanLog /= w;
  const std::string name = c.family;
  if (name == "poisson" || name == "bernoulli") return {mean};
  if (name == "lognormal") {
    double scatter = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
      scatter += g[i] * (std::log(x[i]) - meanLog) * (std::log(x[i]) - meanLog);
    }
    return {meanLog, std::sqrt(scatter / w + kRidge * logVariance)};
  }
  auto theta = [&](double u) -> std::vector<double> {
    const double p = std::exp(u);
    if (name == "gamma") return {p, p / mean};
    if (name == "negbin") return {mean, p};
    return {std::atan2(sine, cosine), p};
  };
  const double top = std::log(1e4);
  const double u = goldenSection(
      1e-11,
      [&](double at) {
        const std::vector<double> t = theta(at);
        double q = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) q += g[i] * c.logDensity(x[i], t.data());
        return q;
      },
      std::log(1e-4), top);
  // Values no more spread than the family allows put the maximiser at infinity.
  if (u > top - 1e-3) return theta(std::numeric_limits<double>::infinity());
  return theta(u);
}

TEST(ColumnFamilies, PosteriorsAndOneMStepMatchBruteForce) {
  auto rng = seededEngine("ColumnFamilies.PosteriorsAndOneMStepMatchBruteForce");
  const std::vector<LineageTree> trees = smallTrees(rng);
  for (const columnCase& c : columnCases()) {
    SCOPED_TRACE(c.family);
    const quillon::measurements m = drawValues(trees, kColumns, c.draw, rng);
    const quillon::emData data = dataOf(trees, quillon::prepareFamily(c.family, kEmStates, m));
    const quillon::emModel model = modelWith(c.parameters);
    const std::size_t blocks = blocksOf(c);
    const std::vector<BruteForceResult> exact =
        exactTrees(trees, model, [&](std::size_t t, std::size_t v, std::size_t st) {
          double log = 0.0;
          for (std::size_t col = 0; col < kColumns; ++col) {
            const double x = m.values[t][v * kColumns + col];
            if (!std::isnan(x))
              log += c.logDensity(x, thetaOf(c.parameters, blocks, st, col).data());
          }
          return log;
        });
    expectMatchesBruteForce(trees, data, {model}, exact);

    const std::vector<double> next = mStepFrom(*data.family, model.emission, posteriorsOf(exact));
    for (std::size_t col = 0; col < kColumns; ++col) {
      std::vector<double> logs;
      for (const quillon::scratchArray<double>& tree : m.values) {
        for (std::size_t i = col; i < tree.size(); i += kColumns) {
          if (!std::isnan(tree[i]) && tree[i] > 0.0) logs.push_back(std::log(tree[i]));
        }
      }
      double logMean = 0.0, logVariance = 0.0;
      for (double y : logs) logMean += y / static_cast<double>(logs.size());
      for (double y : logs) logVariance += (y - logMean) * (y - logMean) / logs.size();
      for (std::size_t st = 0; st < kStates; ++st) {
        std::vector<double> x, g;
        for (std::size_t t = 0; t < trees.size(); ++t) {
          for (std::size_t v = 0; v < trees[t].parents.size(); ++v) {
            const double value = m.values[t][v * kColumns + col];
            if (std::isnan(value)) continue;
            x.push_back(value);
            g.push_back(exact[t].nodeMarginals[v][st]);
          }
        }
        const std::vector<double> expected = referenceFit(c, x, g, logVariance);
        const std::vector<double> actual = thetaOf(next, blocks, st, col);
        for (std::size_t j = 0; j < blocks; ++j) {
          if (std::isinf(expected[j])) {
            EXPECT_GT(actual[j], 1e6) << "column " << col + 1 << ", state " << st + 1;
            continue;
          }
          EXPECT_PRED3(nearRel, actual[j], expected[j], c.tolerance)
              << "column " << col + 1 << ", state " << st + 1 << ", parameter " << j + 1;
        }
      }
    }
  }
}

const columnCase& caseNamed(const std::string& family) {
  static const std::vector<columnCase> cases = columnCases();
  for (const columnCase& c : cases) {
    if (family == c.family) return c;
  }
  throw std::invalid_argument(family);
}

// A Gaussian block and three one-column families, measured at different nodes.
struct compositeParts {
  std::vector<std::string> names = {"gaussian", "poisson", "bernoulli", "vonmises"};
  std::vector<quillon::measurements> values;
  std::vector<std::vector<double>> parameters;

  compositeParts(const std::vector<LineageTree>& trees, std::mt19937_64& rng) {
    std::normal_distribution<double> normal(0.0, 2.0);
    values.push_back(drawValues(
        trees, kColumns, [&](std::mt19937_64& r) { return normal(r); }, rng));
    parameters.push_back(startingModel(1.5, Measurements::kGaussian).emission);
    for (std::size_t i = 1; i < names.size(); ++i) {
      const columnCase& c = caseNamed(names[i]);
      values.push_back(drawValues(trees, kColumns, c.draw, rng));
      parameters.push_back(c.parameters);
    }
  }

  std::unique_ptr<const quillon::measurementFamily> part(std::size_t i) const {
    return quillon::prepareFamily(names[i], kEmStates, values[i]);
  }

  std::unique_ptr<const quillon::measurementFamily> composite() const {
    std::vector<std::unique_ptr<const quillon::measurementFamily>> parts;
    for (std::size_t i = 0; i < names.size(); ++i) parts.push_back(part(i));
    return quillon::prepareComposite(std::move(parts));
  }

  std::vector<double> emission() const {
    std::vector<double> out;
    for (const std::vector<double>& p : parameters) out.insert(out.end(), p.begin(), p.end());
    return out;
  }

  double nodeLog(std::size_t t, std::size_t v, std::size_t st) const {
    const std::vector<double>& gaussian = parameters[0];
    double log =
        normalLogDensity(values[0].values[t].data() + v * kColumns, gaussian.data() + st * kColumns,
                         gaussian.data() + kStates * kColumns + st * 4);
    for (std::size_t i = 1; i < names.size(); ++i) {
      const columnCase& c = caseNamed(names[i]);
      for (std::size_t col = 0; col < kColumns; ++col) {
        const double x = values[i].values[t][v * kColumns + col];
        if (std::isnan(x)) continue;
        log += c.logDensity(x, thetaOf(parameters[i], blocksOf(c), st, col).data());
      }
    }
    return log;
  }
};

TEST(ColumnFamilies, CompositeScoresAsItsPartsTogetherAndStepsEachOnItsOwn) {
  auto rng = seededEngine("ColumnFamilies.CompositeScoresAsItsPartsTogetherAndStepsEachOnItsOwn");
  const std::vector<LineageTree> trees = smallTrees(rng);
  const compositeParts parts(trees, rng);
  const quillon::emData data = dataOf(trees, parts.composite());
  const quillon::emModel model = modelWith(parts.emission());
  ASSERT_EQ(data.family->parameterCount(), model.emission.size());
  const std::vector<BruteForceResult> exact = exactTrees(
      trees, model,
      [&](std::size_t t, std::size_t v, std::size_t st) { return parts.nodeLog(t, v, st); });
  expectMatchesBruteForce(trees, data, {model}, exact);

  const std::vector<std::vector<double>> g = posteriorsOf(exact);
  const std::vector<double> next = mStepFrom(*data.family, model.emission, g);
  std::vector<double> expected;
  for (std::size_t i = 0; i < parts.names.size(); ++i) {
    const std::vector<double> own = mStepFrom(*parts.part(i), parts.parameters[i], g);
    expected.insert(expected.end(), own.begin(), own.end());
  }
  EXPECT_TRUE(sameValues("parameters", next, expected));
}

// The same parameters as meanlog and sdlog of x and as the mean and the (diagonal) covariance of
// log x: the log-likelihoods differ by sum log x and the posteriors agree. So does the M-step on
// fully measured nodes; where values are missing the Gaussian one completes them by their
// conditional expectations and the log-normal one leaves them out, steps that differ on the way
// to the same fixed point.
TEST(ColumnFamilies, LognormalIsTheGaussianOfLogXWithItsJacobian) {
  auto rng = seededEngine("ColumnFamilies.LognormalIsTheGaussianOfLogXWithItsJacobian");
  const std::vector<LineageTree> trees = smallTrees(rng);
  const columnCase& c = caseNamed("lognormal");
  std::vector<double> gaussian(c.parameters.begin(), c.parameters.begin() + kStates * kColumns);
  for (std::size_t st = 0; st < kStates; ++st) {
    const double* sd = c.parameters.data() + (kStates + st) * kColumns;
    gaussian.insert(gaussian.end(), {sd[0] * sd[0], 0.0, 0.0, sd[1] * sd[1]});
  }
  for (double missing : {0.25, 0.0}) {
    SCOPED_TRACE(missing);
    const quillon::measurements x = drawValues(trees, kColumns, c.draw, rng, missing);
    quillon::measurements logs = x;
    for (quillon::scratchArray<double>& tree : logs.values) {
      for (double& v : tree) v = std::log(v);
    }
    const quillon::emData lognormal =
        dataOf(trees, quillon::prepareFamily("lognormal", kEmStates, x));
    const quillon::emData normal =
        dataOf(trees, quillon::prepareFamily("gaussian", kEmStates, logs));
    const std::vector<quillon::treePosteriors> a =
        quillon::interfacePosteriors(lognormal, {modelWith(c.parameters)});
    const std::vector<quillon::treePosteriors> b =
        quillon::interfacePosteriors(normal, {modelWith(gaussian)});
    std::vector<std::vector<double>> g;
    for (std::size_t t = 0; t < trees.size(); ++t) {
      double jacobian = 0.0;
      for (double v : logs.values[t]) {
        if (!std::isnan(v)) jacobian += v;
      }
      EXPECT_PRED3(nearRel, a[t].loglik, b[t].loglik - jacobian, 1e-12) << trees[t].name;
      for (std::size_t i = 0; i < a[t].posteriors.size(); ++i) {
        EXPECT_NEAR(a[t].posteriors[i], b[t].posteriors[i], 1e-12) << trees[t].name;
      }
      g.push_back(b[t].posteriors);
    }
    if (missing > 0.0) continue;
    const std::vector<double> stepped = mStepFrom(*lognormal.family, c.parameters, g);
    const std::vector<double> steppedNormal = mStepFrom(*normal.family, gaussian, g);
    for (std::size_t st = 0; st < kStates; ++st) {
      for (std::size_t col = 0; col < kColumns; ++col) {
        const std::vector<double> theta = thetaOf(stepped, 2, st, col);
        EXPECT_PRED3(nearRel, theta[0], steppedNormal[st * kColumns + col], 1e-12);
        EXPECT_PRED3(nearRel, theta[1] * theta[1],
                     steppedNormal[kStates * kColumns + st * 4 + col * 3], 1e-12);
      }
    }
  }
}

// Two trees of two columns; the second tree holds a value outside the support at column 2 of
// node 2 and another at column 1 of node 3: the first is named.
TEST(ColumnFamilies, ValuesOutsideTheSupportAreRefusedByColumnAndNode) {
  const struct {
    const char* family;
    double bad;
  } cases[] = {{"poisson", -1.0},
               {"poisson", 1.5},
               {"negbin", 2.5},
               {"negbin", -2.0},
               {"bernoulli", 1.5},
               {"bernoulli", -0.1},
               {"lognormal", 0.0},
               {"lognormal", -1.0},
               {"gamma", 0.0},
               {"gamma", -1.0},
               {"vonmises", std::numeric_limits<double>::infinity()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.bad));
    quillon::measurements m;
    m.width = 2;
    m.values = {{1.0, kNan}, {1.0, 1.0, kNan, c.bad, c.bad, 1.0}};
    try {
      quillon::prepareFamily(c.family, kEmStates, m);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("column 2 of node 2 of tree 2"), std::string::npos)
          << e.what();
    }
    m.values[1][3] = kNan;
    m.values[1][4] = kNan;
    EXPECT_NO_THROW(quillon::prepareFamily(c.family, kEmStates, m));
  }
}

// All the weight on state 1, on values that leave a parameter without a finite maximiser or
// without any: state 2 keeps its parameters; angles that cancel give no concentration and keep
// the direction; zero counts give a zero mean and keep the size; values all alike drive the
// gamma shape far up, with the rate that keeps the mean.
TEST(ColumnFamilies, DegenerateWeightsKeepOrBoundTheParameters) {
  const struct {
    const char* family;
    std::vector<double> values;
    std::vector<double> parameters;
    std::vector<double> expected;  // NaN: at least 1e7, and the rate as shape / 2
  } cases[] = {
      {"vonmises", {0.0, M_PI}, {0.5, 1.0, 2.0, 3.0}, {0.5, 1.0, 0.0, 3.0}},
      {"negbin", {0.0, 0.0}, {1.0, 2.0, 0.5, 4.0}, {0.0, 2.0, 0.5, 4.0}},
      {"poisson", {0.0, 3.0}, {1.0, 2.0}, {1.5, 2.0}},
      {"gamma", {2.0, 2.0}, {1.0, 3.0, 1.0, 4.0}, {kNan, 3.0, kNan, 4.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.family);
    const auto family =
        quillon::prepareFamily(c.family, kEmStates, {1, {quillon::scratchArray<double>(c.values)}});
    const std::vector<double> next = mStepFrom(*family, c.parameters, {{1.0, 0.0, 1.0, 0.0}});
    ASSERT_EQ(next.size(), c.expected.size());
    for (std::size_t i = 0; i < next.size(); ++i) {
      if (std::isnan(c.expected[i])) {
        EXPECT_GT(next[i], 1e7) << i;
      } else {
        EXPECT_DOUBLE_EQ(next[i], c.expected[i]) << i;
      }
    }
    if (std::string(c.family) == "gamma") {
      EXPECT_DOUBLE_EQ(next[2], next[0] / 2.0);
    }
  }
}

// Every family in one composite over a forest of every shape: a few EM steps and the posteriors
// come out the same, to the last bit, on one thread and on two.
TEST(ColumnFamilies, AForestFitsTheSameOnOneAndTwoThreads) {
  auto rng = seededEngine("ColumnFamilies.AForestFitsTheSameOnOneAndTwoThreads");
  const std::vector<LineageTree> trees = mixedShapes({6, 25, 60}, rng);
  std::normal_distribution<double> normal(0.0, 2.0);
  std::vector<std::unique_ptr<const quillon::measurementFamily>> parts;
  std::vector<double> emission = startingModel(1.5, Measurements::kGaussian).emission;
  parts.push_back(quillon::prepareFamily(
      "gaussian", kEmStates,
      drawValues(
          trees, kColumns, [&](std::mt19937_64& r) { return normal(r); }, rng)));
  for (const columnCase& c : columnCases()) {
    parts.push_back(
        quillon::prepareFamily(c.family, kEmStates, drawValues(trees, kColumns, c.draw, rng)));
    emission.insert(emission.end(), c.parameters.begin(), c.parameters.end());
  }
  const quillon::emData data = dataOf(trees, quillon::prepareComposite(std::move(parts)));
  const quillon::emModel model = modelWith(emission);
  quillon::emControl control;
  control.maxIter = 4;
  control.tol = 0.0;
  std::vector<quillon::emResult> fits;
  std::vector<std::vector<quillon::treePosteriors>> posteriors;
  for (int threads : {1, 2}) {
    const ThreadCountScope scope(threads);
    fits.push_back(quillon::fitStarts({&data}, {{model}}, control).front());
    posteriors.push_back(quillon::interfacePosteriors(data, fits.back().model));
  }
  EXPECT_EQ(fits[0].status, "ok") << fits[0].message;
  EXPECT_EQ(fits[0].iterations, 4);
  EXPECT_TRUE(sameValues("log-likelihoods", fits[1].loglik, fits[0].loglik));
  EXPECT_TRUE(sameValues("parameters", fits[1].model[0].emission, fits[0].model[0].emission));
  for (std::size_t t = 0; t < trees.size(); ++t) {
    SCOPED_TRACE(trees[t].name);
    EXPECT_EQ(posteriors[1][t].loglik, posteriors[0][t].loglik);
    EXPECT_TRUE(sameValues("posteriors", posteriors[1][t].posteriors, posteriors[0][t].posteriors));
  }
}

}  // namespace
}  // namespace quillon_test
