// Inputs of the interface's passes (fitting, posteriors, decoding): forests of every tree shape
// they take, with Gaussian or discrete measurements, some missing, and starting models of two
// states; and the comparison of two fits to the last bit.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "learning/exact_em.h"
#include "lineage_trees.h"

namespace quillon_test {

constexpr int kEmStates = 2;
constexpr int kEmComponents = 2;  // of a Gaussian measurement
constexpr int kEmSymbols = 3;     // of a discrete one

enum class Measurements { kGaussian, kDiscrete };

inline const char* nameOf(Measurements kind) {
  return kind == Measurements::kGaussian ? "Gaussian" : "discrete";
}

// A single node, a chain, a root with two daughters, then randomLineageTrees of the sizes.
inline std::vector<LineageTree> mixedShapes(const IntVector& sizes, std::mt19937_64& rng) {
  std::vector<LineageTree> trees = {inIdOrder("single node", {0}),
                                    inIdOrder("chain", {0, 1, 2, 3, 4, 5, 6, 7}),
                                    inIdOrder("root with two daughters", {0, 1, 1, 2, 3})};
  for (LineageTree& tree : randomLineageTrees(sizes, rng)) trees.push_back(std::move(tree));
  return trees;
}

// Every node measured: kEmComponents normal components, each missing (NaN) with probability
// `missing`, or one of kEmSymbols symbols, missing with that probability.
inline quillon::measurements drawMeasurements(const std::vector<LineageTree>& trees,
                                              Measurements kind, double missing,
                                              std::mt19937_64& rng) {
  std::normal_distribution<double> normal(0.0, 2.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> symbol(1, kEmSymbols);
  const bool gaussian = kind == Measurements::kGaussian;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  quillon::measurements m;
  m.width = gaussian ? kEmComponents : kEmSymbols;
  for (const LineageTree& tree : trees) {
    std::vector<double> x(tree.parents.size() * (gaussian ? kEmComponents : 1));
    for (double& v : x) {
      const bool lost = unit(rng) < missing;
      v = lost ? nan : gaussian ? normal(rng) : symbol(rng);
    }
    m.values.emplace_back(x);
  }
  return m;
}

inline quillon::emData forestData(const std::vector<LineageTree>& trees, Measurements kind,
                                  quillon::measurements m, int k = kEmStates) {
  quillon::emData data;
  data.k = k;
  for (const LineageTree& tree : trees) data.trees.push_back(flatTreeOf(tree));
  data.family = quillon::prepareFamily(kind == Measurements::kGaussian ? "gaussian" : "discrete", k,
                                       std::move(m));
  return data;
}

inline quillon::emData measuredForest(const std::vector<LineageTree>& trees, Measurements kind,
                                      double missing, std::mt19937_64& rng) {
  return forestData(trees, kind, drawMeasurements(trees, kind, missing, rng));
}

// Parameters for either kind of measurement; `spread` sets the states apart.
inline quillon::emModel startingModel(double spread, Measurements kind) {
  quillon::emModel m;
  m.init = {0.6, 0.4};
  m.seq = {0.8, 0.2, 0.3, 0.7};
  m.div = {0.5, 0.2, 0.2, 0.1, 0.1, 0.2, 0.2, 0.5};
  const double total = 2.5 + spread;
  m.emission = kind == Measurements::kGaussian
                   ? std::vector<double>{-spread, 0.0, spread, 0.5,  // means
                                         2.0,     0.3, 0.3,    1.0, 1.5, 0.0, 0.0, 2.5}
                   // covariances
                   : std::vector<double>{
                         (1.0 + spread) / total, 1.0 / total, 0.5 / total, 0.5 / total, 1.0 / total,
                         (1.0 + spread) / total};
  return m;
}

// A random probability vector of `length` entries, none near 0.
inline std::vector<double> distribution(std::size_t length, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> positive(0.05, 1.0);
  std::vector<double> row(length);
  double total = 0.0;
  for (double& x : row) total += (x = positive(rng));
  for (double& x : row) x /= total;
  return row;
}

// Random parameters of k states: Gaussian means and covariances of kEmComponents components,
// or probabilities of kEmSymbols symbols.
inline quillon::emModel randomParameters(int k, Measurements kind, std::mt19937_64& rng) {
  const std::size_t kk = static_cast<std::size_t>(k);
  auto rows = [&](std::size_t count, std::size_t width) {
    std::vector<double> out;
    for (std::size_t r = 0; r < count; ++r) {
      const std::vector<double> row = distribution(width, rng);
      out.insert(out.end(), row.begin(), row.end());
    }
    return out;
  };
  quillon::emModel m;
  m.init = distribution(kk, rng);
  m.seq = rows(kk, kk);
  m.div = rows(kk, kk * kk);
  if (kind == Measurements::kDiscrete) {
    m.emission = rows(kk, kEmSymbols);
    return m;
  }
  std::uniform_real_distribution<double> mean(-3.0, 3.0), variance(0.5, 2.5), r(-0.6, 0.6);
  for (std::size_t i = 0; i < kk * kEmComponents; ++i) m.emission.push_back(mean(rng));
  for (std::size_t st = 0; st < kk; ++st) {
    const double a = variance(rng), c = variance(rng), b = r(rng) * std::sqrt(a * c);
    m.emission.insert(m.emission.end(), {a, b, b, c});
  }
  return m;
}

// Every field of the results equal, every group's parameters included.
inline void expectSameResult(const quillon::emResult& a, const quillon::emResult& b) {
  ASSERT_EQ(a.model.size(), b.model.size());
  for (std::size_t g = 0; g < a.model.size(); ++g) {
    EXPECT_EQ(a.model[g].init, b.model[g].init) << "group " << g + 1;
    EXPECT_EQ(a.model[g].seq, b.model[g].seq) << "group " << g + 1;
    EXPECT_EQ(a.model[g].div, b.model[g].div) << "group " << g + 1;
    EXPECT_EQ(a.model[g].emission, b.model[g].emission) << "group " << g + 1;
  }
  EXPECT_EQ(a.loglik, b.loglik);
  EXPECT_EQ(a.converged, b.converged);
  EXPECT_EQ(a.iterations, b.iterations);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.message, b.message);
  EXPECT_EQ(a.treeLoglik, b.treeLoglik);
}

}  // namespace quillon_test
