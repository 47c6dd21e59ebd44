// One E-step on one generated lineage tree (K = 3, D = 2, a division every 20 nodes on average),
// as the training drivers run it for every tree and iteration: the emission matrix under the
// current parameters, the graph, sum-product, the posteriors and the tree's log-likelihood.
// BM_GaussianEmissionMatrix times the continuous emission matrix on its own.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "learning/emission_matrix.h"
#include "learning/tree_estep.h"
#include "lineage_generator.h"
#include "per_node.h"

namespace quillon_bench {

namespace {

constexpr int kStates = 3;
constexpr int kComponents = 2;
constexpr int kSymbols = 4;
constexpr double kDivisionEvery = 20.0;

struct estepInput {
  std::vector<quillon::nodeIndices> nodeIds;
  std::vector<quillon::parentIndices> parentIds;
  pairTables tables;
  quillon::modelTransitions model;
  Matrix observations;    // D x n, continuous
  IntVector codes;        // n symbol codes, discrete
  Matrix mu;              // D x K
  quillon::Array3 sigma;  // K covariances
  Matrix table;           // K x kSymbols emission table
};

estepInput makeInput(int n) {
  std::mt19937_64 rng(20240614u + static_cast<unsigned>(n));
  const lineage tree = randomLineage(n, kDivisionEvery, rng);
  const transitionModel transitions = randomTransitions(kStates, rng);
  estepInput in;
  in.nodeIds = {{tree.nodeIds}};
  in.parentIds = {{tree.parentIds}};
  in.tables = completePairTables(kStates);
  in.model = {transitions.initProb, transitions.transMatSeq, transitions.transMatDiv};
  // State s has its mean at (s, -s) and a correlated covariance; nodes scatter around the
  // means of random states.
  in.mu.assign(kComponents, quillon::RealVector(kStates));
  for (int s = 0; s < kStates; ++s) {
    in.mu[0][s] = s;
    in.mu[1][s] = -s;
    in.sigma.push_back({{1.0 + 0.1 * s, 0.3}, {0.3, 0.8 + 0.1 * s}});
  }
  std::normal_distribution<double> noise(0.0, 1.0);
  std::uniform_int_distribution<int> state(0, kStates - 1);
  std::uniform_int_distribution<int> symbol(1, kSymbols);
  in.observations.assign(kComponents, quillon::RealVector(static_cast<std::size_t>(n)));
  for (int u = 0; u < n; ++u) {
    const int s = state(rng);
    for (int c = 0; c < kComponents; ++c) in.observations[c][u] = in.mu[c][s] + noise(rng);
    in.codes.push_back(symbol(rng));
  }
  in.table = randomEmissions(kStates, kSymbols, rng);
  return in;
}

quillon::trainingTrees treesOf(const estepInput& in) {
  return {in.nodeIds,      in.parentIds,          in.tables.marginalIndex,
          in.tables.pairs, in.tables.permutation, 'c'};
}

void BM_GaussianEStep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const estepInput in = makeInput(n);
  const quillon::trainingTrees trees = treesOf(in);
  for (auto _ : state) {
    const Matrix e = quillon::gaussianEmissionMatrix(in.observations, in.mu, in.sigma, kStates);
    benchmark::DoNotOptimize(quillon::treeEStep(trees, 0, e, in.model).logLikelihood);
  }
  setTimePerNode(state, n);
}

void BM_DiscreteEStep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const estepInput in = makeInput(n);
  const quillon::trainingTrees trees = treesOf(in);
  for (auto _ : state) {
    const Matrix e = quillon::discreteEmissionMatrix(in.codes, in.table, kStates);
    benchmark::DoNotOptimize(quillon::treeEStep(trees, 0, e, in.model).logLikelihood);
  }
  setTimePerNode(state, n);
}

void BM_GaussianEmissionMatrix(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const estepInput in = makeInput(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        quillon::gaussianEmissionMatrix(in.observations, in.mu, in.sigma, kStates));
  }
  setTimePerNode(state, n);
}

}  // namespace

BENCHMARK(BM_GaussianEStep)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscreteEStep)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GaussianEmissionMatrix)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace quillon_bench
