// Inputs of the interface's passes (fitting, posteriors, decoding): forests of every tree shape
// they take, with Gaussian or discrete measurements, some missing, and starting models of two
// states.
#pragma once

#include <algorithm>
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
// `missing`, or one of kEmSymbols symbols, missing (code 0) with that probability.
inline quillon::emData measuredForest(const std::vector<LineageTree>& trees, Measurements kind,
                                      double missing, std::mt19937_64& rng) {
  std::normal_distribution<double> normal(0.0, 2.0);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> symbol(1, kEmSymbols);
  const bool gaussian = kind == Measurements::kGaussian;
  quillon::emData data;
  data.k = kEmStates;
  data.d = gaussian ? kEmComponents : 0;
  data.m = gaussian ? 0 : kEmSymbols;
  for (const LineageTree& tree : trees) {
    data.trees.push_back(flatTreeOf(tree));
    const std::size_t n = tree.parents.size();
    if (gaussian) {
      std::vector<double> x(n * kEmComponents);
      for (double& v : x) {
        v = unit(rng) < missing ? std::numeric_limits<double>::quiet_NaN() : normal(rng);
      }
      data.obs.push_back(std::move(x));
    } else {
      std::vector<int> codes(n);
      for (int& c : codes) c = unit(rng) < missing ? 0 : symbol(rng);
      data.codes.push_back(std::move(codes));
    }
  }
  if (gaussian) {
    data.variance = quillon::measurementVariance(data);
    data.patterns = quillon::findPatterns(data.obs, kEmComponents);
  }
  return data;
}

// Tree t of data alone (with the forest's variances, which only the M-step reads).
inline quillon::emData treeAlone(const quillon::emData& data, std::size_t t) {
  quillon::emData one;
  one.k = data.k;
  one.d = data.d;
  one.m = data.m;
  one.trees.push_back(data.trees.at(t));
  if (data.gaussian()) {
    one.obs.push_back(data.obs.at(t));
    one.variance = data.variance;
    one.patterns = quillon::findPatterns(one.obs, data.d);
  } else {
    one.codes.push_back(data.codes.at(t));
  }
  return one;
}

// Parameters for both kinds of measurement; `spread` sets the states apart.
inline quillon::emModel startingModel(double spread) {
  quillon::emModel m;
  m.init = {0.6, 0.4};
  m.seq = {0.8, 0.2, 0.3, 0.7};
  m.div = {0.5, 0.2, 0.2, 0.1, 0.1, 0.2, 0.2, 0.5};
  m.mu = {-spread, 0.0, spread, 0.5};
  m.sigma = {2.0, 0.3, 0.3, 1.0, 1.5, 0.0, 0.0, 2.5};
  const double total = 2.5 + spread;
  m.emission = {(1.0 + spread) / total, 1.0 / total, 0.5 / total, 0.5 / total, 1.0 / total,
                (1.0 + spread) / total};
  return m;
}

}  // namespace quillon_test
