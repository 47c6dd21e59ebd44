// The lifetime families against brute force over every hidden assignment of small trees, with
// observed, right-censored and left-censored lifetimes: the log-likelihood and the node
// posteriors at fixed parameters, and one M-step from the exact posteriors against a
// golden-section search (nested, for two parameters) of the expected complete-data
// log-likelihood. Densities and survivals here are written out independently; the gamma's
// survival is a Simpson integral of its density.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "brute_force_forest.h"
#include "interface_forest.h"
#include "learning/interface_passes.h"
#include "test_support.h"

namespace quillon_test {
namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kStates = kEmStates;
constexpr std::size_t kColumns = 2;

// log of the gamma survival Q(a, b x): the integral over t >= b x of t^(a - 1) e^(-t) / Gamma(a),
// with t = b x + s / (1 - s) for s in [0, 1), by Simpson's rule on `steps` intervals.
double gammaLogSurvival(double a, double b, double x, int steps) {
  const double z = b * x;
  auto integrand = [&](double s) {
    if (s >= 1.0) return 0.0;
    const double t = z + s / (1.0 - s);
    return std::exp((a - 1.0) * std::log(t) - t - std::lgamma(a)) / ((1.0 - s) * (1.0 - s));
  };
  const double h = 1.0 / steps;
  double sum = integrand(0.0) + integrand(1.0);
  for (int i = 1; i < steps; ++i) sum += (i % 2 ? 4.0 : 2.0) * integrand(i * h);
  return std::log(sum * h / 3.0);
}

struct lifetimeCase {
  const char* family;
  std::vector<double> parameters;  // blocks of states x columns
  std::function<double(std::mt19937_64&)> draw;
  // log f(x), or log S(x) when censored.
  std::function<double(double x, bool censored, const double* theta, int steps)> logLikelihood;
  // The search coordinates: u = log theta, or theta itself for the first when it is not
  // positive.
  bool logFirst;
};

std::vector<lifetimeCase> lifetimeCases() {
  return {
      {"lifetime_gamma",
       {1.5, 3.0, 2.5, 4.0, 0.8, 1.2, 1.0, 2.0},
       [](std::mt19937_64& rng) { return std::gamma_distribution<double>(2.0, 1.5)(rng); },
       [](double x, bool censored, const double* t, int steps) {
         if (censored) return gammaLogSurvival(t[0], t[1], x, steps);
         return t[0] * std::log(t[1]) - std::lgamma(t[0]) + (t[0] - 1.0) * std::log(x) - t[1] * x;
       },
       true},
      {"lifetime_weibull",
       {1.5, 3.0, 2.5, 0.9, 2.0, 4.0, 3.0, 5.0},
       [](std::mt19937_64& rng) { return std::weibull_distribution<double>(1.8, 3.0)(rng); },
       [](double x, bool censored, const double* t, int) {
         const double r = std::pow(x / t[1], t[0]);
         if (censored) return -r;
         return std::log(t[0] / t[1]) + (t[0] - 1.0) * std::log(x / t[1]) - r;
       },
       true},
      {"lifetime_lognormal",
       {0.5, 1.5, 1.0, -0.2, 0.6, 0.9, 0.4, 1.3},
       [](std::mt19937_64& rng) { return std::lognormal_distribution<double>(0.8, 0.7)(rng); },
       [](double x, bool censored, const double* t, int) {
         const double z = (std::log(x) - t[0]) / t[1];
         if (censored) return std::log(0.5 * std::erfc(z / std::sqrt(2.0)));
         return -std::log(x * t[1] * std::sqrt(2.0 * M_PI)) - 0.5 * z * z;
       },
       false},
      {"lifetime_exponential",
       {0.3, 1.2, 0.7, 2.0},
       [](std::mt19937_64& rng) { return std::exponential_distribution<double>(0.6)(rng); },
       [](double x, bool censored, const double* t, int) {
         return (censored ? 0.0 : std::log(t[0])) - t[0] * x;
       },
       true},
  };
}

std::size_t blocksOf(const lifetimeCase& c) {
  return c.parameters.size() / (kStates * kColumns);
}

std::vector<double> thetaOf(const std::vector<double>& parameters, std::size_t blocks,
                            std::size_t st, std::size_t col) {
  std::vector<double> theta;
  for (std::size_t j = 0; j < blocks; ++j) {
    theta.push_back(parameters[(j * kStates + st) * kColumns + col]);
  }
  return theta;
}

// Per node and column: a lifetime (missing with probability 0.2), its right flag (set with
// probability 0.3) and its left flag (0.25), some cells carrying both.
quillon::measurements drawLifetimes(const std::vector<LineageTree>& trees,
                                    const std::function<double(std::mt19937_64&)>& draw,
                                    std::mt19937_64& rng) {
  std::bernoulli_distribution lost(0.2), right(0.3), left(0.25);
  quillon::measurements m;
  m.width = static_cast<int>(kColumns);
  for (const LineageTree& tree : trees) {
    std::vector<double> x;
    for (std::size_t i = 0; i < tree.parents.size() * kColumns; ++i) {
      const double life = draw(rng);
      x.push_back(lost(rng) ? kNan : life);
      x.push_back(right(rng) ? 1.0 : 0.0);
      x.push_back(left(rng) ? 1.0 : 0.0);
    }
    m.values.emplace_back(x);
  }
  return m;
}

TEST(LifetimeFamilies, CensoredPosteriorsAndOneMStepMatchBruteForce) {
  auto rng = seededEngine("LifetimeFamilies.CensoredPosteriorsAndOneMStepMatchBruteForce");
  const std::vector<LineageTree> trees = {
      inIdOrder("chain", {0, 1, 2, 3, 4}), inIdOrder("division", {0, 1, 2, 2, 3, 4}),
      inIdOrder("single node", {0}),
      inIdOrder("8 nodes", randomParents(8, Numbering::kPreorder, rng))};
  for (const lifetimeCase& c : lifetimeCases()) {
    SCOPED_TRACE(c.family);
    const quillon::measurements m = drawLifetimes(trees, c.draw, rng);
    quillon::emData data;
    data.k = kEmStates;
    for (const LineageTree& tree : trees) data.trees.push_back(flatTreeOf(tree));
    data.family = quillon::prepareFamily(c.family, kEmStates, m);
    quillon::emModel model = startingModel(1.0, Measurements::kDiscrete);
    model.emission = c.parameters;
    const std::size_t blocks = blocksOf(c);
    auto at = [&](std::size_t t, std::size_t v, std::size_t col, std::size_t f) {
      return m.values[t][(v * kColumns + col) * 3 + f];
    };
    auto censored = [&](std::size_t t, std::size_t v, std::size_t col) {
      return at(t, v, col, 1) == 1.0 || at(t, v, col, 2) == 1.0;
    };
    std::vector<BruteForceResult> exact;
    for (std::size_t t = 0; t < trees.size(); ++t) {
      exact.push_back(exactTree(trees[t], model, kEmStates, [&](std::size_t v, std::size_t st) {
        double log = 0.0;
        for (std::size_t col = 0; col < kColumns; ++col) {
          const double x = at(t, v, col, 0);
          if (std::isnan(x)) continue;
          log += c.logLikelihood(x, censored(t, v, col),
                                 thetaOf(c.parameters, blocks, st, col).data(), 40000);
        }
        return log;
      }));
    }
    expectMatchesBruteForce(trees, data, {model}, exact);

    // One M-step from the exact posteriors.
    int failed = -1;
    const auto cache = data.family->cache(model.emission, failed);
    ASSERT_NE(cache, nullptr);
    std::vector<double> stats(data.family->statisticCount(), 0.0);
    std::vector<double> weight(kStates, 0.0);
    const std::vector<std::vector<double>> g = posteriorsOf(exact);
    for (std::size_t t = 0; t < g.size(); ++t) {
      for (std::size_t i = 0; i < g[t].size(); ++i) weight[i % kStates] += g[t][i];
      data.family->accumulate(model.emission, *cache, static_cast<int>(t), g[t].data(),
                              stats.data(), nullptr);
    }
    quillon::emControl control;
    std::vector<double> next = model.emission;
    data.family->mStep(stats, weight, *cache, control, next);

    for (std::size_t col = 0; col < kColumns; ++col) {
      for (std::size_t st = 0; st < kStates; ++st) {
        std::vector<double> x, w;
        std::vector<bool> cut;
        for (std::size_t t = 0; t < trees.size(); ++t) {
          for (std::size_t v = 0; v < trees[t].parents.size(); ++v) {
            if (std::isnan(at(t, v, col, 0))) continue;
            x.push_back(at(t, v, col, 0));
            cut.push_back(censored(t, v, col));
            w.push_back(exact[t].nodeMarginals[v][st]);
          }
        }
        auto q = [&](const double* theta) {
          double sum = 0.0;
          for (std::size_t i = 0; i < x.size(); ++i) {
            sum += w[i] * c.logLikelihood(x[i], cut[i], theta, 2000);
          }
          return sum;
        };
        const std::vector<double> actual = thetaOf(next, blocks, st, col);
        std::vector<double> expected(blocks);
        if (blocks == 1) {
          expected[0] = std::exp(goldenSection(
              1e-10,
              [&](double u) {
                const double theta = std::exp(u);
                return q(&theta);
              },
              std::log(1e-3), std::log(1e2)));
        } else {
          auto first = [&](double u) { return c.logFirst ? std::exp(u) : u; };
          auto inner = [&](double u0) {
            return goldenSection(
                1e-10,
                [&](double u1) {
                  const double theta[2] = {first(u0), std::exp(u1)};
                  return q(theta);
                },
                std::log(1e-2), std::log(1e2));
          };
          const double u0 = goldenSection(
              1e-10,
              [&](double u) {
                const double theta[2] = {first(u), std::exp(inner(u))};
                return q(theta);
              },
              c.logFirst ? std::log(1e-2) : -5.0, c.logFirst ? std::log(1e2) : 5.0);
          expected = {first(u0), std::exp(inner(u0))};
        }
        for (std::size_t j = 0; j < blocks; ++j) {
          EXPECT_NEAR(actual[j], expected[j], 2e-5 * std::max(1.0, std::fabs(expected[j])))
              << "column " << col + 1 << ", state " << st + 1 << ", parameter " << j + 1;
        }
      }
    }
  }
}

TEST(LifetimeFamilies, FlagsOtherThanZeroOrOneAreRefused) {
  quillon::measurements m;
  m.width = 1;
  m.values = {{2.0, 0.0, 0.0, 3.0, 0.5, 0.0}};
  EXPECT_THROW(quillon::prepareFamily("lifetime_weibull", kEmStates, m), std::invalid_argument);
  m.values = {{2.0, 0.0, 0.0, -3.0, 1.0, 0.0}};
  EXPECT_THROW(quillon::prepareFamily("lifetime_gamma", kEmStates, m), std::invalid_argument);
}

}  // namespace
}  // namespace quillon_test
