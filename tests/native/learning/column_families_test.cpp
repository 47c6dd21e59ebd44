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

// width values per node, each missing with probability 0.25.
quillon::measurements drawValues(const std::vector<LineageTree>& trees, std::size_t width,
                                 const std::function<double(std::mt19937_64&)>& draw,
                                 std::mt19937_64& rng) {
  std::bernoulli_distribution missing(0.25);
  quillon::measurements m;
  m.width = static_cast<int>(width);
  for (const LineageTree& tree : trees) {
    std::vector<double>& x = m.values.emplace_back(tree.parents.size() * width);
    for (double& v : x) v = draw(rng);
    for (double& v : x) {
      if (missing(rng)) v = kNan;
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

using nodeLogFn = std::function<double(std::size_t tree, std::size_t v, std::size_t st)>;

// Brute force of every tree, with the emission likelihoods exp(nodeLog).
std::vector<BruteForceResult> exactTrees(const std::vector<LineageTree>& trees,
                                         const quillon::emModel& model, const nodeLogFn& nodeLog) {
  std::vector<BruteForceResult> out;
  for (std::size_t t = 0; t < trees.size(); ++t) {
    TreeModel m;
    m.parents = trees[t].parents;
    m.k = kEmStates;
    m.pi = model.init;
    for (std::size_t a = 0; a < kStates; ++a) {
      m.tseq.emplace_back(model.seq.begin() + a * kStates, model.seq.begin() + (a + 1) * kStates);
      m.tdiv.emplace_back(model.div.begin() + a * kStates * kStates,
                          model.div.begin() + (a + 1) * kStates * kStates);
    }
    for (std::size_t v = 0; v < trees[t].parents.size(); ++v) {
      RealVector row;
      for (std::size_t st = 0; st < kStates; ++st) row.push_back(std::exp(nodeLog(t, v, st)));
      m.emissions.push_back(row);
    }
    out.push_back(bruteForce(m));
  }
  return out;
}

void expectMatchesBruteForce(const std::vector<LineageTree>& trees, const quillon::emData& data,
                             const quillon::emModel& model,
                             const std::vector<BruteForceResult>& exact) {
  const std::vector<quillon::treePosteriors> passes = quillon::interfacePosteriors(data, model);
  ASSERT_EQ(passes.size(), trees.size());
  for (std::size_t t = 0; t < trees.size(); ++t) {
    SCOPED_TRACE(trees[t].name);
    EXPECT_PRED3(nearRel, passes[t].loglik, std::log(exact[t].likelihood), 1e-12);
    for (std::size_t v = 0; v < trees[t].parents.size(); ++v) {
      for (std::size_t st = 0; st < kStates; ++st) {
        EXPECT_NEAR(passes[t].posteriors[v * kStates + st], exact[t].nodeMarginals[v][st], 1e-12)
            << "node " << v + 1 << ", state " << st + 1;
      }
    }
  }
}

// The family's M-step from the statistics of every tree under the exact posteriors.
std::vector<double> mStepFrom(const quillon::measurementFamily& family,
                              const std::vector<double>& parameters,
                              const std::vector<BruteForceResult>& exact) {
  int failed = -1;
  const auto cache = family.cache(parameters, failed);
  EXPECT_NE(cache, nullptr);
  std::vector<double> stats(family.statisticCount(), 0.0);
  std::vector<double> scratch(family.scratchSize());
  std::vector<double> weight(kStates, 0.0);
  for (std::size_t t = 0; t < exact.size(); ++t) {
    std::vector<double> g;
    for (const RealVector& row : exact[t].nodeMarginals) {
      g.insert(g.end(), row.begin(), row.end());
      for (std::size_t st = 0; st < kStates; ++st) weight[st] += row[st];
    }
    family.accumulate(parameters, *cache, static_cast<int>(t), g.data(), stats.data(),
                      scratch.data());
  }
  quillon::emControl control;
  control.ridge = kRidge;
  control.covariance = quillon::covarianceModel::diagonal;
  std::vector<double> next = parameters;
  family.mStep(stats, weight, *cache, control, next);
  return next;
}

// The maximiser of h over u in [lo, hi], h unimodal there.
double goldenSection(const std::function<double(double)>& h, double lo, double hi) {
  const double ratio = 0.5 * (std::sqrt(5.0) - 1.0);
  double a = hi - ratio * (hi - lo), b = lo + ratio * (hi - lo);
  double ha = h(a), hb = h(b);
  while (hi - lo > 1e-11) {
    if (ha < hb) {
      lo = a;
      a = b;
      ha = hb;
      b = lo + ratio * (hi - lo);
      hb = h(b);
    } else {
      hi = b;
      b = a;
      hb = ha;
      a = hi - ratio * (hi - lo);
      ha = h(a);
    }
  }
  return 0.5 * (lo + hi);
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
    expectMatchesBruteForce(trees, data, model, exact);

    const std::vector<double> next = mStepFrom(*data.family, model.emission, exact);
    for (std::size_t col = 0; col < kColumns; ++col) {
      std::vector<double> logs;
      for (const std::vector<double>& tree : m.values) {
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

}  // namespace
}  // namespace quillon_test
