// Entries EM holds at their starting values (emControl::fixed): one M-step against the
// constrained M-step of the brute-force marginals, in which a row's free entries share what its
// fixed entries leave in proportion to their expected counts, the fixed ones and a fixed
// emission keep the start's values, in every group; and a model held whole does not move.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "brute_force_forest.h"
#include "interface_forest.h"
#include "learning/exact_em.h"
#include "test_support.h"

namespace quillon_test {
namespace {

using quillon::divisionModel;
using quillon::emControl;
using quillon::emData;
using quillon::emModel;
using quillon::emResult;
using quillon::fixedParameters;
using quillon::sharedBlocks;

constexpr int kStates = 3;
constexpr std::size_t kK = kStates;

struct fixedCase {
  const char* name;
  int groups;
  sharedBlocks shared;
  divisionModel division;
  // The fixed entries, by position in emModel's layout.
  std::vector<std::size_t> init, seq, div;
  bool emission;
};

std::vector<char> maskOf(const std::vector<std::size_t>& at, std::size_t size) {
  std::vector<char> out(size, 0);
  for (std::size_t i : at) out[i] = 1;
  return out;
}

// The positions of row `row` of a block of rows of `width`.
std::vector<std::size_t> rowOf(std::size_t row, std::size_t width) {
  std::vector<std::size_t> out;
  for (std::size_t j = 0; j < width; ++j) out.push_back(row * width + j);
  return out;
}

std::vector<std::size_t> joined(std::vector<std::size_t> a, const std::vector<std::size_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The expected root, sequential and division counts of the trees, from their brute-force
// marginals; the exchangeable division's counts of (a, b) and (b, a) averaged.
struct expectedCounts {
  std::vector<double> init = std::vector<double>(kK, 0.0);
  std::vector<double> seq = std::vector<double>(kK * kK, 0.0);
  std::vector<double> div = std::vector<double>(kK * kK * kK, 0.0);
};

expectedCounts countsOf(const std::vector<BruteForceResult>& exact,
                        const std::vector<std::size_t>& trees, divisionModel division) {
  expectedCounts n;
  for (std::size_t t : trees) {
    for (std::size_t a = 0; a < kK; ++a) n.init[a] += exact[t].nodeMarginals[0][a];
    for (const auto& [child, m] : exact[t].seqPairMarginals) {
      for (std::size_t a = 0; a < kK; ++a) {
        for (std::size_t b = 0; b < kK; ++b) n.seq[a * kK + b] += m[a][b];
      }
    }
    for (const auto& [parent, m] : exact[t].divPairMarginals) {
      for (std::size_t p = 0; p < kK; ++p) {
        for (std::size_t q = 0; q < kK * kK; ++q) n.div[p * kK * kK + q] += m[p][q];
      }
    }
  }
  if (division == divisionModel::exchangeable) {
    const std::vector<double> counted = n.div;
    for (std::size_t p = 0; p < kK; ++p) {
      for (std::size_t a = 0; a < kK; ++a) {
        for (std::size_t b = 0; b < kK; ++b) {
          const std::size_t row = p * kK * kK;
          n.div[row + a * kK + b] = 0.5 * (counted[row + a * kK + b] + counted[row + b * kK + a]);
        }
      }
    }
  }
  return n;
}

// The maximum of sum_j n_j log p_j over the rows p (of `width`) that hold the fixed entries at
// their start values: the free entries of a row share 1 - (its fixed values) in proportion to n.
std::vector<double> constrainedRows(const std::vector<double>& n, const std::vector<double>& start,
                                    const std::vector<char>& fixed, std::size_t width) {
  std::vector<double> out = start;
  for (std::size_t r = 0; r * width < n.size(); ++r) {
    double held = 0.0, free = 0.0;
    for (std::size_t i = r * width; i < (r + 1) * width; ++i) {
      if (fixed[i]) {
        held += start[i];
      } else {
        free += n[i];
      }
    }
    for (std::size_t i = r * width; i < (r + 1) * width; ++i) {
      if (!fixed[i]) out[i] = (1.0 - held) * n[i] / free;
    }
  }
  return out;
}

void expectNearAll(const std::vector<double>& actual, const std::vector<double>& expected,
                   const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], 1e-12) << what << "[" << i << "]";
  }
}

TEST(FixedEntries, OneMStepIsTheConstrainedMStepOfTheBruteForceMarginals) {
  auto rng = seededEngine("FixedEntries.OneMStepIsTheConstrainedMStepOfTheBruteForceMarginals");
  const std::size_t c = kK * kK;
  const fixedCase cases[] = {
      // init[2]; trans_seq[1,2], row 2 but for one entry, row 3 whole; trans_div[1,(1,1)],
      // trans_div[1,(2,2)] and row 2 whole.
      {"ordered, entries of every block",
       1,
       {},
       divisionModel::ordered,
       {1},
       joined({1, 3, 5}, rowOf(2, kK)),
       joined({0, 4}, rowOf(1, c)),
       false},
      {"exchangeable, a whole division row and the emission",
       1,
       {},
       divisionModel::exchangeable,
       {0, 2},
       {0},
       rowOf(2, c),
       true},
      {"two groups sharing nothing",
       2,
       {false, false, false, false},
       divisionModel::ordered,
       {1},
       {2, 4},
       {3, 10, 11},
       true},
      {"two groups sharing the transitions",
       2,
       {true, true, true, false},
       divisionModel::independent,
       {0},
       joined({7}, rowOf(0, kK)),
       rowOf(1, c),
       false},
  };
  for (const fixedCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    std::vector<LineageTree> trees = mixedShapes({5, 7, 9}, rng);
    quillon::measurements values = drawMeasurements(trees, Measurements::kGaussian, 0.2, rng);
    emData data = forestData(trees, Measurements::kGaussian, values, kStates);
    for (std::size_t t = 0; t < trees.size() && fc.groups > 1; ++t) {
      data.group.push_back(static_cast<int>(t % 2));
    }
    // A shared block starts the same in every group.
    std::vector<emModel> start;
    for (int g = 0; g < fc.groups; ++g) {
      emModel m = randomParameters(kStates, Measurements::kGaussian, rng);
      if (g > 0) {
        if (fc.shared.init) m.init = start[0].init;
        if (fc.shared.sequential) m.seq = start[0].seq;
        if (fc.shared.division) m.div = start[0].div;
        if (fc.shared.emission) m.emission = start[0].emission;
      }
      if (fc.division == divisionModel::exchangeable) {
        for (std::size_t p = 0; p < kK; ++p) {
          for (std::size_t a = 0; a < kK; ++a) {
            for (std::size_t b = 0; b < a; ++b)
              m.div[p * c + a * kK + b] = m.div[p * c + b * kK + a];
          }
        }
        for (std::size_t p = 0; p < kK; ++p) {
          double total = 0.0;
          for (std::size_t q = 0; q < c; ++q) total += m.div[p * c + q];
          for (std::size_t q = 0; q < c; ++q) m.div[p * c + q] /= total;
        }
      }
      start.push_back(m);
    }
    emControl control;
    control.maxIter = 1;
    control.tol = 0.0;
    control.ridge = 0.05;
    control.division = fc.division;
    control.shared = fc.shared;
    control.fixed = {maskOf(fc.init, kK), maskOf(fc.seq, kK * kK), maskOf(fc.div, kK * c),
                     fc.emission};
    const emResult fit = quillon::fitStarts({&data}, {start}, control).front();
    ASSERT_EQ(fit.status, "ok") << fit.message;
    ASSERT_EQ(fit.iterations, 1);

    std::vector<BruteForceResult> exact;
    double loglik = 0.0;
    for (std::size_t t = 0; t < trees.size(); ++t) {
      const emModel& m = start[data.group.empty() ? 0 : static_cast<std::size_t>(data.group[t])];
      const quillon::scratchArray<double>& x = values.values[t];
      exact.push_back(exactTree(trees[t], m, kStates, [&](std::size_t v, std::size_t st) {
        return normalLogDensity(x.data() + v * kEmComponents,
                                m.emission.data() + st * kEmComponents,
                                m.emission.data() + kK * kEmComponents + st * 4);
      }));
      loglik += std::log(exact.back().likelihood);
    }
    EXPECT_PRED3(nearRel, fit.loglik.front(), loglik, 1e-12);
    for (int g = 0; g < fc.groups; ++g) {
      SCOPED_TRACE("group " + std::to_string(g + 1));
      const std::size_t at = static_cast<std::size_t>(g);
      // The trees of a block's estimate: all of them when shared, else the group's own.
      const auto pool = [&](bool shared) {
        std::vector<std::size_t> out;
        for (std::size_t t = 0; t < trees.size(); ++t) {
          if (shared || data.group.empty() || data.group[t] == g) out.push_back(t);
        }
        return out;
      };
      expectNearAll(fit.model[at].init,
                    constrainedRows(countsOf(exact, pool(fc.shared.init), fc.division).init,
                                    start[fc.shared.init ? 0 : at].init, control.fixed.init, kK),
                    "init");
      expectNearAll(
          fit.model[at].seq,
          constrainedRows(countsOf(exact, pool(fc.shared.sequential), fc.division).seq,
                          start[fc.shared.sequential ? 0 : at].seq, control.fixed.seq, kK),
          "sequential");
      if (fc.division != divisionModel::independent) {
        expectNearAll(fit.model[at].div,
                      constrainedRows(countsOf(exact, pool(fc.shared.division), fc.division).div,
                                      start[fc.shared.division ? 0 : at].div, control.fixed.div, c),
                      "division");
      }
      // Fixed entries keep the start's bits.
      for (std::size_t i = 0; i < kK * c; ++i) {
        if (control.fixed.div[i]) {
          EXPECT_EQ(fit.model[at].div[i], start[at].div[i]) << i;
        }
      }
      EXPECT_EQ(fit.model[at].emission == start[at].emission, fc.emission);
    }
  }
}

// Every entry held: the history stays at the start's log-likelihood and the model at the start,
// and EM converges at once, on any tree shape.
TEST(FixedEntries, AModelHeldWholeDoesNotMove) {
  auto rng = seededEngine("FixedEntries.AModelHeldWholeDoesNotMove");
  const emData data = measuredForest(mixedShapes({6, 20}, rng), Measurements::kGaussian, 0.2, rng);
  const emModel start = startingModel(1.0, Measurements::kGaussian);
  emControl control;
  control.division = divisionModel::ordered;
  control.fixed = {std::vector<char>(2, 1), std::vector<char>(4, 1), std::vector<char>(8, 1), true};
  const emResult fit = quillon::fitStarts({&data}, {{start}}, control).front();
  ASSERT_EQ(fit.status, "ok") << fit.message;
  EXPECT_TRUE(fit.converged);
  EXPECT_EQ(fit.iterations, 1);
  ASSERT_EQ(fit.loglik.size(), 2u);
  EXPECT_EQ(fit.loglik[0], fit.loglik[1]);
  EXPECT_EQ(fit.model.front().init, start.init);
  EXPECT_EQ(fit.model.front().seq, start.seq);
  EXPECT_EQ(fit.model.front().div, start.div);
  EXPECT_EQ(fit.model.front().emission, start.emission);
}

}  // namespace
}  // namespace quillon_test
