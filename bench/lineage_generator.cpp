#include "lineage_generator.h"

#include <cstddef>
#include <utility>

#include "numeric/selection.h"

namespace quillon_bench {

namespace {

quillon::RealVector randomDistribution(int length, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> positive(0.05, 1.0);
  quillon::RealVector row(static_cast<std::size_t>(length));
  double total = 0.0;
  for (double& x : row) total += (x = positive(rng));
  for (double& x : row) x /= total;
  return row;
}

}  // namespace

lineage randomLineage(int n, double divisionEvery, std::mt19937_64& rng) {
  lineage tree;
  tree.nodeIds.reserve(static_cast<std::size_t>(n));
  tree.parentIds.reserve(static_cast<std::size_t>(n));
  auto add = [&tree](int parent) {
    tree.nodeIds.push_back(static_cast<int>(tree.nodeIds.size()) + 1);
    tree.parentIds.push_back(parent);
    return tree.nodeIds.back();
  };
  IntVector frame{add(0)};
  std::bernoulli_distribution divides(1.0 / divisionEvery);
  // The root always continues: a tree needs a root with exactly one child.
  bool first = true;
  while (static_cast<int>(tree.nodeIds.size()) < n) {
    IntVector next;
    for (int cell : frame) {
      const int children = (!first && divides(rng)) ? 2 : 1;
      for (int c = 0; c < children && static_cast<int>(tree.nodeIds.size()) < n; ++c) {
        next.push_back(add(cell));
      }
    }
    first = false;
    frame = std::move(next);
  }
  return tree;
}

transitionModel randomTransitions(int k, std::mt19937_64& rng) {
  transitionModel model;
  const quillon::RealVector pi = randomDistribution(k, rng);
  model.initProb.assign(static_cast<std::size_t>(k), pi);
  for (int i = 0; i < k; ++i) model.transMatSeq.push_back(randomDistribution(k, rng));
  for (int i = 0; i < k; ++i) model.transMatDiv.push_back(randomDistribution(k * k, rng));
  return model;
}

pairTables completePairTables(int k) {
  pairTables tables;
  tables.marginalIndex.resize(static_cast<std::size_t>(k));
  for (int a = 0; a < k; ++a) {
    for (int b = 0; b < k; ++b) {
      tables.permutation.push_back(b * k + a);
      tables.marginalIndex[static_cast<std::size_t>(a)].push_back(a * k + b);
      tables.pairs.push_back({a + 1, b + 1});
    }
  }
  return tables;
}

quillon::transitionMatrices transitionsOf(const transitionModel& model, const pairTables& tables) {
  return {{model.transMatDiv, quillon::arrangeItems(model.transMatDiv, tables.permutation)},
          {model.transMatSeq},
          {model.initProb}};
}

Matrix randomEmissions(int n, int k, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> positive(0.05, 1.0);
  Matrix e(static_cast<std::size_t>(n), quillon::RealVector(static_cast<std::size_t>(k)));
  for (auto& row : e) {
    for (double& x : row) x = positive(rng);
  }
  return e;
}

}  // namespace quillon_bench
